// The thin platform layer: every device service the library, the host
// emulator and the tools use goes through one abstract `Device`.
//
// The declarations keep the handheld's conventions so the code above this
// layer reads like the device code it stands for: handles are opaque
// pointer-sized values (0 = none), BOOL results are nonzero on success with
// the reason in GetLastError(), registry calls return an error number
// directly, error numbers are the device's (see the constants below).
//
// Implementations:
//   - the Linux device emulation (cross-process, the shipped default),
//   - the simulated device (platform/sim/: in-process, virtual clock, fault
//     injection) used by the unit tests, with its scripted host in
//     channel/sim/ and its installed form in <orvixport/sim.h>,
//   - `NullDevice`, which fails every call cleanly,
//   - `ForwardingDevice`, a wrapper that passes every call to a target so a
//     test double overrides only what it needs.
//
// `CurrentDevice()` is the device every caller uses; it starts as
// `DefaultDevice()`, which is created on first use and never destroyed.
#ifndef ORVIXPORT_PLATFORM_DEVICE_H_
#define ORVIXPORT_PLATFORM_DEVICE_H_

#include <cstddef>
#include <cstdint>

namespace orvix::platform {

using BOOL = int32_t;
using DWORD = uint32_t;
using LONG = int32_t;
using UINT = uint32_t;
using WCHAR = char16_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using HANDLE = void*;
using HWND = void*;
using HKEY = void*;
using HMODULE = void*;
using HINSTANCE = void*;

inline constexpr BOOL TRUE_ = 1;
inline constexpr BOOL FALSE_ = 0;

// Error numbers (GetLastError, registry results).
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_PIPE_NOT_CONNECTED = 233;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_TIMEOUT = 1460;

// Waits.
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Message queues.
inline constexpr DWORD MSGQUEUE_NOPRECOMMIT = 1;
inline constexpr DWORD MSGQUEUE_ALLOW_BROKEN = 2;

struct MSGQUEUEOPTIONS {
  DWORD dwSize;         // size of this structure, 20
  DWORD dwFlags;        // MSGQUEUE_NOPRECOMMIT | MSGQUEUE_ALLOW_BROKEN
  DWORD dwMaxMessages;  // messages the queue holds; 0 = no limit
  DWORD cbMaxMessage;   // largest message in bytes; must be > 0
  BOOL bReadAccess;     // nonzero: this handle reads; zero: it writes
};
static_assert(sizeof(MSGQUEUEOPTIONS) == 20);

// Windows. ShowWindow commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 13;  // the handheld's restore command
// Messages a host window receives for the calls of other processes:
// ShowWindow(cmd) arrives as kMessageShowWindow with wParam = cmd, and
// SetForegroundWindow as kMessageForeground. Their results are ignored.
inline constexpr UINT kMessageShowWindow = 0x0018;
inline constexpr UINT kMessageForeground = 0x0006;

// Process start.
struct SHELLEXECUTEINFO {
  DWORD cbSize;
  DWORD fMask;
  HWND hwnd;
  const WCHAR* lpVerb;
  const WCHAR* lpFile;
  const WCHAR* lpParameters;
  const WCHAR* lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  const WCHAR* lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;
  HANDLE hProcess;
};

// Registry.
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));
inline constexpr DWORD KEY_QUERY_VALUE = 1;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_DWORD = 4;

// Events.
inline constexpr DWORD EVENT_PULSE = 1;
inline constexpr DWORD EVENT_RESET = 2;
inline constexpr DWORD EVENT_SET = 3;

// Files.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 1;
inline constexpr DWORD FILE_SHARE_WRITE = 2;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~static_cast<uintptr_t>(0));

// Code pages.
inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF8 = 65001;

