// The device registry as a text file in the REGEDIT4 style, UTF-8 on disk.
//
//   REGEDIT4
//
//   ; a comment
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Orvix\General]
//   "Path_EXE"="\\Program Files\\Orvix\\orvix.exe"
//   "Count"=dword:0000002a
//   "Blob"=hex:01,02,ff
//   "Typed"=hex(7):41,00,00,00
//   @="the key's default value"
//
// Syntax (one item per line; CRLF or LF; an optional UTF-8 byte order mark):
//   - the first line that is not blank is "REGEDIT4" (or "Windows Registry
//     Editor Version 5.00", read the same way);
//   - blank lines and lines whose first non-blank character is ';' are
//     skipped;
//   - "[path]" opens a key: a root (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER,
//     HKEY_CLASSES_ROOT, HKEY_USERS, HKEY_CURRENT_CONFIG), then "\name"
//     parts, none empty; "[-path]" deletes the key with its subkeys;
//   - a value line is "name"=data or @=data (the default value, name ""):
//       "text"       REG_SZ; in names and texts \\ is a backslash and \" a
//                    quote, no other escape exists; the text is UTF-8
//       dword:h      REG_DWORD, 1 to 8 hex digits
//       hex:b,b,...  REG_BINARY, bytes as 1 or 2 hex digits
//       hex(t):...   raw bytes of type t (hex); a line ending in '\' after
//                    a comma goes on on the next line
//       -            deletes the value
//     Blanks around '=', commas and bytes are allowed; anything else after
//     the data is an error.
//   - a value before the first key is an error; a key or value repeated
//     later replaces the earlier one; a key path or value name holding a
//     carriage return is an error (no file could write it back).
// Key and value names compare without regard to ASCII case, as on the
// device. REG_SZ data is kept as the device hands it out: UTF-16 units with
// one terminating zero unit.
#ifndef ORVIXPORT_PLATFORM_LINUX_REGISTRY_FILE_H_
#define ORVIXPORT_PLATFORM_LINUX_REGISTRY_FILE_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/device.h"

namespace orvix::platform::linuxdev {

struct RegistryValue {
  std::u16string name;  // "" for the default value
  DWORD type = REG_SZ;
  std::vector<uint8_t> data;
};

struct RegistryKey {
  std::u16string path;  // "HKEY_LOCAL_MACHINE\SOFTWARE\Orvix\General"
  std::vector<RegistryValue> values;
};

// Keys keep the order they were first added in; lookups by path and by
// value name go through indexes, so building a hive of n keys and values
// (parsing a file, say) takes O(n log n), not O(n^2).
class RegistryHive {
 public:
  // The key of exactly that path, or null.
  const RegistryKey* FindKey(std::u16string_view path) const;
  // Whether the key exists: listed, or the parent of a listed key.
  bool KeyExists(std::u16string_view path) const;
  const RegistryValue* FindValue(std::u16string_view keyPath, std::u16string_view name) const;

  RegistryKey& AddKey(std::u16string_view path);
  // Removes the key and every key below it.
  void DeleteKey(std::u16string_view path);
  void SetValue(std::u16string_view keyPath, RegistryValue value);
  void SetString(std::u16string_view keyPath, std::u16string_view name, std::u16string_view text);
  void SetDword(std::u16string_view keyPath, std::u16string_view name, DWORD value);
  void DeleteValue(std::u16string_view keyPath, std::u16string_view name);

  // Every key in the order of addition. Changing a key's values through
  // this view is not allowed (the indexes would not follow). The first
  // call after a DeleteKey drops the removed keys (so it writes); a hive
  // fresh from ParseRegistryFile has none left, and is only read.
  const std::vector<RegistryKey>& keys() const;

 private:
  size_t Slot(std::u16string_view path) const;  // keys_.size() when absent
  size_t AddSlot(std::u16string_view path);
  void Compact() const;

  // Removed keys stay in keys_ (live_ false) until the next keys() call.
  mutable std::vector<RegistryKey> keys_;
  mutable std::vector<bool> live_;
  // Per key: the folded value name -> position in its values.
  mutable std::vector<std::unordered_map<std::u16string, size_t>> valueIndex_;
  // Folded key path -> slot in keys_; ordered, so the keys below a path are
  // one range.
  mutable std::map<std::u16string, size_t> index_;
  mutable size_t removed_ = 0;
};

// ASCII case-insensitive equality of names.
bool SameRegistryName(std::u16string_view a, std::u16string_view b);

// Parses a registry file into *hive (which starts empty). False with
// *error ("line N: what") when the text is not a registry file; *hive then
// holds what came before the fault.
bool ParseRegistryFile(std::string_view text, RegistryHive* hive, std::string* error);

// The registry file text of a hive: parsing it gives the same hive back.
std::string FormatRegistryFile(const RegistryHive& hive);

}  // namespace orvix::platform::linuxdev

#endif  // ORVIXPORT_PLATFORM_LINUX_REGISTRY_FILE_H_
