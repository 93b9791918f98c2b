// What happens when the library is attached to a process. The static
// initialisation of the library creates the empty code page registry
// (text/code_page_registry.cc, which comes earlier in the link and so
// earlier in the initialisation order); then this entry routine switches
// off thread attach and detach notifications for the library's own module.
// Nothing else happens at load, and nothing is released at unload: queue,
// event and window handles are left to the operating system. (On Linux the
// default device keeps the library loaded once it is open, so the exit
// handler that detaches it runs at process exit, never at dlclose: see
// platform/default_device.cc.)
#include <dlfcn.h>

#include "platform/device.h"
#include "port/module_attach.h"

namespace orvix::port {

namespace {

int module_anchor = 0;

bool attached = false;

}  // namespace

platform::HMODULE OwnModule() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnModule), &info) != 0 && info.dli_fbase != nullptr) {
    return info.dli_fbase;
  }
  return &module_anchor;  // any address inside the module names it
}

void AttachToProcess() noexcept {
  try {
    platform::CurrentDevice()->DisableThreadLibraryCalls(OwnModule());
  } catch (...) {
    // A device that cannot be reached at load must not stop the load.
  }
  attached = true;
}

bool AttachedToProcess() { return attached; }

namespace {

__attribute__((constructor)) void OnLoad() { AttachToProcess(); }

}  // namespace

}  // namespace orvix::port
