// The host emulator under faults of its own surroundings: a log or state
// path that another user prepared (a link, a FIFO, a file of theirs), a disk
// that refuses writes (a file size limit), a script far too large, a signal
// in the middle of a long scripted delay, and the process's descriptor
// limit reached while callers connect.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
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

bool IsSymlink(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// CPU time (user + system) the process has used, in clock ticks.
long CpuTicks(pid_t pid) {
  std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream fields(stat.substr(paren + 2));
  std::string field;
  long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) utime = std::stol(field);
    if (index == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// The lowest descriptor number the process has free: a limit of that many
// descriptors leaves it none to open.
int LowestFreeDescriptor(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd/";
  int fd = 0;
  while (std::filesystem::is_symlink(folder + std::to_string(fd))) ++fd;
  return fd;
}

// Whether the host's log at `log` holds its "ready" line, waiting up to
// timeoutMs for it.
bool LogHasReady(const std::string& log, int timeoutMs) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    std::istringstream lines(ReadText(log));
    std::string line;
    while (std::getline(lines, line)) {
      const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
      if (!parsed.is_discarded() && parsed.value("event", "") == "ready") return true;
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST_F(DeviceTest, LogAndStateNeverFollowALinkNorTakeAFileThatIsNotOurs) {
  const std::string victim = work_ + "/victim";
  const std::string kept = "nothing may write here\n";
  struct Case {
    const char* name;
    std::function<void(const std::string& log, const std::string& state)> prepare;
    bool root;              // needs another uid to chown to
    int exitCode;           // of a host that is then asked to leave (0) or refuses to start (2)
    const char* complaint;  // on its standard error
  };
  const Case cases[] = {
      {"the log is a link", [&](const std::string& log, const std::string&) { symlink(victim.c_str(), log.c_str()); },
       false, 2, "symbolic link"},
      {"the log is a FIFO", [&](const std::string& log, const std::string&) { mkfifo(log.c_str(), 0600); }, false, 2,
       "not a regular file"},
      {"the log is another user's",
       [&](const std::string& log, const std::string&) {
         WriteText(log, "");
         ASSERT_EQ(chown(log.c_str(), 65534, 65534), 0);
       },
       true, 2, "belongs to another user"},
      {"the log is writable by others",
       [&](const std::string& log, const std::string&) {
         WriteText(log, "");
         chmod(log.c_str(), 0666);
       },
       false, 2, "others may write it"},
      // The old temporary name, prepared as a link: the host must not write
      // through it.
      {"a link waits at the state's old temporary name",
       [&](const std::string&, const std::string& state) { symlink(victim.c_str(), (state + ".tmp").c_str()); }, false,
       0, ""},
      {"the state is a link",
       [&](const std::string&, const std::string& state) { symlink(victim.c_str(), state.c_str()); }, false, 0, ""},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.root && geteuid() != 0) {
      std::printf("skipped \"%s\": needs root to give a file to another uid\n", c.name);
      continue;
    }
    const std::string folder = work_ + "/case" + std::to_string(index++);
    std::filesystem::create_directory(folder);
    const std::string log = folder + "/host.log";
    const std::string state = folder + "/state.json";
    WriteText(victim, kept);
    c.prepare(log, state);
    ChildProcess host;
    ASSERT_TRUE(host.Start({ORVIX_HOST_PATH, "--device", device_, "--log", log, "--state", state}, {},
                           folder + "/host.out"));
    if (c.exitCode == 0) {
      // It serves once its window is up (a caller before that would find
      // no window and start a host of its own through Path_EXE): a caller
      // gets its answer, then it is asked to leave.
      ASSERT_TRUE(LogHasReady(log, 10000)) << ReadText(folder + "/host.out");
      const RunResult run = RunProgram({ORVIXCTL_PATH, "--device", device_, "init", "goto", "1", "2", "x", "close"},
                                       {}, 30000);
      EXPECT_EQ(run.exitCode, 0) << run.out << run.err << ReadText(folder + "/host.out");
    }
    const std::optional<int> exit = host.Wait(10000);
    ASSERT_TRUE(exit.has_value()) << "the host did not end";
    EXPECT_EQ(*exit, c.exitCode) << ReadText(folder + "/host.out");
    const std::string out = ReadText(folder + "/host.out");
    if (*c.complaint != '\0') {
      EXPECT_NE(out.find(c.complaint), std::string::npos) << out;
      EXPECT_NE(out.find(log), std::string::npos) << "the message names the file: " << out;
    }
    EXPECT_EQ(ReadText(victim), kept) << "a file outside was written";
    if (c.exitCode == 0) {
      EXPECT_FALSE(IsSymlink(state));
      const nlohmann::json written = nlohmann::json::parse(ReadText(state), nullptr, false);
      ASSERT_FALSE(written.is_discarded()) << ReadText(state);
      EXPECT_EQ(written["destination"]["name"], "x");
      // No temporary is left beside it.
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "host.log" || name == "state.json" || name == "host.out" || name == "state.json.tmp")
            << name;
      }
    }
  }
}

