// The test kit as a caller's test uses it, with real processes: a session
// recorded by the host and replayed (strictly, with and without its
// timing), the requests compared with a golden file by the host and by
// orvixctl log, the log in words, and orvix-host --run wrapping a test
// command with a host on a temporary device.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_device.h"

namespace orvix::e2e {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

class TestKitTest : public DeviceTest {
 protected:
  static std::vector<int> Statuses(const CtlOutcome& outcome) {
    std::vector<int> statuses;
    for (const nlohmann::json& call : outcome.calls) statuses.push_back(call.value("status", -1));
    return statuses;
  }

  // A host on the device with these extra arguments, logging to log_, its
  // output in a file of its own.
  void StartWith(ChildProcess& host, const std::vector<std::string>& args, const std::string& output) {
    std::vector<std::string> argv = {ORVIX_HOST_PATH, "--device", device_, "--log", log_};
    argv.insert(argv.end(), args.begin(), args.end());
    const size_t before = HostLog("ready").size();
    ASSERT_TRUE(host.Start(argv, {{"ORVIX_HOST_SCRIPT", std::nullopt}}, output));
    ASSERT_TRUE(WaitForLog("ready", before + 1, 10000)) << "host output: " << ReadText(output);
  }
};

// The session of the replay tests: a default answer, a scripted error
// reply, a lost reply, a close.
const std::vector<std::string> kSession = {"--keep-going", "init", "goto", "1", "2", "x", "exec", "7",
                                           "coverage",     "close"};
const std::vector<int> kSessionStatuses = {0, 0, 7, 1007, 0};

TEST_F(TestKitTest, ARecordedSessionReplaysUnchangedAndStrictlyCatchesAnotherRequest) {
  WriteScript("on I payload \"7\" reply \"B|7\\n\"\non a silent\n");
  StartHost();
  ASSERT_EQ(Statuses(Ctl(kSession)), kSessionStatuses);
  ASSERT_EQ(host_.Wait(5000), std::optional<int>(0));
  const std::string recording = work_ + "/recording.log";
  std::filesystem::rename(log_, recording);

  // The same program against the replay: the same statuses, the same
  // requests; the replay's own log replays the same way again.
  std::string replayed = recording;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::string replayLog = work_ + "/replay" + std::to_string(round) + ".log";
    ChildProcess replay;
    std::filesystem::remove(log_);
    StartWith(replay, {"--replay", replayed, "--strict"}, work_ + "/replay.out");
    EXPECT_EQ(Statuses(Ctl(kSession)), kSessionStatuses);
    EXPECT_EQ(replay.Wait(5000), std::optional<int>(0)) << ReadText(work_ + "/replay.out");
    for (const nlohmann::json& reply : HostLog("reply")) EXPECT_EQ(reply["replay"], "recorded") << reply.dump();
    EXPECT_EQ(HostState()["destination"]["name"], "x") << "a replayed default answer changes the state";
    std::filesystem::rename(log_, replayLog);
    const RunResult same =
        RunProgram({ORVIXCTL_PATH, "log", "--requests", replayLog}, {}, 10000);
    const RunResult original = RunProgram({ORVIXCTL_PATH, "log", "--requests", recording}, {}, 10000);
    EXPECT_EQ(same.out, original.out);
    replayed = replayLog;
  }

  // Another request where the recording has exec 7: the call fails at once
  // and the host says what it expected and what it got.
  ChildProcess strict;
  StartWith(strict, {"--replay", recording, "--strict"}, work_ + "/strict.out");
  const CtlOutcome other = Ctl({"--keep-going", "init", "goto", "1", "2", "x", "exec", "8", "coverage"});
  ASSERT_EQ(other.calls.size(), 4u) << other.run.out << other.run.err;
  EXPECT_EQ(other.calls[2]["status"], 11);
  EXPECT_EQ(strict.Wait(5000), std::optional<int>(3));
  EXPECT_NE(ReadText(work_ + "/strict.out")
                .find("request 3 differs from the recording: expected \"I|7\\n\", received \"I|8\\n\""),
            std::string::npos)
      << ReadText(work_ + "/strict.out");

