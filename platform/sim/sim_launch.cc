// Process start on the simulated device: ShellExecuteEx records what it
// was given and, when a test lets the start succeed, the host's window
// appears at the chosen FindWindowW.
#include "platform/sim/sim_device.h"

#include <utility>

#include "platform/sim/sim_text.h"

namespace orvix::platform {

using simtext::FromPointer;
using simtext::Printable;

// The two setters choose how later ShellExecuteEx calls end, and their choice holds until a setter
// is called again. ShellExecuteEx copies its input into lastLaunch_, then fails or counts the
// launch. On success it runs the window callback at once or leaves launchPending_ set for later.
void SimDevice::SetLaunchFails(DWORD error) {
  launchSucceeds_ = false;
  launchError_ = error;
  onLaunchWindow_ = nullptr;
}

// A count of 0 runs onWindow inside the launch itself, and a positive one leaves it pending. A
// negative one does neither.
void SimDevice::SetLaunchSucceeds(int findsUntilWindow, std::function<void()> onWindow) {
  launchSucceeds_ = true;
  findsUntilWindow_ = findsUntilWindow;
  onLaunchWindow_ = std::move(onWindow);
}

BOOL SimDevice::ShellExecuteEx(SHELLEXECUTEINFO* info) {
  std::string args = "null";
  if (info != nullptr) {
    args = "size=" + std::to_string(info->cbSize) + " mask=" + std::to_string(info->fMask) +
           " verb=" + Printable(info->lpVerb) + " file=" + Printable(info->lpFile) +
           " show=" + std::to_string(info->nShow);
  }
  size_t call = Begin("ShellExecuteEx", std::move(args));
  // Recorded before the failure checks, so a failed launch can be inspected too. A null info
  // leaves the previous record in place.
  if (info != nullptr) {
    LaunchRecord record;
    record.cbSize = info->cbSize;
    record.fMask = info->fMask;
    record.hwnd = info->hwnd;
    record.verb = FromPointer(info->lpVerb);
    record.file = FromPointer(info->lpFile);
    record.parametersNull = info->lpParameters == nullptr;
    record.directoryNull = info->lpDirectory == nullptr;
    record.nShow = info->nShow;
    record.othersZero = info->hInstApp == nullptr && info->lpIDList == nullptr && info->lpClass == nullptr &&
                        info->hkeyClass == nullptr && info->dwHotKey == 0 && info->hIcon == nullptr &&
                        info->hProcess == nullptr;
    lastLaunch_ = record;
  }
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return FALSE_;
  }
  if (info == nullptr) {
    Fail(call, ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  if (!launchSucceeds_) {
    Fail(call, launchError_);
    return FALSE_;
  }
  ++launches_;
  findsSinceLaunch_ = 0;
  launchPending_ = findsUntilWindow_ > 0;
  if (findsUntilWindow_ == 0 && onLaunchWindow_) {
    // Runs a copy, because the callback may call a setter that replaces onLaunchWindow_ while it
    // is still executing. HostScope marks its calls as the host's.
    std::function<void()> onWindow = onLaunchWindow_;
    HostScope scope(*this);
    onWindow();
  }
  Succeed(call);
  return TRUE_;
}

}  // namespace orvix::platform
