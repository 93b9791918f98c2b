// The device registry file (registry.reg in the device folder) as the
// device's registry calls see it: parsed on first use and again whenever
// the file changes (its inode, size, or modification or change time), so an
// edit by hand or by a tool is seen by the next RegOpenKeyExW. A key handle
// keeps the snapshot it was opened on.
#ifndef ORVIXPORT_PLATFORM_LINUX_REGISTRY_STORE_H_
#define ORVIXPORT_PLATFORM_LINUX_REGISTRY_STORE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/device.h"
#include "platform/linux/registry_file.h"

namespace orvix::platform::linuxdev {

inline constexpr char kRegistryFileName[] = "registry.reg";
inline constexpr char16_t kCodePageKey[] = u"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Nls\\CodePage";
inline constexpr UINT kDefaultAnsiCodePage = 1252;
inline constexpr UINT kDefaultOemCodePage = 437;
// The largest registry file read (4 MiB): a larger one is refused as
// unreadable (RegOpenKeyExW answers 1009), so a runaway file cannot hold a
// caller up in parsing or take its memory.
inline constexpr size_t kMaxRegistryBytes = size_t{4} << 20;

struct RegistrySnapshot {
  RegistryHive hive;
  bool readable = true;  // false: the file exists but does not parse
  std::string error;
  UINT ansiCodePage = kDefaultAnsiCodePage;
  UINT oemCodePage = kDefaultOemCodePage;
};

class RegistryStore {
 public:
  explicit RegistryStore(int deviceFd) : deviceFd_(deviceFd) {}
  // The registry as the file holds it now. A missing file is an empty
  // registry.
  std::shared_ptr<const RegistrySnapshot> Current();

 private:
  int deviceFd_;
  std::mutex mutex_;
  std::shared_ptr<const RegistrySnapshot> snapshot_;
  bool known_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  off_t size_ = 0;
  int64_t modified_ = 0;
  int64_t changed_ = 0;
};

enum class RegistryRead { kRead, kMissing, kFailed };
// Reads the registry file `name` in the folder `folderFd` into *text: a
// regular file of this user (or root) that nobody else can write, at most
// kMaxRegistryBytes, opened without following a link and without waiting
// (a FIFO is refused, never waited on). *status (when given) is the file's
// status after reading; on kFailed *error says why, as words to follow
// the file's name (" is not a regular file").
RegistryRead ReadRegistryText(int folderFd, const char* name, std::string* text, struct stat* status,
                              std::string* error);

// Reads and parses a registry file (checked as ReadRegistryText does); a missing file gives an empty hive.
bool LoadRegistryFile(const std::string& path, RegistryHive* hive, std::string* error);
// Writes the hive to the file (mode 0600) by replacing it whole.
bool SaveRegistryFile(const std::string& path, const RegistryHive& hive, std::string* error);

// The code page a setting holds: a REG_SZ decimal number or a REG_DWORD;
// `fallback` when missing or not a number.
UINT CodePageSetting(const RegistryHive& hive, std::u16string_view name, UINT fallback);

}  // namespace orvix::platform::linuxdev

#endif  // ORVIXPORT_PLATFORM_LINUX_REGISTRY_STORE_H_
