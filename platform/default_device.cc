// The device of the shipped library: the Linux device on the user's device
// folder (DefaultDeviceDirectory(): $ORVIX_DEVICE, else the per-user folder,
// created on first use). While that device cannot be opened, every call
// fails cleanly on a NullDevice instead, so nothing crashes.
//
// "First use" is the first device call, not the first mention: a process
// that only installs a device of its own (SetCurrentDevice) never creates
// or touches the device folder. The device is never destroyed (callers may
// still use it during static destruction); at exit it only detaches,
// releasing the queues, events and windows this process held so that other
// processes see them go at once. Unloading the library (dlclose) releases
// nothing: once the device is open the library stays loaded, and the exit
// handler runs at process exit only.
//
// Long-running and forked callers:
//   - A device that cannot be opened (64 processes attached, a full disk, a
//     descriptor limit, a run folder owned by someone else for a while) is
//     not given up on: a later call tries again, at most once per back-off
//     that starts at 10 ms and doubles up to 1 s, so a caller recovers once
//     the cause has gone.
//   - A child forked after the device was opened does not use its parent's
//     attachment (whose handles the parent's exit reclaims): its next call
//     attaches afresh. The parent's attachment is left alone in the child,
//     never detached from there.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include "platform/device.h"
#include "platform/linux/linux_device.h"
#include "platform/null_device.h"

namespace orvix::platform {

namespace {

constexpr uint64_t kFirstBackOffMs = 10;
constexpr uint64_t kLastBackOffMs = 1000;

// The Linux device this process attached itself, for the exit handler.
std::atomic<LinuxDevice*> g_defaultLinuxDevice{nullptr};
// Bumped in every child right after fork.
std::atomic<uint64_t> g_forks{0};
// Guards opening; kept usable across fork by the handlers below.
pthread_mutex_t g_openMutex = PTHREAD_MUTEX_INITIALIZER;

extern "C" void DetachDefaultDevice() {
  if (LinuxDevice* device = g_defaultLinuxDevice.load(std::memory_order_acquire)) device->Detach();
}

extern "C" void LockOpeningForFork() { pthread_mutex_lock(&g_openMutex); }
extern "C" void UnlockOpeningAfterFork() { pthread_mutex_unlock(&g_openMutex); }
extern "C" void ForgetParentsDeviceInChild() {
  pthread_mutex_unlock(&g_openMutex);
  // The parent's attachment is the parent's: never detached from here.
  g_defaultLinuxDevice.store(nullptr, std::memory_order_release);
  g_forks.fetch_add(1, std::memory_order_acq_rel);
}

// Makes dlclose leave the module holding this code (the shared library,
// when the library is one) loaded until the process ends. The handle is
// kept on purpose.
void KeepThisModuleLoaded() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&DetachDefaultDevice), &info) == 0 || info.dli_fname == nullptr) return;
  void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  (void)self;
}

uint64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// Opens the real device on first use and passes every call to it; until
// it can be opened, to a NullDevice.
class DeferredDevice final : public Device {
 public:
  DeferredDevice() { pthread_atfork(LockOpeningForFork, UnlockOpeningAfterFork, ForgetParentsDeviceInChild); }

  Device* Target() {
    Device* target = target_.load(std::memory_order_acquire);
    if (target != nullptr && target != &null_ &&
        openedInFork_.load(std::memory_order_acquire) == g_forks.load(std::memory_order_acquire)) {
      return target;
    }
    if (target == &null_ && openedInFork_.load(std::memory_order_acquire) == g_forks.load(std::memory_order_acquire) &&
        NowMs() < nextAttemptMs_.load(std::memory_order_acquire)) {
      return target;  // within the back-off: fail cleanly, cheaply
    }
    return Open();
  }

