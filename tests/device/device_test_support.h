// Support for the device tests: a temporary device folder per test, forked
// child processes that are always reaped, and pipes to step them (not on
// Windows, which has neither the Linux device nor fork), and the queue
// options the tests use.
#ifndef ORVIXPORT_TESTS_DEVICE_DEVICE_TEST_SUPPORT_H_
#define ORVIXPORT_TESTS_DEVICE_DEVICE_TEST_SUPPORT_H_

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/device.h"
#include "platform/linux/linux_device.h"
#else
#include <gtest/gtest.h>

#include "platform/device.h"
#endif

namespace orvix::platform::testing {

#if !defined(_WIN32)

// A fresh device folder below /tmp, removed with everything in it at the
// end. Live() lists what the run folder still holds besides program logs.
class TempDevice {
 public:
  TempDevice() {
    char pattern[] = "/tmp/orvix-device-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = made != nullptr ? made : "/tmp";
  }
  ~TempDevice() {
    std::error_code ignored;
    std::filesystem::permissions(run(), std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDevice(const TempDevice&) = delete;
  TempDevice& operator=(const TempDevice&) = delete;

  const std::string& path() const { return path_; }
  std::string run() const { return path_ + "/run"; }
  std::string root() const { return path_ + "/root"; }
  std::string registry() const { return path_ + "/registry.reg"; }

  // Names in the run folder other than the logs of started programs.
  std::vector<std::string> Live() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(run(), error)) {
      const std::string name = entry.path().filename().string();
      if (name.size() < 4 || name.substr(name.size() - 4) != ".log") names.push_back(name);
    }
    return names;
  }

  std::unique_ptr<Device> Open() const {
    std::string error;
    std::unique_ptr<Device> device = OpenLinuxDevice(path_, &error);
    EXPECT_NE(device, nullptr) << error;
    return device;
  }

 private:
  std::string path_;
};

// Writes a file below the device root, making its folders.
inline void WriteHostFile(const std::string& path, const std::string& bytes, std::filesystem::perms mode =
                                                                                  std::filesystem::perms::owner_read |
                                                                                  std::filesystem::perms::owner_write) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  std::filesystem::permissions(path, mode);
}

inline std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A pipe for stepping a child: Send writes one byte, Receive waits for one
// (false after the time-out or when the other end closed).
class Step {
 public:
  Step() {
    if (pipe2(fds_, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2 failed";
  }
  ~Step() {
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;
  void Send(char value = 'x') const {
    const ssize_t ignored = write(fds_[1], &value, 1);
    (void)ignored;
  }
  // Sends a word (a child reporting a number).
  void SendWord(uint64_t value) const {
    const ssize_t ignored = write(fds_[1], &value, sizeof value);
    (void)ignored;
  }
  bool Receive(int timeoutMs, char* value = nullptr) const {
    pollfd poller{fds_[0], POLLIN, 0};
    if (poll(&poller, 1, timeoutMs) != 1) return false;
    char byte = 0;
    if (read(fds_[0], &byte, 1) != 1) return false;
    if (value != nullptr) *value = byte;
    return true;
  }
  bool ReceiveWord(int timeoutMs, uint64_t* value) const {
    pollfd poller{fds_[0], POLLIN, 0};
    if (poll(&poller, 1, timeoutMs) != 1) return false;
    return read(fds_[0], value, sizeof *value) == static_cast<ssize_t>(sizeof *value);
  }

 private:
  int fds_[2] = {-1, -1};
};

// A forked child running `body`; its result is the exit status. The child
// never returns into the test: it leaves with _exit. Killed and reaped at
// the end if still there.
class Child {
 public:
  explicit Child(const std::function<int()>& body) {
    pid_ = fork();
    if (pid_ == 0) {
      int code = 111;
      try {
        code = body();
      } catch (...) {
        code = 112;
      }
      _exit(code);
    }
    if (pid_ < 0) ADD_FAILURE() << "fork failed";
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
  }
  // The exit code, or -signal when it was killed; kTimedOut (after a
  // SIGKILL) when it did not end within `timeoutMs`.
  static constexpr int kTimedOut = -1000;
  int WaitFor(int timeoutMs) {
    if (reaped_) return status_;
    for (int waited = 0; waited < timeoutMs; waited += 2) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return status_;
      }
      usleep(2000);
    }
    Kill();
    Wait();
    status_ = kTimedOut;
    return status_;
  }
  // The exit code, or -signal when it was killed.
  int Wait() {
    if (reaped_) return status_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

#endif  // !_WIN32

inline MSGQUEUEOPTIONS QueueOptions(bool read, DWORD maxMessages = 20, DWORD maxMessage = 1024,
                                    DWORD flags = MSGQUEUE_ALLOW_BROKEN) {
  return MSGQUEUEOPTIONS{sizeof(MSGQUEUEOPTIONS), flags, maxMessages, maxMessage, read ? TRUE_ : FALSE_};
}

}  // namespace orvix::platform::testing

#endif  // ORVIXPORT_TESTS_DEVICE_DEVICE_TEST_SUPPORT_H_
