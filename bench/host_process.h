// The host emulator for the benchmarks: orvix-host started as a process of
// its own on a temporary device, and this process connected to it through
// the library (OrvixPort_Init), as an application would be.
#ifndef ORVIXPORT_BENCH_HOST_PROCESS_H_
#define ORVIXPORT_BENCH_HOST_PROCESS_H_

#include <sys/types.h>

#include <string>

namespace orvix::bench {

class HostProcess {
 public:
  // Makes the device, starts `hostProgram` on it (bound to `processor`
  // unless it is -1), makes the device this process's current device, waits
  // for the host's window and runs OrvixPort_Init. ok() says whether all of
  // it worked; error() says what did not.
  HostProcess(const std::string& hostProgram, int processor);
  // Closes the host (OrvixPort_CloseOrvix), reaps it (killing it if it does
  // not go) and removes the device.
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }

 private:
  std::string work_;
  pid_t pid_ = -1;
  bool ok_ = false;
  std::string error_;
};

// Resident memory of this process in KiB (VmRSS), and its peak (VmHWM).
long ResidentKiB();
long PeakResidentKiB();

}  // namespace orvix::bench

#endif  // ORVIXPORT_BENCH_HOST_PROCESS_H_
