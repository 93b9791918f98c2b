/*
 * Makes temporary folders with mkdtemp and removes them with std::filesystem, reporting failures
 * as text.
 */
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tools/common/temp_folder.h"

namespace orvix::tools {

std::optional<std::string> MakeTempFolder(const std::string& prefix, std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. TMPDIR=/var/tmp and prefix host give /var/tmp/host-XXXXXX.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp makes the folder with mode 0700 under a name nobody had.
  if (mkdtemp(pattern.data()) == nullptr) {
    if (error != nullptr) *error = "cannot make a temporary folder " + pattern + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // mkdtemp has replaced the X's in place, so this is now the real name.
  return pattern;
}

bool RemoveFolderTree(const std::string& path, std::string* error) {
  std::error_code failed;
  // A path that does not exist is no error here.
  std::filesystem::remove_all(path, failed);
  if (failed && error != nullptr) *error = "cannot remove " + path + ": " + failed.message();
  return !failed;
}

}  // namespace orvix::tools
