// Writing the real Windows registry, which the Windows device only reads:
// `orvix-host --init-device` records Path_EXE with it.
#ifndef ORVIXPORT_TOOLS_ORVIX_HOST_MACHINE_REGISTRY_H_
#define ORVIXPORT_TOOLS_ORVIX_HOST_MACHINE_REGISTRY_H_

#include <string>

namespace orvix::tools {

// Creates HKEY_LOCAL_MACHINE\<key> if needed and sets its string value
// (REG_SZ, the terminating zero stored). False with *error when it cannot.
bool WriteMachineString(const std::u16string& key, const std::u16string& name, const std::u16string& value,
                        std::string* error);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIX_HOST_MACHINE_REGISTRY_H_
