/*
 * Implements the Device interface on desktop Windows by turning each call into calls of the win32
 * wrappers and translating what differs: handles, show commands, registry keys, paths and code
 * pages. Message queues go to the system's own queue functions when DeviceQueues finds them, and
 * otherwise to a DesktopQueues object made on first use; waiting and closing make the same choice,
 * so a handle returns to the side that issued it. The options redirect the device: a prefix for
 * object and class names, a folder for device paths and a key that stands in for
 * HKEY_LOCAL_MACHINE. Most failures are reported the Win32 way, by a result plus the last error,
 * while registry calls return their error number.
 */
#include "platform/win32/win32_device.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win32/desktop_queues.h"
#include "platform/win32/device_queue_api.h"
#include "platform/win32/device_values.h"
#include "platform/win32/host_window.h"
#include "platform/win32/win32_api.h"

namespace orvix::platform {

namespace {

constexpr DWORD kErrorInvalidFlags = 1004;
using win32::DesktopKey;
using win32::DesktopShowCommand;

// Counts UTF-16 units up to the ending zero; null counts as empty.
size_t Length(const WCHAR* text) {
  size_t n = 0;
  if (text != nullptr) {
    while (text[n] != 0) ++n;
  }
  return n;
}

class Win32Device final : public Device {
 public:
  explicit Win32Device(Win32DeviceOptions options) : options_(std::move(options)) {
    if (!options_.fileRoot.empty() && options_.fileRoot.back() == u'\\') options_.fileRoot.pop_back();
  }

  // ---- message queues ----
  HANDLE CreateMsgQueue(const WCHAR* name, const MSGQUEUEOPTIONS* options) override {
    if (const win32::DeviceQueueApi* api = win32::DeviceQueues()) return api->create(name, options);
    HANDLE handle = nullptr;
    bool existed = false;
    const DWORD error = Queues().Create(name, options, &handle, &existed);
    // An existing queue is a success with a valid handle; as with Win32's named objects, only
    // ERROR_ALREADY_EXISTS tells the caller that it was opened and not created.
    win32::SetLastErrorValue(error == ERROR_SUCCESS && existed ? ERROR_ALREADY_EXISTS : error);
    return handle;
  }
  BOOL ReadMsgQueue(HANDLE queue, void* buffer, DWORD bufferSize, DWORD* bytesRead, DWORD timeoutMs,
                    DWORD* flags) override {
    if (const win32::DeviceQueueApi* api = win32::DeviceQueues()) {
      return api->read(queue, buffer, bufferSize, bytesRead, timeoutMs, flags);
    }
    // The desktop queues report no message flags, so the caller gets 0 instead of an unset value.
    if (flags != nullptr) *flags = 0;
    return Result(Queues().Read(queue, buffer, bufferSize, bytesRead, timeoutMs));
  }
  BOOL WriteMsgQueue(HANDLE queue, const void* data, DWORD dataSize, DWORD timeoutMs, DWORD flags) override {
    if (const win32::DeviceQueueApi* api = win32::DeviceQueues()) {
      return api->write(queue, data, dataSize, timeoutMs, flags);
    }
    return Result(Queues().Write(queue, data, dataSize, timeoutMs));
  }
  BOOL CloseMsgQueue(HANDLE queue) override {
    if (const win32::DeviceQueueApi* api = win32::DeviceQueues()) return api->close(queue);
    return Result(Queues().Close(queue));
  }

  DWORD GetLastError() override { return win32::LastError(); }
  void SetLastError(DWORD error) override { win32::SetLastErrorValue(error); }

