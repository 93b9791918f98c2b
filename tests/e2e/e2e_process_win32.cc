// Processes on Windows: CreateProcessW with the arguments quoted as the C
// runtime splits them, pipes read while the program runs (polled, so that a
// program it started and that inherited them cannot hold the reader), and
// TerminateProcess where POSIX would send a signal.
#include <windows.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "tests/e2e/e2e_process.h"
#include "tools/common/command_line.h"
#include "tools/common/utf_convert.h"

namespace orvix::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The exit code of a process this file killed.
constexpr UINT kKilledExitCode = 0xDEAD;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// wchar_t holds one UTF-16 unit on Windows, so the units are copied over one by one. When the
// conversion yields no value, the result is an empty string.
std::wstring Wide(const std::string& utf8) {
  const std::u16string units = tools::Utf8ToUtf16(utf8).value_or(std::u16string());
  return std::wstring(units.begin(), units.end());
}

// Works byte by byte. The cast to unsigned char is needed because toupper is undefined for
// negative values, which the bytes of non-ASCII UTF-8 text have where char is signed.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Our environment with the changes applied, as a block of zero-terminated
// UTF-16 entries ending in an empty one. Names compare without case, as
// Windows compares them.
std::wstring ChildEnvironment(const EnvChanges& changes) {
  // Serves as a set: only the keys are looked up. Names to be removed are in it too, so their
  // inherited entries are dropped just like those that get a new value.
  std::map<std::string, bool> changed;
  for (const auto& [name, value] : changes) changed[Upper(name)] = true;
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::wstring text = entry;
    // Entries such as "=C:=C:\dir" have a name starting with '='.
    const size_t eq = text.find(L'=', 1);
    // For "=C:=C:\dir" the search from index 1 finds the second '=', so the name is "=C:"; a
    // search from 0 would give an empty name.
    const std::wstring name = text.substr(0, eq);
    const std::string narrowName = tools::Utf16ToUtf8(std::u16string(name.begin(), name.end()));
    if (changed.count(Upper(narrowName)) == 0) {
      block += text;
      block.push_back(L'\0');
    }
  }
  if (strings != nullptr) FreeEnvironmentStringsW(strings);
  for (const auto& [name, value] : changes) {
    // A change without a value removes the variable: its inherited entry was left out above and
    // nothing replaces it.
    if (!value) continue;
    block += Wide(name + "=" + *value);
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

// The handle must be inheritable to serve as a child's standard stream. Failure gives
// INVALID_HANDLE_VALUE, not nullptr, and callers must test for that.
HANDLE InheritableNul(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
}

// Starts the program; its process handle, or nullptr with *error.
HANDLE Launch(const std::vector<std::string>& argv, const EnvChanges& env, HANDLE in, HANDLE out, HANDLE err,
              DWORD* processId, std::string* error) {
  // argv must not be empty. The program is passed separately from the command line, so
  // CreateProcessW does not search the path for it.
  std::wstring program = Wide(argv[0]);
  std::wstring line = Wide(tools::WindowsCommandLine(argv));
  std::wstring environment = ChildEnvironment(env);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, hence the mutable buffer. Handle inheritance
  // is on for the three standard handles, but it passes on every other inheritable handle of ours
  // as well. The Unicode flag is required because the environment block is UTF-16.
  if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                     environment.data(), nullptr, &startup, &process) == 0) {
    if (error != nullptr) *error = "cannot start " + argv[0] + ": error " + std::to_string(GetLastError());
    return nullptr;
  }
  // Only the process handle is kept; the caller owns it and must close it.
  CloseHandle(process.hThread);
  if (processId != nullptr) *processId = process.dwProcessId;
  return process.hProcess;
}

// Appends what the pipe holds now, without blocking; false once it has
// broken (every writer gone).
bool Drain(HANDLE pipe, std::string& into) {
  for (;;) {
    DWORD available = 0;
    // Peeking first keeps ReadFile from blocking on an empty pipe that still has a writer.
    if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) == 0) return false;
    if (available == 0) return true;
    char buffer[4096];
    DWORD got = 0;
    // Never asks for more than is there: 10000 waiting bytes are read as 4096, 4096 and 1808.
    const DWORD wanted = available < sizeof buffer ? available : static_cast<DWORD>(sizeof buffer);
    if (ReadFile(pipe, buffer, wanted, &got, nullptr) == 0) return false;
    into.append(buffer, got);
  }
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const EnvChanges& env, int timeoutMs,
                     const std::string& input) {
  RunResult result;
  // CreatePipe applies this to both ends of a pipe, so the flag has to be cleared again on the
  // ends the child must not get.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr, errRead = nullptr,
         errWrite = nullptr;
  if (CreatePipe(&inRead, &inWrite, &inherit, 1 << 16) == 0 || CreatePipe(&outRead, &outWrite, &inherit, 1 << 16) == 0 ||
      CreatePipe(&errRead, &errWrite, &inherit, 1 << 16) == 0) {
    result.err = "pipe failed";
    return result;
  }
  // Our ends stay ours.
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  const auto start = Clock::now();
  HANDLE process = Launch(argv, env, inRead, outWrite, errWrite, nullptr, &result.err);
  // The child has its own copies by now. If our write ends stayed open, the output pipes would
  // never report that every writer is gone.
  CloseHandle(inRead);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (process == nullptr) {
    CloseHandle(inWrite);
    CloseHandle(outRead);
    CloseHandle(errRead);
    return result;
  }
  // Small inputs only: written at once, then standard input ends.
  if (!input.empty()) {
    DWORD written = 0;
    WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  }
  CloseHandle(inWrite);

  // Both pipes are emptied at least about every 2 ms, so a program that writes more than a pipe
  // holds is not stuck for long. The loop ends with the process or the timeout, not with the
  // pipes, which a grandchild may keep open.
  for (;;) {
    Drain(outRead, result.out);
    Drain(errRead, result.err);
    const int left = timeoutMs - static_cast<int>(MillisecondsSince(start));
    if (left <= 0) {
      result.timedOut = true;
      TerminateProcess(process, kKilledExitCode);
      // TerminateProcess only starts the ending; waiting lets the last reads below see what was
      // written before it.
      WaitForSingleObject(process, 5000);
      break;
    }
    if (WaitForSingleObject(process, left < 2 ? static_cast<DWORD>(left) : 2) == WAIT_OBJECT_0) break;
  }
  // What it wrote before it ended.
  Drain(outRead, result.out);
  Drain(errRead, result.err);
  CloseHandle(outRead);
  CloseHandle(errRead);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  // Codes are unsigned on Windows, so large ones turn negative: 0xC0000005 becomes -1073741819.
  result.exitCode = result.timedOut ? -1 : static_cast<int>(code);
  result.elapsedMs = MillisecondsSince(start);
  return result;
}

