/*
 * Opens the log and replaces the state file, turning each system failure into a message. The log
 * is judged through its open descriptor, and the state gets its final name only after writing and
 * closing have succeeded. Since cleanup calls can overwrite errno, the reason is kept before they
 * run.
 */
#include "tools/orvix-host/output_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace orvix::tools {
namespace {

std::string Reason(int error) { return std::strerror(error); }

bool WriteAll(int fd, std::string_view text) {
  size_t done = 0;
  // A single write may take only part of the text, so the loop resumes after the bytes already
  // written.
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (wrote == 0) {
      // A zero return sets no errno, so one is supplied for the caller's message.
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// umask returns the old mask only while setting a new one, hence the second call to restore it.
// With mask 022 the state file gets mode 0644.
mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

std::FILE* OpenLogForAppend(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) -> std::FILE* {
    if (error != nullptr) *error = "cannot open the log " + path + ": " + why;
    return nullptr;
  };
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    // ENXIO: a FIFO nobody reads (opened without blocking).
    return fail(errno == ELOOP ? "it is a symbolic link" : errno == ENXIO ? "not a regular file" : Reason(errno));
  }
  struct stat info {};
  std::string problem;
  // fstat examines the very file that was opened, even if the path has since been renamed. The
  // last step drops O_NONBLOCK, needed only for the open; F_SETFL replaces the status flags, so
  // O_APPEND must be repeated.
  if (fstat(fd, &info) != 0) {
    problem = Reason(errno);
  } else if (!S_ISREG(info.st_mode)) {
    problem = "not a regular file";
  } else if (info.st_uid != geteuid()) {
    problem = "it belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  } else if ((info.st_mode & S_IWOTH) != 0) {
    problem = "others may write it";
  } else if (fcntl(fd, F_SETFL, O_WRONLY | O_APPEND) != 0) {
    problem = Reason(errno);
  }
  if (!problem.empty()) {
    close(fd);
    return fail(problem);
  }
  // On success the stream owns the descriptor and fclose releases it; on failure it must be closed
  // here.
  std::FILE* stream = fdopen(fd, "ab");
  if (stream == nullptr) {
    const int saved = errno;
    close(fd);
    return fail(Reason(saved));
  }
  return stream;
}

void FailWritesPastTheSizeLimit() { signal(SIGXFSZ, SIG_IGN); }

bool ReplaceFile(const std::string& path, std::string_view text, std::string* error) {
  // Shares the target's folder because rename cannot cross file systems.
  std::string pattern = path + ".XXXXXX";
  // mkostemp writes the chosen name over the X's, so it needs a writable, terminated buffer, which
  // rename and unlink then use.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    if (error != nullptr) *error = "cannot write the state " + path + ": " + Reason(errno);
    return false;
  }
  // mkstemp makes the file 0600; the state is for others to read as a file
  // made with the usual mode would be.
  const bool ok = fchmod(fd, 0666 & ~CurrentUmask()) == 0 && WriteAll(fd, text);
  const int writeError = errno;
  // Closing can still report a write error, so its result counts before the rename.
  const bool closed = close(fd) == 0;
  const int closeError = errno;
  if (ok && closed && rename(name.data(), path.c_str()) == 0) return true;
  // Reports the earliest failure; a failed rename's errno must be read before unlink.
  const int saved = !ok ? writeError : !closed ? closeError : errno;
  unlink(name.data());
  if (error != nullptr) *error = "cannot write the state " + path + ": " + Reason(saved);
  return false;
}

}  // namespace orvix::tools
