// The library's entry routine at process attachment (see module_attach.cc).
#ifndef ORVIXPORT_PORT_MODULE_ATTACH_H_
#define ORVIXPORT_PORT_MODULE_ATTACH_H_

#include "platform/device.h"

namespace orvix::port {

// The handle of the library's own module: the base address at which it is
// loaded (never 0).
platform::HMODULE OwnModule();

// Switches off thread attach and detach notifications for OwnModule() on
// the current device. Runs once by itself when the module is loaded; the
// tests call it again on a simulated device. Never throws.
void AttachToProcess() noexcept;

// Whether AttachToProcess has run (it has, by the time any code runs).
bool AttachedToProcess();

}  // namespace orvix::port

#endif  // ORVIXPORT_PORT_MODULE_ATTACH_H_
