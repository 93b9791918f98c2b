/*
 * Starts a program from the running executable's own folder and keeps its process handle, through
 * which the other methods kill it, wait for it and read its exit code. A failed start leaves the
 * handle null; Kill and the destructor then do nothing and Wait returns -1. The object owns the
 * handle, so Wait can still read the exit code after Kill.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>

#include "tests/device/win32_process.h"

namespace orvix::platform::testing {

namespace {

// The cross-process tests expect this value from Wait after Kill.
constexpr UINT kKilledExitCode = 137;

std::wstring Folder() {
  std::vector<wchar_t> path(MAX_PATH * 4);
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  std::wstring text(path.data(), length);
  const size_t slash = text.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : text.substr(0, slash + 1);
}

}  // namespace

PeerProcess::PeerProcess(const std::u16string& program, const std::u16string& arguments) {
  const std::wstring file = Folder() + std::wstring(program.begin(), program.end());
  // CreateProcessW may write into the command line, so it gets a mutable buffer. The quotes keep a
  // folder with spaces in one argument.
  std::wstring command = L"\"" + file + L"\" " + std::wstring(arguments.begin(), arguments.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (::CreateProcessW(file.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info) !=
      FALSE) {
    ::CloseHandle(info.hThread);
    process_ = info.hProcess;
  }
}

PeerProcess::~PeerProcess() {
  if (process_ == nullptr) return;
  // A zero time-out only asks whether the process still runs; one that has ended keeps its own
  // exit code.
  if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    ::TerminateProcess(process_, kKilledExitCode);
    ::WaitForSingleObject(process_, 5000);
  }
  ::CloseHandle(process_);
}

void PeerProcess::Kill() {
  if (process_ != nullptr) ::TerminateProcess(process_, kKilledExitCode);
}

long PeerProcess::Wait(uint32_t timeoutMs) {
  if (process_ == nullptr || ::WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  return static_cast<long>(code);
}

}  // namespace orvix::platform::testing