TEST_F(DeviceTest, StateThatCannotBeWrittenStopsTheHostAtStart) {
  const std::string state = work_ + "/missing/state.json";
  const RunResult run =
      RunProgram({ORVIX_HOST_PATH, "--device", device_, "--log", log_, "--state", state}, {}, 10000);
  ASSERT_FALSE(run.timedOut) << "the host served although it cannot write its state";
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("cannot write the state " + state + ": No such file or directory"), std::string::npos)
      << run.err;
  EXPECT_EQ(Ctl({"--no-init", "isopen"}).calls.at(0)["status"], 6) << "the window was left behind";
}

TEST_F(DeviceTest, FailedStateWritesAreReportedAndEndTheHostNonzero) {
  const std::string folder = work_ + "/state";
  std::filesystem::create_directory(folder);
  const std::string state = folder + "/state.json";
  ChildProcess host;
  ASSERT_TRUE(host.Start({ORVIX_HOST_PATH, "--device", device_, "--log", log_, "--state", state}, {},
                         work_ + "/host.out"));
  ASSERT_TRUE(WaitForLog("ready", 1, 10000)) << ReadText(work_ + "/host.out");
  std::filesystem::remove_all(folder);
  // The calls are still answered; each state write fails.
  const RunResult run = RunProgram({ORVIXCTL_PATH, "--device", device_, "init", "coverage", "coverage"}, {}, 30000);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  host.Signal(SIGTERM);
  const std::optional<int> exit = host.Wait(5000);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(*exit, 1);
  const std::string out = ReadText(work_ + "/host.out");
  EXPECT_NE(out.find("cannot write the state " + state), std::string::npos) << out;
  EXPECT_EQ(out.find("cannot write the state"), out.rfind("cannot write the state")) << "reported once: " << out;
  const std::vector<nlohmann::json> errors = HostLog("error");
  ASSERT_GE(errors.size(), 3u);  // one for each exchange's change
  EXPECT_EQ(errors[0]["what"], "writing the state failed");
  EXPECT_EQ(errors[0]["path"], state);
}

TEST_F(DeviceTest, LogThatCannotBeWrittenIsReportedAndEndsTheHostNonzero) {
  ChildProcess host;
  ASSERT_TRUE(host.Start({ORVIX_HOST_PATH, "--device", device_, "--log", log_}, {}, work_ + "/host.out"));
  ASSERT_TRUE(WaitForLog("ready", 1, 10000)) << ReadText(work_ + "/host.out");
  // A disk that takes no more than 1024 bytes of a file: each exchange adds
  // some 500 bytes to the log, so the limit is passed within the first
  // calls, which are still answered.
  rlimit limit{};
  ASSERT_EQ(prlimit(static_cast<pid_t>(host.pid()), RLIMIT_FSIZE, nullptr, &limit), 0);
  limit.rlim_cur = 1024;
  ASSERT_EQ(prlimit(static_cast<pid_t>(host.pid()), RLIMIT_FSIZE, &limit, nullptr), 0);
  const RunResult run =
      RunProgram({ORVIXCTL_PATH, "--device", device_, "init", "coverage", "coverage", "coverage"}, {}, 30000);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  host.Signal(SIGTERM);
  const std::optional<int> exit = host.Wait(5000);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(*exit, 1) << "signal " << host.terminatingSignal();
  const std::string out = ReadText(work_ + "/host.out");
  EXPECT_NE(out.find("cannot write the log " + log_ + ": File too large"), std::string::npos) << out;
  EXPECT_EQ(out.find("cannot write the log"), out.rfind("cannot write the log")) << "reported once: " << out;
  EXPECT_LE(std::filesystem::file_size(log_), 1024u);
}

