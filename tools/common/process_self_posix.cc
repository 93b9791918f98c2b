/*
 * Answers questions about the running process through Linux's /proc and POSIX calls, and lays out
 * argv as owned, writable strings.
 */
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "tools/common/process_self.h"

namespace orvix::tools {

std::string SelfExecutablePath() {
  char path[PATH_MAX + 1] = {};
  // readlink adds no terminator, so the string is built from the returned length; a failure gives
  // -1 and thus an empty path.
  const ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::string FolderOf(const std::string& path) {
  // "/opt/bin/tool" gives "/opt/bin/", and "tool" gives an empty string.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int64_t CurrentProcessId() { return static_cast<int64_t>(getpid()); }

void StandardStreamsAsBytes() {}

Utf8Arguments::Utf8Arguments(int argc, char** argv) : words_(argv, argv + argc) {
  for (std::string& word : words_) pointers_.push_back(word.data());
  pointers_.push_back(nullptr);
}

bool SetEnvironmentValue(const std::string& name, const std::string& value) {
  // The 1 makes setenv replace an existing value.
  return setenv(name.c_str(), value.c_str(), 1) == 0;
}

}  // namespace orvix::tools