ChildProcess::~ChildProcess() {
  Stop(1000);
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
}

// The object can be started again: the state of the earlier process is reset first, and its handle
// is closed without ending it.
bool ChildProcess::Start(const std::vector<std::string>& argv, const EnvChanges& env, const std::string& outputFile) {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  pid_ = -1;
  reaped_ = false;
  killed_ = false;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // Append access alone puts each write at the end of the file, so both output streams can share
  // the handle and earlier content stays.
  HANDLE out = CreateFileW(Wide(outputFile).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE in = InheritableNul(GENERIC_READ);
  DWORD id = 0;
  HANDLE process = out != INVALID_HANDLE_VALUE && in != INVALID_HANDLE_VALUE
                       ? Launch(argv, env, in, out, out, &id, nullptr)
                       : nullptr;
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (process == nullptr) return false;
  handle_ = process;
  pid_ = id;
  return true;
}

// Not a pure query: when the process has ended, Wait stores its exit code and marks it reaped.
bool ChildProcess::running() { return pid_ > 0 && !reaped_ && !Wait(0).has_value(); }

// Returns nullopt while the process runs or when none was started, and the stored code on later
// calls. A negative timeout is taken as 0, since -1 cast to DWORD would mean waiting forever.
std::optional<int> ChildProcess::Wait(int timeoutMs) {
  if (pid_ <= 0 || handle_ == nullptr) return std::nullopt;
  if (reaped_) return exitCode_;
  if (WaitForSingleObject(static_cast<HANDLE>(handle_), static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs)) !=
      WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(static_cast<HANDLE>(handle_), &code);
  // Both conditions matter: a process that exited with 3 just before Kill still reports 3, not -1.
  exitCode_ = killed_ && code == kKilledExitCode ? -1 : static_cast<int>(code);
  reaped_ = true;
  return exitCode_;
}

void ChildProcess::Kill() {
  if (handle_ == nullptr || reaped_) return;
  killed_ = true;
  TerminateProcess(static_cast<HANDLE>(handle_), kKilledExitCode);
}

// The grace period is ignored, as there is no polite request to wait on. A process that has
// already ended is only reaped, keeping its own exit code.
void ChildProcess::Stop(int) {
  if (pid_ <= 0 || reaped_) return;
  if (Wait(0)) return;
  Kill();
  Wait(5000);
}

bool ProcessAlive(ProcessId pid) {
  if (pid <= 0) return false;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  // A process handle is signalled once the process ends, so a timeout means it still runs.
  const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return alive;
}

bool WaitForProcessGone(ProcessId pid, int timeoutMs) {
  if (pid <= 0) return true;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return true;
  const bool gone = WaitForSingleObject(process, static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs)) == WAIT_OBJECT_0;
  CloseHandle(process);
  return gone;
}

// Returns true when the process is gone or cannot be opened, false when it outlasts the 3 seconds.
// The second parameter is unused.
bool EndProcess(ProcessId pid, int) {
  if (pid <= 0) return true;
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return true;
  if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, kKilledExitCode);
  const bool gone = WaitForSingleObject(process, 3000) == WAIT_OBJECT_0;
  CloseHandle(process);
  return gone;
}

std::string MakeTemporaryFolder(const std::string& prefix) {
  std::error_code failure;
  const std::filesystem::path base = std::filesystem::temp_directory_path(failure);
  if (failure) return std::string();
  std::random_device seed;
  std::mt19937 random(seed());
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + "-";
    // The size less one leaves out the terminating zero, so the index runs from 0 to 35.
    for (int i = 0; i < 6; ++i) name.push_back(letters[random() % (sizeof letters - 1)]);
    const std::filesystem::path folder = base / name;
    // True only when the folder was newly made, so an existing one is never handed out; a taken
    // name leads to the next attempt.
    if (std::filesystem::create_directory(folder, failure)) {
      const std::wstring text = folder.wstring();
      return tools::Utf16ToUtf8(std::u16string(text.begin(), text.end()));
    }
  }
  return std::string();
}

}  // namespace orvix::e2e
