// orvixctl as a person at a shell uses it: a batch on standard input that
// shares one connection, each call shown with what the host logged for it,
// and words that do not parse stopping it before or at the bad line.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_device.h"
#include "tools/orvix-host/device_setup.h"

namespace orvix::e2e {
namespace {

std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) out.push_back(nlohmann::json::parse(line));
  return out;
}

TEST_F(DeviceTest, BatchOnStandardInputSharesOneConnectionAndShowsTheHostsLog) {
  StartHost();
  const RunResult run = RunProgram(CtlCommand({"--batch", "-", "--host-log", log_}), CtlEnvironment(), 20000,
                                   "init\n"
                                   "goto 1 2 'a b'   # a comment\n"
                                   "\n"
                                   "street close\n");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::vector<nlohmann::json> calls = JsonLines(run.out);
  ASSERT_EQ(calls.size(), 4u);
  const char* names[] = {"OrvixPort_Init", "OrvixPort_Goto", "OrvixPort_PositionStreet", "OrvixPort_CloseOrvix"};
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(calls[i].dump());
    EXPECT_EQ(calls[i]["call"], names[i]);
    EXPECT_EQ(calls[i]["status"], 0);
    // Each call carries the host's lines for it: its announcement, request
    // and reply.
    ASSERT_TRUE(calls[i].contains("host"));
    std::vector<std::string> events;
    for (const nlohmann::json& line : calls[i]["host"]) events.push_back(line.value("event", ""));
    // (After the close the host's "exit" line may follow, if it came in time.)
    if (events.size() == 4 && i == 3 && events[3] == "exit") events.pop_back();
    EXPECT_EQ(events, (std::vector<std::string>{"announce", "request", "reply"}));
  }
  EXPECT_EQ(calls[1]["host"][1]["text"], "S|1.0000000,2.0000000,,,a b\n");
  EXPECT_EQ(calls[2]["host"][2]["text"], "A|Carrer de Mallorca\n");
  // One process, one connection: its generations run on from 2, with no
  // second start (a second process would begin at 2 again).
  const std::vector<nlohmann::json> requests = HostLog("request");
  for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i]["generation"], static_cast<int>(2 + i));
  EXPECT_EQ(RequestsBesideHandshakes().size(), 3u);
}

TEST_F(DeviceTest, BadWordsStopOrvixctl) {
  StartHost();
  // On the command line nothing runs.
  const CtlOutcome usage = Ctl({"init", "goto", "x", "2", "y"});
  EXPECT_EQ(usage.run.exitCode, 2);
  EXPECT_TRUE(usage.calls.empty());
  EXPECT_NE(usage.run.err.find("LATITUDE \"x\" is not a number"), std::string::npos) << usage.run.err;
  EXPECT_TRUE(HostLog("request").empty());
  // In a batch the lines before the bad one have run.
  const RunResult batch =
      RunProgram(CtlCommand({"--batch", "-"}), CtlEnvironment(), 20000, "init\ngoto 1\ncoverage\n");
  EXPECT_EQ(batch.exitCode, 2);
  EXPECT_EQ(JsonLines(batch.out).size(), 1u);
  EXPECT_NE(batch.err.find("line 2"), std::string::npos) << batch.err;
  EXPECT_FALSE(HostLog("request").empty());
  EXPECT_TRUE(RequestsBesideHandshakes().empty());
}

TEST_F(DeviceTest, WithKeepGoingABatchGoesOnAfterABadLineAndWaitsForTheHostToLeave) {
  StartHost();
  const RunResult batch = RunProgram(CtlCommand({"-k", "--batch", "-"}), CtlEnvironment(), 30000,
                                     "init\ngoto 1\ncoverage\nclose\nwait-closed 5000\n");
  // The bad line makes it a usage error, after everything else ran.
  EXPECT_EQ(batch.exitCode, 2) << batch.out << batch.err;
  EXPECT_NE(batch.err.find("- line 2: goto: needs"), std::string::npos) << batch.err;
  const std::vector<nlohmann::json> lines = JsonLines(batch.out);
  ASSERT_EQ(lines.size(), 4u) << batch.out;
  EXPECT_EQ(lines[1]["call"], "OrvixPort_Cobertura");
  EXPECT_EQ(lines[2]["call"], "OrvixPort_CloseOrvix");
  EXPECT_EQ(lines[3]["wait"], "closed");
  EXPECT_EQ(lines[3]["gone"], true);
  // The window is gone when the host has destroyed it, on its way out.
  EXPECT_TRUE(host_.Wait(5000).has_value());
}

