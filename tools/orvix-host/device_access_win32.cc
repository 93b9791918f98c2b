#include "tools/orvix-host/device_access.h"

namespace orvix::tools {

platform::Device* OpenHostDevice(const std::string& directory, std::string* error) {
  // Windows is a device of its own: one registry, one window namespace.
  if (directory.empty()) return platform::DefaultDevice();
  if (error != nullptr) *error = "the Windows device has no folder: --device " + directory + " is for the Linux device";
  return nullptr;
}

}  // namespace orvix::tools