  // ---- windows ----
  HWND FindWindowW(const WCHAR* className, const WCHAR* windowName) override {
    // A search by title alone has no class to prefix and so is not confined to this device's
    // windows.
    if (className == nullptr) return win32::FindWindowByClass(nullptr, windowName);
    const std::u16string name = options_.namePrefix + className;
    return win32::FindWindowByClass(name.c_str(), windowName);
  }
  // A window that is gone (its process ended) answers 0 with
  // ERROR_INVALID_WINDOW_HANDLE from Win32 itself.
  LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    // Cleared first so that a caller who gets 0 can tell a window procedure's own answer from a
    // failed send.
    win32::SetLastErrorValue(ERROR_SUCCESS);
    return win32::SendWindowMessage(window, message, wParam, lParam);
  }
  // The real call, then the device's delivery of the command to the
  // window's procedure (see host_window.h): the desktop does not hand a
  // window of another process the command itself, nor need it bring that
  // window to the foreground.
  BOOL ShowWindow(HWND window, int command) override {
    if (!win32::IsWindowHandle(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    // The desktop gets the translated command, while the message below carries the device's own
    // number. The result of this call is dropped because it tells the earlier visibility, not
    // success; the answer to the message decides.
    win32::ShowWindowDesktop(window, DesktopShowCommand(command));
    return Deliver(window, win32::ShowRequestMessage(), static_cast<WPARAM>(command));
  }
  BOOL SetForegroundWindow(HWND window) override {
    if (!win32::IsWindowHandle(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    // The desktop may refuse the foreground to a background process. That refusal is ignored, and
    // the result depends on the delivered message alone.
    win32::SetForeground(window);
    return Deliver(window, win32::ForegroundRequestMessage(), 0);
  }

  HWND CreateHostWindow(const WCHAR* className, WindowProc proc, void* context) override {
    if (className == nullptr || proc == nullptr) return FailNull(ERROR_INVALID_PARAMETER);
    // The same prefix as in FindWindowW, without which a window made here could not be found by
    // its class name.
    const std::u16string name = options_.namePrefix + className;
    // One window per class on a device, as on the handheld.
    if (win32::FindWindowByClass(name.c_str(), nullptr) != nullptr) return FailNull(ERROR_ALREADY_EXISTS);
    uint32_t error = 0;
    void* window = win32::CreateHostWindowOf(name.c_str(), proc, context, &error);
    if (window == nullptr) return FailNull(error);
    // The search above fails in the normal case and leaves its error behind, so success clears it.
    win32::SetLastErrorValue(ERROR_SUCCESS);
    return window;
  }
  int ServeWindow(HWND window, DWORD timeoutMs) override { return win32::ServeHostWindow(window, timeoutMs); }
  void StopServing(HWND window) override { win32::StopServingHostWindow(window); }
  BOOL DestroyHostWindow(HWND window) override { return win32::DestroyHostWindowOf(window) ? TRUE_ : FALSE_; }

  // ---- process start ----
  BOOL ShellExecuteEx(SHELLEXECUTEINFO* info) override {
    if (info == nullptr || info->lpFile == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // These two strings own the text that the request only points to, so they have to live until
    // ShellExecuteDesktop returns. With a file root of D:\dev, \Windows\app.exe starts
    // D:\dev\Windows\app.exe; a bare app.exe stays as it is.
    const std::u16string file = DevicePath(info->lpFile);
    const std::u16string directory = info->lpDirectory != nullptr ? DevicePath(info->lpDirectory) : std::u16string();
    win32::ShellExecuteRequest request;
    request.mask = info->fMask;
    request.window = info->hwnd;
    request.verb = info->lpVerb;
    request.file = file.c_str();
    request.parameters = info->lpParameters;
    // A missing directory stays null rather than becoming an empty text, so the shell still sees
    // that none was given.
    request.directory = info->lpDirectory != nullptr ? directory.c_str() : nullptr;
    request.show = DesktopShowCommand(info->nShow);
    const bool ok = win32::ShellExecuteDesktop(&request);
    // Copied back whether or not the start succeeded. A process handle, if one was requested, now
    // belongs to the caller.
    info->hInstApp = request.instanceResult;
    info->hProcess = request.process;
    return ok ? TRUE_ : FALSE_;
  }

  // ---- registry ----
  LONG RegOpenKeyExW(HKEY root, const WCHAR* subKey, DWORD options, DWORD access, HKEY* result) override {
    if (result == nullptr) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    void* key = nullptr;
    long status = 0;
    // With a registry root set, the machine key is replaced by a branch of the current user's:
    // root Software\Test and subkey Ident open HKEY_CURRENT_USER\Software\Test\Ident. A null or
    // empty subkey opens the root itself, with no trailing backslash. Other roots, and keys opened
    // earlier, pass through DesktopKey.
    if (root == HKEY_LOCAL_MACHINE && !options_.registryRoot.empty()) {
      std::u16string path = options_.registryRoot;
      if (subKey != nullptr && subKey[0] != 0) path += u"\\" + std::u16string(subKey);
      status = win32::RegistryOpen(win32::CurrentUserKey(), path.c_str(), options, access, &key);
    } else {
      status = win32::RegistryOpen(DesktopKey(root), subKey, options, access, &key);
    }
    if (status == 0) *result = key;
    return static_cast<LONG>(status);
  }
  LONG RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, uint8_t* data,
                        DWORD* cbData) override {
    // Data without a size is refused because nothing would bound the write. Both pointers null is
    // valid and only asks whether the value exists, or for its type.
    if (reserved != nullptr || (data != nullptr && cbData == nullptr)) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    return static_cast<LONG>(win32::RegistryQuery(DesktopKey(key), valueName, nullptr, type, data, cbData));
  }
  LONG RegCloseKey(HKEY key) override { return static_cast<LONG>(win32::RegistryClose(DesktopKey(key))); }

  // ---- time and module ----
  void Sleep(DWORD milliseconds) override { win32::SleepFor(milliseconds); }
  uint64_t TickCount() override { return win32::Milliseconds(); }
  BOOL DisableThreadLibraryCalls(HMODULE module) override {
    return win32::DisableThreadNotifications(module) ? TRUE_ : FALSE_;
  }

  // ---- events ----
  HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, const WCHAR* name) override {
    // Null has to stay null: it makes an unnamed event, whereas the prefix alone would be a name
    // that all such events share.
    if (name == nullptr) return win32::CreateNamedEvent(manualReset != 0, initialState != 0, nullptr);
    const std::u16string full = options_.namePrefix + name;
    return win32::CreateNamedEvent(manualReset != 0, initialState != 0, full.c_str());
  }
  // The device's EventModify: 3 sets, 2 resets (ResetEvent on the
  // desktop), 1 pulses.
  BOOL EventModify(HANDLE event, DWORD operation) override {
    bool ok = false;
    switch (operation) {
      case EVENT_SET:
        ok = win32::SetEventState(event);
        break;
      case EVENT_RESET:
        ok = win32::ResetEventState(event);
        break;
      case EVENT_PULSE:
        ok = win32::PulseEventState(event);
        break;
      default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return ok ? TRUE_ : FALSE_;
  }
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override {
    // Desktop queue handles are picked out before the kernel wait, because DesktopQueues has to do
    // the waiting for them. With the system's own queue functions present, every handle goes to
    // the kernel.
    if (win32::DeviceQueues() == nullptr && win32::DesktopQueues::IsQueueHandle(handle)) {
      const DWORD result = Queues().WaitReadable(handle, milliseconds);
      if (result == WAIT_FAILED) win32::SetLastErrorValue(ERROR_INVALID_HANDLE);
      return result;
    }
    const uint32_t result = win32::WaitFor(handle, milliseconds);
    switch (result) {
      case WAIT_OBJECT_0:
      case WAIT_TIMEOUT:
        return result;
      case 0x80:  // WAIT_ABANDONED: only mutexes, which the device hands out none of
        return WAIT_OBJECT_0;
      default:
        return WAIT_FAILED;
    }
  }

  // ---- files ----
  HANDLE CreateFileW(const WCHAR* path, DWORD access, DWORD shareMode, void*, DWORD disposition,
                     DWORD flagsAndAttributes, HANDLE) override {
    if (path == nullptr) {
      win32::SetLastErrorValue(ERROR_PATH_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    const std::u16string full = DevicePath(path);
    void* file = win32::OpenFile(full.c_str(), access, shareMode, disposition, flagsAndAttributes);
    // The two sides define the invalid handle separately, so the wrapper's value is translated
    // into the one device callers compare with. Failure is never null here.
    return file == win32::InvalidHandleValue() ? INVALID_HANDLE_VALUE : file;
  }
  BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* bytesRead, void*) override {
    return win32::ReadFromFile(file, buffer, toRead, bytesRead) ? TRUE_ : FALSE_;
  }
  BOOL WriteFile(HANDLE file, const void* data, DWORD toWrite, DWORD* bytesWritten, void*) override {
    return win32::WriteToFile(file, data, toWrite, bytesWritten) ? TRUE_ : FALSE_;
  }
  BOOL CloseHandle(HANDLE handle) override {
    // A queue handle closed through the general call takes the same way as in CloseMsgQueue, so
    // its queue is released by the object that made it.
    if (win32::DeviceQueues() == nullptr && win32::DesktopQueues::IsQueueHandle(handle)) {
      return Result(Queues().Close(handle));
    }
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE);
    return win32::CloseKernelHandle(handle) ? TRUE_ : FALSE_;
  }

  // ---- code pages: the Win32 converters as the device calls them, flags
  // 0 and no default character. A character the code page lacks becomes
  // the code page's default character on the device; the desktop's flags 0
  // maps it to a look-alike instead (best fit: e-acute to "e" in 1251), so
  // the desktop narrows with WC_NO_BEST_FIT_CHARS. Win32 writes as much as fits into an output
  // that is too small before it fails; the device's callers rely on nothing
  // being written then, so a conversion into a buffer asks for the size
  // first and converts only when the whole result fits. ----
  int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* input, int count, char* output, int capacity,
                          const char*, BOOL*) override {
    if (flags != 0) return FailZero(kErrorInvalidFlags);
    if (input == nullptr || count <= 0 || capacity < 0) return FailZero(ERROR_INVALID_PARAMETER);
    // Resolved once for both passes, so the size and the conversion cannot come from different
    // code pages if the registry setting changes in between.
    const UINT resolved = Resolve(codePage);
    // Measures without writing. Five letters in code page 1252 give 5: a capacity of 3 then fails
    // with ERROR_INSUFFICIENT_BUFFER and leaves the buffer untouched, while a capacity of 0
    // returns 5 as the size to allocate.
    const int size = win32::WideToMultiByteExact(resolved, input, count, nullptr, 0);
    if (size <= 0) return FailZero(win32::LastError());
    if (output == nullptr || capacity == 0) return size;
    if (size > capacity) return FailZero(ERROR_INSUFFICIENT_BUFFER);
    return win32::WideToMultiByteExact(resolved, input, count, output, capacity);
  }
  int MultiByteToWideChar(UINT codePage, DWORD flags, const char* input, int count, WCHAR* output,
                          int capacity) override {
    if (flags != 0) return FailZero(kErrorInvalidFlags);
    if (input == nullptr || count <= 0 || capacity < 0) return FailZero(ERROR_INVALID_PARAMETER);
    const UINT resolved = Resolve(codePage);
    // The lenient widening: invalid bytes do not fail the call but become whatever the code page
    // substitutes. Size and conversion have to use the same variant, or the measured size would
    // not fit the result.
    const int size = win32::MultiByteToWide(resolved, input, count, nullptr, 0);
    if (size <= 0) return FailZero(win32::LastError());
    if (output == nullptr || capacity == 0) return size;
    if (size > capacity) return FailZero(ERROR_INSUFFICIENT_BUFFER);
    return win32::MultiByteToWide(resolved, input, count, output, capacity);
  }

 private:
  win32::DesktopQueues& Queues() {
    // call_once lets several threads make the first queue call together: one constructs the object
    // and the others wait for it. A device that never uses desktop queues never creates it.
    std::call_once(queuesOnce_, [this] { queues_ = std::make_unique<win32::DesktopQueues>(options_.namePrefix); });
    return *queues_;
  }

  // A device path (`\dir\file`, no drive) below the file root when there
  // is one; every other path as it is.
  std::u16string DevicePath(const WCHAR* path) const {
    std::u16string text(path, Length(path));
    const bool deviceForm = !text.empty() && (text[0] == u'\\' || text[0] == u'/') &&
                            (text.size() < 2 || (text[1] != u'\\' && text[1] != u'/'));
    if (options_.fileRoot.empty() || !deviceForm) return text;
    return options_.fileRoot + text;
  }

  // Code pages 0 and 3 are the device's ANSI code page, 1 its OEM code
  // page: the registry's ACP and OEMCP settings when set, else the system's.
  UINT Resolve(UINT codePage) {
    if (codePage != CP_ACP && codePage != CP_THREAD_ACP && codePage != CP_OEMCP) return codePage;
    const bool oem = codePage == CP_OEMCP;
    UINT setting = 0;
    HKEY key = nullptr;
    // Goes through this class's own method, so a registry root in the options applies to the code
    // page settings too.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCodePageKey, 0, KEY_QUERY_VALUE, &key) == 0) {
      char16_t text[16] = {};
      // One unit less than the array, so the text keeps a zero at its end even if the stored value
      // has none. A longer value fails the query, and the system's code page is used.
      DWORD size = sizeof text - sizeof(char16_t);
      DWORD type = 0;
      if (RegQueryValueExW(key, oem ? u"OEMCP" : u"ACP", nullptr, &type, reinterpret_cast<uint8_t*>(text), &size) ==
          0) {
        if (type == REG_DWORD && size == 4) {
          uint32_t value = 0;
          // Builds the number from its little-endian bytes, highest first: E4 04 00 00 gives
          // 0x04E4, which is 1252.
          for (int i = 3; i >= 0; --i) value = (value << 8) | reinterpret_cast<const uint8_t*>(text)[i];
          setting = value;
        } else if (type == REG_SZ) {
          // Reads leading digits and stops at the first other unit: "1252" runs through 1, 12, 125
          // and 1252. The bound is checked before each multiplication, so the value stays below
          // 1000000 and cannot overflow.
          for (size_t i = 0; i < size / 2 && text[i] >= u'0' && text[i] <= u'9' && setting < 100000; ++i) {
            setting = setting * 10 + static_cast<UINT>(text[i] - u'0');
          }
        }
      }
      RegCloseKey(key);
    }
    // 0 stands for a missing, unreadable or non-numeric setting. A stored 0 falls back as well, so
    // it is not handed on as a symbolic code page.
    if (setting != 0) return setting;
    return oem ? win32::OemCodePage() : win32::AnsiCodePage();
  }

  BOOL Deliver(HWND window, UINT message, WPARAM wParam) {
    // RegisterWindowMessageW yields 0 on failure, and sending 0 would deliver WM_NULL instead of
    // the request.
    if (message == 0) return Fail(ERROR_NOT_SUPPORTED);
    win32::SetLastErrorValue(ERROR_SUCCESS);
    if (win32::SendWindowMessage(window, message, wParam, 0) != 0) return TRUE_;
    // The window answered 0 without a Win32 error, so it did not take the request. An error is
    // filled in, because a failure with ERROR_SUCCESS would mislead the caller.
    if (win32::LastError() == ERROR_SUCCESS) win32::SetLastErrorValue(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }

  static BOOL Result(DWORD error) {
    // Set on success too, so an error left by an earlier call does not linger.
    win32::SetLastErrorValue(error);
    return error == ERROR_SUCCESS ? TRUE_ : FALSE_;
  }
  static BOOL Fail(DWORD error) {
    win32::SetLastErrorValue(error);
    return FALSE_;
  }
  static HWND FailNull(DWORD error) {
    win32::SetLastErrorValue(error);
    return nullptr;
  }
  static int FailZero(DWORD error) {
    win32::SetLastErrorValue(error);
    return 0;
  }

  // Changed only in the constructor, so later calls read it from several threads without a lock.
  Win32DeviceOptions options_;
  std::once_flag queuesOnce_;
  // Null until the first call of Queues; reach it through that method and not directly.
  std::unique_ptr<win32::DesktopQueues> queues_;
};

}  // namespace

// The caller owns the device. Nothing is opened here: queues, windows and keys come with the calls
// that need them.
std::unique_ptr<Device> OpenWin32Device(Win32DeviceOptions options) {
  return std::make_unique<Win32Device>(std::move(options));
}

}  // namespace orvix::platform