  HANDLE CreateMsgQueue(const WCHAR* name, const MSGQUEUEOPTIONS* options) override {
    return Target()->CreateMsgQueue(name, options);
  }
  BOOL ReadMsgQueue(HANDLE queue, void* buffer, DWORD bufferSize, DWORD* bytesRead, DWORD timeoutMs,
                    DWORD* flags) override {
    return Target()->ReadMsgQueue(queue, buffer, bufferSize, bytesRead, timeoutMs, flags);
  }
  BOOL WriteMsgQueue(HANDLE queue, const void* data, DWORD dataSize, DWORD timeoutMs, DWORD flags) override {
    return Target()->WriteMsgQueue(queue, data, dataSize, timeoutMs, flags);
  }
  BOOL CloseMsgQueue(HANDLE queue) override { return Target()->CloseMsgQueue(queue); }
  DWORD GetLastError() override { return Target()->GetLastError(); }
  void SetLastError(DWORD error) override { Target()->SetLastError(error); }
  HWND FindWindowW(const WCHAR* className, const WCHAR* windowName) override {
    return Target()->FindWindowW(className, windowName);
  }
  LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    return Target()->SendMessageW(window, message, wParam, lParam);
  }
  BOOL ShowWindow(HWND window, int command) override { return Target()->ShowWindow(window, command); }
  BOOL SetForegroundWindow(HWND window) override { return Target()->SetForegroundWindow(window); }
  HWND CreateHostWindow(const WCHAR* className, WindowProc proc, void* context) override {
    return Target()->CreateHostWindow(className, proc, context);
  }
  int ServeWindow(HWND window, DWORD timeoutMs) override { return Target()->ServeWindow(window, timeoutMs); }
  void StopServing(HWND window) override {
    // May run in a signal handler: a device not opened yet serves nothing.
    if (Device* target = opened()) target->StopServing(window);
  }
  BOOL DestroyHostWindow(HWND window) override { return Target()->DestroyHostWindow(window); }
  BOOL ShellExecuteEx(SHELLEXECUTEINFO* info) override { return Target()->ShellExecuteEx(info); }
  LONG RegOpenKeyExW(HKEY root, const WCHAR* subKey, DWORD options, DWORD access, HKEY* result) override {
    return Target()->RegOpenKeyExW(root, subKey, options, access, result);
  }
  LONG RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, uint8_t* data,
                        DWORD* cbData) override {
    return Target()->RegQueryValueExW(key, valueName, reserved, type, data, cbData);
  }
  LONG RegCloseKey(HKEY key) override { return Target()->RegCloseKey(key); }
  void Sleep(DWORD milliseconds) override { Target()->Sleep(milliseconds); }
  uint64_t TickCount() override { return Target()->TickCount(); }
  // Switching off thread notifications needs no device (neither target
  // keeps any state for it), and the library makes this call while it is
  // being loaded: opening the device then would create or attach to the
  // device folder before the program had any say ($ORVIX_DEVICE set in
  // main, a device of its own, privileges dropped).
  BOOL DisableThreadLibraryCalls(HMODULE module) override {
    if (Device* target = opened()) return target->DisableThreadLibraryCalls(module);
    return module != nullptr ? TRUE_ : FALSE_;
  }
  HANDLE CreateEventW(void* securityAttributes, BOOL manualReset, BOOL initialState, const WCHAR* name) override {
    return Target()->CreateEventW(securityAttributes, manualReset, initialState, name);
  }
  BOOL EventModify(HANDLE event, DWORD operation) override { return Target()->EventModify(event, operation); }
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override {
    return Target()->WaitForSingleObject(handle, milliseconds);
  }
  HANDLE CreateFileW(const WCHAR* path, DWORD access, DWORD shareMode, void* securityAttributes, DWORD disposition,
                     DWORD flagsAndAttributes, HANDLE templateFile) override {
    return Target()->CreateFileW(path, access, shareMode, securityAttributes, disposition, flagsAndAttributes,
                                 templateFile);
  }
  BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* bytesRead, void* overlapped) override {
    return Target()->ReadFile(file, buffer, toRead, bytesRead, overlapped);
  }
  BOOL WriteFile(HANDLE file, const void* data, DWORD toWrite, DWORD* bytesWritten, void* overlapped) override {
    return Target()->WriteFile(file, data, toWrite, bytesWritten, overlapped);
  }
  BOOL CloseHandle(HANDLE handle) override { return Target()->CloseHandle(handle); }
  int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* input, int count, char* output, int capacity,
                          const char* defaultChar, BOOL* usedDefaultChar) override {
    return Target()->WideCharToMultiByte(codePage, flags, input, count, output, capacity, defaultChar,
                                         usedDefaultChar);
  }
  int MultiByteToWideChar(UINT codePage, DWORD flags, const char* input, int count, WCHAR* output,
                          int capacity) override {
    return Target()->MultiByteToWideChar(codePage, flags, input, count, output, capacity);
  }
  // Both devices it may become take their blocks from the heap.
  void* Allocate(size_t bytes) override { return Device::Allocate(bytes); }

 private:
  Device* opened() const {
    Device* target = target_.load(std::memory_order_acquire);
    return target == &null_ ? nullptr : target;
  }

  Device* Open() {
    pthread_mutex_lock(&g_openMutex);
    const uint64_t fork = g_forks.load(std::memory_order_acquire);
    Device* target = target_.load(std::memory_order_acquire);
    const bool forked = target != nullptr && openedInFork_.load(std::memory_order_acquire) != fork;
    if (forked) {
      // The parent's device object is left as it is (it may hold locks of
      // threads that do not exist here) but for the descriptors this
      // process inherited; this process attaches anew.
      if (target != &null_) static_cast<LinuxDevice*>(target)->AbandonAfterFork();
      target = nullptr;
      backOffMs_ = kFirstBackOffMs;
      nextAttemptMs_.store(0, std::memory_order_release);
    }
    const bool due = target == nullptr || (target == &null_ && NowMs() >= nextAttemptMs_.load());
    if (due) {
      std::string error;
      std::unique_ptr<Device> device = OpenLinuxDevice(DefaultDeviceDirectory(), &error);
      if (device) {
        auto* opened = static_cast<LinuxDevice*>(device.release());
        g_defaultLinuxDevice.store(opened, std::memory_order_release);
        if (!exitHandlerSet_) {
          // An exit handler registered from a shared library also runs when
          // the library is unloaded (dlclose), which would release this
          // process's queues, events and windows then; unloading must
          // release nothing. So the library stays loaded from now on, and
          // the handler runs at process exit only.
          KeepThisModuleLoaded();
          std::atexit(DetachDefaultDevice);
          exitHandlerSet_ = true;
        }
        target = opened;
      } else {
        target = &null_;
        nextAttemptMs_.store(NowMs() + backOffMs_, std::memory_order_release);
        backOffMs_ = backOffMs_ * 2 < kLastBackOffMs ? backOffMs_ * 2 : kLastBackOffMs;
      }
      openedInFork_.store(fork, std::memory_order_release);
      target_.store(target, std::memory_order_release);
    }
    pthread_mutex_unlock(&g_openMutex);
    return target;
  }

  NullDevice null_;
  std::atomic<Device*> target_{nullptr};
  std::atomic<uint64_t> openedInFork_{0};
  std::atomic<uint64_t> nextAttemptMs_{0};
  uint64_t backOffMs_ = kFirstBackOffMs;  // with g_openMutex held
  bool exitHandlerSet_ = false;           // with g_openMutex held
};

}  // namespace

Device* DefaultDevice() {
  static Device* const device = new DeferredDevice();  // never destroyed
  return device;
}

}  // namespace orvix::platform
