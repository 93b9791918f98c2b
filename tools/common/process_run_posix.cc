/*
 * Spawns a program, waits for it and returns its exit code; failures give -1 and a reason in
 * *error.
 */
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "tools/common/process_run.h"

extern char** environ;

namespace orvix::tools {

int RunToEnd(const std::vector<std::string>& argv, std::string* error) {
  if (argv.empty()) {
    if (error != nullptr) *error = "no program";
    return -1;
  }
  // The argument array needs writable, null-terminated strings and a closing null pointer, hence
  // the copy.
  std::vector<std::string> words = argv;
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  pid_t child = -1;
  // Unlike posix_spawnp, this does not search PATH, so argv[0] must be a path.
  const int spawned = posix_spawn(&child, words[0].c_str(), nullptr, nullptr, pointers.data(), environ);
  if (spawned != 0) {
    if (error != nullptr) *error = std::strerror(spawned);
    return -1;
  }
  int status = 0;
  // EINTR means a signal interrupted the wait, not that the child ended.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      if (error != nullptr) *error = std::strerror(errno);
      return -1;
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (error != nullptr) *error = "ended by signal " + std::to_string(WTERMSIG(status));
  return -1;
}

}  // namespace orvix::tools
