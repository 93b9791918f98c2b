#include "tests/e2e/e2e_caller_device.h"

namespace orvix::e2e {

// Windows has one device, the system: the folder only holds the installed
// host and the shared files, which the registry's Path_EXE leads to.
bool CallerDevice::Open(const std::string&, std::string* error) {
  platform::Device* device = platform::DefaultDevice();
  if (device == nullptr) {
    if (error != nullptr) *error = "no default device";
    return false;
  }
  platform::SetCurrentDevice(device);
  return true;
}

void CallerDevice::Close() { platform::SetCurrentDevice(nullptr); }

}  // namespace orvix::e2e
