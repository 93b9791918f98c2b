/*
 * Gives each test a folder with a device, a host log and a state file, and turns what separate
 * processes leave there into JSON values. SetUp fixes the paths first, because starting a host,
 * calling orvixctl and reading back all build on them. Tests follow a host through its log: the
 * waits reread the whole file until enough lines are there, and TearDown takes from it the ids of
 * hosts to end.
 */
#include "tests/e2e/e2e_device.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tools/common/device_folders.h"
#include "tools/orvix-host/device_setup.h"

namespace orvix::e2e {
namespace {

// A file that cannot be opened reads as an empty string, so a log that no host has written yet
// simply holds no lines.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, because a byte from 0x80 up could be negative as plain char and index before the
  // table; the byte 0xc3 gives "c3".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string UnitsHex(const std::u16string& units) {
  std::string out;
  char unit[8];
  for (char16_t u : units) {
    // Padding to four digits keeps the units apart: u"A" gives "0041", and a surrogate pair gives
    // eight digits.
    std::snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(u));
    out += unit;
  }
  return out;
}

std::string MakeWorkFolderWithDevice(const std::string& prefix) {
  const std::string pattern = MakeTemporaryFolder(prefix);
  if (pattern.empty()) {
    ADD_FAILURE() << "cannot make a temporary folder for " << prefix;
    return "";
  }
  const RunResult init =
      RunProgram({ORVIXCTL_PATH, "--host-program", ORVIX_HOST_PATH, "device", "init", pattern + "/device"}, {}, 30000);
  if (init.exitCode != 0) {
    ADD_FAILURE() << "device init failed: " << init.out << init.err;
    return "";
  }
  return pattern;
}

void DeviceTest::SetUp() {
  work_ = MakeWorkFolderWithDevice("orvix-e2e");
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
  // device.
  ASSERT_FALSE(work_.empty());
  device_ = work_ + "/device";
  log_ = work_ + "/host.log";
  state_ = work_ + "/state.json";
}

void DeviceTest::TearDown() {
  // Our own child is ended and reaped first. Its id stands in the log too, and EndProcess then
  // finds it gone.
  host_.Stop();
  // Hosts that OrvixPort_Init started are not our children; they are ended
  // by the ids they logged.
  for (ProcessId pid : HostPids()) EndProcess(pid, 3000);
#ifdef __linux__
  // So are those that logged elsewhere (a caller without ORVIX_HOST_LOG):
  // every process still running the device's program.
  std::error_code unknown;
  // The exe links in /proc hold resolved paths, so the program's path is resolved before
  // comparing. The weak form also accepts a path whose file a test has removed.
  const std::filesystem::path program = std::filesystem::weakly_canonical(InstalledHost(), unknown);
  if (!unknown) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc", unknown)) {
      const std::string name = entry.path().filename().string();
      // Only all-digit names are processes; this also keeps std::stoll from throwing on the
      // others.
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code gone;
      // A process may end during the scan, or its link may be unreadable. The error code turns
      // that into a skipped entry instead of an exception.
      if (std::filesystem::read_symlink(entry.path() / "exe", gone) == program && !gone) {
        EndProcess(static_cast<ProcessId>(std::stoll(name)), 3000);
      }
    }
  }
#endif
  // The log has to be printed before its folder is removed below.
  if (HasFailure()) {
    std::fprintf(stderr, "host log of the failed test:\n%s\n", ReadFile(log_).c_str());
  }
  std::error_code ignored;
  std::filesystem::remove_all(work_, ignored);
}

void DeviceTest::WriteScript(const std::string& text) {
  // Setting script_ is what makes later StartHost and Ctl calls hand the script on, so write it
  // before the host starts.
  script_ = work_ + "/script.txt";
  std::ofstream out(script_, std::ios::binary);
  out << text;
}

void DeviceTest::StartHost(const std::vector<std::string>& extraArgs) {
  std::vector<std::string> argv = DeviceArguments();
  argv.insert(argv.begin(), ORVIX_HOST_PATH);
  argv.insert(argv.end(), {"--log", log_, "--state", state_});
  if (!script_.empty()) {
    argv.push_back("--script");
    argv.push_back(script_);
  }
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  // Lines from earlier hosts stay in the log. With one "ready" already there, the wait below asks
  // for two and so sees the new host's own line.
  const size_t before = HostLog("ready").size();
  // The variable is removed so that a script inherited from the test's environment cannot reach
  // this host; its script comes by argument.
  ASSERT_TRUE(host_.Start(argv, {{"ORVIX_HOST_SCRIPT", std::nullopt}}, work_ + "/host.out"));
  ASSERT_TRUE(WaitForLog("ready", before + 1, 10000)) << ReadFile(work_ + "/host.out");
}

