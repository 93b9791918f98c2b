// The Win32 calls the Windows device makes, behind plain C++ types.
//
// <windows.h> defines as macros dozens of names that platform/device.h
// declares as constants (ERROR_*, INFINITE, CP_*, SW_*, ShellExecuteEx...),
// so no file includes both: the files that implement these wrappers include
// <windows.h> and nothing of the platform layer, and the device's files
// include platform/device.h and this header. Handles are void*, text is
// char16_t (wchar_t is 16 bits wide on Windows), numbers are the Win32
// values. Every wrapper is one Win32 call (or a few that belong together),
// with GetLastError left as the call set it.
#ifndef ORVIXPORT_PLATFORM_WIN32_WIN32_API_H_
#define ORVIXPORT_PLATFORM_WIN32_WIN32_API_H_

#include <cstddef>
#include <cstdint>

namespace orvix::platform::win32 {

// ---- errors and time ----
uint32_t LastError();
void SetLastErrorValue(uint32_t error);
void SleepFor(uint32_t milliseconds);
// Milliseconds since the system started, never wrapping (GetTickCount64).
uint64_t Milliseconds();

// ---- windows (the calling side) ----
void* FindWindowByClass(const char16_t* className, const char16_t* windowName);
intptr_t SendWindowMessage(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// ShowWindow with a desktop command (SW_RESTORE is 9 here); the result is
// whether the window was visible before.
bool ShowWindowDesktop(void* window, int desktopCommand);
bool SetForeground(void* window);
bool IsWindowHandle(void* window);
bool IsMinimized(void* window);  // IsIconic
// RegisterWindowMessageW: a message number unique to the name on this
// desktop, 0 on failure.
uint32_t RegisteredMessage(const char16_t* name);

// ---- process start ----
struct ShellExecuteRequest {
  uint32_t mask = 0;
  void* window = nullptr;
  const char16_t* verb = nullptr;
  const char16_t* file = nullptr;
  const char16_t* parameters = nullptr;
  const char16_t* directory = nullptr;
  int show = 0;
  void* instanceResult = nullptr;  // out
  void* process = nullptr;         // out (mask 0x40, SEE_MASK_NOCLOSEPROCESS)
};
bool ShellExecuteDesktop(ShellExecuteRequest* request);

// ---- registry (results are Win32 error numbers) ----
// The predefined key HKEY_LOCAL_MACHINE as the desktop's headers define it:
// (HKEY)(ULONG_PTR)(LONG)0x80000002, sign-extended on 64-bit Windows.
void* LocalMachineKey();
void* CurrentUserKey();
long RegistryOpen(void* root, const char16_t* subKey, uint32_t options, uint32_t access, void** result);
long RegistryCreate(void* root, const char16_t* subKey, void** result);  // for tests and tools
long RegistryQuery(void* key, const char16_t* valueName, uint32_t* reserved, uint32_t* type, uint8_t* data,
                   uint32_t* size);
long RegistrySet(void* key, const char16_t* valueName, uint32_t type, const uint8_t* data, uint32_t size);
long RegistryDeleteTree(void* root, const char16_t* subKey);
long RegistryClose(void* key);

// ---- events and waits ----
void* CreateNamedEvent(bool manualReset, bool initialState, const char16_t* name);
bool SetEventState(void* event);
bool ResetEventState(void* event);
bool PulseEventState(void* event);
// WAIT_OBJECT_0 (0), WAIT_ABANDONED (0x80), WAIT_TIMEOUT (258), WAIT_FAILED.
uint32_t WaitFor(void* handle, uint32_t milliseconds);
bool CloseKernelHandle(void* handle);

// ---- files ----
void* OpenFile(const char16_t* path, uint32_t access, uint32_t shareMode, uint32_t disposition, uint32_t attributes);
void* InvalidHandleValue();
bool ReadFromFile(void* file, void* buffer, uint32_t toRead, uint32_t* done);
bool WriteToFile(void* file, const void* data, uint32_t toWrite, uint32_t* done);

// ---- code pages (no default character: the code page's own; sizes are
// units of the output) ----
int WideToMultiByte(uint32_t codePage, const char16_t* input, int count, char* output, int capacity);
int MultiByteToWide(uint32_t codePage, const char* input, int count, char16_t* output, int capacity);
// The same with WC_NO_BEST_FIT_CHARS (narrowing: a character the code page
// lacks becomes its default character, not a look-alike) and
// MB_ERR_INVALID_CHARS (widening: invalid bytes fail the call).
int WideToMultiByteExact(uint32_t codePage, const char16_t* input, int count, char* output, int capacity);
int MultiByteToWideStrict(uint32_t codePage, const char* input, int count, char16_t* output, int capacity);
bool IsLeadByte(uint32_t codePage, char byte);
bool IsKnownCodePage(uint32_t codePage);
uint32_t AnsiCodePage();
uint32_t OemCodePage();

// ---- module ----
bool DisableThreadNotifications(void* module);
// The module (EXE or DLL) that holds the given address; null when none.
void* ModuleOfAddress(const void* address);
// The module of the process's program file.
void* ProgramModule();

// ---- processes ----
uint32_t CurrentProcessId();
uint32_t CurrentThreadId();
// The creation time of a running process (FILETIME units), or 0 when no
// process of that id runs.
uint64_t ProcessCreationTime(uint32_t processId);
// Whether the process of this id with this creation time still runs.
bool ProcessRuns(uint32_t processId, uint64_t creationTime);
// A handle to wait on the process of this id and creation time (null when
// no such process runs), and whether the process of such a handle runs.
void* OpenProcessOf(uint32_t processId, uint64_t creationTime);
bool ProcessHandleRuns(void* process);
// Gives the rest of the time slice to another thread.
void YieldThread();

// ---- named kernel objects of the desktop message queues ----
// A named semaphore (initial 0, maximum `maximum`), created or opened.
void* CreateNamedSemaphore(const char16_t* name, long maximum);
bool ReleaseSemaphoreCount(void* semaphore, long count);
// A named, page-file backed shared memory block, created or opened and
// mapped; *created says which. Null on failure.
void* MapSharedMemory(const char16_t* name, size_t bytes, void** mappingHandle, bool* created);
void UnmapSharedMemory(void* view, void* mappingHandle);

}  // namespace orvix::platform::win32

#endif  // ORVIXPORT_PLATFORM_WIN32_WIN32_API_H_
