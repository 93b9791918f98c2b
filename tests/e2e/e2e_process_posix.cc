/*
 * Starts programs by path with posix_spawn, without a PATH search, and measures every time limit
 * on the steady clock. RunProgram follows a child through its output pipes and then reaps it.
 * ChildProcess holds a child by id and remembers its result once reaped. Processes with another
 * parent cannot be waited for with waitpid, so EndProcess signals them and polls until they are
 * gone.
 */
#include "tests/e2e/e2e_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

// POSIX leaves this declaration to the program that uses it.
extern char** environ;

namespace orvix::e2e {
namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The environment of a child: ours with the changes applied.
std::vector<std::string> ChildEnvironment(const EnvChanges& changes) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    // Changed names are left out here so that none appears twice. With A removed and B set to 1,
    // "A=x" and "C=y" become "C=y" and "B=1".
    if (changes.count(name) == 0) out.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

// Builds the null-terminated array that posix_spawn expects. The pointers lead into `strings`,
// which must stay alive and unchanged until the spawn is done.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Exit code 3 gives 3 and signal 0; death by SIGKILL gives -1 and signal 9.
void Decode(int status, int& exitCode, int& signalNumber) {
  if (WIFEXITED(status)) {
    exitCode = WEXITSTATUS(status);
    signalNumber = 0;
  } else if (WIFSIGNALED(status)) {
    exitCode = -1;
    signalNumber = WTERMSIG(status);
  }
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const EnvChanges& env, int timeoutMs,
                     const std::string& input) {
  RunResult result;
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec keeps the original pipe ends out of the child, while the copies dup2 makes on 0,
  // 1 and 2 stay open. Otherwise the child would hold the write end of its own input and never see
  // it end.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    result.err = "pipe failed";
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<std::string> args = argv;
  std::vector<std::string> envStrings = ChildEnvironment(env);
  std::vector<char*> argp = Pointers(args);
  std::vector<char*> envp = Pointers(envStrings);
  const auto start = Clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies now. While we held a write end open, reading that pipe would
  // never report its end.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  // posix_spawn returns the error number itself instead of setting errno.
  if (spawned != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    result.err = "cannot start " + argv[0] + ": " + std::strerror(spawned);
    return result;
  }
  // Small inputs only: written at once, then standard input ends.
  if (!input.empty()) {
    const ssize_t written = write(inPipe[1], input.data(), input.size());
    (void)written;
  }
  close(inPipe[1]);

  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int openPipes = 2;
  char buffer[4096];
  while (openPipes > 0) {
    // Counted from the start, so steady output cannot stretch the limit: 29000 ms into a limit of
    // 30000, poll waits at most 1000.
    const int left = timeoutMs - static_cast<int>(MillisecondsSince(start));
    if (left <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, left) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up also sets revents, so it leads to a read, which first drains what is left in the
      // pipe and then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe keeps its place in the array.
        fds[i].fd = -1;
        --openPipes;
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  // Reaps the child after a kill too, so no zombie stays behind; a signal to this process may
  // interrupt the call, which is then repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Decode(status, result.exitCode, result.signal);
  result.elapsedMs = MillisecondsSince(start);
  return result;
}

ChildProcess::~ChildProcess() { Stop(1000); }

bool ChildProcess::Start(const std::vector<std::string>& argv, const EnvChanges& env, const std::string& outputFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // The actions run in order, so 1 is already the file when 2 becomes a copy of it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> args = argv;
  std::vector<std::string> envStrings = ChildEnvironment(env);
  std::vector<char*> argp = Pointers(args);
  std::vector<char*> envp = Pointers(envStrings);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // After a failed start the id is -1, which turns Wait, Signal and Stop into calls without
  // effect.
  pid_ = spawned == 0 ? child : -1;
  reaped_ = false;
  killed_ = false;
  return spawned == 0;
}

// Asking may reap the child; its exit code is kept, and a later Wait still returns it.
bool ChildProcess::running() { return pid_ > 0 && !reaped_ && !Wait(0).has_value(); }

std::optional<int> ChildProcess::Wait(int timeoutMs) {
  if (pid_ <= 0) return std::nullopt;
  if (reaped_) return exitCode_;
  const auto start = Clock::now();
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the child runs, which leaves the time limit to this loop. A limit of
    // 0 checks once.
    const pid_t got = waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    if (got == pid_) {
      Decode(status, exitCode_, signal_);
      reaped_ = true;
      return exitCode_;
    }
    if (got < 0 && errno != EINTR) return std::nullopt;
    if (MillisecondsSince(start) >= timeoutMs) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChildProcess::Signal(int signalNumber) {
  // Once reaped, the id may be given to another process, so it is no longer signalled.
  if (pid_ > 0 && !reaped_) kill(static_cast<pid_t>(pid_), signalNumber);
}

// Only sends the signal: the child is reaped, and its signal recorded, by a later Wait or Stop.
void ChildProcess::Kill() { Signal(SIGKILL); }

void ChildProcess::Stop(int graceMs) {
  if (pid_ <= 0 || reaped_) return;
  // Tests whether there is a result, not its value, so exit code 0 also counts as ended.
  if (Wait(0)) return;
  Signal(SIGTERM);
  if (Wait(graceMs)) return;
  Signal(SIGKILL);
  Wait(5000);
}

bool ProcessAlive(ProcessId pid) {
  // Signal 0 sends nothing and only checks that the process can be signalled. Ids of 0 or less
  // would address process groups.
  if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The line reads "pid (name) state". The name may itself contain a parenthesis, so the last one
  // counts: in "12 (a) b) Z" it is at 8 and the state at 10. Without a readable line the process
  // counts as alive.
  const size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] != 'Z';
}

bool WaitForProcessGone(ProcessId pid, int timeoutMs) {
  const auto start = Clock::now();
  while (ProcessAlive(pid)) {
    if (MillisecondsSince(start) >= timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool EndProcess(ProcessId pid, int graceMs) {
  if (!ProcessAlive(pid)) return true;
  kill(static_cast<pid_t>(pid), SIGTERM);
  if (WaitForProcessGone(pid, graceMs)) return true;
  kill(static_cast<pid_t>(pid), SIGKILL);
  // SIGKILL takes effect asynchronously, hence another wait; with graceMs 3000 the two waits take
  // about 6 s at most.
  return WaitForProcessGone(pid, 3000);
}

std::string MakeTemporaryFolder(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` itself becomes the new folder's path.
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

}  // namespace orvix::e2e
