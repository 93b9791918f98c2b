/*
 * Converts the program path and the quoted command line to UTF-16, starts the process and blocks
 * until it ends. The exit code is read before the process handle is closed, and a failure at any
 * of these checked steps gives -1 with a reason in *error.
 */
#include <windows.h>

#include "tools/common/command_line.h"
#include "tools/common/process_run.h"
#include "tools/common/utf_convert.h"

namespace orvix::tools {

int RunToEnd(const std::vector<std::string>& argv, std::string* error) {
  if (argv.empty()) {
    if (error != nullptr) *error = "no program";
    return -1;
  }
  // The path is passed separately as the application name, so Windows does not search PATH for it;
  // the command line still repeats it as the child's argv[0].
  const auto program = Utf8ToUtf16(argv[0]);
  const auto line = Utf8ToUtf16(WindowsCommandLine(argv));
  if (!program || !line) {
    if (error != nullptr) *error = "the command line is not UTF-8";
    return -1;
  }
  std::wstring wideProgram(program->begin(), program->end());
  std::wstring wideLine(line->begin(), line->end());  // CreateProcessW may write into it
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(wideProgram.c_str(), wideLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process) == 0) {
    const DWORD code = GetLastError();
    if (error != nullptr) {
      *error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                   ? "No such file or directory"
                   : "error " + std::to_string(code);
    }
    return -1;
  }
  // Both handles belong to this process; closing the thread's one leaves the child running.
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  const BOOL got = GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  if (got == 0) {
    if (error != nullptr) *error = "no exit code (error " + std::to_string(GetLastError()) + ")";
    return -1;
  }
  // Codes above INT_MAX turn negative: 0xC0000005 becomes -1073741819.
  return static_cast<int>(exitCode);
}

}  // namespace orvix::tools
