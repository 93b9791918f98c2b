/*
 * Holds NullDevice's last error per thread, so instances used on one thread share it.
 */
#include "platform/null_device.h"

namespace orvix::platform {

namespace {
thread_local DWORD null_device_last_error = 0;
}  // namespace

DWORD NullDevice::GetLastError() { return null_device_last_error; }
void NullDevice::SetLastError(DWORD error) { null_device_last_error = error; }

}  // namespace orvix::platform
