// What happens when the library is attached to a process, on Windows. The
// C runtime runs the library's static initialisation first (it creates the
// empty code page registry); then its entry routine DllMain, at
// DLL_PROCESS_ATTACH, switches off thread attach and detach notifications
// for the library's own module. Nothing else happens at load, and nothing
// is released at unload: queue, event and window handles are left to the
// operating system.
//
// Linked into a program instead of the DLL (the tests link the core
// archive), there is no DllMain call: the same work then runs during the
// program's static initialisation.
#include "platform/device.h"
#include "platform/win32/win32_api.h"
#include "port/module_attach.h"

namespace orvix::port {

namespace {

bool attached = false;
void* dllModule = nullptr;  // the module DllMain was given, once it has run

}  // namespace

// DllMain's module: the library's own module from then on.
void RecordDllModule(void* module);

platform::HMODULE OwnModule() {
  if (dllModule != nullptr) return dllModule;
  void* module = platform::win32::ModuleOfAddress(reinterpret_cast<const void*>(&OwnModule));
  return module != nullptr ? module : platform::win32::ProgramModule();
}

void RecordDllModule(void* module) { dllModule = module; }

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

// In a program (no DllMain), the attachment runs at static initialisation.
struct ProgramAttach {
  ProgramAttach() {
    if (OwnModule() == platform::win32::ProgramModule()) AttachToProcess();
  }
};
ProgramAttach programAttach;

}  // namespace

}  // namespace orvix::port

// The DLL's entry routine (the Win32 signature in plain types: HINSTANCE,
// DWORD, LPVOID; WINAPI is __stdcall).
extern "C" int __stdcall DllMain(void* module, unsigned long reason, void* reserved);

extern "C" int __stdcall DllMain(void* module, unsigned long reason, void*) {
  constexpr unsigned long kProcessAttach = 1;  // DLL_PROCESS_ATTACH
  if (reason == kProcessAttach) {
    orvix::port::RecordDllModule(module);
    orvix::port::AttachToProcess();
  }
  return 1;
}
