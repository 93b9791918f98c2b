/*
 * Splits a parameter string into arguments and launches an already opened program file as a
 * detached process. StartDetached builds the argument and environment arrays, then forks twice:
 * the middle process exits at once, and the grandchild sets up signals, descriptors and working
 * folder before it execs. The parent reaps the middle process and reads a pipe, where an errno
 * means the start failed and end of file means exec went through. That errno is mapped to the
 * returned error code.
 */
#include "platform/linux/process_start.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace orvix::platform::linuxdev {

namespace {

DWORD ErrorOfExec(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return ERROR_FILE_NOT_FOUND;
    case ENOEXEC:
    case ELIBBAD:
    case EINVAL: return ERROR_BAD_EXE_FORMAT_;
    case ENOMEM:
    case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_ACCESS_DENIED;
  }
}

bool IsScript(int fd) {
  char magic[2] = {};
  return pread(fd, magic, sizeof magic, 0) == 2 && magic[0] == '#' && magic[1] == '!';
}

// Marks every descriptor from 3 on close-on-exec (async-signal-safe).
void CloseInheritedDescriptors(int highest) {
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd = 3; fd < highest; ++fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// An int is far below PIPE_BUF, so the parent gets it in one piece. _exit skips the exit handlers
// and stdio buffers that fork copied from the caller.
void ReportAndExit(int pipeFd, int error) {
  const ssize_t ignored = write(pipeFd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

}  // namespace

std::vector<std::string> SplitParameters(const std::string& parameters) {
  std::vector<std::string> out;
  std::string current;
  bool inWord = false;
  bool quoted = false;
  // The input a "b c" "" gives three arguments: a, b c and an empty one. Quotes may also sit
  // inside a word: ab"c d"e gives abc de. A quote left open runs to the end of the input.
  for (size_t i = 0; i < parameters.size(); ++i) {
    const char c = parameters[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < parameters.size() && parameters[i + 1] == '"') {
          current.push_back('"');
          ++i;
        } else {
          quoted = false;
        }
      } else {
        current.push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
      // Set at the opening quote rather than at the first character, so that "" still yields an
      // empty argument.
      inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) out.push_back(current);
      current.clear();
      inWord = false;
    } else {
      current.push_back(c);
      inWord = true;
    }
  }
  if (inWord) out.push_back(current);
  return out;
}

DWORD StartDetached(const ProgramStart& start) {
  // Everything the children need is built before fork: after it, only
  // async-signal-safe calls are made.
  std::vector<std::string> argumentText;
  argumentText.push_back(start.hostPath);
  argumentText.insert(argumentText.end(), start.arguments.begin(), start.arguments.end());
  std::vector<char*> argv;
  // The pointers are taken only after the last insertion, because a growing vector would move its
  // strings and leave them dangling.
  for (std::string& text : argumentText) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> environmentText;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    // 13 is the length of ORVIX_DEVICE= with its equals sign. An inherited entry is dropped so
    // that the program sees just the one added below.
    if (std::strncmp(*entry, "ORVIX_DEVICE=", 13) != 0) environmentText.emplace_back(*entry);
  }
  environmentText.push_back("ORVIX_DEVICE=" + start.deviceDirectory);
  std::vector<char*> envp;
  for (std::string& text : environmentText) envp.push_back(text.data());
  envp.push_back(nullptr);
  const bool script = IsScript(start.programFd);
  // The highest descriptor the fallback of CloseInheritedDescriptors may meet.
  const long openMax = sysconf(_SC_OPEN_MAX);
  const int highest = openMax > 0 && openMax < (1L << 20) ? static_cast<int>(openMax) : (1 << 20);

  const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nullFd < 0) return ERROR_NOT_ENOUGH_MEMORY;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    close(nullFd);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  const pid_t child = fork();
  if (child < 0) {
    close(nullFd);
    close(report[0]);
    close(report[1]);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  if (child == 0) {
    close(report[0]);
    setsid();
    const pid_t grandchild = fork();
    if (grandchild < 0) ReportAndExit(report[1], errno);
    if (grandchild > 0) _exit(0);
    // Blocked signals and ignored signals both survive exec, so the mask and the dispositions are
    // reset here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &standard, nullptr);
    // dup2 leaves close-on-exec off on its target, so 0, 1 and 2 stay open in the program.
    if (dup2(nullFd, 0) < 0 || dup2(start.logFd, 1) < 0 || dup2(start.logFd, 2) < 0) {
      ReportAndExit(report[1], errno);
    }
    if (start.directoryFd >= 0 && fchdir(start.directoryFd) != 0) ReportAndExit(report[1], errno);
    // Nothing of the caller's but the three standard streams reaches the
    // program: every other descriptor closes at exec (the report pipe too,
    // which is how the parent learns that exec succeeded).
    CloseInheritedDescriptors(highest);
    // A script is run by its interpreter through /proc/self/fd, so its
    // descriptor must survive the exec; a binary's need not.
    int programFd = start.programFd;
    if (script) {
      // F_DUPFD returns a descriptor without close-on-exec, which is why this copy must be made
      // after CloseInheritedDescriptors has marked the others.
      programFd = fcntl(start.programFd, F_DUPFD, 3);
      if (programFd < 0) ReportAndExit(report[1], errno);
    }
    syscall(SYS_execveat, programFd, "", argv.data(), envp.data(), AT_EMPTY_PATH);
    ReportAndExit(report[1], errno);
  }
  // The parent's own write end has to go first; while it is open, the read below would never see
  // end of file.
  close(report[1]);
  close(nullFd);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) return ErrorOfExec(error);
  return ERROR_SUCCESS;
}

}  // namespace orvix::platform::linuxdev
