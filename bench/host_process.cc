/*
 * Runs the host program as a child process on a temporary device directory and connects this
 * process to it through the library. The constructor makes the device before forking, passes its
 * path to the child, and calls OrvixPort_Init once the host's window exists. A failed step sets
 * error_ and returns early without throwing, so the destructor still runs and clears up what was
 * made.
 */
#include "bench/host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "bench/latency.h"
#include "orvixport/orvixport.h"
#include "platform/device.h"
#include "platform/linux/linux_device.h"

namespace orvix::bench {

namespace {

// Whether the child has ended (and is reaped).
bool Reaped(pid_t pid, int waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  // The child is polled at least once, even with a wait of 0.
  do {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    // atol skips the padding and stops at the unit, so "VmRSS:   5120 kB" gives 5120.
    if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length);
  }
  return -1;
}

}  // namespace

HostProcess::HostProcess(const std::string& hostProgram, int processor) {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp replaces the X characters in place, so it needs this writable string.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/orvix-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    error_ = "mkdtemp failed";
    return;
  }
  work_ = pattern;
  const std::string device = work_ + "/device";
  std::unique_ptr<platform::Device> opened = platform::OpenLinuxDevice(device, &error_);
  if (!opened) return;
  // The device lives as long as the process: the library may use it until
  // the very end.
  platform::SetCurrentDevice(opened.release());

  pid_ = fork();
  if (pid_ < 0) {
    error_ = "fork failed";
    return;
  }
  if (pid_ == 0) {
    // Affinity survives exec, so the host starts already bound.
    RunOn(processor);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    execl(hostProgram.c_str(), hostProgram.c_str(), "--device", device.c_str(), static_cast<char*>(nullptr));
    // Reached when exec fails; _exit skips the exit handlers and stdio buffers inherited from the
    // parent.
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (platform::CurrentDevice()->FindWindowW(u"ORVOPOCKETMAINW", nullptr) == nullptr) {
    if (std::chrono::steady_clock::now() > deadline || Reaped(pid_, 0)) {
      error_ = "the host's window did not appear";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int status = OrvixPort_Init();
  if (status != 0) {
    error_ = "OrvixPort_Init returned " + std::to_string(status);
    return;
  }
  ok_ = true;
}

HostProcess::~HostProcess() {
  if (pid_ > 0) {
    if (ok_) OrvixPort_CloseOrvix();
    if (!Reaped(pid_, 3000)) {
      kill(pid_, SIGKILL);
      Reaped(pid_, 3000);
    }
  }
  if (!work_.empty()) {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(work_, ignored);
  }
}

long ResidentKiB() { return StatusKiB("VmRSS:"); }
long PeakResidentKiB() { return StatusKiB("VmHWM:"); }

}  // namespace orvix::bench
