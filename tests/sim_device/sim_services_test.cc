// The simulated device's registry, process start, windows, events and
// files, and the simulated host on top of them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "channel/host_contract.h"
#include "channel/sim/sim_host.h"
#include "platform/sim/sim_device.h"

namespace orvix::platform {
namespace {

using channel::SimHost;

TEST(SimServicesTest, RegistryValuesAndSizes) {
  SimDevice device;
  device.SetRegistryString(u"SOFTWARE\\Orvix\\General", u"Path_EXE", u"\\a.exe");  // 7 units with the zero
  HKEY key = nullptr;
  // The path differs in case from the one stored, and the "exactly" case does the same with the
  // value's name: both lookups ignore case.
  ASSERT_EQ(device.RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\orvix\\general", 0, KEY_QUERY_VALUE, &key), 0);
  struct Case {
    const char* name;
    const char16_t* value;
    DWORD size;
    LONG result;
    DWORD sizeAfter;
  };
  // Sizes are in bytes: 7 units of 2 bytes make 14. A buffer of 13 gets ERROR_MORE_DATA and the 14
  // it would need, while a missing value leaves the caller's 200 as it was.
  const Case cases[] = {
      {"fits", u"Path_EXE", 200, 0, 14},
      {"exactly", u"path_exe", 14, 0, 14},
      {"one byte short", u"Path_EXE", 13, static_cast<LONG>(ERROR_MORE_DATA), 14},
      {"missing value", u"Other", 200, static_cast<LONG>(ERROR_FILE_NOT_FOUND), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char16_t buffer[100] = {};
    // Goes in as the buffer's capacity and comes out as the value's length, so the call needs a
    // copy it can change.
    DWORD size = c.size;
    EXPECT_EQ(device.RegQueryValueExW(key, c.value, nullptr, nullptr, reinterpret_cast<uint8_t*>(buffer), &size),
              c.result);
    EXPECT_EQ(size, c.sizeAfter);
    if (c.result == 0) {
      EXPECT_EQ(std::u16string(buffer), u"\\a.exe");
    }
  }
  EXPECT_EQ(device.RegCloseKey(key), 0);
  EXPECT_EQ(device.OpenHandles().registryKeys, 0);
  EXPECT_EQ(device.RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Missing", 0, 1, &key),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  // The failed open stored null over the closed key that the variable still held.
  EXPECT_EQ(key, nullptr);
}

TEST(SimServicesTest, LaunchedWindowAppearsAtTheChosenSearch) {
  SimDevice device;
  SimHost host(device);
  SHELLEXECUTEINFO info{};
  // A SimHost alone does not make launches succeed; StartOnLaunch does. The failed start is not
  // counted either, as Launches is 1 at the end.
  EXPECT_FALSE(device.ShellExecuteEx(&info)) << "the default start fails";
  EXPECT_EQ(device.GetLastError(), ERROR_FILE_NOT_FOUND);
  host.StartOnLaunch(3);
  ASSERT_TRUE(device.ShellExecuteEx(&info));
  std::vector<bool> found;
  // Each search counts from the start on. With 3 chosen, the first two find nothing, and from the
  // third on the window stays.
  for (int i = 0; i < 4; ++i) found.push_back(device.FindWindowW(channel::kHostWindowClass, nullptr) != nullptr);
  EXPECT_EQ(found, (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(device.Launches(), 1);
}

TEST(SimServicesTest, WindowMessagesReachTheHostAndAGoneWindowAnswersZero) {
  SimDevice device;
  SimHost host(device);
  HWND window = host.Start();
  // The result is the host's answer, 1 unless SetAnnouncementResult changes it. A window that is
  // gone also gives 0, so there the last error, ERROR_INVALID_WINDOW_HANDLE, shows the reason.
  EXPECT_EQ(device.SendMessageW(window, channel::kPortNotifyMessage, 15, 3), 1);
  host.SetAnnouncementResult(0);
  EXPECT_EQ(device.SendMessageW(window, channel::kPortNotifyMessage, 15, 3), 0);
  EXPECT_TRUE(device.ShowWindow(window, SW_MINIMIZE));
  // SW_MINIMIZE has the value 6.
  EXPECT_EQ(host.WindowEvents(), std::vector<std::string>{"show 6"});
  host.Exit();
  EXPECT_FALSE(device.WindowExists(window));
  EXPECT_EQ(device.SendMessageW(window, channel::kPortNotifyMessage, 15, 3), 0);
  EXPECT_EQ(device.GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(device.SendMessageW(nullptr, channel::kPortNotifyMessage, 15, 3), 0);
}

TEST(SimServicesTest, AutoResetEventIsConsumedByTheWait) {
  SimDevice device;
  // The first FALSE_ asks for automatic reset, so a wait that succeeds clears the event. The
  // second leaves it unsignalled, so the first wait uses its whole 1000 ms.
  HANDLE event = device.CreateEventW(nullptr, FALSE_, FALSE_, u"E");
  EXPECT_EQ(device.WaitForSingleObject(event, 1000), WAIT_TIMEOUT);
  EXPECT_EQ(device.Now(), 1000u);
  // Due at 1000 + 10. The wait ends there instead of at 2000 and takes the signal with it.
  device.After(10, [&] { device.EventModify(event, EVENT_SET); });
  EXPECT_EQ(device.WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
  EXPECT_EQ(device.Now(), 1010u);
  EXPECT_FALSE(device.EventSignalled(u"E"));
  EXPECT_TRUE(device.EventModify(event, EVENT_SET));
  // A reset before a wait discards the signal, so the poll that follows times out.
  EXPECT_TRUE(device.EventModify(event, EVENT_RESET));
  EXPECT_EQ(device.WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_EQ(device.WaitForSingleObject(nullptr, 0), WAIT_FAILED);
}

TEST(SimServicesTest, FilesAreReplacedAndReadFromTheStart) {
  SimDevice device;
  device.SetFile(u"\\dir\\F.DAT", "old contents");
  // Names match without regard to case, and CREATE_ALWAYS empties the file it finds. If the old
  // bytes stayed, writing "new" would leave "new contents".
  HANDLE file = device.CreateFileW(u"\\DIR\\f.dat", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(device.WriteFile(file, "new", 3, &written, nullptr));
  ASSERT_TRUE(device.CloseHandle(file));
  EXPECT_EQ(device.FileContents(u"\\dir\\F.DAT"), "new");
  file = device.CreateFileW(u"\\dir\\F.DAT", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  char buffer[8] = {};
  DWORD got = 0;
  ASSERT_TRUE(device.ReadFile(file, buffer, 2, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "ne");
  device.CloseHandle(file);
  // A file that cannot be opened gives INVALID_HANDLE_VALUE, not null, and leaves no handle to
  // close.
  EXPECT_EQ(device.CreateFileW(u"\\dir\\none", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(device.GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(device.OpenHandles().files, 0);
}

TEST(SimServicesTest, HostAnswersOverTheFilesOnAFileAnnouncement) {
  SimDevice device;
  SimHost host(device);
  HWND window = host.Start();
  // The request, the reply and the event are in place before the announcement, because the host
  // does all its work inside the SendMessageW call. When that returns, the reply file is written
  // and a wait of 0 finds the event set.
  device.SetFile(host.RequestFilePath(), "F|0\n");
  host.QueueReply(SimHost::Reply::Bytes("G|1"));
  HANDLE event = device.CreateEventW(nullptr, FALSE_, FALSE_, channel::kReplyEventName);
  device.SendMessageW(window, channel::kPortNotifyMessage, 15, channel::kAnnounceFileTransport);
  EXPECT_EQ(device.FileContents(host.ReplyFilePath()), "G|1");
  EXPECT_EQ(device.WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(host.Requests(), std::vector<std::string>{"F|0\n"});
  EXPECT_EQ(host.RequestLog()[0].generation, 0);
}

}  // namespace
}  // namespace orvix::platform
