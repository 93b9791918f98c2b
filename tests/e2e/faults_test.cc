// What a caller gets from a host that misbehaves, end to end: silence,
// refusal, a crash in the middle of a request, a host killed from outside,
// a handshake nobody answers, a command after the host was closed. None of
// them may hang the caller.
#ifndef _WIN32
#include <signal.h>
#endif

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/e2e/e2e_device.h"

namespace orvix::e2e {
namespace {

TEST_F(DeviceTest, SilentHostGives1007AfterOneReadAndNoResending) {
  WriteScript("on a silent\n");
  StartHost();
  const CtlOutcome outcome = Ctl({"init", "coverage"});
  ASSERT_EQ(outcome.calls.size(), 2u) << outcome.run.out << outcome.run.err;
  EXPECT_EQ(outcome.calls[1]["status"], 1007);
  // One read of 500 ms, nothing more.
  EXPECT_GE(outcome.calls[1].value("elapsedMs", 0), 450);
  EXPECT_LT(outcome.calls[1].value("elapsedMs", 99999), 1500);
  const std::vector<nlohmann::json> queries = RequestsBesideHandshakes();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0]["text"], "a|0\n");
  // Nothing was announced after the query's own announcement.
  EXPECT_EQ(HostLog("announce").back()["generation"], queries[0]["generation"]);
}

TEST_F(DeviceTest, HandshakeNobodyAnswersIsSentFiveTimesOnNewPairs) {
  WriteScript("on F silent\n");
  StartHost();
  const CtlOutcome outcome = Ctl({"init"});
  ASSERT_EQ(outcome.calls.size(), 1u) << outcome.run.out << outcome.run.err;
  EXPECT_EQ(outcome.calls[0]["status"], 1007);
  EXPECT_LT(outcome.calls[0].value("elapsedMs", 99999), 6000);
  // A host starved by a loaded machine may log the last request after the
  // caller has given up on it.
  WaitForLog("request", 5, 3000);
  const std::vector<nlohmann::json> requests = HostLog("request");
  ASSERT_EQ(requests.size(), 5u);
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i]["text"], "F|0\n");
    EXPECT_EQ(requests[i]["generation"], static_cast<int>(2 + i));
  }
}

TEST_F(DeviceTest, RefusingHostGives12AndReadsNothing) {
  WriteScript("on announce times 1 accept\non announce refuse\n");
  StartHost();
  const CtlOutcome outcome = Ctl({"--keep-going", "init", "coverage", "goto", "1", "2", "x"});
  ASSERT_EQ(outcome.calls.size(), 3u) << outcome.run.out << outcome.run.err;
  EXPECT_EQ(outcome.calls[0]["status"], 0);
  EXPECT_EQ(outcome.calls[1]["status"], 12);
  EXPECT_EQ(outcome.calls[2]["status"], 12);
  EXPECT_TRUE(RequestsBesideHandshakes().empty());  // the handshake only
  const std::vector<nlohmann::json> announcements = HostLog("announce");
  ASSERT_GE(announcements.size(), 3u);
  EXPECT_EQ(announcements[0]["answer"], 1);
  EXPECT_EQ(announcements[announcements.size() - 2]["answer"], 0);
  EXPECT_EQ(announcements.back()["answer"], 0);
}

TEST_F(DeviceTest, HostThatDiesMidRequestGives11Or1007Promptly) {
  WriteScript("on a die\n");
  StartHost();
  const CtlOutcome outcome = Ctl({"init", "coverage"}, 10000);
  ASSERT_EQ(outcome.calls.size(), 2u) << outcome.run.out << outcome.run.err;
  const int status = outcome.calls[1]["status"];
  EXPECT_TRUE(status == 11 || status == 1007) << status;
  EXPECT_LT(outcome.calls[1].value("elapsedMs", 99999), 1500);
  ASSERT_TRUE(host_.Wait(3000).has_value());
  EXPECT_EQ(*host_.Wait(0), 70);
  // Afterwards the window is gone for good.
  const CtlOutcome after = Ctl({"--no-init", "isopen"});
  ASSERT_EQ(after.calls.size(), 1u);
  EXPECT_EQ(after.calls[0]["status"], 6);
}

TEST_F(DeviceTest, HostKilledDuringARequestNeverHangsTheCaller) {
  WriteScript("on a delay 3000 default\n");
  StartHost();
  ChildProcess caller;
  const std::string output = work_ + "/caller.out";
  ASSERT_TRUE(caller.Start(CtlCommand({"init", "coverage", "street"}), CtlEnvironment(), output));
  // Once the coverage query has arrived the host is killed from outside.
  ASSERT_TRUE(WaitForRequest('a', 10000));
  host_.Kill();
  const auto killed = std::chrono::steady_clock::now();
  const std::optional<int> exit = caller.Wait(5000);
  ASSERT_TRUE(exit.has_value()) << "the caller hangs";
  EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::milliseconds(2000));
  EXPECT_EQ(*exit, 1);
  std::ifstream in(output);
  std::string line;
  std::vector<nlohmann::json> calls;
  while (std::getline(in, line)) calls.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(calls.size(), 2u);  // it stopped at the failed query
  const int status = calls[1]["status"];
  EXPECT_TRUE(status == 11 || status == 1007) << status;
}

TEST_F(DeviceTest, AfterCloseOrvixCommandsGive12) {
  StartHost();
  const CtlOutcome outcome = Ctl({"--keep-going", "init", "close", "coverage", "show"});
  ASSERT_EQ(outcome.calls.size(), 4u) << outcome.run.out << outcome.run.err;
  EXPECT_EQ(outcome.calls[1]["status"], 0);   // the host answered A
  EXPECT_EQ(outcome.calls[2]["status"], 12);  // no host window recorded
  EXPECT_EQ(outcome.calls[3]["status"], 6);
  // Nothing reached the host after the close.
  const std::vector<nlohmann::json> requests = RequestsBesideHandshakes();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["text"], "R|0\n");
  ASSERT_TRUE(host_.Wait(5000).has_value());
  EXPECT_EQ(*host_.Wait(0), 0);
  // The host left with its window.
  const CtlOutcome after = Ctl({"--no-init", "isopen"});
  ASSERT_EQ(after.calls.size(), 1u);
  EXPECT_EQ(after.calls[0]["status"], 6);
}

// Windows has no signals to send; its host stops on Ctrl+C or Ctrl+Break of
// its console, which a test without a console cannot press.
#ifndef _WIN32
TEST_F(DeviceTest, SignalsEndTheHostCleanly) {
  StartHost();
  ASSERT_EQ(Ctl({"init"}).calls.at(0)["status"], 0);
  host_.Signal(SIGTERM);
  ASSERT_TRUE(host_.Wait(3000).has_value());
  EXPECT_EQ(*host_.Wait(0), 0);
  EXPECT_EQ(HostLog("exit").back()["reason"], "stopped");
  // The window is gone with it: a new host can take the class at once.
  StartHost();
  host_.Signal(SIGINT);
  ASSERT_TRUE(host_.Wait(3000).has_value());
  EXPECT_EQ(*host_.Wait(0), 0);
  const CtlOutcome after = Ctl({"--no-init", "isopen"});
  EXPECT_EQ(after.calls.at(0)["status"], 6);
}
#endif

}  // namespace
}  // namespace orvix::e2e
