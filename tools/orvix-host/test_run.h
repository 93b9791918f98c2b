// orvix-host --run: a test command run with a host, the way xvfb-run or
// dbus-run-session wrap one. The host makes a run folder of its own (and a
// temporary device in it unless one is given), installs itself as the
// device's application, registers its window, and only then starts the
// command with ORVIX_DEVICE, ORVIX_HOST_LOG and ORVIX_HOST_STATE (and
// ORVIX_HOST_SCRIPT when it has a script) in its environment. It serves
// while the command runs, stops when the command ends, ends any host the
// command's OrvixPort_Init started on that device after a close, removes
// the run folder, and exits with the command's status.
//
// Nothing of it outlives the command, so the caller's output pipes close
// when the command's own do (a test runner reading them is not held up).
#ifndef ORVIXPORT_TOOLS_ORVIX_HOST_TEST_RUN_H_
#define ORVIXPORT_TOOLS_ORVIX_HOST_TEST_RUN_H_

#include <optional>
#include <string>
#include <vector>

#include "platform/device.h"
#include "tools/orvix-host/host_server.h"

namespace orvix::tools {

struct TestRun {
  std::string folder;  // the run folder, removed at the end
  std::string device;  // the device folder
  std::string log;     // the host's log (in the run folder unless given; - for standard output)
  // ORVIX_HOST_LOG of the command, for the hosts its OrvixPort_Init starts:
  // the log, or a file in the run folder when the log is standard output.
  std::string commandLog;
  std::string state;   // its state
};

// Makes the run folder and, when `device` is empty, the device in it; sets
// the device up for this host and puts the paths into the environment.
// `log` and `state` empty: files in the run folder. Nullopt with *error.
std::optional<TestRun> PrepareTestRun(const std::string& device, const std::string& log, const std::string& state,
                                      const std::string& script, std::string* error);

struct TestRunOutcome {
  int commandStatus = 0;  // its exit code, 128 + a signal, 127 when it could not run
  int hostStatus = 0;     // what the host's Run() returned
};

// Serves on another thread while `command` runs; stops serving once it has
// ended. The server must be open (its window registered).
TestRunOutcome RunCommandBesideHost(HostServer& server, const std::vector<std::string>& command);

// Asks the running command to end (from a stop request).
void EndTestCommand();

// Ends the hosts that the command's OrvixPort_Init started on the device
// after ours had left (found by the window class and the pids in the log),
// then removes the run folder.
void CleanUpTestRun(const TestRun& run, platform::Device& device);

// Removes the run folder alone (a run that ended before its command ran).
void RemoveTestRunFolder(const TestRun& run);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIX_HOST_TEST_RUN_H_
