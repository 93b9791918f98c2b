// Windows on the simulated device: host windows created in process,
// messages delivered to their procedures as host code, and serving on the
// virtual clock.
#include "platform/sim/sim_device.h"

#include <memory>
#include <utility>

#include "platform/sim/sim_objects.h"
#include "platform/sim/sim_text.h"

namespace orvix::platform {

using simtext::FromPointer;
using simtext::Fold;
using simtext::Printable;
using simtext::Hex;
using simtext::Timeout;

// A handle is the window's id, so it is looked up by value and never dereferenced: a null or
// destroyed one gives null. The pointer returned must not be used after host code has run, since
// that code may erase the window.
SimDevice::Window* SimDevice::FindWindowObject(HWND window) const {
  auto it = windows_.find(reinterpret_cast<uintptr_t>(window));
  return it == windows_.end() ? nullptr : it->second.get();
}

// Runs while the trace text is built, before the handle is checked, so it has an answer for a
// handle that names no window.
std::string SimDevice::DescribeWindow(HWND window) const {
  if (window == nullptr) return "null";
  const Window* object = FindWindowObject(window);
  return object == nullptr ? "gone" : Printable(object->className);
}

bool SimDevice::WindowExists(HWND window) const { return FindWindowObject(window) != nullptr; }

std::vector<SimDevice::WindowMessage> SimDevice::MessagesTo(HWND window) const {
  const Window* object = FindWindowObject(window);
  return object == nullptr ? std::vector<WindowMessage>() : object->messages;
}

// The message is logged before the procedure runs, so messages the procedure causes in turn come
// after it. HostScope marks calls made by the procedure as host code, which the trace queries
// leave out.
void SimDevice::Deliver(Window& window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  window.messages.push_back(WindowMessage{message, wParam, lParam, now_});
  // Everything the call needs is copied out first, because `window` may dangle once the procedure
  // returns.
  WindowProc proc = window.proc;
  void* context = window.context;
  HWND handle = reinterpret_cast<HWND>(window.id);
  HostScope scope(*this);
  const LRESULT answer = proc(context, handle, message, wParam, lParam);  // may destroy the window
  if (result != nullptr) *result = answer;
}

HWND SimDevice::CreateHostWindow(const WCHAR* className, WindowProc proc, void* context) {
  size_t call = Begin("CreateHostWindow", Printable(className));
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return nullptr;
  }
  if (className == nullptr || *className == u'\0' || proc == nullptr) {
    Fail(call, ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto window = std::make_unique<Window>();
  // Destroying a window does not give its id back, so a stale handle does not come to name a
  // window created later.
  window->id = nextHandle_;
  nextHandle_ += 4;
  window->className = className;
  window->proc = proc;
  window->context = context;
  const uintptr_t id = window->id;
  windows_[id] = std::move(window);
  Succeed(call);
  return reinterpret_cast<HWND>(id);
}

HWND SimDevice::FindWindowW(const WCHAR* className, const WCHAR* windowName) {
  size_t call = Begin("FindWindowW", Printable(className) + " title=" + Printable(windowName));
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return nullptr;
  }
  // Only searches from library code count: with findsUntilWindow_ at 3, the third one runs the
  // callback. The callback is copied so that it can replace onLaunchWindow_ while it runs. The
  // lookup comes afterwards, so this same call can find a window the callback has just created.
  if (launchPending_ && !InHostCode()) {
    ++findsSinceLaunch_;
    if (findsSinceLaunch_ >= findsUntilWindow_) {
      launchPending_ = false;
      std::function<void()> onWindow = onLaunchWindow_;
      if (onWindow) {
        HostScope scope(*this);
        onWindow();
      }
    }
  }
  const std::u16string wanted = Fold(FromPointer(className));
  // CreateHostWindow takes no title, so a search for a non-empty title matches nothing.
  const bool titled = windowName != nullptr && *windowName != u'\0';
  for (const auto& [id, window] : windows_) {
    if (!titled && Fold(window->className) == wanted) {
      Succeed(call);
      return reinterpret_cast<HWND>(id);
    }
  }
  // Finding nothing still succeeds and clears the last error; the result "none" marks it in the
  // trace.
  Succeed(call);
  trace_[call].result = "none";
  return nullptr;
}

LRESULT SimDevice::SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  size_t call = Begin("SendMessageW", DescribeWindow(window) + " msg=" + Hex(message) +
                                          " w=" + std::to_string(wParam) + " l=" + std::to_string(lParam));
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return 0;
  }
  Window* object = FindWindowObject(window);
  if (object == nullptr) {
    Fail(call, ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LRESULT result = 0;
  Deliver(*object, message, wParam, lParam, &result);
  Succeed(call);
  trace_[call].result = std::to_string(result);
  return result;
}

BOOL SimDevice::ShowWindow(HWND window, int command) {
  size_t call = Begin("ShowWindow", DescribeWindow(window) + " cmd=" + std::to_string(command));
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return FALSE_;
  }
  Window* object = FindWindowObject(window);
  if (object == nullptr) {
    Fail(call, ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  Deliver(*object, kMessageShowWindow, static_cast<WPARAM>(command), 0, nullptr);
  Succeed(call);
  return TRUE_;
}

BOOL SimDevice::SetForegroundWindow(HWND window) {
  size_t call = Begin("SetForegroundWindow", DescribeWindow(window));
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return FALSE_;
  }
  Window* object = FindWindowObject(window);
  if (object == nullptr) {
    Fail(call, ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  Deliver(*object, kMessageForeground, 0, 0, nullptr);
  Succeed(call);
  return TRUE_;
}

int SimDevice::ServeWindow(HWND window, DWORD timeoutMs) {
  size_t call = Begin("ServeWindow", DescribeWindow(window) + " timeout=" + Timeout(timeoutMs));
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return -1;
  }
  Window* object = FindWindowObject(window);
  if (object == nullptr) {
    Fail(call, ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  // Kept because a due action may destroy the window; it is looked up again afterwards, and 0 is
  // returned if it is gone.
  const uintptr_t id = object->id;
  // A stop asked for earlier is used up here: this call leaves the clock alone, and the next one
  // can serve again.
  if (object->stopRequested) {
    object->stopRequested = false;
  } else if (timeoutMs != INFINITE) {
    RunDueActions(now_ + timeoutMs);
  }
  object = FindWindowObject(reinterpret_cast<HWND>(id));
  Succeed(call);
  if (object == nullptr) return 0;
  // Counts what arrived since the last serve, including messages delivered between serves: with 5
  // logged and 2 already served it returns 3.
  const int handled = static_cast<int>(object->messages.size() - object->served);
  object->served = object->messages.size();
  return handled;
}

void SimDevice::StopServing(HWND window) {
  size_t call = Begin("StopServing", DescribeWindow(window));
  if (Window* object = FindWindowObject(window)) object->stopRequested = true;
  Succeed(call);
}

BOOL SimDevice::DestroyHostWindow(HWND window) {
  size_t call = Begin("DestroyHostWindow", DescribeWindow(window));
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return FALSE_;
  }
  if (windows_.erase(reinterpret_cast<uintptr_t>(window)) == 0) {
    Fail(call, ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  Succeed(call);
  return TRUE_;
}

}  // namespace orvix::platform
