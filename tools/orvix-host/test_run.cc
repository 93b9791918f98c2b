/*
 * Sets up a run folder, device and environment for a test command, runs the command while a host
 * serves on a second thread, and removes the folder afterwards. PrepareTestRun comes first,
 * because the child gets its paths through this process's environment; the TestRun it returns is
 * what the clean-up functions work from. RunCommandBesideHost publishes the child through
 * g_command, which together with g_endRequested lets EndTestCommand reach it from another thread.
 */
#include "tools/orvix-host/test_run.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "channel/host_contract.h"
#include "tools/common/child_program.h"
#include "tools/common/process_self.h"
#include "tools/common/temp_folder.h"
#include "tools/orvix-host/device_setup.h"

namespace orvix::tools {
namespace {

// Null except while RunCommandBesideHost waits. It points at a local of that function, so it has
// to be reset before the function returns.
std::atomic<ChildProgram*> g_command{nullptr};
// A stop request that came before the command was started: it is ended as
// soon as it is.
std::atomic<bool> g_endRequested{false};

// The pids of the hosts that logged "ready" in the log, but ours.
std::vector<int64_t> OtherHostsOfLog(const std::string& log) {
  std::vector<int64_t> pids;
  std::ifstream in(log, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    // Parsing with exceptions off gives a discarded value for a cut or non-JSON line, and
    // is_object() then skips it.
    if (!parsed.is_object() || parsed.value("event", "") != "ready") continue;
    const auto pid = parsed.find("pid");
    if (pid == parsed.end() || !pid->is_number_integer()) continue;
    const int64_t id = pid->get<int64_t>();
    if (id > 0 && id != CurrentProcessId()) pids.push_back(id);
  }
  return pids;
}

}  // namespace

std::optional<TestRun> PrepareTestRun(const std::string& device, const std::string& log, const std::string& state,
                                      const std::string& script, std::string* error) {
  const auto folder = MakeTempFolder("orvix-run", error);
  if (!folder) return std::nullopt;
  TestRun run;
  run.folder = *folder;
  run.device = device.empty() ? run.folder + "/device" : device;
  run.log = log.empty() ? run.folder + "/host.log" : log;
  run.state = state.empty() ? run.folder + "/state.json" : state;
  // With log "-" the command's hosts still need a real path, both to write to and for
  // CleanUpTestRun to read pids from.
  run.commandLog = run.log == "-" ? run.folder + "/host.log" : run.log;
  std::string problem;
  if (!SetUpHostDevice(run.device, SelfExecutablePath(), nullptr, &problem)) {
    if (error != nullptr) *error = problem;
    RemoveFolderTree(run.folder, nullptr);
    return std::nullopt;
  }
  bool ok = SetEnvironmentValue("ORVIX_DEVICE", run.device) && SetEnvironmentValue("ORVIX_HOST_LOG", run.commandLog) &&
            SetEnvironmentValue("ORVIX_HOST_STATE", run.state);
  if (!script.empty()) ok = ok && SetEnvironmentValue("ORVIX_HOST_SCRIPT", script);
  if (!ok) {
    if (error != nullptr) *error = "cannot set the environment of the command";
    RemoveFolderTree(run.folder, nullptr);
    return std::nullopt;
  }
  return run;
}

TestRunOutcome RunCommandBesideHost(HostServer& server, const std::vector<std::string>& command) {
  TestRunOutcome outcome;
  std::thread serving([&] { outcome.hostStatus = server.Run(); });
  ChildProgram child;
  std::string error;
  if (!child.Start(command, &error)) {
    std::fprintf(stderr, "orvix-host: cannot run %s: %s\n", command.empty() ? "" : command[0].c_str(),
                 error.c_str());
    outcome.commandStatus = kExitCannotRun;
  } else {
    g_command.store(&child);
    // The pointer is stored before the flag is read, while EndTestCommand sets the flag before it
    // reads the pointer. However the two interleave, at least one side sees the other, so a stop
    // request is not lost.
    if (g_endRequested.load()) child.RequestEnd();
    outcome.commandStatus = child.Wait();
    g_command.store(nullptr);
  }
  server.Stop();
  // The thread writes outcome.hostStatus by reference, so it must finish before outcome is
  // returned.
  serving.join();
  return outcome;
}

void EndTestCommand() {
  g_endRequested.store(true);
  ChildProgram* child = g_command.load();
  if (child != nullptr) child->RequestEnd();
}

void CleanUpTestRun(const TestRun& run, platform::Device& device) {
  // A host started by the command's OrvixPort_Init after ours left holds
  // the window now; the latest one logged is it.
  if (device.FindWindowW(channel::kHostWindowClass, nullptr) != nullptr) {
    const std::vector<int64_t> others = OtherHostsOfLog(run.commandLog);
    // Newest first: the loop ends once the window is gone, so older pids in the log are left
    // alone.
    for (auto it = others.rbegin(); it != others.rend(); ++it) {
      EndProcessById(*it, 3000);
      if (device.FindWindowW(channel::kHostWindowClass, nullptr) == nullptr) break;
    }
  }
  RemoveTestRunFolder(run);
}

void RemoveTestRunFolder(const TestRun& run) {
  std::string error;
  if (!RemoveFolderTree(run.folder, &error)) std::fprintf(stderr, "orvix-host: %s\n", error.c_str());
}

}  // namespace orvix::tools
