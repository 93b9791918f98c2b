// Setting the connection up end to end: OrvixPort_Init starting the host
// from the registry's Path_EXE through ShellExecuteEx (the one test that
// waits the real 5 seconds), a host that already runs, a start that fails.
#include <filesystem>
#include <string>

#include "tests/e2e/e2e_device.h"

namespace orvix::e2e {
namespace {

TEST_F(DeviceTest, InitStartsTheHostFromTheRegistryAndShakesHands) {
  const CtlOutcome first = Ctl({"--keep-going", "isopen", "init", "isopen", "getstring", "0"}, 40000);
  ASSERT_EQ(first.calls.size(), 4u) << first.run.out << first.run.err;
  EXPECT_EQ(first.calls[0]["status"], 6);  // no host yet
  EXPECT_EQ(first.calls[1]["status"], 0);
  // Started: the window appears within the polls, then 5 s more pass.
  EXPECT_GE(first.calls[1].value("elapsedMs", 0), 5000);
  EXPECT_LT(first.calls[1].value("elapsedMs", 0), 15000);
  EXPECT_EQ(first.calls[2]["status"], 0);
  EXPECT_EQ(first.calls[3]["status"], 0);
  EXPECT_EQ(first.calls[3]["text"], "OrvixHost 1.0\n");

  // One host, started by the library, detached from the caller and still
  // running after it.
  ASSERT_EQ(HostPids().size(), 1u);
  const ProcessId host = HostPids()[0];
  EXPECT_TRUE(ProcessAlive(host));
  // The handshake, then the text query "0": both are F|0, each on a pair
  // of its own, from generation 2, the first pair after loading.
  const std::vector<nlohmann::json> requests = HostLog("request");
  ASSERT_GE(requests.size(), 2u);
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i]["hex"], "467c300a");
    EXPECT_EQ(requests[i]["generation"], static_cast<int>(2 + i));
  }
  EXPECT_EQ(HostLog("announce")[0]["lParam"], 5);
  const size_t firstCallerRequests = requests.size();

  // A second caller finds the window: no start, no wait.
  const CtlOutcome second = Ctl({"init", "close"});
  ASSERT_EQ(second.calls.size(), 2u) << second.run.out << second.run.err;
  EXPECT_EQ(second.calls[0]["status"], 0);
  EXPECT_LT(second.calls[0].value("elapsedMs", 99999), 3000);
  EXPECT_EQ(second.calls[1]["status"], 0);
  EXPECT_EQ(HostPids().size(), 1u);
  // That caller's process starts its own generations again.
  EXPECT_EQ(HostLog("request").at(firstCallerRequests)["generation"], 2);
  // Close: the host answered and left.
  EXPECT_TRUE(WaitForProcessGone(host, 5000));
  EXPECT_EQ(HostLog("exit").back()["reason"], "close request");
}

TEST_F(DeviceTest, InitUsesAHostThatAlreadyRuns) {
  StartHost();
  const CtlOutcome outcome = Ctl({"init", "coverage", "isopen"});
  ASSERT_EQ(outcome.calls.size(), 3u) << outcome.run.out << outcome.run.err;
  EXPECT_EQ(outcome.calls[0]["status"], 0);
  EXPECT_LT(outcome.calls[0].value("elapsedMs", 99999), 2000);
  EXPECT_EQ(outcome.calls[1]["status"], 0);
  EXPECT_EQ(outcome.calls[2]["status"], 0);
  EXPECT_EQ(outcome.run.exitCode, 0);
  EXPECT_EQ(HostPids(), std::vector<ProcessId>{host_.pid()});
  EXPECT_TRUE(host_.running());
}

// The host's window is gone once its close is answered: a caller that
// has the answer finds no window (an OrvixPort_Init then starts a new host
// rather than announcing to the one leaving).
TEST_F(DeviceTest, AClosedHostHasNoWindowOnceTheCloseIsAnswered) {
  StartHost();
  const CtlOutcome outcome = Ctl({"--keep-going", "init", "close", "isopen"});
  ASSERT_EQ(outcome.calls.size(), 3u) << outcome.run.out << outcome.run.err;
  EXPECT_EQ(outcome.calls[0]["status"], 0);
  EXPECT_EQ(outcome.calls[1]["status"], 0);
  EXPECT_EQ(outcome.calls[2]["status"], 6) << "the leaving host's window was still found";
  EXPECT_TRUE(WaitForProcessGone(host_.pid(), 10000));
  EXPECT_EQ(HostLog("exit").back()["reason"], "close request");
}

TEST_F(DeviceTest, InitWhoseStartFailsReturnsOneAtOnce) {
  // The program that Path_EXE names is missing from the device.
  ASSERT_TRUE(std::filesystem::remove(InstalledHost()));
  const CtlOutcome outcome = Ctl({"init"});
  ASSERT_EQ(outcome.calls.size(), 1u) << outcome.run.out << outcome.run.err;
  EXPECT_EQ(outcome.calls[0]["status"], 1);
  EXPECT_LT(outcome.calls[0].value("elapsedMs", 99999), 1000);
  EXPECT_TRUE(HostPids().empty());
  EXPECT_EQ(outcome.run.exitCode, 1);
}

}  // namespace
}  // namespace orvix::e2e
