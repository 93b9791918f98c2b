// The Win32 wrappers of win32_api.h: the only place, with the other
// windows.h files of this folder, where <windows.h> is included.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include "platform/win32/win32_api.h"

namespace orvix::platform::win32 {

namespace {

// wchar_t is a 16-bit UTF-16 unit on Windows, like char16_t.
static_assert(sizeof(wchar_t) == sizeof(char16_t));
// Reinterprets in place, without a copy or a length check: the result lives as long as the
// caller's text, null stays null, and the text must end in a zero wherever the Win32 call takes no
// count.
const wchar_t* W(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// Joins the two halves into one count of 100 ns units. The high half is widened before the shift,
// because shifting a 32-bit value by 32 is undefined. High 1 and low 2 give 0x100000002.
uint64_t FromFileTime(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

uint32_t LastError() { return ::GetLastError(); }
void SetLastErrorValue(uint32_t error) { ::SetLastError(error); }
void SleepFor(uint32_t milliseconds) { ::Sleep(milliseconds); }
#if defined(_WIN32_WCE)
// The device has only the 32-bit GetTickCount: it is widened here, counting
// its wraps (about every 49.7 days).
uint64_t Milliseconds() {
  static volatile LONG lastLow = 0;
  static volatile LONG wraps = 0;
  const DWORD now = ::GetTickCount();
  // The exchange stores the new reading and hands back the previous one in a single step. A
  // reading below its predecessor means a wrap: 0xFFFFFFF0 followed by 0x10 raises wraps from 0 to
  // 1, and the result is 0x100000010. A wrap shows only through such a drop, so the clock has to
  // be read at least once in each period.
  const DWORD last = static_cast<DWORD>(::InterlockedExchange(&lastLow, static_cast<LONG>(now)));
  if (now < last) ::InterlockedIncrement(&wraps);
  return (static_cast<uint64_t>(static_cast<DWORD>(wraps)) << 32) | now;
}
#else
uint64_t Milliseconds() { return ::GetTickCount64(); }
#endif

// Either argument may be null, which matches any class or any title.
void* FindWindowByClass(const char16_t* className, const char16_t* windowName) {
  return ::FindWindowW(W(className), W(windowName));
}
// Returns only once the window's procedure has answered, with no timeout, so a window that hangs
// blocks the caller. A result of 0 can be an answer or a failure; only a last error cleared before
// the call tells them apart.
intptr_t SendWindowMessage(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return ::SendMessageW(static_cast<HWND>(window), message, wParam, lParam);
}
bool ShowWindowDesktop(void* window, int desktopCommand) {
  return ::ShowWindow(static_cast<HWND>(window), desktopCommand) != FALSE;
}
bool SetForeground(void* window) { return ::SetForegroundWindow(static_cast<HWND>(window)) != FALSE; }
bool IsWindowHandle(void* window) { return window != nullptr && ::IsWindow(static_cast<HWND>(window)) != FALSE; }
bool IsMinimized(void* window) { return ::IsIconic(static_cast<HWND>(window)) != FALSE; }
uint32_t RegisteredMessage(const char16_t* name) { return ::RegisterWindowMessageW(W(name)); }

// Both out fields are written after a failure too. process holds a handle only if the mask asks
// for one, and the caller then closes it with CloseKernelHandle.
bool ShellExecuteDesktop(ShellExecuteRequest* request) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // A failed start must fail, not wait: the desktop shows an error box
  // (which nobody answers, the caller blocked) unless told not to; the
  // device shows none.
  info.fMask = request->mask | SEE_MASK_FLAG_NO_UI;
  info.hwnd = static_cast<HWND>(request->window);
  info.lpVerb = W(request->verb);
  info.lpFile = W(request->file);
  info.lpParameters = W(request->parameters);
  info.lpDirectory = W(request->directory);
  info.nShow = request->show;
  const BOOL ok = ::ShellExecuteExW(&info);
  request->instanceResult = info.hInstApp;
  request->process = info.hProcess;
  return ok != FALSE;
}

void* LocalMachineKey() { return HKEY_LOCAL_MACHINE; }
void* CurrentUserKey() { return HKEY_CURRENT_USER; }
// The call fills a local key, so *result is null after every failure. A key opened here is
// released with RegistryClose.
long RegistryOpen(void* root, const char16_t* subKey, uint32_t options, uint32_t access, void** result) {
  HKEY key = nullptr;
  const LONG status = ::RegOpenKeyExW(static_cast<HKEY>(root), W(subKey), options, access, &key);
  *result = status == ERROR_SUCCESS ? key : nullptr;
  return status;
}
// Opens the key if it exists already and creates it otherwise, without telling the caller which.
long RegistryCreate(void* root, const char16_t* subKey, void** result) {
  HKEY key = nullptr;
  const LONG status = ::RegCreateKeyExW(static_cast<HKEY>(root), W(subKey), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                        &key, nullptr);
  *result = status == ERROR_SUCCESS ? key : nullptr;
  return status;
}
long RegistryQuery(void* key, const char16_t* valueName, uint32_t* reserved, uint32_t* type, uint8_t* data,
                   uint32_t* size) {
  DWORD winType = 0;
  // On the way in this is the capacity of data in bytes, on the way out the length stored or
  // needed. It is copied back on failure too, so after ERROR_MORE_DATA *size holds the length to
  // retry with.
  DWORD winSize = size != nullptr ? *size : 0;
  const LONG status = ::RegQueryValueExW(static_cast<HKEY>(key), W(valueName), reinterpret_cast<LPDWORD>(reserved),
                                         type != nullptr ? &winType : nullptr, data, size != nullptr ? &winSize : nullptr);
  if (type != nullptr) *type = winType;
  if (size != nullptr) *size = winSize;
  return status;
}
// size counts bytes and, for text types, includes the ending zero: u"ab" as REG_SZ is 6.
long RegistrySet(void* key, const char16_t* valueName, uint32_t type, const uint8_t* data, uint32_t size) {
  return ::RegSetValueExW(static_cast<HKEY>(key), W(valueName), 0, type, data, size);
}
long RegistryDeleteTree(void* root, const char16_t* subKey) {
  return ::RegDeleteTreeW(static_cast<HKEY>(root), W(subKey));
}
long RegistryClose(void* key) { return ::RegCloseKey(static_cast<HKEY>(key)); }

// If the name exists already, that event is opened: both flags are then ignored, and the last
// error is ERROR_ALREADY_EXISTS although the handle is usable.
void* CreateNamedEvent(bool manualReset, bool initialState, const char16_t* name) {
  return ::CreateEventW(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, W(name));
}
bool SetEventState(void* event) { return ::SetEvent(event) != FALSE; }
bool ResetEventState(void* event) { return ::ResetEvent(event) != FALSE; }
bool PulseEventState(void* event) { return ::PulseEvent(event) != FALSE; }
uint32_t WaitFor(void* handle, uint32_t milliseconds) { return ::WaitForSingleObject(handle, milliseconds); }
bool CloseKernelHandle(void* handle) { return ::CloseHandle(handle) != FALSE; }

void* OpenFile(const char16_t* path, uint32_t access, uint32_t shareMode, uint32_t disposition, uint32_t attributes) {
  return ::CreateFileW(W(path), access, shareMode, nullptr, disposition, attributes, nullptr);
}
void* InvalidHandleValue() { return INVALID_HANDLE_VALUE; }
// The local count lets done be null. At the end of a file the call succeeds with a count of 0, so
// a read loop has to test the count as well as the result.
bool ReadFromFile(void* file, void* buffer, uint32_t toRead, uint32_t* done) {
  DWORD got = 0;
  const BOOL ok = ::ReadFile(file, buffer, toRead, &got, nullptr);
  if (done != nullptr) *done = got;
  return ok != FALSE;
}
bool WriteToFile(void* file, const void* data, uint32_t toWrite, uint32_t* done) {
  DWORD put = 0;
  const BOOL ok = ::WriteFile(file, data, toWrite, &put, nullptr);
  if (done != nullptr) *done = put;
  return ok != FALSE;
}
// A capacity of 0 writes nothing and returns the size needed. The output ends in a zero only if
// count takes in the input's own.
int WideToMultiByte(uint32_t codePage, const char16_t* input, int count, char* output, int capacity) {
  return ::WideCharToMultiByte(codePage, 0, W(input), count, output, capacity, nullptr, nullptr);
}
int MultiByteToWide(uint32_t codePage, const char* input, int count, char16_t* output, int capacity) {
  return ::MultiByteToWideChar(codePage, 0, input, count, reinterpret_cast<wchar_t*>(output), capacity);
}
int WideToMultiByteExact(uint32_t codePage, const char16_t* input, int count, char* output, int capacity) {
#if defined(_WIN32_WCE)
  const DWORD flags = 0;  // the device has no best fit
#else
  // Win32 refuses WC_NO_BEST_FIT_CHARS for UTF-8 with ERROR_INVALID_FLAGS, and UTF-8 needs no best
  // fit, so that code page gets flags 0.
  const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
#endif
  return ::WideCharToMultiByte(codePage, flags, W(input), count, output, capacity, nullptr, nullptr);
}
int MultiByteToWideStrict(uint32_t codePage, const char* input, int count, char16_t* output, int capacity) {
  return ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, input, count, reinterpret_cast<wchar_t*>(output),
                               capacity);
}
bool IsLeadByte(uint32_t codePage, char byte) {
  return ::IsDBCSLeadByteEx(codePage, static_cast<BYTE>(byte)) != FALSE;
}
bool IsKnownCodePage(uint32_t codePage) { return ::IsValidCodePage(codePage) != FALSE; }
uint32_t AnsiCodePage() { return ::GetACP(); }
uint32_t OemCodePage() { return ::GetOEMCP(); }

bool DisableThreadNotifications(void* module) {
  return ::DisableThreadLibraryCalls(static_cast<HMODULE>(module)) != FALSE;
}
void* ModuleOfAddress(const void* address) {
#if defined(_WIN32_WCE)
  // The device cannot look a module up by address: DllMain's handle serves.
  (void)address;
  return nullptr;
#else
  HMODULE module = nullptr;
  // FROM_ADDRESS makes the second argument an address despite its text type. UNCHANGED_REFCOUNT
  // takes no reference: the caller must not free the module, and the handle does not keep it
  // loaded.
  if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(address), &module) == FALSE) {
    return nullptr;
  }
  return module;
#endif
}
void* ProgramModule() { return ::GetModuleHandleW(nullptr); }

uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }
uint32_t CurrentThreadId() { return ::GetCurrentThreadId(); }

uint64_t ProcessCreationTime(uint32_t processId) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId);
  if (process == nullptr) return 0;
  FILETIME created{}, exited{}, kernel{}, user{};
  uint64_t result = 0;
  // A process object outlives its process while a handle to it is open, and its times stay
  // readable. The wait of 0 ms sorts out ended processes: WAIT_TIMEOUT means the object is not
  // signalled yet, so the process runs. This is why SYNCHRONIZE is requested above.
  if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
      ::GetProcessTimes(process, &created, &exited, &kernel, &user) != FALSE) {
    result = FromFileTime(created);
  }
  ::CloseHandle(process);
  return result;
}

// Windows reuses process ids, so the creation time has to match as well. 0 is refused first
// because ProcessCreationTime returns 0 for a missing process, and the two would compare equal.
bool ProcessRuns(uint32_t processId, uint64_t creationTime) {
  return creationTime != 0 && ProcessCreationTime(processId) == creationTime;
}

// Checks and returns one and the same handle rather than calling ProcessRuns and opening again, so
// the id cannot pass to another process in between. The caller closes the handle with
// CloseKernelHandle.
void* OpenProcessOf(uint32_t processId, uint64_t creationTime) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId);
  if (process == nullptr) return nullptr;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
      ::GetProcessTimes(process, &created, &exited, &kernel, &user) != FALSE && FromFileTime(created) == creationTime) {
    return process;
  }
  ::CloseHandle(process);
  return nullptr;
}
// A failed wait also counts as not running. The handle needs SYNCHRONIZE access, which
// OpenProcessOf requests.
bool ProcessHandleRuns(void* process) { return ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }
#if defined(_WIN32_WCE)
void YieldThread() { ::Sleep(0); }
#else
void YieldThread() { ::SwitchToThread(); }
#endif

