// A second Windows process for the Windows device's cross-process tests: a
// program beside the test's own, started with a command line, killed and
// waited for at the end if still running.
#ifndef ORVIXPORT_TESTS_DEVICE_WIN32_PROCESS_H_
#define ORVIXPORT_TESTS_DEVICE_WIN32_PROCESS_H_

#include <cstdint>
#include <string>

namespace orvix::platform::testing {

class PeerProcess {
 public:
  // Starts `program` (a file name in the test program's folder) with the
  // arguments; started() says whether it runs.
  PeerProcess(const std::u16string& program, const std::u16string& arguments);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool started() const { return process_ != nullptr; }
  void Kill();  // TerminateProcess: the process gets no say
  // The exit code, or -1 when it has not ended within the time-out.
  long Wait(uint32_t timeoutMs);

 private:
  void* process_ = nullptr;
};

}  // namespace orvix::platform::testing

#endif  // ORVIXPORT_TESTS_DEVICE_WIN32_PROCESS_H_
