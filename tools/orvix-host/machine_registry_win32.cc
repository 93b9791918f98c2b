/*
 * Creates or opens a key under HKEY_LOCAL_MACHINE, writes one string value and closes the key,
 * turning a failure of either step into a message.
 */
#include <windows.h>

#include "tools/orvix-host/machine_registry.h"

namespace orvix::tools {
namespace {

// Copies unit by unit; wchar_t has 16 bits on Windows, so surrogate pairs survive.
std::wstring Wide(const std::u16string& units) { return std::wstring(units.begin(), units.end()); }

}  // namespace

bool WriteMachineString(const std::u16string& key, const std::u16string& name, const std::u16string& value,
                        std::string* error) {
  HKEY opened = nullptr;
  const LONG created = RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_SET_VALUE, nullptr, &opened, nullptr);
  if (created != ERROR_SUCCESS) {
    if (error != nullptr) *error = "cannot create the registry key (error " + std::to_string(created) + ")";
    return false;
  }
  const std::wstring text = Wide(value);
  // The size is in bytes and includes the terminator: "abc" is stored as (3 + 1) * 2 = 8.
  const LONG set = RegSetValueExW(opened, Wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(opened);
  if (set != ERROR_SUCCESS) {
    if (error != nullptr) *error = "cannot set the registry value (error " + std::to_string(set) + ")";
    return false;
  }
  return true;
}

}  // namespace orvix::tools
