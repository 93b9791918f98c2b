// Soak and faults on the Linux device, across real processes: the host
// emulator and soak_caller (liborvixport through its public header) on a
// temporary device of the test's own.
//
//   - many sequential requests from one caller: every one answered with its
//     own value, the caller's descriptors and mappings the same at the end
//     as after the first tenth, its memory flat, the host's descriptors the
//     same after the caller as before it, the run folder holding what it
//     held before;
//   - several callers at once against one host: no lost or crossed reply;
//   - the host killed with SIGKILL at random points under a running caller
//     and started again: the caller never waits past the exchange's bounds,
//     gets its own answer or a failure status, and goes on with the next
//     host; afterwards nothing stale is left on the device and a new host
//     works;
//   - another user cannot reach the host through the device;
//   - loading the library touches no device.
//
// The counts are the short run's; ORVIX_SOAK=full (scripts/soak) runs the
// long one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_device.h"
#include "tests/e2e/e2e_process.h"

namespace orvix::soak {
namespace {

using e2e::ChildProcess;
using e2e::MakeWorkFolderWithDevice;
using e2e::RunProgram;
using e2e::RunResult;

bool Full() {
  const char* scale = std::getenv("ORVIX_SOAK");
  return scale != nullptr && std::string(scale) == "full";
}

struct Scale {
  long sequential;    // requests of the sequential caller
  int callers;        // callers at once
  long perCaller;     // requests of each of them
  int kills;          // SIGKILLs of the host under a running caller
  int timeoutMs;      // for one caller run
};

Scale CurrentScale() {
  if (Full()) return {100000, 8, 2500, 1000, 3600 * 1000};
  return {2000, 8, 250, 100, 300 * 1000};
}

constexpr long kKeys = 997;      // the sequential caller's keys, cycled
constexpr long kCallerKeys = 101;
// The longest a text query may take: the first write's 4 s, the pause of
// 3 s and the second write's 4 s, then the read's 500 ms; with room for a
// loaded machine.
constexpr double kLongestCallMs = 4000 + 3000 + 4000 + 500 + 1500;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

nlohmann::json LastJsonLine(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  nlohmann::json last;
  while (std::getline(lines, line)) {
    nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_discarded()) last = std::move(parsed);
  }
  return last;
}

int CountDirectory(const std::string& path) {
  std::error_code error;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator(path, error); !error && it != std::filesystem::directory_iterator();
       it.increment(error)) {
    ++n;
  }
  return error ? -1 : n;
}

class SoakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = MakeWorkFolderWithDevice("orvix-soak");
    ASSERT_FALSE(work_.empty());
    device_ = work_ + "/device";
    log_ = work_ + "/host.log";
    script_ = work_ + "/script.txt";
    std::ofstream script(script_, std::ios::binary);
    for (long k = 0; k < kKeys; ++k) script << "set text \"k" << k << "\" \"v" << k << "\"\n";
    for (int id = 0; id < CurrentScale().callers; ++id) {
      for (long k = 0; k < kCallerKeys; ++k) script << "set text \"c" << id << "-" << k << "\" \"w" << id << "-" << k << "\"\n";
    }
  }

  void TearDown() override {
    host_.Stop();
    std::error_code ignored;
    if (HasFailure()) std::fprintf(stderr, "soak files kept in %s\n", work_.c_str());
    if (!HasFailure()) std::filesystem::remove_all(work_, ignored);
  }

  e2e::EnvChanges CallerEnv() const {
    return {{"ORVIX_DEVICE", device_}, {"ORVIX_HOST_SCRIPT", std::nullopt}, {"ORVIX_HOST_LOG", std::nullopt}};
  }

  size_t LogCount(const std::string& event) const {
    std::istringstream lines(ReadFile(log_));
    std::string line;
    size_t n = 0;
    const std::string tag = "\"event\":\"" + event + "\"";
    while (std::getline(lines, line)) n += line.find(tag) != std::string::npos ? 1 : 0;
    return n;
  }

  bool WaitForReady(size_t count, int timeoutMs) const {
    const auto start = std::chrono::steady_clock::now();
    while (LogCount("ready") < count) {
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  void StartHost(ChildProcess& host) {
    const size_t before = LogCount("ready");
    ASSERT_TRUE(host.Start({ORVIX_HOST_PATH, "--device", device_, "--log", log_, "--script", script_},
                           {{"ORVIX_HOST_SCRIPT", std::nullopt}}, work_ + "/host.out"));
    ASSERT_TRUE(WaitForReady(before + 1, 10000)) << ReadFile(work_ + "/host.out");
  }

  // The host window sockets in the run folder (one per window, named by the
  // window's serial, so a new host's never has a killed one's name).
  std::set<std::string> WindowSockets() const {
    std::set<std::string> names;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(device_ + "/run", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.size() > 5 && name[0] == 'w' && name.substr(name.size() - 5) == ".sock") names.insert(name);
    }
    return names;
  }

  // Starts a host that keeps no log (a caller that never stops would fill
  // the disk with it) and waits for its window's socket.
  void StartQuietHost(ChildProcess& host) {
    const std::set<std::string> before = WindowSockets();
    ASSERT_TRUE(host.Start({ORVIX_HOST_PATH, "--device", device_, "--script", script_},
                           {{"ORVIX_HOST_SCRIPT", std::nullopt}, {"ORVIX_HOST_LOG", std::nullopt}},
                           work_ + "/host.out"));
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      bool fresh = false;
      for (const std::string& name : WindowSockets()) fresh = fresh || before.count(name) == 0;
      if (fresh) return;
      ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
          << "no host window appeared: " << ReadFile(work_ + "/host.out");
      ASSERT_TRUE(host.running()) << "the host ended: " << ReadFile(work_ + "/host.out");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Ends the host and checks the run folder holds nothing but logs.
  void StopHostAndCheckNothingStale(ChildProcess& host) {
    host.Stop();
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(device_ + "/run")) {
      const std::string name = entry.path().filename().string();
      if (name.size() < 4 || name.substr(name.size() - 4) != ".log") left.push_back(name);
    }
    EXPECT_TRUE(left.empty()) << "left in run/: " << ::testing::PrintToString(left);
  }

  // The host lets go of a caller that ended (its connection, its watch on
  // the process) when it next notices, a moment after the caller's exit:
  // a count taken at once may still include it. The count once it has
  // stayed the same for 200 ms (sampled every 10 ms, at most 10 s).
  static int SettledCount(const std::string& folder) {
    int last = CountDirectory(folder);
    int steady = 0;
    for (int sample = 0; sample < 1000 && steady < 20; ++sample) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const int now = CountDirectory(folder);
      steady = now == last ? steady + 1 : 0;
      last = now;
    }
    return last;
  }
  // The count once it is back to `expected` (at most 10 s); what it is
  // then, so a leak still shows.
  static int CountOnceBackTo(const std::string& folder, int expected) {
    int now = CountDirectory(folder);
    for (int sample = 0; sample < 1000 && now != expected; ++sample) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      now = CountDirectory(folder);
    }
    return now;
  }

  std::string work_;
  std::string device_;
  std::string log_;
  std::string script_;
  ChildProcess host_;
};

TEST_F(SoakTest, SequentialRequestsAreAllAnsweredAndLeaveNothingBehind) {
  const Scale scale = CurrentScale();
  StartHost(host_);
  // A first short caller, so that what the host keeps for any caller (its
  // watch on the last caller process) is there before the counting starts.
  const RunResult warmUp = RunProgram({SOAK_CALLER_PATH, "sequential", "5", "5"}, CallerEnv(), 30000);
  ASSERT_EQ(warmUp.exitCode, 0) << warmUp.out << warmUp.err;
  const int runBefore = CountDirectory(device_ + "/run");
  const std::string hostFds = "/proc/" + std::to_string(host_.pid()) + "/fd";
  const int hostFdsBefore = SettledCount(hostFds);
  const size_t requestsBefore = LogCount("request");

  const RunResult run = RunProgram({SOAK_CALLER_PATH, "sequential", std::to_string(scale.sequential),
                                    std::to_string(kKeys)},
                                   CallerEnv(), scale.timeoutMs);
  ASSERT_FALSE(run.timedOut);
  const nlohmann::json report = LastJsonLine(run.out);
  std::printf("soak sequential: %s\n", report.dump().c_str());
  ASSERT_TRUE(report.is_object()) << run.out << run.err;
  EXPECT_EQ(run.exitCode, 0) << report.dump();
  EXPECT_EQ(report.value("answered", -1L), scale.sequential) << report.value("problem", "");
  EXPECT_EQ(report.value("wrong", -1L), 0);
  EXPECT_EQ(report.value("fdsEnd", -1), report.value("fdsEarly", -2));
  EXPECT_EQ(report.value("mapsEnd", -1), report.value("mapsEarly", -2));
#if !defined(ORVIXPORT_SANITIZED)
  // The allocator may round up a little; a leak of even a few bytes per
  // request would show as hundreds of KiB.
  EXPECT_LE(report.value("rssEndKiB", 0L) - report.value("rssEarlyKiB", 0L), 512) << report.dump();
#endif
  EXPECT_LE(report.value("longestMs", 1e9), kLongestCallMs);
  // Every request reached the host once: the handshake and the queries.
  EXPECT_EQ(LogCount("request") - requestsBefore, static_cast<size_t>(scale.sequential) + 1);
  // The caller is gone: what it held on the device has gone with it.
  EXPECT_EQ(CountDirectory(device_ + "/run"), runBefore);
  EXPECT_EQ(CountOnceBackTo(hostFds, hostFdsBefore), hostFdsBefore);
  StopHostAndCheckNothingStale(host_);
}

