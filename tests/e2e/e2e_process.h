// Real processes for the end-to-end tests: run a program to its end with
// its output captured, or start one and keep hold of it by its process id.
// Every wait has a time-out, so a hanging program fails the test instead of
// hanging the suite, and a process a test started is killed when the test
// lets go of it. The same interface on POSIX (e2e_process_posix.cc) and on
// Windows (e2e_process_win32.cc), which has no signals: there a process is
// only ever killed.
#ifndef ORVIXPORT_TESTS_E2E_E2E_PROCESS_H_
#define ORVIXPORT_TESTS_E2E_E2E_PROCESS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvix::e2e {

using ProcessId = int64_t;

// Environment changes for a child: a value sets the variable, nullopt
// removes it; everything else is inherited.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct RunResult {
  bool timedOut = false;
  int exitCode = -1;  // -1 when it ended by a signal or was killed
  int signal = 0;
  std::string out;
  std::string err;
  double elapsedMs = 0;
};

// Runs argv[0] (a path) with the arguments, feeding `input` on standard
// input, until it ends or timeoutMs has passed (then it is killed). Output
// is collected until the program ends, not until its pipes close: a
// program it started and left running may keep them open.
RunResult RunProgram(const std::vector<std::string>& argv, const EnvChanges& env, int timeoutMs,
                     const std::string& input = "");

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the program with stdout and stderr appended to `outputFile`.
  bool Start(const std::vector<std::string>& argv, const EnvChanges& env, const std::string& outputFile);
  ProcessId pid() const { return pid_; }
  bool running();
  // Waits up to timeoutMs; the exit code, -1 for a signal or a kill,
  // nullopt when it is still running.
  std::optional<int> Wait(int timeoutMs);
  int terminatingSignal() const { return signal_; }
  // Ends it at once, as a crash would (SIGKILL, TerminateProcess).
  void Kill();
#ifndef _WIN32
  void Signal(int signalNumber);
#endif
  // POSIX: SIGTERM, a grace period, then SIGKILL; Windows: killed. Reaps it.
  void Stop(int graceMs = 3000);

 private:
  ProcessId pid_ = -1;
  bool reaped_ = false;
  int exitCode_ = -1;
  int signal_ = 0;
  bool killed_ = false;
  void* handle_ = nullptr;  // Windows: the process handle
};

// Whether a process of that id exists (not reaped, not a zombie of ours).
bool ProcessAlive(ProcessId pid);

// Waits until `pid` (not our child) has gone.
bool WaitForProcessGone(ProcessId pid, int timeoutMs);

// Ends a process that is not our child: POSIX asks with SIGTERM first and
// kills it after graceMs; Windows kills it. True once it has gone.
bool EndProcess(ProcessId pid, int graceMs);

// A new empty folder <temporary folder>/<prefix>-XXXXXX (TMPDIR on POSIX,
// the user's temporary folder on Windows); empty when it cannot be made.
std::string MakeTemporaryFolder(const std::string& prefix);

}  // namespace orvix::e2e

#endif  // ORVIXPORT_TESTS_E2E_E2E_PROCESS_H_
