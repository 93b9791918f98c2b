/*
 * Keeps the opened Linux device alive while it is the process's current one; Close takes it out of
 * use before destroying it.
 */
#include "platform/linux/linux_device.h"
#include "tests/e2e/e2e_caller_device.h"

namespace orvix::e2e {

bool CallerDevice::Open(const std::string& folder, std::string* error) {
  owned_ = platform::OpenLinuxDevice(folder, error);
  if (owned_ == nullptr) return false;
  platform::SetCurrentDevice(owned_.get());
  return true;
}

void CallerDevice::Close() {
  platform::SetCurrentDevice(nullptr);
  owned_.reset();
}

}  // namespace orvix::e2e