std::vector<std::string> DeviceTest::CtlCommand(const std::vector<std::string>& words) const {
  std::vector<std::string> argv = {ORVIXCTL_PATH, "--json"};
  for (const std::string& word : DeviceArguments()) argv.push_back(word);
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

std::vector<std::string> DeviceTest::DeviceArguments() const {
  if (!tools::kDevicesAreFolders) return {};
  return {"--device", device_};
}

std::string DeviceTest::InstalledHost() const { return tools::InstalledHostFile(device_); }

EnvChanges DeviceTest::CtlEnvironment() const {
  EnvChanges env = {{"ORVIX_HOST_LOG", log_}, {"ORVIX_HOST_STATE", state_}};
  // nullopt removes an inherited value, whereas leaving the entry out would pass it on.
  env["ORVIX_HOST_SCRIPT"] = script_.empty() ? std::nullopt : std::optional<std::string>(script_);
  return env;
}

DeviceTest::CtlOutcome DeviceTest::Ctl(const std::vector<std::string>& words, int timeoutMs) {
  CtlOutcome outcome;
  outcome.run = RunProgram(CtlCommand(words), CtlEnvironment(), timeoutMs);
  std::istringstream lines(outcome.run.out);
  std::string line;
  while (std::getline(lines, line)) {
    // With exceptions off, a bad line yields a discarded value: the test fails, but the lines
    // after it are still collected.
    nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << "not JSON: " << line;
    if (!parsed.is_discarded()) outcome.calls.push_back(std::move(parsed));
  }
  // EXPECT, since the ASSERT macros return nothing and this function must return its outcome.
  // After a time-out, the calls already printed are kept.
  EXPECT_FALSE(outcome.run.timedOut) << "orvixctl did not finish: " << outcome.run.out;
  return outcome;
}

std::vector<nlohmann::json> DeviceTest::HostLog(const std::string& event) const {
  std::vector<nlohmann::json> out;
  std::istringstream lines(ReadFile(log_));
  std::string line;
  while (std::getline(lines, line)) {
    nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    if (parsed.is_discarded()) continue;  // a line being written
    // An object without an event is returned only when all lines are asked for.
    if (event.empty() || parsed.value("event", "") == event) out.push_back(std::move(parsed));
  }
  return out;
}

bool DeviceTest::WaitForLog(const std::string& event, size_t count, int timeoutMs) {
  const auto start = std::chrono::steady_clock::now();
  // The count covers the whole log, not just lines added since the call, so lines already there
  // can satisfy it at once.
  while (HostLog(event).size() < count) {
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool DeviceTest::WaitForRequest(char command, int timeoutMs) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Earlier requests count as well. The log is read before the time is checked, so even a
    // time-out of 0 looks once.
    for (const nlohmann::json& request : HostLog("request")) {
      if (request.value("command", "") == std::string(1, command)) return true;
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Compares the whole request, newline included. A text query for "0" sends the same bytes and
// therefore counts as a handshake too.
bool IsHandshake(const nlohmann::json& request) { return request.value("text", "") == "F|0\n"; }

std::vector<nlohmann::json> DeviceTest::RequestsBesideHandshakes() const {
  std::vector<nlohmann::json> out;
  for (nlohmann::json& request : HostLog("request")) {
    if (!IsHandshake(request)) out.push_back(std::move(request));
  }
  return out;
}

nlohmann::json DeviceTest::HostState() const {
  // A missing or half-written file gives a discarded value, not an exception.
  return nlohmann::json::parse(ReadFile(state_), nullptr, false);
}

std::vector<ProcessId> DeviceTest::HostPids() const {
  std::vector<ProcessId> pids;
  // A line without a pid gives 0, which ProcessAlive rejects; a signal sent to id 0 would reach
  // the test's own process group.
  for (const nlohmann::json& line : HostLog("ready")) pids.push_back(line.value("pid", ProcessId{0}));
  return pids;
}

}  // namespace orvix::e2e