TEST_F(SoakTest, SeveralCallersAtOnceGetNoLostOrCrossedReply) {
  const Scale scale = CurrentScale();
  StartHost(host_);
  const size_t requestsBefore = LogCount("request");
  // The callers connect, then start their queries together: callers count
  // their queue generations alike, so callers in step reach the same
  // generation at the same moment.
  const std::string go = work_ + "/go";
  std::vector<std::unique_ptr<ChildProcess>> callers;
  for (int id = 0; id < scale.callers; ++id) {
    callers.push_back(std::make_unique<ChildProcess>());
    ASSERT_TRUE(callers.back()->Start({SOAK_CALLER_PATH, "caller", std::to_string(id), std::to_string(scale.perCaller),
                                       std::to_string(kCallerKeys), go},
                                      CallerEnv(), work_ + "/caller" + std::to_string(id) + ".out"));
  }
  const auto waiting = std::chrono::steady_clock::now();
  for (int id = 0; id < scale.callers; ++id) {
    while (!std::filesystem::exists(go + "." + std::to_string(id) + ".ready")) {
      ASSERT_TRUE(callers[static_cast<size_t>(id)]->running()) << "caller " << id << " ended before its start";
      ASSERT_LT(std::chrono::steady_clock::now() - waiting, std::chrono::seconds(60)) << "caller " << id;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::ofstream(go).put('\n');
  long answered = 0;
  for (int id = 0; id < scale.callers; ++id) {
    const std::optional<int> code = callers[static_cast<size_t>(id)]->Wait(scale.timeoutMs);
    ASSERT_TRUE(code.has_value()) << "caller " << id << " did not finish";
    const nlohmann::json report = LastJsonLine(ReadFile(work_ + "/caller" + std::to_string(id) + ".out"));
    std::printf("soak caller %d: %s\n", id, report.dump().c_str());
    EXPECT_EQ(*code, 0) << "caller " << id << ": " << report.dump();
    EXPECT_EQ(report.value("wrong", -1L), 0) << "caller " << id << " got another caller's reply";
    EXPECT_EQ(report.value("failed", -1L), 0) << "caller " << id << ": " << report.value("problem", "");
    answered += report.value("answered", 0L);
  }
  EXPECT_EQ(answered, scale.callers * scale.perCaller);
  EXPECT_EQ(LogCount("request") - requestsBefore, static_cast<size_t>(scale.callers * (scale.perCaller + 1)));
  StopHostAndCheckNothingStale(host_);
}

TEST_F(SoakTest, HostKilledAtRandomPointsNeverHangsTheCallerAndLeavesNothingStale) {
  const Scale scale = CurrentScale();
  StartQuietHost(host_);
  const std::string stop = work_ + "/stop";
  ChildProcess caller;
  ASSERT_TRUE(caller.Start({SOAK_CALLER_PATH, "survive", stop, std::to_string(kKeys)}, CallerEnv(),
                           work_ + "/survivor.out"));
  // The caller connects first: a kill before its handshake would leave it
  // starting a host of its own.
  const auto waiting = std::chrono::steady_clock::now();
  while (!std::filesystem::exists(stop + ".started")) {
    ASSERT_TRUE(caller.running()) << ReadFile(work_ + "/survivor.out");
    ASSERT_LT(std::chrono::steady_clock::now() - waiting, std::chrono::seconds(30)) << "the caller did not connect";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::mt19937 random(20261222);
  std::uniform_int_distribution<int> pause(0, 25);
  for (int kill = 0; kill < scale.kills; ++kill) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    host_.Signal(SIGKILL);
    ASSERT_TRUE(host_.Wait(5000).has_value()) << "a killed host did not end";
    StartQuietHost(host_);  // the next host start must work on the device the killed one left
    ASSERT_TRUE(caller.running()) << ReadFile(work_ + "/survivor.out");
  }
  // Let the caller see the last host answer before it stops.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::ofstream(stop).put('\n');
  const std::optional<int> code = caller.Wait(60000);
  ASSERT_TRUE(code.has_value()) << "the caller hung";
  const nlohmann::json report = LastJsonLine(ReadFile(work_ + "/survivor.out"));
  std::printf("soak kills: %d kills, %s\n", scale.kills, report.dump().c_str());
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(*code, 0) << report.dump();
  EXPECT_EQ(report.value("wrong", -1L), 0);
  EXPECT_EQ(report.value("unrecovered", -1L), 0);
  EXPECT_LE(report.value("longestMs", 1e9), kLongestCallMs);
  EXPECT_GT(report.value("answered", 0L), 0);
  // A request cut off by the host's death is a failure status of the
  // exchange: no reply (1007), the reply queue closed (11), the window gone
  // (12), or a failed read (10).
  const std::set<std::string> allowed = {"10", "11", "12", "1007"};
  const nlohmann::json statuses = report.contains("statuses") ? report["statuses"] : nlohmann::json::object();
  for (auto it = statuses.begin(); it != statuses.end(); ++it) {
    EXPECT_TRUE(allowed.count(it.key()) == 1) << "status " << it.key() << " " << it.value() << " times";
  }
  StopHostAndCheckNothingStale(host_);

  // A fresh host on the same device serves a fresh caller.
  StartHost(host_);
  const RunResult after = RunProgram({SOAK_CALLER_PATH, "sequential", "20", "20"}, CallerEnv(), 30000);
  EXPECT_EQ(after.exitCode, 0) << after.out << after.err;
  StopHostAndCheckNothingStale(host_);
}

TEST_F(SoakTest, AnotherUserCannotReachTheHost) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  // Everything up to the device folder is open to others, so only the
  // device's own protection stands between the other user and the host.
  for (const std::string& path : {work_, device_}) {
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }
  StartHost(host_);
  const size_t announcements = LogCount("announce");
  const size_t requests = LogCount("request");
  const size_t windowEvents = LogCount("window");
  const RunResult run = RunProgram({SOAK_CALLER_PATH, "foreign", "65534"},
                                   {{"ORVIX_DEVICE", device_}, {"HOME", "/nonexistent"}}, 60000);
  const nlohmann::json report = LastJsonLine(run.out);
  std::printf("soak foreign user: %s\n", report.dump().c_str());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(report.value("isOpen", 0), 0);
  EXPECT_NE(report.value("init", 0), 0);
  EXPECT_NE(report.value("query", 0), 0);
  EXPECT_NE(report.value("show", 0), 0);
  EXPECT_EQ(LogCount("announce"), announcements) << "another user's announcement reached the host";
  EXPECT_EQ(LogCount("request"), requests) << "another user's request reached the host";
  EXPECT_EQ(LogCount("window"), windowEvents) << "another user's window call reached the host";
  // The live objects are the user's alone.
  struct stat run_;
  ASSERT_EQ(stat((device_ + "/run").c_str(), &run_), 0);
  EXPECT_EQ(run_.st_mode & 077, 0u);
  // And the host still serves its own user.
  const RunResult own = RunProgram({SOAK_CALLER_PATH, "sequential", "5", "5"}, CallerEnv(), 30000);
  EXPECT_EQ(own.exitCode, 0) << own.out << own.err;
  StopHostAndCheckNothingStale(host_);
}

TEST_F(SoakTest, LoadingTheLibraryTouchesNoDevice) {
  // A program that links the library but makes no call must not create or
  // attach to a device folder, so that it can still choose its device (or
  // drop its privileges) before the first call.
  const std::string untouched = work_ + "/untouched";
  const RunResult run = RunProgram({SOAK_CALLER_PATH, "load"}, {{"ORVIX_DEVICE", untouched}}, 30000);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_FALSE(std::filesystem::exists(untouched)) << "loading the library created " << untouched;
}

}  // namespace
}  // namespace orvix::soak