TEST_F(DeviceTest, InvalidArgumentsReachTheLibraryFromTheShell) {
  StartHost();
  const CtlOutcome outcome = Ctl({"-k", "init", "getstring", "q", "--capacity", "-1", "getstring", "q", "--output",
                                  "\\N", "street", "--output", "\\N"});
  ASSERT_EQ(outcome.calls.size(), 4u) << outcome.run.out << outcome.run.err;
  const int statuses[] = {0, 87, 87, 87};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(outcome.calls[i]["status"], statuses[i]) << outcome.calls[i].dump();
  EXPECT_EQ(outcome.calls[1]["name"], "ORVIXPORT_INVALID_ARGUMENT");
  // A negative capacity and a null output send nothing; a null text buffer
  // runs the query and refuses only the copy of its value.
  const std::vector<nlohmann::json> requests = RequestsBesideHandshakes();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["text"], "F|q\n");
}

TEST_F(DeviceTest, HostLogShowsALateReplyForTheCallItBelongsTo) {
  // The coverage reply leaves 100 ms after the caller gave up; the street
  // query comes well after that.
  WriteScript("on a times 1 delay 600 default\n");
  StartHost();
  std::vector<std::string> argv = CtlCommand({"-k", "--host-log", log_, "--batch", "-"});
  argv.erase(std::find(argv.begin(), argv.end(), "--json"));
  const RunResult run = RunProgram(argv, CtlEnvironment(), 30000, "init\ncoverage\nsleep 800\nstreet\n");
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  const size_t coverage = run.out.find("OrvixPort_Cobertura() = 1007");
  const size_t late = run.out.find("host, for OrvixPort_Cobertura() above: reply: \"A\\n\" - late");
  const size_t street = run.out.find("OrvixPort_PositionStreet(output) = 0");
  ASSERT_NE(coverage, std::string::npos) << run.out;
  ASSERT_NE(late, std::string::npos) << run.out;
  ASSERT_NE(street, std::string::npos) << run.out;
  EXPECT_LT(coverage, late);
  EXPECT_LT(late, street);
}

