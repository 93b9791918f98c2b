// The device that the library inside a test process uses, for the tests
// that call the core library directly: the Linux device of the test's
// device folder, or on Windows the system's own (Windows) device.
#ifndef ORVIXPORT_TESTS_E2E_E2E_CALLER_DEVICE_H_
#define ORVIXPORT_TESTS_E2E_E2E_CALLER_DEVICE_H_

#include <memory>
#include <string>

#include "platform/device.h"

namespace orvix::e2e {

class CallerDevice {
 public:
  // Opens the device of `folder` and makes it this process's current
  // device; false with *error when it cannot.
  bool Open(const std::string& folder, std::string* error);
  // Hands the current device back to the default and closes its own.
  void Close();
  ~CallerDevice() { Close(); }

 private:
  std::unique_ptr<platform::Device> owned_;
};

}  // namespace orvix::e2e

#endif  // ORVIXPORT_TESTS_E2E_E2E_CALLER_DEVICE_H_
