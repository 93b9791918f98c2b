/*
 * Starts a child with posix_spawnp, collects its end with waitpid and signals processes by id. A
 * successful Start stores the pid and sets started_, which Wait and RequestEnd test first. Wait
 * clears it once the child is reaped, because the system may then give the same pid to another
 * process. EndProcessById keeps no state and polls instead, since waitpid works only on this
 * process's own children.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "tools/common/child_program.h"

extern char** environ;

namespace orvix::tools {

ChildProgram::~ChildProgram() = default;

bool ChildProgram::Start(const std::vector<std::string>& argv, std::string* error) {
  if (argv.empty() || argv[0].empty()) {
    if (error != nullptr) *error = "no program";
    return false;
  }
  // The spawn call takes non-const char pointers, so they point into a copy, which must not change
  // once they are taken.
  std::vector<std::string> words = argv;
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  // The child starts with the default signal dispositions and mask, not
  // with what this process set for itself.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, words[0].c_str(), nullptr, &attributes, pointers.data(), environ);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns the error number instead of setting errno.
  if (spawned != 0) {
    if (error != nullptr) *error = std::strerror(spawned);
    return false;
  }
  id_ = child;
  started_ = true;
  return true;
}

int ChildProgram::Wait() {
  if (!started_) return kExitCannotRun;
  int status = 0;
  // A signal handled during the wait interrupts it with EINTR while the child still runs, so the
  // wait is repeated.
  while (waitpid(static_cast<pid_t>(id_), &status, 0) < 0) {
    if (errno != EINTR) return kExitCannotRun;
  }
  started_ = false;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kExitCannotRun;
}

void ChildProgram::RequestEnd() {
  if (started_ && id_ > 0) kill(static_cast<pid_t>(id_), SIGTERM);
}

bool EndProcessById(int64_t id, int graceMs) {
  // kill reads 0 and negative ids as process groups, so they are refused here.
  if (id <= 0) return false;
  const auto pid = static_cast<pid_t>(id);
  // Signal 0 delivers nothing and only tests the id. A refusal for lack of permission still means
  // the process exists, so ESRCH alone counts as gone.
  auto gone = [&] { return kill(pid, 0) != 0 && errno == ESRCH; };
  if (gone()) return true;
  kill(pid, SIGTERM);
  // Checks about every 10 ms: a graceMs of 25 gives three checks, and 0 goes straight to SIGKILL.
  for (int waited = 0; waited < graceMs; waited += 10) {
    if (gone()) return true;
    const timespec tenMs{0, 10 * 1000 * 1000};
    nanosleep(&tenMs, nullptr);
  }
  kill(pid, SIGKILL);
  for (int waited = 0; waited < 2000; waited += 10) {
    if (gone()) return true;
    const timespec tenMs{0, 10 * 1000 * 1000};
    nanosleep(&tenMs, nullptr);
  }
  return gone();
}

}  // namespace orvix::tools
