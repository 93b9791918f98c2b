// The fixture of the end-to-end tests: a temporary device of its own for
// every test (so tests run in parallel), set up with `orvixctl device init`
// (on Windows, where the system is the one device, a temporary folder that
// holds the installed host and the shared files, and the tests run one at
// a time);
// the host emulator as a separate process, started by hand or by
// OrvixPort_Init; orvixctl as the caller; the host's JSON log and state
// read back. Processes a test started are stopped by their ids, and the
// device is removed, when the test ends.
#ifndef ORVIXPORT_TESTS_E2E_E2E_DEVICE_H_
#define ORVIXPORT_TESTS_E2E_E2E_DEVICE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_process.h"

namespace orvix::e2e {

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the script a host reads, whether started here or by
  // OrvixPort_Init (through ORVIX_HOST_SCRIPT).
  void WriteScript(const std::string& text);
  // Starts orvix-host by hand and waits for its window.
  void StartHost(const std::vector<std::string>& extraArgs = {});

  struct CtlOutcome {
    RunResult run;
    std::vector<nlohmann::json> calls;  // one per call, in order
  };
  // orvixctl --json --device <device> WORDS..., with the host's variables
  // (ORVIX_HOST_LOG, ORVIX_HOST_STATE, ORVIX_HOST_SCRIPT) set for a host
  // that OrvixPort_Init starts.
  CtlOutcome Ctl(const std::vector<std::string>& words, int timeoutMs = 30000);
  // The orvixctl command line for the same, for a caller started apart.
  std::vector<std::string> CtlCommand(const std::vector<std::string>& words) const;
  EnvChanges CtlEnvironment() const;
  // "--device <device>" where devices are folders, nothing on Windows.
  std::vector<std::string> DeviceArguments() const;
  // The host executable that the device's Path_EXE names.
  std::string InstalledHost() const;

  // The host's log lines, all or those of one event.
  std::vector<nlohmann::json> HostLog(const std::string& event = "") const;
  // Waits until the log holds `count` lines of `event`.
  bool WaitForLog(const std::string& event, size_t count, int timeoutMs);
  // Waits until a request of this command letter has been logged.
  bool WaitForRequest(char command, int timeoutMs);
  // The requests logged, without the handshakes (F|0). A loaded machine may
  // make a handshake read time out; the library then sends it again on a
  // new pair, as it should, so tests count handshakes apart.
  std::vector<nlohmann::json> RequestsBesideHandshakes() const;
  nlohmann::json HostState() const;
  // Every host process that has logged "ready" on this device.
  std::vector<ProcessId> HostPids() const;

  std::string work_;    // the test's temporary folder
  std::string device_;  // the device folder inside it
  std::string log_;
  std::string state_;
  std::string script_;  // empty: no script
  ChildProcess host_;   // a host started by hand
};

// Whether a logged request is the handshake F|0.
bool IsHandshake(const nlohmann::json& request);

// UTF-8 bytes as lower-case hex, two digits per byte.
std::string Hex(const std::string& bytes);
// A UTF-16 string as the hex of its units, four digits per unit.
std::string UnitsHex(const std::u16string& units);

// A new device, initialised by `orvixctl device init`, in a new temporary
// folder ($TMPDIR, else /tmp) named <prefix>-XXXXXX: the folder's path, or
// an empty string, the failure recorded, when either cannot be made.
std::string MakeWorkFolderWithDevice(const std::string& prefix);

}  // namespace orvix::e2e

#endif  // ORVIXPORT_TESTS_E2E_E2E_DEVICE_H_
