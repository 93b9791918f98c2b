/*
 * Holds the non-abstract parts of the device layer: the default heap allocation, the process-wide
 * choice of current device, and a wrapper that hands calls to another device. Callers fetch the
 * device through CurrentDevice(), which reads one shared atomic pointer and falls back to
 * DefaultDevice() while that pointer is null. A ForwardingDevice can be installed there, so a call
 * travels from the caller through the wrapper to its target, and the result comes back unchanged.
 */
#include "platform/device.h"

#include <atomic>
#include <cstdlib>

namespace orvix::platform {

Device::~Device() = default;

// malloc(0) may return null, which callers would read as a refused allocation. Asking for one byte
// instead keeps null for real failure: Allocate(0) becomes malloc(1).
void* Device::Allocate(size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

// Takes no device, so a block can be released after the current device has changed. In return, an
// Allocate override has to hand out memory that std::free accepts.
void Free(void* block) { std::free(block); }

namespace {
// Null means that no device has been chosen. The constant initializer sets it before any dynamic
// initialization, so static constructors elsewhere can already call CurrentDevice().
std::atomic<Device*> current_device{nullptr};
}  // namespace

Device* CurrentDevice() {
  // Acquire pairs with the release in SetCurrentDevice: a thread that sees the new pointer also
  // sees the writes that built the device.
  Device* device = current_device.load(std::memory_order_acquire);
  // The fallback is not stored, so the slot stays null until SetCurrentDevice fills it.
  return device != nullptr ? device : DefaultDevice();
}

Device* SetCurrentDevice(Device* device) {
  // Only the pointer is swapped. The old device is not deleted, and the new one must stay alive
  // for as long as it is current.
  Device* previous = current_device.exchange(device, std::memory_order_acq_rel);
  // A null slot is reported as the default device, so the result can be passed back later to
  // restore the earlier state. From a fresh start, setting A returns the default, and setting that
  // again makes it current.
  return previous != nullptr ? previous : DefaultDevice();
}

// This and the following forwarders need a non-null target that outlives the wrapper. Handles are
// the target's own values, not wrapped, so they must go back to the same target.
HANDLE ForwardingDevice::CreateMsgQueue(const WCHAR* name, const MSGQUEUEOPTIONS* options) {
  return target_->CreateMsgQueue(name, options);
}
BOOL ForwardingDevice::ReadMsgQueue(HANDLE queue, void* buffer, DWORD bufferSize, DWORD* bytesRead, DWORD timeoutMs,
                                    DWORD* flags) {
  return target_->ReadMsgQueue(queue, buffer, bufferSize, bytesRead, timeoutMs, flags);
}
BOOL ForwardingDevice::WriteMsgQueue(HANDLE queue, const void* data, DWORD dataSize, DWORD timeoutMs, DWORD flags) {
  return target_->WriteMsgQueue(queue, data, dataSize, timeoutMs, flags);
}
BOOL ForwardingDevice::CloseMsgQueue(HANDLE queue) { return target_->CloseMsgQueue(queue); }
// The error number lives in the target, where forwarded calls record it. An override that fails a
// call by itself has to use SetLastError for callers to see its reason.
DWORD ForwardingDevice::GetLastError() { return target_->GetLastError(); }
void ForwardingDevice::SetLastError(DWORD error) { target_->SetLastError(error); }
HWND ForwardingDevice::FindWindowW(const WCHAR* className, const WCHAR* windowName) {
  return target_->FindWindowW(className, windowName);
}
LRESULT ForwardingDevice::SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return target_->SendMessageW(window, message, wParam, lParam);
}
BOOL ForwardingDevice::ShowWindow(HWND window, int command) { return target_->ShowWindow(window, command); }
BOOL ForwardingDevice::SetForegroundWindow(HWND window) { return target_->SetForegroundWindow(window); }
// The procedure and context go to the target as given, so the wrapper does not sit between the
// target and the procedure when messages are delivered.
HWND ForwardingDevice::CreateHostWindow(const WCHAR* className, WindowProc proc, void* context) {
  return target_->CreateHostWindow(className, proc, context);
}
int ForwardingDevice::ServeWindow(HWND window, DWORD timeoutMs) { return target_->ServeWindow(window, timeoutMs); }
void ForwardingDevice::StopServing(HWND window) { target_->StopServing(window); }
BOOL ForwardingDevice::DestroyHostWindow(HWND window) { return target_->DestroyHostWindow(window); }
BOOL ForwardingDevice::ShellExecuteEx(SHELLEXECUTEINFO* info) { return target_->ShellExecuteEx(info); }
LONG ForwardingDevice::RegOpenKeyExW(HKEY root, const WCHAR* subKey, DWORD options, DWORD access, HKEY* result) {
  return target_->RegOpenKeyExW(root, subKey, options, access, result);
}
LONG ForwardingDevice::RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type,
                                        uint8_t* data, DWORD* cbData) {
  return target_->RegQueryValueExW(key, valueName, reserved, type, data, cbData);
}
LONG ForwardingDevice::RegCloseKey(HKEY key) { return target_->RegCloseKey(key); }
// Sleep and TickCount reach the same target, which keeps them on one clock; a subclass that
// overrides just one of them can separate the two.
void ForwardingDevice::Sleep(DWORD milliseconds) { target_->Sleep(milliseconds); }
uint64_t ForwardingDevice::TickCount() { return target_->TickCount(); }
BOOL ForwardingDevice::DisableThreadLibraryCalls(HMODULE module) { return target_->DisableThreadLibraryCalls(module); }
HANDLE ForwardingDevice::CreateEventW(void* securityAttributes, BOOL manualReset, BOOL initialState,
                                      const WCHAR* name) {
  return target_->CreateEventW(securityAttributes, manualReset, initialState, name);
}
BOOL ForwardingDevice::EventModify(HANDLE event, DWORD operation) { return target_->EventModify(event, operation); }
DWORD ForwardingDevice::WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return target_->WaitForSingleObject(handle, milliseconds);
}
HANDLE ForwardingDevice::CreateFileW(const WCHAR* path, DWORD access, DWORD shareMode, void* securityAttributes,
                                     DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  return target_->CreateFileW(path, access, shareMode, securityAttributes, disposition, flagsAndAttributes,
                              templateFile);
}
BOOL ForwardingDevice::ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* bytesRead, void* overlapped) {
  return target_->ReadFile(file, buffer, toRead, bytesRead, overlapped);
}
BOOL ForwardingDevice::WriteFile(HANDLE file, const void* data, DWORD toWrite, DWORD* bytesWritten,
                                 void* overlapped) {
  return target_->WriteFile(file, data, toWrite, bytesWritten, overlapped);
}
BOOL ForwardingDevice::CloseHandle(HANDLE handle) { return target_->CloseHandle(handle); }
int ForwardingDevice::WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* input, int count, char* output,
                                          int capacity, const char* defaultChar, BOOL* usedDefaultChar) {
  return target_->WideCharToMultiByte(codePage, flags, input, count, output, capacity, defaultChar,
                                      usedDefaultChar);
}
int ForwardingDevice::MultiByteToWideChar(UINT codePage, DWORD flags, const char* input, int count, WCHAR* output,
                                          int capacity) {
  return target_->MultiByteToWideChar(codePage, flags, input, count, output, capacity);
}
// Allocate has a body in Device, unlike the pure virtual calls, so leaving this override out would
// still compile but would use the base malloc and bypass a target that refuses blocks.
void* ForwardingDevice::Allocate(size_t bytes) { return target_->Allocate(bytes); }

}  // namespace orvix::platform
