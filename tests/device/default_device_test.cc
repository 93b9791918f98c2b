// The library's own device (DefaultDevice) in long-running and forked
// callers. Each case runs in a forked child, since the default device is
// process-wide: the child points $ORVIX_DEVICE at a temporary device
// folder and reports through its exit code.
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/device.h"
#include "platform/linux/linux_device.h"
#include "tests/device/device_test_support.h"

namespace orvix::platform::testing {
namespace {

namespace fs = std::filesystem;

// A queue pair of the default device carries a message: the device works.
bool RoundTrip(const char16_t* name) {
  Device& device = *DefaultDevice();
  const MSGQUEUEOPTIONS writeEnd = QueueOptions(false);
  const MSGQUEUEOPTIONS readEnd = QueueOptions(true);
  HANDLE writer = device.CreateMsgQueue(name, &writeEnd);
  HANDLE reader = device.CreateMsgQueue(name, &readEnd);
  char buffer[8];
  DWORD got = 0;
  const bool ok = writer != nullptr && reader != nullptr && device.WriteMsgQueue(writer, "ping", 4, 0, 0) &&
                  device.ReadMsgQueue(reader, buffer, sizeof buffer, &got, 0, nullptr) && got == 4;
  if (writer != nullptr) device.CloseMsgQueue(writer);
  if (reader != nullptr) device.CloseMsgQueue(reader);
  return ok;
}

// The first calls find no device to open; once the cause has gone, a later
// call opens it: nothing is latched for the life of the process.
TEST(DefaultDeviceTest, DeviceThatCouldNotBeOpenedIsTriedAgainLater) {
  TempDevice folder;
  const std::string blocked = folder.path() + "/device";
  Child caller([&] {
    WriteHostFile(blocked, "a file where the folder should be");
    setenv("ORVIX_DEVICE", blocked.c_str(), 1);
    if (RoundTrip(u"Early")) return 1;  // cannot work yet
    if (RoundTrip(u"Early")) return 2;
    fs::remove(blocked);
    std::string error;
    if (!InitializeDevice(blocked, u"\\x.exe", &error)) return 3;
    // The back-off is short: within a few seconds a call gets through.
    const auto start = std::chrono::steady_clock::now();
    while (!RoundTrip(u"Later")) {
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(3)) return 4;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  });
  EXPECT_EQ(caller.WaitFor(10000), 0);
}

// A program that opens the device, then daemonises (forks, and the parent
// exits, releasing everything it held) keeps a working device in the child:
// the child attaches afresh instead of using its parent's attachment.
TEST(DefaultDeviceTest, ChildForkedAfterOpeningAttachesAfresh) {
  TempDevice folder;
  Step report;
  Child parent([&] {
    setenv("ORVIX_DEVICE", folder.path().c_str(), 1);
    if (!RoundTrip(u"InTheParent")) std::exit(10);
    const pid_t parentPid = getpid();
    const pid_t daemon = fork();
    if (daemon < 0) std::exit(11);
    if (daemon == 0) {
      // Wait until the parent has gone (and with it its attachment).
      for (int i = 0; i < 2000 && getppid() == parentPid; ++i) usleep(1000);
      const char answer = getppid() == parentPid ? 'w' : RoundTrip(u"InTheDaemon") ? 'y' : 'n';
      // Its own attachment only: the descriptors it inherited for its
      // parent's are closed, so it holds the arena file once.
      int arenaFiles = 0;
      for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        const std::string target = fs::read_symlink(entry.path(), ignored).string();
        if (target.find("/run/arena") != std::string::npos) ++arenaFiles;
      }
      report.Send(answer == 'y' && arenaFiles != 1 ? static_cast<char>('0' + arenaFiles) : answer);
      _exit(0);
    }
    std::exit(0);  // runs the exit handler: the parent detaches
    return 0;
  });
  EXPECT_EQ(parent.Wait(), 0);
  char answer = 0;
  ASSERT_TRUE(report.Receive(5000, &answer));
  EXPECT_EQ(answer, 'y') << "the daemon's device failed after its parent's exit";
}

// A child forked while the parent's device is open never releases what the
// parent holds: the parent's queue survives the child's exit.
TEST(DefaultDeviceTest, ChildNeverReleasesWhatItsParentHolds) {
  TempDevice folder;
  Child parent([&] {
    setenv("ORVIX_DEVICE", folder.path().c_str(), 1);
    Device& device = *DefaultDevice();
    const MSGQUEUEOPTIONS writeEnd = QueueOptions(false);
    const MSGQUEUEOPTIONS readEnd = QueueOptions(true);
    HANDLE writer = device.CreateMsgQueue(u"Kept", &writeEnd);
    HANDLE reader = device.CreateMsgQueue(u"Kept", &readEnd);
    if (writer == nullptr || reader == nullptr || !device.WriteMsgQueue(writer, "kept", 4, 0, 0)) return 10;
    const pid_t child = fork();
    if (child == 0) {
      RoundTrip(u"InTheChild");
      std::exit(0);  // its exit handler runs
    }
    int status = 0;
    waitpid(child, &status, 0);
    char buffer[8];
    DWORD got = 0;
    if (!device.ReadMsgQueue(reader, buffer, sizeof buffer, &got, 0, nullptr) || got != 4) return 11;
    return RoundTrip(u"Afterwards") ? 0 : 12;
  });
  EXPECT_EQ(parent.WaitFor(10000), 0);
}

#if defined(ORVIXPORT_LIBRARY_PATH)
// Unloading the shared library releases nothing (the platform reclaims it
// with the process); the release at process exit still happens.
TEST(DefaultDeviceTest, UnloadingTheLibraryReleasesNothingAndExitStillDoes) {
  TempDevice folder;
  const std::string arena = folder.run() + "/arena";
  Child caller([&] {
    setenv("ORVIX_DEVICE", folder.path().c_str(), 1);
    void* library = dlopen(ORVIXPORT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return 10;
    auto isOpen = reinterpret_cast<int (*)()>(dlsym(library, "OrvixPort_IsOpen"));
    if (isOpen == nullptr) return 11;
    isOpen();  // opens the library's device: this process is attached now
    if (!fs::exists(arena)) return 12;
    dlclose(library);
    if (!fs::exists(arena)) return 13;  // detached at unload: the last one out removed it
    std::exit(0);                       // the exit handler detaches now
    return 0;
  });
  EXPECT_EQ(caller.WaitFor(10000), 0);
  EXPECT_FALSE(fs::exists(arena)) << "the exit did not release the attachment";
}
#endif

}  // namespace
}  // namespace orvix::platform::testing
