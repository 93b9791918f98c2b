// The fault sweep's world: every export of the library in a table, each
// with the situation it is called in, and a fresh simulated device with a
// simulated host for every single run.
//
// A run: the port state is reset, a new device and host are set up for the
// export's situation, a fault is armed (the nth platform call fails, or the
// nth block is refused), the export is called once, and what happened is
// collected: its status, which call the fault hit, the writes that failed,
// the handles still open, the clock.
#ifndef ORVIXPORT_TESTS_FAULT_SWEEP_SWEEP_SUPPORT_H_
#define ORVIXPORT_TESTS_FAULT_SWEEP_SWEEP_SUPPORT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "channel/sim/sim_host.h"
#include "platform/device.h"
#include "platform/sim/sim_device.h"

namespace orvix::testing {

// Where an export is called.
enum class Situation {
  kConnected,      // host running, its window recorded, UTF-8 set up
  kHostRunning,    // host running, nothing recorded yet (a fresh process)
  kHostStartable,  // host not running; starting it makes its window appear
  kFileTransport,  // connected, requests over the shared files
};

struct ExportCase {
  const char* name;
  Situation situation;
  // Calls the export once; what it writes is the case's own business.
  std::function<int()> call;
  // The status of a run in which nothing fails.
  int normalStatus;
};

// Every export of the library, and a few of them in a second situation.
const std::vector<ExportCase>& AllExports();

// What one run did.
struct RunResult {
  int status = 0;
  bool faultFired = false;
  std::string faultOp;          // the call the fault hit ("" for a refused block)
  platform::DWORD faultError = 0;
  std::set<int> writeStatuses;  // what each failed request write may surface as
  platform::SimHandleCounts open;
  platform::SimHandleCounts held;  // what the port state still holds
  int deadlocks = 0;
  uint64_t elapsedMs = 0;
  std::vector<std::string> trace;
};

enum class FaultKind { kNone, kFailCall, kRefuseBlock };

// One run of `c` with the nth call failing with `error` (kFailCall) or the
// nth block refused (kRefuseBlock).
RunResult RunOnce(const ExportCase& c, FaultKind kind, int nth, platform::DWORD error);

// The statuses a run may give when the fault hit `op` with `error`,
// besides the export's normal status.
std::set<int> AllowedStatuses(const ExportCase& c, const RunResult& run);

}  // namespace orvix::testing

#endif  // ORVIXPORT_TESTS_FAULT_SWEEP_SWEEP_SUPPORT_H_
