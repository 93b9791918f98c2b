/*
 * Puts a given directory into ORVIX_DEVICE, replacing any earlier value, before it asks for the
 * default device; an empty one changes nothing.
 */
#include "tools/orvix-host/device_access.h"

#include <cstdlib>

namespace orvix::tools {

platform::Device* OpenHostDevice(const std::string& directory, std::string* error) {
  if (!directory.empty() && setenv("ORVIX_DEVICE", directory.c_str(), 1) != 0) {
    if (error != nullptr) *error = "cannot select the device " + directory;
    return nullptr;
  }
  return platform::DefaultDevice();
}

}  // namespace orvix::tools
