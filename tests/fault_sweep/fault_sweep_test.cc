// Fault sweeps over every export on the simulated device: the first
// platform call of the export fails, then the second, and so on, until a run
// completes with no fault fired; then the same with the nth block refused.
// Every run must return the export's normal status or one of the statuses
// its failure may give, never hang (no infinite wait, the exchange's bounds
// on the virtual clock), and leave open exactly the handles the port state
// still holds (the current queue pair; the reply event of the shared-file
// transport) and no file or registry key.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/fault_sweep/sweep_support.h"

namespace orvix::testing {
namespace {

// The longest any single export may take on the virtual clock: Init's
// 100 polls and settling (15 s), then a handshake of five reads, each time
// out followed by a sending whose writes may wait 4 s + 3 s + 4 s.
constexpr uint64_t kLongestCallMs = 15000 + 5 * (500 + 11000) + 11000;
constexpr int kMaxRuns = 400;

std::string Describe(const ExportCase& c, const char* fault, int nth, platform::DWORD error, const RunResult& run) {
  std::string text = std::string(c.name) + ", " + fault + " " + std::to_string(nth) + " (error " +
                     std::to_string(error) + ") hit " + (run.faultOp.empty() ? "nothing" : run.faultOp) +
                     ": status " + std::to_string(run.status) + "\ncalls:";
  for (const std::string& call : run.trace) text += "\n  " + call;
  return text;
}

// Checks one run and says whether it was the last (no fault fired).
bool CheckRun(const ExportCase& c, const char* fault, int nth, platform::DWORD error, const RunResult& run) {
  const std::string what = Describe(c, fault, nth, error, run);
  const std::set<int> allowed = AllowedStatuses(c, run);
  EXPECT_TRUE(allowed.count(run.status) == 1) << what;
  EXPECT_EQ(run.deadlocks, 0) << what;
  EXPECT_LE(run.elapsedMs, kLongestCallMs) << what;
  // A close that failed leaves its handle with the device; nothing else may.
  if (run.faultOp != "CloseMsgQueue") {
    EXPECT_EQ(run.open.queues, run.held.queues) << what;
  }
  if (run.faultOp != "CloseHandle") {
    EXPECT_EQ(run.open.events, run.held.events) << what;
    EXPECT_EQ(run.open.files, 0) << what;
  }
  if (run.faultOp != "RegCloseKey") {
    EXPECT_EQ(run.open.registryKeys, 0) << what;
  }
  return !run.faultFired;
}

TEST(FaultSweep, EachPlatformCallOfEachExportFailsInTurn) {
  // A plain failure, a time-out and a broken queue: the three errors the
  // exchange tells apart; over files also the event wait's time-out.
  int runs = 0;
  int faults = 0;
  for (const ExportCase& c : AllExports()) {
    std::vector<platform::DWORD> errors = {31, platform::ERROR_TIMEOUT, platform::ERROR_PIPE_NOT_CONNECTED};
    if (c.situation == Situation::kFileTransport) errors.push_back(platform::WAIT_TIMEOUT);
    for (platform::DWORD error : errors) {
      bool done = false;
      for (int nth = 1; nth <= kMaxRuns && !done; ++nth) {
        const RunResult run = RunOnce(c, FaultKind::kFailCall, nth, error);
        ++runs;
        faults += run.faultFired ? 1 : 0;
        done = CheckRun(c, "call", nth, error, run);
      }
      EXPECT_TRUE(done) << c.name << ": still a call to fail after " << kMaxRuns << " runs";
    }
  }
  std::printf("fault sweep: %d runs, %d platform calls failed\n", runs, faults);
}

TEST(FaultSweep, EachBlockOfEachExportIsRefusedInTurn) {
  int runs = 0;
  int refused = 0;
  for (const ExportCase& c : AllExports()) {
    bool done = false;
    for (int nth = 1; nth <= kMaxRuns && !done; ++nth) {
      const RunResult run = RunOnce(c, FaultKind::kRefuseBlock, nth, 0);
      ++runs;
      refused += run.faultFired ? 1 : 0;
      done = CheckRun(c, "block", nth, 0, run);
    }
    EXPECT_TRUE(done) << c.name << ": still a block to refuse after " << kMaxRuns << " runs";
  }
  std::printf("allocation sweep: %d runs, %d blocks refused\n", runs, refused);
}

// The sweep itself must reach every export's calls: without a fault each
// export gives its normal status, and the exports that talk to the host make
// platform calls for the sweep to fail.
TEST(FaultSweep, WithoutFaultsEveryExportGivesItsNormalStatus) {
  for (const ExportCase& c : AllExports()) {
    const RunResult run = RunOnce(c, FaultKind::kNone, 0, 0);
    EXPECT_EQ(run.status, c.normalStatus) << Describe(c, "none", 0, 0, run);
    EXPECT_FALSE(run.faultFired) << c.name;
    const bool talks = std::string(c.name).find("Version") == std::string::npos &&
                       std::string(c.name).find("PositionStreetA") == std::string::npos;
    if (talks) {
      EXPECT_FALSE(run.trace.empty()) << c.name << " made no platform call";
    }
  }
}

}  // namespace
}  // namespace orvix::testing
