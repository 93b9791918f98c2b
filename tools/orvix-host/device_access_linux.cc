#include "tools/orvix-host/device_access.h"

#include <memory>

#include "platform/linux/linux_device.h"
#include "tools/common/process_self.h"

namespace orvix::tools {

platform::Device* OpenHostDevice(const std::string& directory, std::string* error) {
  if (directory.empty()) return platform::DefaultDevice();
  // A program the host starts would look for the device in ORVIX_DEVICE.
  SetEnvironmentValue("ORVIX_DEVICE", directory);
  static std::unique_ptr<platform::Device> device;  // released (detached) at exit
  std::string problem;
  device = platform::OpenLinuxDevice(directory, &problem);
  if (device == nullptr && error != nullptr) *error = "cannot open the device " + directory + ": " + problem;
  return device.get();
}

}  // namespace orvix::tools