TEST_F(DeviceTest, DeviceInitReportsWhatItMadeOrWhyItCouldNot) {
  struct Case {
    std::vector<std::string> argv;
    int exitCode;
    const char* fragment;  // in the output
  };
  const std::string fresh = work_ + "/second-device";
  // No folder can be made below a plain file, on any system.
  const std::string plainFile = work_ + "/plain-file";
  std::ofstream(plainFile) << "not a folder";
  const Case cases[] = {
      {{ORVIXCTL_PATH, "--host-program", ORVIX_HOST_PATH, "device", "init", fresh}, 0, "Path_EXE is"},
      {{ORVIXCTL_PATH, "--host-program", work_ + "/no-such-host", "device", "init", fresh}, 3, "cannot run"},
      {{ORVIXCTL_PATH, "--host-program", ORVIX_HOST_PATH, "device", "init", plainFile + "/device"}, 3, "cannot"},
      {{ORVIXCTL_PATH, "device", "init", "a", "b"}, 2, "usage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    const RunResult run = RunProgram(c.argv, {}, 20000);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE((run.out + run.err).find(c.fragment), std::string::npos) << run.out << run.err;
  }
  // The device made first holds the host at the path its registry names.
  EXPECT_TRUE(std::filesystem::is_regular_file(tools::InstalledHostFile(fresh)));
}

TEST_F(DeviceTest, HostOptionsSetItsAnswersAndScriptsAreChecked) {
  WriteScript("set street \"from the script\"\n");
  StartHost({"--street", "Rambla", "--version-text", "9.9", "--text", "speed=88", "--coverage", "B|7\n"});
  const CtlOutcome outcome = Ctl({"--keep-going", "init", "street", "getstring", "speed", "coverage"});
  ASSERT_EQ(outcome.calls.size(), 4u) << outcome.run.out << outcome.run.err;
  EXPECT_EQ(outcome.calls[1]["text"], "A|Rambla\n");  // the command line wins over the script
  EXPECT_EQ(outcome.calls[2]["text"], "88\n");
  EXPECT_EQ(outcome.calls[3]["status"], 7);
  EXPECT_EQ(HostLog("reply")[0]["text"], "G|9.9\n");

  struct Case {
    std::string script;
    int exitCode;
    const char* fragment;
  };
  const Case cases[] = {
      {"on a silent\non e reply \"A\"\n", 0, "2 request rules"},
      {"on a silent\non e replyy \"A\"\n", 2, "line 2: unknown word"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    WriteScript(c.script);
    const RunResult run = RunProgram({ORVIX_HOST_PATH, "--check-script", "--script", script_}, {}, 10000);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE((run.out + run.err).find(c.fragment), std::string::npos) << run.out << run.err;
  }
  // A bad script stops a host before it takes the window.
  std::vector<std::string> badHost = {ORVIX_HOST_PATH, "--script", script_};
  for (const std::string& word : DeviceArguments()) badHost.push_back(word);
  const RunResult bad = RunProgram(badHost, {}, 10000);
  EXPECT_EQ(bad.exitCode, 2);
  const RunResult help = RunProgram({ORVIX_HOST_PATH, "--help"}, {}, 10000);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--init-device"), std::string::npos);
}

// The conventions of a command-line tool, in both tools: usage errors exit
// 2 with a message naming the tool, --help and --version exit 0, `--` ends
// the options, and input that cannot be used is refused as a usage error.
TEST(ToolConventions, UsageErrorsHelpAndVersion) {
  const std::string work = MakeWorkFolderWithDevice("orvix-conventions");
  ASSERT_FALSE(work.empty());
  const std::string device = work + "/device";
  // The default device, were anything to fall back on it, lies in the work
  // folder too.
  const EnvChanges env = {{"ORVIX_DEVICE", device}, {"ORVIX_HOST_LOG", std::nullopt},
                          {"XDG_DATA_HOME", work + "/data"}, {"HOME", work}};
  struct Case {
    std::vector<std::string> argv;
    int exitCode;
    std::string fragment;  // in the output or the error output
    const char* absent;    // in neither (null: no check)
  };
  const std::string ctl = ORVIXCTL_PATH;
  const std::string host = ORVIX_HOST_PATH;
  const Case cases[] = {
      {{ctl, "--frobnicate"}, 2, "orvixctl: ", nullptr},
      {{ctl, "--batch"}, 2, "orvixctl: ", nullptr},
      {{ctl, "--device"}, 2, "orvixctl: ", nullptr},
      {{ctl, "--version"}, 0, "orvixctl (OrvixPort) 1.", nullptr},
      {{ctl, "--help"}, 0, "usage: orvixctl [OPTIONS]", "Usage:"},
      {{ctl, "--help"}, 0, "--host-log FILE", nullptr},
      {{ctl, "help", "frobnicate"}, 2, "\"frobnicate\" is not a call", nullptr},
      {{ctl, "help", "goto"}, 0, "LATITUDE", nullptr},
      {{ctl, "--", "version"}, 0, "OrvixPort_Version() = 4", nullptr},
      {{ctl, "--batch", work}, 2, "cannot read the batch", nullptr},
      {{ctl, "--batch", work + "/missing"}, 2, "No such file or directory", nullptr},
      {{ctl, "device", "init", ""}, 2, "DIR is empty", nullptr},
      {{ctl, "--host-log", work, "--no-init", "isopen"}, 1, "cannot read the host log " + work + ": Is a directory",
       nullptr},
      {{host, "--frobnicate"}, 2, "orvix-host: ", nullptr},
      {{host, "--request-timeout", "soon"}, 2, "orvix-host: ", nullptr},
      {{host, "--version"}, 0, "orvix-host (OrvixPort) 1.", nullptr},
      {{host, "--help"}, 0, "usage: orvix-host [OPTIONS]", "Usage:"},
      // Files it cannot use stop it at the start, naming them and why.
      {{host, "--log", work + "/no/host.log"}, 2, "cannot open the log " + work + "/no/host.log: No such file", nullptr},
      {{host, "--script", work + "/no/script"}, 2, "cannot read the script " + work + "/no/script: No such file",
       nullptr},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& word : c.argv) shown += " [" + word + "]";
    SCOPED_TRACE(shown);
    const RunResult run = RunProgram(c.argv, env, 10000);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(c.fragment), std::string::npos) << run.out << run.err;
    if (c.absent != nullptr) {
      EXPECT_EQ((run.out + run.err).find(c.absent), std::string::npos) << run.out << run.err;
    }
  }
  // The empty DIR did not stand for the default device.
  EXPECT_FALSE(std::filesystem::exists(work + "/data/orvix/device"));
  std::filesystem::remove_all(work);
}

}  // namespace
}  // namespace orvix::e2e
