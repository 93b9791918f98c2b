// A device with no services: every call fails cleanly with an error number
// and nothing blocks (Sleep and waits return at once). It is what a process
// gets when no real device can be set up, so the library never crashes or
// hangs without one.
#ifndef ORVIXPORT_PLATFORM_NULL_DEVICE_H_
#define ORVIXPORT_PLATFORM_NULL_DEVICE_H_

#include "platform/device.h"

namespace orvix::platform {

// Objects hold no state; the last error lives in a thread_local variable in null_device.cc. Each
// failure takes the form its return type calls for: a null handle, FALSE_, -1, WAIT_FAILED, or the
// error number itself from the registry calls.
class NullDevice : public Device {
 public:
  HANDLE CreateMsgQueue(const WCHAR*, const MSGQUEUEOPTIONS*) override { return Fail(ERROR_NOT_SUPPORTED); }
  // CreateMsgQueue hands out no handle here, so whatever handle arrives is invalid. The output
  // parameters are left unwritten, so callers must check the result before reading them.
  BOOL ReadMsgQueue(HANDLE, void*, DWORD, DWORD*, DWORD, DWORD*) override { return FailBool(ERROR_INVALID_HANDLE); }
  BOOL WriteMsgQueue(HANDLE, const void*, DWORD, DWORD, DWORD) override { return FailBool(ERROR_INVALID_HANDLE); }
  BOOL CloseMsgQueue(HANDLE) override { return FailBool(ERROR_INVALID_HANDLE); }
  DWORD GetLastError() override;
  void SetLastError(DWORD error) override;
  // Null means that no such window was found; the last error keeps its earlier value.
  HWND FindWindowW(const WCHAR*, const WCHAR*) override { return nullptr; }
  LRESULT SendMessageW(HWND, UINT, WPARAM, LPARAM) override {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  BOOL ShowWindow(HWND, int) override { return FailBool(ERROR_INVALID_WINDOW_HANDLE); }
  BOOL SetForegroundWindow(HWND) override { return FailBool(ERROR_INVALID_WINDOW_HANDLE); }
  HWND CreateHostWindow(const WCHAR*, WindowProc, void*) override { return Fail(ERROR_NOT_SUPPORTED); }
  // Returns -1 because 0 would read as a served window that received no messages.
  int ServeWindow(HWND, DWORD) override {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  void StopServing(HWND) override {}
  BOOL DestroyHostWindow(HWND) override { return FailBool(ERROR_INVALID_WINDOW_HANDLE); }
  BOOL ShellExecuteEx(SHELLEXECUTEINFO*) override { return FailBool(ERROR_FILE_NOT_FOUND); }
  // Registry calls return the error instead of setting the last error. The result is nulled so
  // that a caller never holds an uninitialised key.
  LONG RegOpenKeyExW(HKEY, const WCHAR*, DWORD, DWORD, HKEY* result) override {
    if (result != nullptr) *result = nullptr;
    return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  }
  LONG RegQueryValueExW(HKEY, const WCHAR*, DWORD*, DWORD*, uint8_t*, DWORD*) override {
    return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  }
  LONG RegCloseKey(HKEY) override { return static_cast<LONG>(ERROR_INVALID_HANDLE); }
  // Time stands still here: Sleep returns at once and TickCount stays 0, so a retry loop needs a
  // bound other than elapsed time.
  void Sleep(DWORD) override {}
  uint64_t TickCount() override { return 0; }
  // Reports success, since on Windows this call is only an optimisation and skipping it changes no
  // result.
  BOOL DisableThreadLibraryCalls(HMODULE) override { return TRUE_; }
  HANDLE CreateEventW(void*, BOOL, BOOL, const WCHAR*) override { return Fail(ERROR_NOT_SUPPORTED); }
  BOOL EventModify(HANDLE, DWORD) override { return FailBool(ERROR_INVALID_HANDLE); }
  DWORD WaitForSingleObject(HANDLE, DWORD) override {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  // Cannot use Fail, because a failed CreateFileW is told by INVALID_HANDLE_VALUE and not by null.
  HANDLE CreateFileW(const WCHAR*, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) override {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  BOOL ReadFile(HANDLE, void*, DWORD, DWORD*, void*) override { return FailBool(ERROR_INVALID_HANDLE); }
  BOOL WriteFile(HANDLE, const void*, DWORD, DWORD*, void*) override { return FailBool(ERROR_INVALID_HANDLE); }
  BOOL CloseHandle(HANDLE) override { return FailBool(ERROR_INVALID_HANDLE); }
  int WideCharToMultiByte(UINT, DWORD, const WCHAR*, int, char*, int, const char*, BOOL*) override {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int MultiByteToWideChar(UINT, DWORD, const char*, int, WCHAR*, int) override {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }

 private:
  // Also serves CreateHostWindow, so it relies on HANDLE converting to HWND.
  HANDLE Fail(DWORD error) {
    SetLastError(error);
    return nullptr;
  }
  BOOL FailBool(DWORD error) {
    SetLastError(error);
    return FALSE_;
  }
};

}  // namespace orvix::platform

#endif  // ORVIXPORT_PLATFORM_NULL_DEVICE_H_