  // Fewer requests than recorded: said when the host leaves.
  ChildProcess fewer;
  StartWith(fewer, {"--replay", recording, "--strict"}, work_ + "/fewer.out");
  EXPECT_EQ(Statuses(Ctl({"init", "goto", "1", "2", "x"})), (std::vector<int>{0, 0}));
  fewer.Signal(SIGTERM);
  EXPECT_EQ(fewer.Wait(5000), std::optional<int>(3));
  EXPECT_NE(ReadText(work_ + "/fewer.out").find("expected \"I|7\\n\" and 2 more, received nothing"),
            std::string::npos)
      << ReadText(work_ + "/fewer.out");
}

TEST_F(TestKitTest, TimingReplaysTheRecordedDelays) {
  WriteScript("on I delay 700 default\n");
  StartHost();
  ASSERT_EQ(Statuses(Ctl({"init", "exec", "1"})), (std::vector<int>{0, 1007}));
  ASSERT_TRUE(WaitForLog("reply", 2, 5000));  // the late reply goes after the call returned
  EXPECT_EQ(HostLog("reply").back()["late"], true);
  host_.Stop();
  const std::string recording = work_ + "/recording.log";
  std::filesystem::rename(log_, recording);
  struct Case {
    std::vector<std::string> args;
    int status;  // of exec 1
  };
  const Case cases[] = {{{}, 0}, {{"--timing"}, 1007}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    std::vector<std::string> args = {"--replay", recording};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ChildProcess replay;
    StartWith(replay, args, work_ + "/replay.out");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Statuses(Ctl({"init", "exec", "1"})), (std::vector<int>{0, c.status}));
    if (c.status == 0) {
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
    }
    replay.Stop();
  }
}

TEST_F(TestKitTest, RequestsAreComparedWithAGoldenFile) {
  const std::string golden = work_ + "/golden.txt";
  WriteText(golden, "F|0\\n\nS|41.3800000,2.1699999,,,Pla\xc3\xa7" "a\\n\na|0\\n\n");
  const std::vector<std::string> program = {"init", "goto", "41.38", "2.17", "Pla\xc3\xa7" "a", "coverage"};
  struct Case {
    std::vector<std::string> calls;
    int hostExit;
    const char* diff;  // in the host's standard error
  };
  std::vector<std::string> other = program;
  other.back() = "street";
  const Case cases[] = {{program, 0, ""}, {other, 3, "@@ -1,3 +1,3 @@\n F|0\\n\n S|41"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostExit);
    std::filesystem::remove(log_);
    ChildProcess host;
    StartWith(host, {"--expect", golden}, work_ + "/host.out");
    Ctl(c.calls);
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(5000), std::optional<int>(c.hostExit));
    const std::string err = ReadText(work_ + "/host.out");
    if (c.hostExit == 0) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find("the requests received differ from " + golden), std::string::npos) << err;
      EXPECT_NE(err.find(c.diff), std::string::npos) << err;
      EXPECT_NE(err.find("-a|0\\n\n+e|0\\n\n"), std::string::npos) << err;
    }
    // orvixctl log gives the same list and the same verdict.
    const RunResult listed = RunProgram({ORVIXCTL_PATH, "log", "--requests", log_}, {}, 10000);
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.out == ReadText(golden), c.hostExit == 0) << listed.out;
    const RunResult compared = RunProgram({ORVIXCTL_PATH, "log", "--expect", golden, log_}, {}, 10000);
    EXPECT_EQ(compared.exitCode, c.hostExit == 0 ? 0 : 1) << compared.out << compared.err;
    EXPECT_EQ(compared.out.find("--- " + golden + "\n+++ " + log_ + "\n") == 0, c.hostExit != 0) << compared.out;
  }
}