// A host window's procedure: called for every message sent to the window,
// on the thread that serves the window (see Device::ServeWindow).
using WindowProc = LRESULT (*)(void* context, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

class Device {
 public:
  Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  virtual ~Device();

  // ---- point-to-point message queues ----
  // Creates the named queue or opens the existing one (then GetLastError
  // says ERROR_ALREADY_EXISTS and the first creator's limits stand). Returns
  // 0 on failure.
  virtual HANDLE CreateMsgQueue(const WCHAR* name, const MSGQUEUEOPTIONS* options) = 0;
  virtual BOOL ReadMsgQueue(HANDLE queue, void* buffer, DWORD bufferSize, DWORD* bytesRead, DWORD timeoutMs,
                            DWORD* flags) = 0;
  virtual BOOL WriteMsgQueue(HANDLE queue, const void* data, DWORD dataSize, DWORD timeoutMs, DWORD flags) = 0;
  virtual BOOL CloseMsgQueue(HANDLE queue) = 0;

  // The calling thread's last error number.
  virtual DWORD GetLastError() = 0;
  virtual void SetLastError(DWORD error) = 0;

  // ---- windows ----
  virtual HWND FindWindowW(const WCHAR* className, const WCHAR* windowName) = 0;
  // Delivers the message to the window's procedure and returns its result;
  // blocks until the procedure has returned. 0 when the window is gone.
  virtual LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
  virtual BOOL ShowWindow(HWND window, int command) = 0;
  virtual BOOL SetForegroundWindow(HWND window) = 0;

  // ---- the host side of windows ----
  // Registers a main window of the given class for this process. Messages
  // sent to it are handed to `proc` while ServeWindow runs. Returns 0 on
  // failure (GetLastError says why).
  virtual HWND CreateHostWindow(const WCHAR* className, WindowProc proc, void* context) = 0;
  // Serves the window's messages for up to timeoutMs (INFINITE: until
  // StopServing or DestroyHostWindow). Returns the number of messages
  // handled, or -1 on failure.
  virtual int ServeWindow(HWND window, DWORD timeoutMs) = 0;
  // Makes a ServeWindow that is running (or the next one) return; safe to
  // call from a signal handler or another thread.
  virtual void StopServing(HWND window) = 0;
  virtual BOOL DestroyHostWindow(HWND window) = 0;

  // ---- process start ----
  virtual BOOL ShellExecuteEx(SHELLEXECUTEINFO* info) = 0;

  // ---- registry ----
  virtual LONG RegOpenKeyExW(HKEY root, const WCHAR* subKey, DWORD options, DWORD access, HKEY* result) = 0;
  // cbData: in, the buffer's size in bytes; out, the size of the value in
  // bytes including its terminating zero. ERROR_MORE_DATA when it does not
  // fit, ERROR_FILE_NOT_FOUND for a missing value.
  virtual LONG RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, uint8_t* data,
                                DWORD* cbData) = 0;
  virtual LONG RegCloseKey(HKEY key) = 0;

  // ---- time ----
  virtual void Sleep(DWORD milliseconds) = 0;
  // Milliseconds on this device's clock (virtual on the simulated device).
  virtual uint64_t TickCount() = 0;

  // ---- module ----
  virtual BOOL DisableThreadLibraryCalls(HMODULE module) = 0;

  // ---- events ----
  virtual HANDLE CreateEventW(void* securityAttributes, BOOL manualReset, BOOL initialState, const WCHAR* name) = 0;
  // EVENT_SET, EVENT_RESET or EVENT_PULSE.
  virtual BOOL EventModify(HANDLE event, DWORD operation) = 0;
  // WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
  virtual DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) = 0;

  // ---- files (device paths: backslashes, below the device's root) ----
  // INVALID_HANDLE_VALUE on failure.
  virtual HANDLE CreateFileW(const WCHAR* path, DWORD access, DWORD shareMode, void* securityAttributes,
                             DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile) = 0;
  virtual BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* bytesRead, void* overlapped) = 0;
  virtual BOOL WriteFile(HANDLE file, const void* data, DWORD toWrite, DWORD* bytesWritten, void* overlapped) = 0;
  // Closes files and events.
  virtual BOOL CloseHandle(HANDLE handle) = 0;

  // ---- code page conversion (flags 0; unmappable characters become the
  // code page's default character). Results: length of the output without
  // a terminator; 0 for empty input, an unknown code page or output too
  // small. cap 0 or no output is a size query. ----
  virtual int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* input, int count, char* output,
                                  int capacity, const char* defaultChar, BOOL* usedDefaultChar) = 0;
  virtual int MultiByteToWideChar(UINT codePage, DWORD flags, const char* input, int count, WCHAR* output,
                                  int capacity) = 0;

  // ---- memory ----
  // The heap blocks of the library come from here so that a test device can
  // refuse them. Returns nullptr when the block cannot be obtained. Blocks
  // are released with platform::Free.
  virtual void* Allocate(size_t bytes);
};

