// Real processes for the end-to-end tests: run a program to its end with
// its output captured, or start one and keep hold of it by its process id.
// Every wait has a time-out, so a hanging program fails the test instead of
// hanging the suite, and a process a test started is killed when the test
// lets go of it.
#ifndef ORVIXPORT_TESTS_E2E_E2E_PROCESS_H_
#define ORVIXPORT_TESTS_E2E_E2E_PROCESS_H_

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvix::e2e {

// Environment changes for a child: a value sets the variable, nullopt
// removes it; everything else is inherited.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct RunResult {
  bool timedOut = false;
  int exitCode = -1;  // -1 when it ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
  double elapsedMs = 0;
};

// Runs argv[0] (a path) with the arguments, feeding `input` on standard
// input, until it ends or timeoutMs has passed (then it is killed).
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
  pid_t pid() const { return pid_; }
  bool running();
  // Waits up to timeoutMs; the exit code, -1 for a signal, nullopt when it
  // is still running.
  std::optional<int> Wait(int timeoutMs);
  int terminatingSignal() const { return signal_; }
  void Signal(int signalNumber);
  // SIGTERM, a grace period, then SIGKILL; reaps it.
  void Stop(int graceMs = 3000);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exitCode_ = -1;
  int signal_ = 0;
};

// Whether a process of that id exists (not reaped, not a zombie of ours).
bool ProcessAlive(pid_t pid);

// Waits until `pid` (not our child) has gone.
bool WaitForProcessGone(pid_t pid, int timeoutMs);

}  // namespace orvix::e2e

#endif  // ORVIXPORT_TESTS_E2E_E2E_PROCESS_H_
