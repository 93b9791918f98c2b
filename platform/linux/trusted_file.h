// Whether a file the device reads or runs may be trusted by this process:
// it belongs to this process's effective user (or to root) and nobody else
// can write it, the rule ssh applies to ~/.ssh. A device folder, its
// registry, its root folder and the programs below it that fail the rule
// are refused, so another user who prepared or can change them never
// decides what this process reads or starts.
#ifndef ORVIXPORT_PLATFORM_LINUX_TRUSTED_FILE_H_
#define ORVIXPORT_PLATFORM_LINUX_TRUSTED_FILE_H_

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace orvix::platform::linuxdev {

// Empty when `info` passes, else why not (to follow the file's name).
inline std::string UntrustedReason(const struct stat& info) {
  if (info.st_uid != geteuid() && info.st_uid != 0) {
    return " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  }
  if ((info.st_mode & S_IWOTH) != 0) return " is writable by other users";
  if ((info.st_mode & S_IWGRP) != 0) return " is writable by its group";
  return std::string();
}

}  // namespace orvix::platform::linuxdev

#endif  // ORVIXPORT_PLATFORM_LINUX_TRUSTED_FILE_H_