// Releases a block obtained from any device's Allocate (null is allowed).
void Free(void* block);

// The device of the shipped library, created on first use, never destroyed.
Device* DefaultDevice();

// The device every call goes through. Starts as DefaultDevice().
Device* CurrentDevice();
// Replaces the current device (null restores DefaultDevice()); returns the
// previous one. Not thread-safe: tests call it between calls.
Device* SetCurrentDevice(Device* device);

// Passes every call to a target device.
class ForwardingDevice : public Device {
 public:
  explicit ForwardingDevice(Device* target) : target_(target) {}
  Device* target() const { return target_; }

  HANDLE CreateMsgQueue(const WCHAR* name, const MSGQUEUEOPTIONS* options) override;
  BOOL ReadMsgQueue(HANDLE queue, void* buffer, DWORD bufferSize, DWORD* bytesRead, DWORD timeoutMs,
                    DWORD* flags) override;
  BOOL WriteMsgQueue(HANDLE queue, const void* data, DWORD dataSize, DWORD timeoutMs, DWORD flags) override;
  BOOL CloseMsgQueue(HANDLE queue) override;
  DWORD GetLastError() override;
  void SetLastError(DWORD error) override;
  HWND FindWindowW(const WCHAR* className, const WCHAR* windowName) override;
  LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL ShowWindow(HWND window, int command) override;
  BOOL SetForegroundWindow(HWND window) override;
  HWND CreateHostWindow(const WCHAR* className, WindowProc proc, void* context) override;
  int ServeWindow(HWND window, DWORD timeoutMs) override;
  void StopServing(HWND window) override;
  BOOL DestroyHostWindow(HWND window) override;
  BOOL ShellExecuteEx(SHELLEXECUTEINFO* info) override;
  LONG RegOpenKeyExW(HKEY root, const WCHAR* subKey, DWORD options, DWORD access, HKEY* result) override;
  LONG RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, uint8_t* data,
                        DWORD* cbData) override;
  LONG RegCloseKey(HKEY key) override;
  void Sleep(DWORD milliseconds) override;
  uint64_t TickCount() override;
  BOOL DisableThreadLibraryCalls(HMODULE module) override;
  HANDLE CreateEventW(void* securityAttributes, BOOL manualReset, BOOL initialState, const WCHAR* name) override;
  BOOL EventModify(HANDLE event, DWORD operation) override;
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override;
  HANDLE CreateFileW(const WCHAR* path, DWORD access, DWORD shareMode, void* securityAttributes, DWORD disposition,
                     DWORD flagsAndAttributes, HANDLE templateFile) override;
  BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* bytesRead, void* overlapped) override;
  BOOL WriteFile(HANDLE file, const void* data, DWORD toWrite, DWORD* bytesWritten, void* overlapped) override;
  BOOL CloseHandle(HANDLE handle) override;
  int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* input, int count, char* output, int capacity,
                          const char* defaultChar, BOOL* usedDefaultChar) override;
  int MultiByteToWideChar(UINT codePage, DWORD flags, const char* input, int count, WCHAR* output,
                          int capacity) override;
  void* Allocate(size_t bytes) override;

 private:
  Device* target_;
};

}  // namespace orvix::platform

#endif  // ORVIXPORT_PLATFORM_DEVICE_H_