// With a count of 0, waits block until ReleaseSemaphoreCount adds to it. An existing semaphore
// keeps its own count and maximum.
void* CreateNamedSemaphore(const char16_t* name, long maximum) {
  return ::CreateSemaphoreW(nullptr, 0, maximum, W(name));
}
// Fails and adds nothing if the count would pass the maximum.
bool ReleaseSemaphoreCount(void* semaphore, long count) {
  return ::ReleaseSemaphore(semaphore, count, nullptr) != FALSE;
}

void* MapSharedMemory(const char16_t* name, size_t bytes, void** mappingHandle, bool* created) {
  // Widened first, because a 32-bit size_t cannot be shifted by 32.
  const uint64_t size = bytes;
  HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                        static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), W(name));
  // Only the last error of a successful create tells a new block from an existing one, so it is
  // read before MapViewOfFile can overwrite it.
  if (mapping == nullptr) return nullptr;
  *created = ::GetLastError() != ERROR_ALREADY_EXISTS;
  void* view = ::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, bytes);
  if (view == nullptr) {
    // CloseHandle may change the last error, so the one from the failed mapping is carried across
    // it. *mappingHandle stays unwritten on both failure paths.
    const DWORD error = ::GetLastError();
    ::CloseHandle(mapping);
    ::SetLastError(error);
    return nullptr;
  }
  *mappingHandle = mapping;
  return view;
}
// Takes the two values MapSharedMemory gave out; either may be null. Other processes that have the
// block mapped keep it.
void UnmapSharedMemory(void* view, void* mappingHandle) {
  if (view != nullptr) ::UnmapViewOfFile(view);
  if (mappingHandle != nullptr) ::CloseHandle(mappingHandle);
}

}  // namespace orvix::platform::win32
