// Event, registry, file, code page and window semantics, the same on the
// simulated and the Linux device.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/device/conformance_sides.h"

namespace orvix::platform::testing {
namespace {

// Checks events, registry, files, code pages and windows against each device type in DeviceSides.
// The tests act through device(), as a program would, and use side_ for what lies outside that
// interface: preparing registry values, files and the code page, inspecting file contents and
// serving a window. Each test gets a side of its own, so names and files do not carry over. As
// with the queues, the last error has to be read before the next device call.
template <typename Side>
class ServiceConformance : public ::testing::Test {
 protected:
  Device& device() { return side_.device(); }
  Side side_;
};

TYPED_TEST_SUITE(ServiceConformance, DeviceSides, SideNames);

// ---------------------------------------------------------------- events

TYPED_TEST(ServiceConformance, AutoResetEventReleasesOneWaitAndResets) {
  Device& device = this->device();
  HANDLE event = device.CreateEventW(nullptr, FALSE_, FALSE_, u"EventOrvoAPI");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(device.GetLastError(), ERROR_SUCCESS);
  // The same name yields a second handle to the one event. The call succeeds either way, and only
  // the last error tells opening from creating.
  HANDLE other = device.CreateEventW(nullptr, FALSE_, FALSE_, u"EventOrvoAPI");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(device.GetLastError(), ERROR_ALREADY_EXISTS);

  const uint64_t start = device.TickCount();
  EXPECT_EQ(device.WaitForSingleObject(event, 20), WAIT_TIMEOUT);
  EXPECT_GE(device.TickCount() - start, 20u);
  EXPECT_TRUE(device.EventModify(other, EVENT_SET));  // set through the other handle
  EXPECT_EQ(device.WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(device.WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // reset by the wait
  // A set event that is reset before anyone waits leaves nothing behind for the next wait.
  EXPECT_TRUE(device.EventModify(event, EVENT_SET));
  EXPECT_TRUE(device.EventModify(event, EVENT_RESET));
  EXPECT_EQ(device.WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(device.EventModify(event, EVENT_SET));
  EXPECT_TRUE(device.EventModify(event, EVENT_PULSE));  // nobody waits: just reset
  EXPECT_EQ(device.WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(device.CloseHandle(other));
  EXPECT_TRUE(device.CloseHandle(event));
  EXPECT_FALSE(device.CloseHandle(event));
  EXPECT_EQ(device.GetLastError(), ERROR_INVALID_HANDLE);
  // A closed handle gives WAIT_FAILED, which callers must keep apart from WAIT_TIMEOUT.
  EXPECT_EQ(device.WaitForSingleObject(event, 0), WAIT_FAILED);
}

TYPED_TEST(ServiceConformance, ManualResetAndInitialStateAreTheFirstCreatorsAndVanishWithTheEvent) {
  Device& device = this->device();
  HANDLE event = device.CreateEventW(nullptr, TRUE_, TRUE_, u"Manual");
  ASSERT_NE(event, nullptr);
  // Asks for auto-reset and not signalled. Both are ignored because the event exists, as the two
  // successful waits below show.
  HANDLE opened = device.CreateEventW(nullptr, FALSE_, FALSE_, u"Manual");
  EXPECT_EQ(device.GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(device.WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
  EXPECT_EQ(device.WaitForSingleObject(opened, 0), WAIT_OBJECT_0);  // manual: stays set
  EXPECT_TRUE(device.EventModify(event, EVENT_RESET));
  EXPECT_EQ(device.WaitForSingleObject(opened, 0), WAIT_TIMEOUT);
  // Signalled again before both handles go, so that state surviving the event would end the wait
  // on the fresh one.
  EXPECT_TRUE(device.EventModify(event, EVENT_SET));
  device.CloseHandle(opened);
  device.CloseHandle(event);
  HANDLE fresh = device.CreateEventW(nullptr, FALSE_, FALSE_, u"Manual");
  EXPECT_EQ(device.GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(device.WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);  // not the old, signalled one
  device.CloseHandle(fresh);
}

// ---------------------------------------------------------------- registry

TYPED_TEST(ServiceConformance, RegistryValuesAndSizes) {
  this->side_.SetRegistryString(u"SOFTWARE\\Orvix\\General", u"Path_EXE", u"\\Program Files\\Orvix\\orvix.exe");
  // Four different bytes, so that the byte order can be checked below.
  this->side_.SetRegistryDword(u"SOFTWARE\\Orvix\\General", u"Count", 0x01020304);
  Device& device = this->device();
  HKEY key = nullptr;
  // Opened in another letter case than it was stored under; key names match regardless of case, as
  // value names do in the table.
  ASSERT_EQ(device.RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\orvix\\GENERAL", 0, KEY_QUERY_VALUE, &key), 0);
  const std::u16string path = u"\\Program Files\\Orvix\\orvix.exe";
  // Bytes, including the terminating zero: 30 characters plus one, times 2, gives 62.
  const DWORD size = static_cast<DWORD>((path.size() + 1) * 2);
  struct Case {
    const char* what;
    const char16_t* name;
    DWORD capacity;  // bytes offered; kNoData: a size query without a buffer
    LONG result;
    // What the size variable holds after the call: the full size on success and when the buffer is
    // too small, so a caller can retry, but the untouched input of 400 for a missing value.
    DWORD reportedSize;
    // Compared only for rows that succeed.
    DWORD type;
  };
  constexpr DWORD kNoData = 0xFFFFFFFF;
  const Case cases[] = {
      {"exact size", u"Path_EXE", size, 0, size, REG_SZ},
      {"larger buffer", u"Path_EXE", 400, 0, size, REG_SZ},
      {"one byte short", u"Path_EXE", size - 1, static_cast<LONG>(ERROR_MORE_DATA), size, REG_SZ},
      {"size query", u"Path_EXE", kNoData, 0, size, REG_SZ},
      {"name case", u"path_exe", size, 0, size, REG_SZ},
      {"dword", u"Count", 4, 0, 4, REG_DWORD},
      {"missing value", u"Missing", 400, static_cast<LONG>(ERROR_FILE_NOT_FOUND), 400, 0},
  };
  for (const Case& c : cases) {
    uint8_t buffer[400];
    // A non-zero filler, so that the zeros found at the end of the string must have been written
    // by the call.
    std::memset(buffer, 0xAB, sizeof buffer);
    DWORD cb = c.capacity == kNoData ? 0 : c.capacity;
    DWORD type = 0;
    const LONG result =
        device.RegQueryValueExW(key, c.name, nullptr, &type, c.capacity == kNoData ? nullptr : buffer, &cb);
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(cb, c.reportedSize) << c.what;
    // After a failure only the result and the reported size are fixed; type and buffer contents
    // are left open.
    if (c.result != 0) continue;
    EXPECT_EQ(type, c.type) << c.what;
    if (c.capacity == kNoData) continue;
    if (c.type == REG_SZ) {
      // Built from a bare pointer, so it ends at the first zero character; a missing terminator
      // would pull in filler and fail the comparison.
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), path) << c.what;
      // With size 62 these are bytes 61 and 60, the two halves of the terminator.
      EXPECT_EQ(buffer[size - 1], 0) << c.what;
      EXPECT_EQ(buffer[size - 2], 0) << c.what;
    } else {
      // Low byte first: 0x01020304 is stored as 04 03 02 01.
      EXPECT_EQ(buffer[0], 0x04) << c.what;
      EXPECT_EQ(buffer[3], 0x01) << c.what;
    }
  }
  DWORD cb = 8;
  DWORD reserved = 0;
  // The reserved argument must be null; a pointer there is refused even though the key and the
  // value exist.
  EXPECT_EQ(device.RegQueryValueExW(key, u"Path_EXE", &reserved, nullptr, nullptr, &cb),
            static_cast<LONG>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(device.RegCloseKey(key), 0);
  EXPECT_EQ(device.RegCloseKey(key), static_cast<LONG>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(device.RegQueryValueExW(key, u"Path_EXE", nullptr, nullptr, nullptr, &cb),
            static_cast<LONG>(ERROR_INVALID_HANDLE));
}

TYPED_TEST(ServiceConformance, MissingRegistryKeyIsNotFound) {
  // An existing neighbour, so that the lookup below fails for the key itself and not for want of
  // any registry data.
  this->side_.SetRegistryString(u"SOFTWARE\\Orvix\\General", u"Path_EXE", u"x");
  // Starts non-null, so that the null checked below proves the failed call cleared it.
  HKEY key = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(this->device().RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Other", 0, KEY_QUERY_VALUE, &key),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(key, nullptr);
  // The key exists here; the missing output pointer alone causes the error.
  EXPECT_EQ(this->device().RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvix\\General", 0, 0, nullptr),
            static_cast<LONG>(ERROR_INVALID_PARAMETER));
}

// ---------------------------------------------------------------- files

TYPED_TEST(ServiceConformance, FilesAreWrittenReplacedAndReadBack) {
  Device& device = this->device();
  HANDLE file = device.CreateFileW(u"\\PACKETTX.DAT", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(device.GetLastError(), ERROR_SUCCESS);
  DWORD done = 0;
  // 16 counts the text and its newline but not the literal's terminating zero.
  ASSERT_TRUE(device.WriteFile(file, "D|first request\n", 16, &done, nullptr));
  EXPECT_EQ(done, 16u);
  ASSERT_TRUE(device.CloseHandle(file));
  EXPECT_EQ(this->side_.FileContents(u"\\PACKETTX.DAT"), "D|first request\n");

  file = device.CreateFileW(u"\\PACKETTX.DAT", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // CREATE_ALWAYS succeeds on an existing file and still sets an error code, so callers must judge
  // success by the handle.
  EXPECT_EQ(device.GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(device.WriteFile(file, "F|\n", 3, &done, nullptr));
  device.CloseHandle(file);
  EXPECT_EQ(this->side_.FileContents(u"\\PACKETTX.DAT"), "F|\n");  // replaced, not overwritten in place

  this->side_.SetFile(u"\\PACKETRX.DAT", "Ahost reply");
  file = device.CreateFileW(u"\\PACKETRX.DAT", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char buffer[8] = {};
  // Reads continue where the last one stopped: of 11 bytes the first call takes 5, the second asks
  // for 8 and gets the remaining 6, the third gets 0.
  ASSERT_TRUE(device.ReadFile(file, buffer, 5, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "Ahost");
  ASSERT_TRUE(device.ReadFile(file, buffer, 8, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), " reply");
  ASSERT_TRUE(device.ReadFile(file, buffer, 8, &done, nullptr));  // at the end: success, nothing
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(device.CloseHandle(file));
  EXPECT_FALSE(device.CloseHandle(file));
  EXPECT_EQ(device.GetLastError(), ERROR_INVALID_HANDLE);
}

TYPED_TEST(ServiceConformance, FileOpeningErrorsAndAccess) {
  Device& device = this->device();
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, where CreateEventW returns null.
  EXPECT_EQ(device.CreateFileW(u"\\missing.dat", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(device.GetLastError(), ERROR_FILE_NOT_FOUND);
  this->side_.SetFile(u"\\there.dat", "abc");
  EXPECT_EQ(device.CreateFileW(u"\\there.dat", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(device.GetLastError(), 80u);  // ERROR_FILE_EXISTS
  // 99 is no creation disposition, so the call is refused although the file is there.
  EXPECT_EQ(device.CreateFileW(u"\\there.dat", GENERIC_READ, 0, nullptr, 99, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(device.GetLastError(), ERROR_INVALID_PARAMETER);

  HANDLE reader = device.CreateFileW(u"\\there.dat", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  DWORD done = 7;
  // The access asked for at opening decides, not the file: this handle may only read, and the next
  // one may only write.
  EXPECT_FALSE(device.WriteFile(reader, "x", 1, &done, nullptr));
  EXPECT_EQ(device.GetLastError(), ERROR_ACCESS_DENIED);
  device.CloseHandle(reader);
  HANDLE writer = device.CreateFileW(u"\\there.dat", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  char buffer[4];
  EXPECT_FALSE(device.ReadFile(writer, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(device.GetLastError(), ERROR_ACCESS_DENIED);
  device.CloseHandle(writer);
  // Neither the refused write nor opening for writing with OPEN_EXISTING changed the contents.
  EXPECT_EQ(this->side_.FileContents(u"\\there.dat"), "abc");
}

// ---------------------------------------------------------------- code pages

TYPED_TEST(ServiceConformance, AnsiCodePageFollowsTheDeviceSetting) {
  Device& device = this->device();
  // Chosen so that each code page lacks one of them: 1252 has no Ж and 1251 has no é. The missing
  // one becomes a question mark.
  const std::u16string text = u"\u00E9\u20AC\u0416";  // é € Ж
  char out[8] = {};
  EXPECT_EQ(device.WideCharToMultiByte(CP_ACP, 0, text.data(), 3, out, sizeof out, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(out, 3), "\xE9\x80?");  // 1252 has no Ж
  // Changed while the device is in use; the next conversion must already follow it.
  this->side_.SetAnsiCodePage(1251);
  EXPECT_EQ(device.WideCharToMultiByte(CP_ACP, 0, text.data(), 3, out, sizeof out, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(out, 3), "?\x88\xC6");  // 1251: € is 0x88, Ж is 0xC6
  char16_t wide[4] = {};
  EXPECT_EQ(device.MultiByteToWideChar(CP_ACP, 0, "\xC6", 1, wide, 4), 1);
  EXPECT_EQ(wide[0], u'\u0416');
  // With no output buffer the call returns the size needed: 2 + 3 + 2 bytes.
  EXPECT_EQ(device.WideCharToMultiByte(CP_UTF8, 0, text.data(), 3, nullptr, 0, nullptr, nullptr), 7);
  EXPECT_EQ(device.WideCharToMultiByte(CP_UTF8, 1, text.data(), 3, out, sizeof out, nullptr, nullptr), 0);
  EXPECT_EQ(device.GetLastError(), 1004u);  // ERROR_INVALID_FLAGS
  // The first character alone would fit into 2 bytes, but a buffer too small for the whole text
  // gives 0, not a partial count.
  EXPECT_EQ(device.WideCharToMultiByte(CP_UTF8, 0, text.data(), 3, out, 2, nullptr, nullptr), 0);
  EXPECT_EQ(device.GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

// ---------------------------------------------------------------- windows

struct WindowLog {
  // Grows in step with wParams: the same index in both belongs to one call.
  std::vector<UINT> messages;
  std::vector<WPARAM> wParams;
};

LRESULT RecordingProc(void* context, HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* log = static_cast<WindowLog*>(context);
  log->messages.push_back(message);
  log->wParams.push_back(wParam);
  // Combines both parameters so that the sender can see that each arrived, sign included: 15 and 5
  // give 15005, 15 and -20 give 14980.
  return static_cast<LRESULT>(wParam) * 1000 + lParam;
}

TYPED_TEST(ServiceConformance, WindowsAreFoundByClassAndReachedUntilDestroyed) {
  Device& device = this->device();
  // Must outlive the window, which keeps handing its address to RecordingProc.
  WindowLog log;
  HWND window = device.CreateHostWindow(u"ORVOPOCKETMAINW", &RecordingProc, &log);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(device.FindWindowW(u"ORVOPOCKETMAINW", nullptr), window);
  // Class names match regardless of case, unlike queue names.
  EXPECT_EQ(device.FindWindowW(u"orvopocketmainw", nullptr), window);
  EXPECT_EQ(device.FindWindowW(u"ORVOPOCKETMAINW", u"a title"), nullptr);
  EXPECT_EQ(device.FindWindowW(u"OTHERCLASS", nullptr), nullptr);

  // On Linux the procedure runs on a thread of the side, and messages are answered only while that
  // thread serves the window.
  this->side_.StartServing(window);
  EXPECT_EQ(device.SendMessageW(window, 0x4522, 15, 5), 15005);
  EXPECT_TRUE(device.ShowWindow(window, SW_MINIMIZE));
  EXPECT_TRUE(device.SetForegroundWindow(window));
  EXPECT_EQ(device.SendMessageW(window, 0x4522, 15, -20), 14980);
  // Has to come before the log is read: on Linux it joins the serving thread, so nothing writes to
  // the log any more.
  this->side_.StopServing(window);
  // ShowWindow and SetForegroundWindow reach the procedure as messages of their own, in the order
  // of the calls.
  const std::vector<UINT> expected = {0x4522, kMessageShowWindow, kMessageForeground, 0x4522};
  EXPECT_EQ(log.messages, expected);
  ASSERT_EQ(log.wParams.size(), 4u);
  EXPECT_EQ(log.wParams[1], static_cast<WPARAM>(SW_MINIMIZE));

  EXPECT_TRUE(device.DestroyHostWindow(window));
  EXPECT_EQ(device.FindWindowW(u"ORVOPOCKETMAINW", nullptr), nullptr);
  // 0 could also be a procedure's answer, so the last error is what identifies a destroyed window.
  EXPECT_EQ(device.SendMessageW(window, 0x4522, 15, 5), 0);
  EXPECT_EQ(device.GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(device.ShowWindow(window, SW_SHOW));
  EXPECT_FALSE(device.DestroyHostWindow(window));
  // Still four: the calls made after the destruction did not reach the procedure.
  EXPECT_EQ(log.messages.size(), 4u);
}

}  // namespace
}  // namespace orvix::platform::testing
