// The simulated device's registry: HKEY_LOCAL_MACHINE only, keys and value
// names compared without regard to ASCII case.
#include "platform/sim/sim_device.h"

#include <cstring>
#include <memory>
#include <utility>

#include "platform/sim/sim_objects.h"
#include "platform/sim/sim_text.h"

namespace orvix::platform {

using simtext::FromPointer;
using simtext::Fold;
using simtext::Printable;
using simtext::Hex;

namespace {

// registry_ maps a folded key path to its values, each stored under a folded name with a type and
// raw bytes. The setters write to it directly and leave no trace entry. RegOpenKeyExW stores only
// the folded path behind the handle, and RegQueryValueExW looks up key and value afresh, so
// changes made after opening are seen. The Reg calls return their error code as the result and
// fill in the trace themselves instead of using Fail and Succeed.
inline constexpr DWORD kErrorKeyDeleted = 1018;

}  // namespace

// Indexing creates the key if it is missing and leaves the values of an existing one alone. Parent
// keys are not added.
void SimDevice::AddRegistryKey(std::u16string_view key) { registry_[Fold(key)]; }

// Handles open on the key stay valid, but their queries then return kErrorKeyDeleted.
void SimDevice::RemoveRegistryKey(std::u16string_view key) { registry_.erase(Fold(key)); }

void SimDevice::SetRegistryString(std::u16string_view key, std::u16string_view value, std::u16string_view text) {
  // One extra zeroed unit ends the string and counts in the stored size: a text of 3 units takes
  // (3 + 1) * 2 = 8 bytes.
  std::vector<uint8_t> bytes((text.size() + 1) * sizeof(char16_t), 0);
  if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size() * sizeof(char16_t));
  SetRegistryValue(key, value, REG_SZ, std::move(bytes));
}

void SimDevice::SetRegistryValue(std::u16string_view key, std::u16string_view value, DWORD type,
                                 std::vector<uint8_t> bytes) {
  // Creates the key if needed and replaces both type and bytes of a value with the same folded
  // name.
  registry_[Fold(key)][Fold(value)] = RegistryValue{type, std::move(bytes)};
}

void SimDevice::RemoveRegistryValue(std::u16string_view key, std::u16string_view value) {
  // Uses find because indexing would create the missing key.
  auto it = registry_.find(Fold(key));
  if (it != registry_.end()) it->second.erase(Fold(value));
}

LONG SimDevice::RegOpenKeyExW(HKEY root, const WCHAR* subKey, DWORD options, DWORD access, HKEY* result) {
  const std::string rootName = root == HKEY_LOCAL_MACHINE ? "HKLM" : Hex(reinterpret_cast<uintptr_t>(root));
  size_t call = Begin("RegOpenKeyExW", rootName + "\\" + Printable(subKey) + " options=" + std::to_string(options) +
                                           " access=" + std::to_string(access));
  auto fail = [&](DWORD error) {
    // Failures clear the output so that the caller is not left with an old handle.
    if (result != nullptr) *result = nullptr;
    trace_[call].ok = false;
    trace_[call].error = error;
    return static_cast<LONG>(error);
  };
  if (auto fault = InjectedFault(call)) return fail(*fault);
  if (result == nullptr) return fail(ERROR_INVALID_PARAMETER);
  if (root != HKEY_LOCAL_MACHINE) return fail(ERROR_INVALID_HANDLE);
  const std::u16string path = Fold(FromPointer(subKey));
  // The whole path must match an added key, so adding a subkey does not make its parent open.
  if (registry_.find(path) == registry_.end()) return fail(ERROR_FILE_NOT_FOUND);
  auto object = std::make_shared<HandleObject>();
  object->kind = HandleObject::Kind::kRegistryKey;
  object->path = path;
  *result = NewHandle(std::move(object));
  trace_[call].ok = true;
  return static_cast<LONG>(ERROR_SUCCESS);
}

LONG SimDevice::RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, uint8_t* data,
                                 DWORD* cbData) {
  size_t call = Begin("RegQueryValueExW", Printable(valueName) + " size=" +
                                              (cbData == nullptr ? std::string("null") : std::to_string(*cbData)) +
                                              (data == nullptr ? " data=null" : ""));
  auto fail = [&](DWORD error) {
    trace_[call].ok = false;
    trace_[call].error = error;
    return static_cast<LONG>(error);
  };
  if (auto fault = InjectedFault(call)) return fail(*fault);
  if (reserved != nullptr) return fail(ERROR_INVALID_PARAMETER);
  const HandleObject* object = Lookup(key);
  if (object == nullptr || object->kind != HandleObject::Kind::kRegistryKey) return fail(ERROR_INVALID_HANDLE);
  auto keyIt = registry_.find(object->path);
  // The key was removed after this handle was opened.
  if (keyIt == registry_.end()) return fail(kErrorKeyDeleted);
  auto valueIt = keyIt->second.find(Fold(FromPointer(valueName)));
  if (valueIt == keyIt->second.end()) return fail(ERROR_FILE_NOT_FOUND);
  const RegistryValue& value = valueIt->second;
  const DWORD size = static_cast<DWORD>(value.bytes.size());
  // Written before the size checks, so the caller learns the type even when the data does not fit.
  if (type != nullptr) *type = value.type;
  // Without a size pointer the call can only ask for the type or whether the value exists.
  if (cbData == nullptr) {
    if (data != nullptr) return fail(ERROR_INVALID_PARAMETER);
    trace_[call].ok = true;
    return static_cast<LONG>(ERROR_SUCCESS);
  }
  // Nothing is copied in part. For an 8-byte value and a 6-byte buffer, the size is set to 8 and
  // ERROR_MORE_DATA returned, so the caller can retry. With null data the call goes on and
  // succeeds with the size alone.
  if (data != nullptr && *cbData < size) {
    *cbData = size;
    return fail(ERROR_MORE_DATA);
  }
  if (data != nullptr && size > 0) std::memcpy(data, value.bytes.data(), size);
  *cbData = size;
  trace_[call].ok = true;
  return static_cast<LONG>(ERROR_SUCCESS);
}

LONG SimDevice::RegCloseKey(HKEY key) {
  size_t call = Begin("RegCloseKey", DescribeHandle(key));
  if (auto fault = InjectedFault(call)) {
    trace_[call].ok = false;
    trace_[call].error = *fault;
    return static_cast<LONG>(*fault);
  }
  auto it = handles_.find(reinterpret_cast<uintptr_t>(key));
  // Other kinds of handle are refused and stay open. Closing a key drops the handle and leaves
  // registry_ unchanged.
  if (it == handles_.end() || it->second->kind != HandleObject::Kind::kRegistryKey) {
    trace_[call].ok = false;
    trace_[call].error = ERROR_INVALID_HANDLE;
    return static_cast<LONG>(ERROR_INVALID_HANDLE);
  }
  handles_.erase(it);
  trace_[call].ok = true;
  return static_cast<LONG>(ERROR_SUCCESS);
}

}  // namespace orvix::platform