TEST_F(TestKitTest, LogInWordsShowsEachCallUnderItsAnnouncementAndFollows) {
  StartHost();
  ASSERT_EQ(Statuses(Ctl({"init"})), std::vector<int>{0});
  const RunResult shown = RunProgram({ORVIXCTL_PATH, "log"}, {{"ORVIX_HOST_LOG", log_}}, 10000);
  EXPECT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_NE(shown.out.find("started, process "), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("announcement 0x4522 (15, 5): queue pair 2, accepted\n"
                           "    request on queue pair 2: \"F|0\\n\" (467c300a)\n"
                           "    reply: \"G|OrvixHost 1.0\\n\""),
            std::string::npos)
      << shown.out;
  // Following: what the host logs later shows up while orvixctl runs.
  ChildProcess follower;
  const std::string followed = work_ + "/followed.txt";
  ASSERT_TRUE(follower.Start({ORVIXCTL_PATH, "log", "-f", log_}, {}, followed));
  ASSERT_EQ(Statuses(Ctl({"init", "street"})), (std::vector<int>{0, 0}));
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen = ReadText(followed).find("reply: \"A|Carrer de Mallorca\\n\"") != std::string::npos;
  }
  EXPECT_TRUE(seen) << ReadText(followed);
  EXPECT_TRUE(follower.running());
  follower.Stop();
  const RunResult usage = RunProgram({ORVIXCTL_PATH, "log"}, {{"ORVIX_HOST_LOG", std::nullopt}}, 10000);
  EXPECT_EQ(usage.exitCode, 2);
}

TEST_F(TestKitTest, RunGivesTheCommandAHostOnATemporaryDeviceAndEndsWithIt) {
  const std::string seen = work_ + "/seen";
  const std::string script = std::string("echo \"$ORVIX_DEVICE|$ORVIX_HOST_LOG|$ORVIX_HOST_STATE\" > ") + seen +
                             " && test -d \"$ORVIX_DEVICE\" && \"$0\" init street && exit 7";
  const RunResult run =
      RunProgram({ORVIX_HOST_PATH, "--run", "--", "/bin/sh", "-c", script, ORVIXCTL_PATH}, {}, 30000);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 7) << run.out << run.err;
  EXPECT_NE(run.out.find("OrvixPort_PositionStreet(output) = 0"), std::string::npos) << run.out;
  std::string line = ReadText(seen);
  ASSERT_FALSE(line.empty());
  line.pop_back();
  const std::string device = line.substr(0, line.find('|'));
  const std::string log = line.substr(device.size() + 1, line.rfind('|') - device.size() - 1);
  EXPECT_EQ(std::filesystem::path(log).filename(), "host.log") << line;
  EXPECT_FALSE(std::filesystem::exists(device)) << "the temporary device was left behind: " << device;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(device).parent_path()));

  struct Case {
    std::vector<std::string> argv;
    int exitCode;
    const char* message;
  };
  const Case cases[] = {
      {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + 15, ""},
      {{"/no/such/program"}, 127, "cannot run /no/such/program"},
      {{"/bin/true"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0]);
    std::vector<std::string> argv = {ORVIX_HOST_PATH, "--run", "--"};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    const RunResult result = RunProgram(argv, {}, 30000);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  for (const std::vector<std::string>& usage :
       {std::vector<std::string>{"--run"}, std::vector<std::string>{"--", "/bin/true"},
        std::vector<std::string>{"--run", "--check-script", "--", "/bin/true"}}) {
    std::vector<std::string> argv = {ORVIX_HOST_PATH};
    argv.insert(argv.end(), usage.begin(), usage.end());
    EXPECT_EQ(RunProgram(argv, {}, 10000).exitCode, 2) << usage[0];
  }
}

TEST_F(TestKitTest, RunPassesASignalOnAndLeavesNoFolderWhenItCannotServe) {
  // TMPDIR of its own, so that what the runs leave there shows.
  const std::string tmp = work_ + "/tmp";
  std::filesystem::create_directory(tmp);
  ChildProcess run;
  ASSERT_TRUE(run.Start({ORVIX_HOST_PATH, "--run", "--log", log_, "--", "/bin/sh", "-c", "exec sleep 30"},
                        {{"TMPDIR", tmp}}, work_ + "/run.out"));
  ASSERT_TRUE(WaitForLog("ready", 1, 10000)) << ReadText(work_ + "/run.out");
  // (Whether the command has started yet or not: it is ended either way.)
  const auto start = std::chrono::steady_clock::now();
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(5000), std::optional<int>(128 + SIGTERM)) << ReadText(work_ + "/run.out");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the run folder was left behind";
  // A host already serves this device: the run cannot register its window,
  // runs nothing and still removes its folder.
  StartHost();
  const RunResult refused =
      RunProgram({ORVIX_HOST_PATH, "--run", "--device", device_, "--", "/bin/sh", "-c", "echo ran"},
                 {{"TMPDIR", tmp}}, 10000);
  EXPECT_EQ(refused.exitCode, 1) << refused.err;
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("another host is running"), std::string::npos) << refused.err;
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the run folder was left behind";
}

