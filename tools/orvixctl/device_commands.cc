/*
 * Reports the state of a device and ends its host. Both commands start from InspectDevice, return
 * 3 when the folder cannot be used, and learn from the library's IsOpen, where 0 means a live
 * window, whether a host answers. Stopping escalates from a request through CloseOrvix to SIGTERM
 * and SIGKILL where signals exist, with a bounded wait after each step. Facts are a snapshot, so
 * the processes are looked up again before each signal and for the final verdict.
 */
#include "tools/orvixctl/device_commands.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <signal.h>
#endif

#include "tools/orvixctl/device_inspect.h"

namespace orvix::tools {
namespace {

// DeviceStop shares these values with another sense: there 0 says that no host is left and 1 that
// a window or a process remains.
constexpr int kExitLive = 0;
constexpr int kExitNone = 1;
constexpr int kExitNoDevice = 3;

// The text goes out through fputs, not as a format, so a percent sign in a path prints as it is.
// The flush shows each step at once, even through a pipe, while DeviceStop is still waiting.
void Line(std::FILE* out, const std::string& text) {
  std::fputs((text + "\n").c_str(), out);
  std::fflush(out);
}

// The host's processes: those running the device's program and those
// holding a window of the device (a host started by hand).
std::vector<int64_t> HostProcesses(const DeviceFacts& facts) {
  // A process can be found both ways, by its program and by its socket, and is listed once.
  // Without a Path_EXE the first list is empty and only window owners are found.
  std::vector<int64_t> all = facts.hostProcesses;
  for (int64_t pid : WindowOwners(facts.folder)) {
    if (std::find(all.begin(), all.end(), pid) == all.end()) all.push_back(pid);
  }
  std::sort(all.begin(), all.end());
  return all;
}

std::string Processes(const std::vector<int64_t>& pids) {
  std::string out;
  for (int64_t pid : pids) out += (out.empty() ? "" : ", ") + std::to_string(pid);
  return out.empty() ? "none running" : out;
}

// The reason goes to stderr, so a caller that parses JSON from `out` finds nothing there but the
// exit status 3 to act on.
bool Usable(const DeviceFacts& facts, std::FILE* out) {
  if (facts.folderState == DeviceFacts::Folder::kFine) return true;
  const std::string why = facts.folderState == DeviceFacts::Folder::kMissing
                              ? MissingDeviceFolder(facts)
                              : "the device folder " + facts.folder + " cannot be opened: " + facts.folderProblem;
  std::fprintf(stderr, "orvixctl: %s\n", why.c_str());
  (void)out;
  return false;
}

// Whether no process of the program is left (and, with `window`, no host
// window: a host started apart from the device's program is seen by its
// window only), waiting up to timeoutMs.
bool WaitForNoProcess(int timeoutMs, const ExportTable* window = nullptr) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The test comes before the deadline, so a timeout of 0 still looks once. The device is
    // inspected anew in each round, and the window is asked for only once no process is left.
    if (HostProcesses(InspectDevice()).empty() && (window == nullptr || window->IsOpen() != 0)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

int DeviceStatus(const ExportTable& exports, bool json, std::FILE* out) {
  const DeviceFacts facts = InspectDevice();
  if (!Usable(facts, out)) return kExitNoDevice;
  const bool live = exports.IsOpen() == 0;
  if (json) {
    nlohmann::json line = {{"device", facts.folder},
                           {"from", facts.source},
                           {"registry", facts.registryPresent},
                           {"pathExe", facts.pathExe ? nlohmann::json(*facts.pathExe) : nlohmann::json(nullptr)},
                           {"window", live},
                           {"processes", HostProcesses(facts)}};
    // InspectDevice fills these fields only when there is a Path_EXE. Without one the keys are
    // absent, while "pathExe" itself is present as null.
    if (facts.pathExe) {
      line["program"] = facts.program;
      line["programExecutable"] = facts.programExecutable;
      line["hostOutput"] = facts.hostOutput;
    }
    // A Linux path may hold bytes that are not UTF-8, for which dump would throw by default;
    // `replace` writes U+FFFD for them. The indent of -1 keeps the object on one line.
    Line(out, line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return live ? kExitLive : kExitNone;
  }
  Line(out, "device:       " + facts.folder + " (from " + facts.source + ")");
  // pathExe is also empty when the file is absent or unreadable, so those two cases are told apart
  // before "none in" the file is claimed.
  if (!facts.registryPresent) {
    Line(out, "Path_EXE:     none (no registry.reg)");
  } else if (!facts.registryProblem.empty()) {
    Line(out, "Path_EXE:     none (" + facts.folder + "/registry.reg" + facts.registryProblem + ")");
  } else if (!facts.pathExe) {
    Line(out, "Path_EXE:     none in " + facts.folder + "/registry.reg");
  } else {
    Line(out, "Path_EXE:     " + *facts.pathExe);
    Line(out, "program:      " + facts.program +
                  (!facts.programExists ? " (missing)" : facts.programExecutable ? "" : " (not executable)"));
  }
  Line(out, std::string("host window:  ") + (live ? "live" : "none"));
  Line(out, "host process: " + Processes(HostProcesses(facts)));
  if (facts.pathExe) Line(out, "host output:  " + facts.hostOutput);
  return live ? kExitLive : kExitNone;
}

int DeviceStop(const ExportTable& exports, int graceMs, std::FILE* out) {
  const DeviceFacts facts = InspectDevice();
  if (!Usable(facts, out)) return kExitNoDevice;
  // IsOpen also records the window, and CloseOrvix relies on a recorded one, so the order matters.
  // The status is only printed; the wait below decides whether the host has left.
  if (exports.IsOpen() == 0) {
    const int status = exports.CloseOrvix();
    Line(out, "asked the host to leave: OrvixPort_CloseOrvix() = " + std::to_string(status));
  }
  if (!WaitForNoProcess(graceMs, &exports)) {
#ifndef _WIN32
    // Read again after the wait, so that processes which left in the meantime are not signalled.
    for (int64_t pid : HostProcesses(InspectDevice())) {
      Line(out, "ending process " + std::to_string(pid));
      kill(static_cast<pid_t>(pid), SIGTERM);
    }
    // The window is no longer waited for: signals reach only the listed processes, and a window
    // owned by none of them would use up the whole 2 seconds. The check at the end still reports
    // it.
    if (!WaitForNoProcess(2000)) {
      for (int64_t pid : HostProcesses(InspectDevice())) kill(static_cast<pid_t>(pid), SIGKILL);
      WaitForNoProcess(2000);
    }
#endif
  }
  // The window goes with its process; a host started apart from the
  // device's program is only asked.
  const bool windowLeft = exports.IsOpen() == 0;
  const std::vector<int64_t> left = HostProcesses(InspectDevice());
  if (windowLeft || !left.empty()) {
    Line(out, std::string("still there:") + (windowLeft ? " a host window" : "") +
                  (left.empty() ? "" : " processes " + Processes(left)));
    return kExitNone;
  }
  Line(out, "no host runs on " + facts.folder);
  return kExitLive;
}

}  // namespace orvix::tools
