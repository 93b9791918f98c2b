/*
 * Starts a child with CreateProcessW and keeps its process handle, through which Wait and
 * RequestEnd reach it until the destructor closes it. Start sets started_ and Wait clears it, so a
 * second Wait answers kExitCannotRun. EndProcessById opens a handle of its own from the id and
 * closes it before returning.
 */
#include <windows.h>

#include "tools/common/child_program.h"
#include "tools/common/command_line.h"
#include "tools/common/utf_convert.h"

namespace orvix::tools {

ChildProgram::~ChildProgram() {
  // Closing the handle does not end the process.
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
}

bool ChildProgram::Start(const std::vector<std::string>& argv, std::string* error) {
  if (argv.empty() || argv[0].empty()) {
    if (error != nullptr) *error = "no program";
    return false;
  }
  const auto line = Utf8ToUtf16(WindowsCommandLine(argv));
  if (!line) {
    if (error != nullptr) *error = "the command line is not UTF-8";
    return false;
  }
  std::wstring wideLine(line->begin(), line->end());  // CreateProcessW may write into it
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // No application name: the first word is looked up as the shell would.
  if (CreateProcessW(nullptr, wideLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process) ==
      0) {
    // Read straight away, before another system call can replace it.
    const DWORD code = GetLastError();
    if (error != nullptr) {
      *error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? "No such file or directory"
                                                                            : "error " + std::to_string(code);
    }
    return false;
  }
  // The thread handle has no further use here, while the process handle is kept for waiting and
  // ending.
  CloseHandle(process.hThread);
  handle_ = process.hProcess;
  id_ = process.dwProcessId;
  started_ = true;
  return true;
}

int ChildProgram::Wait() {
  if (!started_) return kExitCannotRun;
  WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE);
  DWORD exitCode = kExitCannotRun;
  GetExitCodeProcess(static_cast<HANDLE>(handle_), &exitCode);
  started_ = false;
  return static_cast<int>(exitCode);
}

void ChildProgram::RequestEnd() {
  // The exit code 143 is what a shell reports for SIGTERM, so Wait gives the same number as on
  // POSIX.
  if (started_ && handle_ != nullptr) TerminateProcess(static_cast<HANDLE>(handle_), 128 + 15);
}

bool EndProcessById(int64_t id, int graceMs) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return true;  // gone already
  // A process that has ended can still be opened while others hold handles to it, so a wait of
  // zero tells whether it really runs.
  bool gone = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  if (!gone) {
    TerminateProcess(process, 128 + 15);
    // TerminateProcess only begins the end, so the handle is waited on for up to graceMs.
    gone = WaitForSingleObject(process, static_cast<DWORD>(graceMs)) == WAIT_OBJECT_0;
  }
  CloseHandle(process);
  return gone;
}

}  // namespace orvix::tools
