// The device of the shipped library: the Linux device on the user's device
// folder (DefaultDeviceDirectory(): $ORVIX_DEVICE, else the per-user folder,
// created on first use). When that device cannot be opened, every call
// fails cleanly on a NullDevice instead, so nothing crashes.
//
// "First use" is the first device call, not the first mention: a process
// that only installs a device of its own (SetCurrentDevice) never creates
// or touches the device folder. The device is never destroyed (callers may
// still use it during static destruction); at exit it only detaches,
// releasing the queues, events and windows this process held so that other
// processes see them go at once.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/device.h"
#include "platform/linux/linux_device.h"
#include "platform/null_device.h"

namespace orvix::platform {

namespace {

LinuxDevice* g_defaultLinuxDevice = nullptr;

extern "C" void DetachDefaultDevice() {
  if (g_defaultLinuxDevice != nullptr) g_defaultLinuxDevice->Detach();
}

// Opens the real device on its first call and passes every call to it.
class DeferredDevice final : public Device {
 public:
  Device* Target() {
    std::call_once(once_, [this] {
      std::string error;
      std::unique_ptr<Device> device = OpenLinuxDevice(DefaultDeviceDirectory(), &error);
      if (device) {
        g_defaultLinuxDevice = static_cast<LinuxDevice*>(device.get());
        std::atexit(DetachDefaultDevice);
        target_ = device.release();
      } else {
        target_ = new NullDevice();
      }
      opened_.store(true, std::memory_order_release);
    });
    return target_;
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
  Device* opened() const { return opened_.load(std::memory_order_acquire) ? target_ : nullptr; }

  std::once_flag once_;
  Device* target_ = nullptr;
  std::atomic<bool> opened_{false};
};

}  // namespace

Device* DefaultDevice() {
  static Device* const device = new DeferredDevice();  // never destroyed
  return device;
}

}  // namespace orvix::platform