TEST_F(DeviceTest, ScriptSizeIsCapped) {
  struct Case {
    size_t bytes;
    int exitCode;
  };
  for (const Case c : {Case{(1u << 20), 0}, Case{(1u << 20) + 1, 2}}) {
    SCOPED_TRACE(c.bytes);
    // A script of nothing but one long comment.
    WriteText(script_ = work_ + "/script.txt", "#" + std::string(c.bytes - 1, 'x'));
    const RunResult run = RunProgram({ORVIX_HOST_PATH, "--check-script", "--script", script_}, {}, 10000);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.err.find("script too large") != std::string::npos, c.exitCode == 2) << run.err;
  }
}

TEST_F(DeviceTest, CheckScriptWarnsOfRepliesWithoutTheirLineFeed) {
  struct Case {
    const char* script;
    const char* warning;  // empty: none
  };
  const Case cases[] = {
      {"on D reply \"A\\n\"\n", ""},
      {"# one byte\non D reply \"A\"\n", "line 2: the reply has no line feed"},
      {"on e reply \"A|Main Street\"\n", "line 1: the reply has no line feed"},
      {"set coverage \"A\"\n", "line 1: the coverage reply has no line feed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    WriteScript(c.script);
    const RunResult run = RunProgram({ORVIX_HOST_PATH, "--check-script", "--script", script_}, {}, 10000);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    if (*c.warning == '\0') {
      EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    } else {
      EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
    }
  }
}

TEST_F(DeviceTest, SignalEndsTheHostInTheMiddleOfALongDelay) {
  WriteScript("on I delay 600000 default\n");
  StartHost();
  const CtlOutcome outcome = Ctl({"init", "exec", "1"});
  ASSERT_EQ(outcome.calls.size(), 2u) << outcome.run.out << outcome.run.err;
  EXPECT_EQ(outcome.calls[1]["status"], 1007);
  ASSERT_TRUE(WaitForRequest('I', 5000));
  for (const int signal : {SIGTERM}) {
    const auto start = std::chrono::steady_clock::now();
    host_.Signal(signal);
    const std::optional<int> exit = host_.Wait(3000);
    ASSERT_TRUE(exit.has_value()) << "the host waited its delay out";
    EXPECT_EQ(*exit, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  EXPECT_EQ(HostLog("exit").back()["reason"], "stopped");
  // Every request but the delayed one was answered (the handshake, sent
  // again on a loaded machine, maybe more than once).
  EXPECT_EQ(HostLog("reply").size() + 1, HostLog("request").size());
}

TEST_F(DeviceTest, AtItsDescriptorLimitTheHostRefusesCallersInsteadOfSpinning) {
  StartHost();
  ASSERT_EQ(Ctl({"init"}).calls.at(0)["status"], 0);
  // Wait until the host has let go of that caller's connection, then allow
  // it no descriptor beyond those it holds.
  const pid_t pid = static_cast<pid_t>(host_.pid());
  // (Settled: the same lowest free descriptor for ten looks, 200 ms, so a
  // loaded machine's late close of the connection is not mistaken.)
  int lowestFree = LowestFreeDescriptor(pid);
  for (int i = 0, same = 0; i < 500 && same < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int now = LowestFreeDescriptor(pid);
    same = now == lowestFree ? same + 1 : 0;
    lowestFree = now;
  }
  // Only the soft limit: raising a hard limit again needs a privilege.
  rlimit old{};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &old), 0);
  rlimit tight{static_cast<rlim_t>(lowestFree), old.rlim_max};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);
  const long cpuBefore = CpuTicks(pid);
  // The caller's announcement cannot be taken: it fails at once (no host
  // window answers), it does not wait forever.
  const CtlOutcome refused = Ctl({"--no-init", "isopen", "coverage"}, 15000);
  ASSERT_FALSE(refused.run.timedOut);
  ASSERT_EQ(refused.calls.size(), 2u) << refused.run.out << refused.run.err;
  EXPECT_NE(refused.calls[1]["status"], 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long spent = CpuTicks(pid) - cpuBefore;
  EXPECT_LT(spent, sysconf(_SC_CLK_TCK) / 4) << "the host spun for " << spent << " ticks";
  // With its descriptors back, the same host serves again.
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &old, nullptr), 0);
  const CtlOutcome served = Ctl({"init", "coverage"});
  ASSERT_EQ(served.calls.size(), 2u) << served.run.out << served.run.err;
  EXPECT_EQ(served.calls[1]["status"], 0);
  EXPECT_TRUE(host_.running());
}

}  // namespace
}  // namespace orvix::e2e