TEST_F(TestKitTest, RunOnAGivenDeviceKeepsItsLogAndChecksTheRequests) {
  const std::string golden = work_ + "/golden.txt";
  WriteText(golden, "F|0\\n\nR|0\\n\n");
  const std::string log = work_ + "/kept.log";
  const RunResult run = RunProgram({ORVIX_HOST_PATH, "--run", "--device", device_, "--log", log, "--expect", golden,
                                    "--", ORVIXCTL_PATH, "init", "close"},
                                   {}, 30000);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(std::filesystem::exists(device_));
  const RunResult listed = RunProgram({ORVIXCTL_PATH, "log", "--requests", log}, {}, 10000);
  EXPECT_EQ(listed.out, ReadText(golden));
  // A command whose requests differ succeeds itself, but the run does not.
  const RunResult differs = RunProgram({ORVIX_HOST_PATH, "--run", "--device", device_, "--expect", golden, "--",
                                        ORVIXCTL_PATH, "init", "street"},
                                       {}, 30000);
  EXPECT_EQ(differs.exitCode, 3) << differs.out << differs.err;
  EXPECT_NE(differs.err.find("+e|0\\n"), std::string::npos) << differs.err;
}

TEST_F(TestKitTest, RunHoldsNoPipeOpenAndEndsAHostTheCommandStartedAgain) {
  // The command closes the run's host and starts another through
  // OrvixPort_Init, as a program on the handheld may; it writes its
  // output into the pipes RunProgram reads to their end.
  const RunResult run = RunProgram({ORVIX_HOST_PATH, "--run", "--log", log_, "--", "/bin/sh", "-c",
                                    "\"$0\" init close && \"$0\" init street", ORVIXCTL_PATH},
                                   {}, 60000);
  ASSERT_FALSE(run.timedOut) << "a process held the output pipes open";
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("OrvixPort_PositionStreet(output) = 0"), std::string::npos) << run.out;
  // Both hosts logged their start, on the same log; neither runs now.
  const std::vector<ProcessId> hosts = HostPids();
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_NE(hosts[0], hosts[1]);
  for (const ProcessId pid : hosts) EXPECT_FALSE(ProcessAlive(pid)) << pid;

  // The same with the run's log on standard output: the host the command
  // started logs into the run folder, is found there and ended. (The
  // device's program is a copy inside the run folder, so a process running
  // from there is one of the run's.)
  const std::string tmp = work_ + "/tmp";
  std::filesystem::create_directory(tmp);
  const RunResult toOutput = RunProgram({ORVIX_HOST_PATH, "--run", "--log", "-", "--", "/bin/sh", "-c",
                                         "\"$0\" init close >&2 && \"$0\" init street >&2", ORVIXCTL_PATH},
                                        {{"TMPDIR", tmp}}, 60000);
  ASSERT_FALSE(toOutput.timedOut) << "a process held the output pipes open";
  EXPECT_EQ(toOutput.exitCode, 0) << toOutput.err;
  EXPECT_EQ(nlohmann::json::parse(toOutput.out.substr(0, toOutput.out.find('\n')))["event"], "ready")
      << toOutput.out;
  EXPECT_NE(toOutput.err.find("OrvixPort_PositionStreet(output) = 0"), std::string::npos) << toOutput.err;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code error;
    const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", error).string();
    EXPECT_TRUE(error || exe.rfind(tmp, 0) != 0) << "still running from the run folder: " << exe;
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

}  // namespace
}  // namespace orvix::e2e
