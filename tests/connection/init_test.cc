// OrvixPort_Init: the registry, the window search, the start and its waits
// on the virtual clock, and the handshake.
#include <cstring>
#include <string>
#include <vector>

#include "channel/connection_state.h"
#include "tests/connection/connection_test_support.h"
#include "text/default_code_page.h"

namespace orvix::testing {
namespace {

// With the window already there, Init starts nothing and the virtual clock stays at 0. The
// expected trace fixes the whole order: path read and registry key closed, window found, queue
// pair created and then announced to the window, request written, reply read. Moving a step
// changes the trace and fails the test.
TEST_F(ConnectionTest, HostAlreadyRunningGoesStraightToTheHandshake) {
  const platform::HWND window = host_.Start();
  device_.ClearTrace();
  EXPECT_EQ(OrvixPort_Init(), 0);
  // The path is read into 200 bytes, room for 99 UTF-16 characters and a zero, and the reply into
  // 20 bytes; later tests probe both limits at their edges. The request F|0 with its newline gives
  // len=4.
  EXPECT_EQ(device_.TraceExcept({"Allocate"}),
            (std::vector<std::string>{
                "RegOpenKeyExW(HKLM\\SOFTWARE\\Orvix\\General options=0 access=1)",
                "RegQueryValueExW(Path_EXE size=200)",
                "RegCloseKey(SOFTWARE\\ORVIX\\GENERAL)",
                "FindWindowW(ORVOPOCKETMAINW title=null)",
                "CreateMsgQueue(OrvoApiMsgQ2_tx size=20 flags=2 max=20 cb=1024 read=0)",
                "CreateMsgQueue(OrvoApiMsgQ2_rx size=20 flags=2 max=20 cb=1024 read=1)",
                "SendMessageW(ORVOPOCKETMAINW msg=0x4522 w=15 l=5) -> 1",
                "WriteMsgQueue(OrvoApiMsgQ2_tx len=4 timeout=4000 flags=0 data=\"F|0\\n\")",
                "ReadMsgQueue(OrvoApiMsgQ2_rx cap=20 timeout=500)",
            }));
  EXPECT_EQ(device_.Now(), 0u);
  EXPECT_EQ(device_.Launches(), 0);
  const channel::ConnectionState& connection = channel::Connection();
  EXPECT_EQ(connection.hostWindow, window);
  EXPECT_EQ(port::State().exePath, std::u16string(kExePath));
  EXPECT_EQ(connection.exeDir, std::u16string(u"\\Program Files\\Orvix"));
  // 65001 is the Windows number for UTF-8.
  EXPECT_EQ(text::DefaultCodePage(), 65001);
  EXPECT_TRUE(connection.queueTransport);
  EXPECT_TRUE(connection.renewPerRequest);
  EXPECT_FALSE(connection.handshakeActive);
  EXPECT_EQ(device_.OpenHandles().registryKeys, 0);
}

// Init searches once, starts the host, then repeats a 100 ms sleep and a search up to 100 times,
// and sleeps 5000 ms more whether or not a window came. For a window at poll 37 that makes 37 *
// 100 + 5000 = 8700 ms and 1 + 37 searches. A failed start returns 1 at once, with no sleep.
TEST_F(ConnectionTest, StartingTheHostPollsThenWaitsFiveSecondsMore) {
  struct Case {
    const char* name;
    bool launchSucceeds;
    int findsUntilWindow;  // FindWindowW calls after the start until the window is there; < 0: never
    int status;
    size_t polls;
    uint64_t elapsedMs;
  };
  // Counts 0 and 1 give the same result because a poll sleeps before it searches, so the earliest
  // search after the start already falls at 100 ms. 100 is the last count that succeeds; 101 would
  // need one search more than Init makes.
  const Case cases[] = {
      {"window at the start itself", true, 0, 0, 1, 100 + 5000},
      {"window at the first poll", true, 1, 0, 1, 100 + 5000},
      {"window at poll 37", true, 37, 0, 37, 3700 + 5000},
      {"window at the last poll", true, 100, 0, 100, 10000 + 5000},
      {"window never appears", true, -1, 1, 100, 10000 + 5000},
      {"window one poll too late", true, 101, 1, 100, 10000 + 5000},
      {"start fails", false, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A device of its own gives the case a clock at 0 and an empty trace, which the absolute times
    // and call counts below rely on.
    SimDevice device;
    SimHost host(device);
    platform::SetCurrentDevice(&device);
    port::ResetStateForTesting();
    device.SetRegistryString(channel::kRegistryKey, channel::kRegistryPathValue, kExePath);
    host.SetDefaultReply(Reply::Bytes("G|ready"));
    if (c.launchSucceeds) host.StartOnLaunch(c.findsUntilWindow);

    EXPECT_EQ(OrvixPort_Init(), c.status);
    EXPECT_EQ(device.CountCalls("ShellExecuteEx"), 1u);
    // The extra search is the one before the start; its finding nothing is what leads to the
    // launch.
    EXPECT_EQ(device.CountCalls("FindWindowW"), 1 + c.polls);
    // The handshake (when there is one) answers at once, so all time is the
    // start's: the polls 100 ms apart and the 5000 ms after them.
    EXPECT_EQ(device.Now(), c.elapsedMs);
    std::vector<std::string> sleeps(c.polls, "Sleep(100)");
    if (c.launchSucceeds) sleeps.push_back("Sleep(5000)");
    EXPECT_EQ(device.Trace({"Sleep"}), sleeps);
    if (c.status == 0) {
      EXPECT_EQ(channel::Connection().hostWindow, host.Window());
      ASSERT_EQ(host.Requests(), std::vector<std::string>{"F|0\n"});
      // the handshake comes only after the 5000 ms
      EXPECT_EQ(host.RequestLog()[0].time, c.elapsedMs);
    } else {
      EXPECT_EQ(channel::Connection().hostWindow, nullptr);
      EXPECT_TRUE(host.Announcements().empty());
    }
    // The code page is set on the failing paths too, so it does not depend on a host being found.
    EXPECT_EQ(text::DefaultCodePage(), 65001);
    EXPECT_FALSE(channel::Connection().handshakeActive);
    // The case's device is destroyed at the end of the iteration, so the fixture's device becomes
    // current again first.
    platform::SetCurrentDevice(&device_);
  }
}

// The window turns up at the third poll, so Init succeeds by way of a launch. The launch must
// carry the registry path unchanged and leave parameters, directory and mask unset. nShow 0 is
// SW_HIDE: the host is asked to start hidden.
TEST_F(ConnectionTest, StartUsesTheRecordedPathAndVerb) {
  host_.StartOnLaunch(3);
  ASSERT_EQ(OrvixPort_Init(), 0);
  ASSERT_TRUE(device_.LastLaunch().has_value());
  const SimDevice::LaunchRecord& launch = *device_.LastLaunch();
  EXPECT_EQ(launch.cbSize, sizeof(platform::SHELLEXECUTEINFO));
  EXPECT_EQ(launch.fMask, 0u);
  EXPECT_EQ(launch.hwnd, nullptr);
  EXPECT_EQ(launch.verb, u"OPEN");
  EXPECT_EQ(launch.file, kExePath);
  EXPECT_EQ(launch.nShow, 0);
  EXPECT_TRUE(launch.parametersNull);
  EXPECT_TRUE(launch.directoryNull);
  EXPECT_TRUE(launch.othersZero);
}

// Every way the executable path cannot be had gives 4, before any window
// search; the recorded window and path stay as they were.
TEST_F(ConnectionTest, ExecutablePathFromTheRegistry) {
  struct Case {
    const char* name;
    std::vector<uint8_t> value;  // empty with missingValue: no value
    bool missingKey;
    bool missingValue;
    const char* faultOp;  // a registry call that fails, or null
    int status;
    std::u16string exePath;  // when accepted
  };
  // Spells a string out as UTF-16 bytes, low byte first, so that a case can leave off the final
  // zero or append a stray byte.
  auto text = [](std::u16string_view units, bool terminated) {
    std::vector<uint8_t> bytes;
    for (char16_t unit : units) {
      bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
      bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    if (terminated) bytes.insert(bytes.end(), {0, 0});
    return bytes;
  };
  // These two straddle the 200-byte buffer. 99 characters and a zero take exactly 200 bytes and
  // fit; 100 characters and a zero take 202. Without the zero, 100 characters are 200 bytes again,
  // but no room is left to end the string, so that case must give 4 as well.
  const std::u16string p99 = u"\\" + std::u16string(98, u'x');
  const std::u16string p100 = p99 + u"y";
  // The last two cases are accepted: 12 characters without a zero are 24 bytes, and the path still
  // comes out properly ended. With a stray byte they are 25, and the half character is dropped.
  const Case cases[] = {
      {"registry key missing", {}, true, false, nullptr, 4, u""},
      {"value missing", {}, false, true, nullptr, 4, u""},
      {"key cannot be opened", text(kExePath, true), false, false, "RegOpenKeyExW", 4, u""},
      {"value cannot be read", text(kExePath, true), false, false, "RegQueryValueExW", 4, u""},
      {"99 characters", text(p99, true), false, false, nullptr, 0, p99},
      {"100 characters", text(p100, true), false, false, nullptr, 4, u""},
      {"300 characters", text(std::u16string(300, u'z'), true), false, false, nullptr, 4, u""},
      {"200 bytes without a terminating zero", text(p100, false), false, false, nullptr, 4, u""},
      {"stored without its terminating zero", text(u"\\Orvix\\o.exe", false), false, false, nullptr, 0,
       u"\\Orvix\\o.exe"},
      {"odd byte count", [&] { auto b = text(u"\\Orvix\\o.exe", false); b.push_back('!'); return b; }(), false,
       false, nullptr, 0, u"\\Orvix\\o.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimDevice device;
    SimHost host(device);
    platform::SetCurrentDevice(&device);
    port::ResetStateForTesting();
    if (!c.missingKey) device.AddRegistryKey(channel::kRegistryKey);
    if (!c.missingKey && !c.missingValue) {
      device.SetRegistryValue(channel::kRegistryKey, channel::kRegistryPathValue, platform::REG_SZ, c.value);
    }
    // Both fault cases store a valid path, so their status 4 comes from the failing call and not
    // from the value.
    if (c.faultOp != nullptr) device.InjectFault(c.faultOp, platform::ERROR_ACCESS_DENIED);
    host.SetDefaultReply(Reply::Bytes("G|ready"));
    // The host runs in the rejected cases too, so the absence of a search or an announcement there
    // is due to the path, not to a missing host.
    const platform::HWND window = host.Start();
    int sentinel = 0;
    // The address of a local is a non-null handle that differs from the host's window, so the
    // checks can tell "left alone" from both "cleared" and "found".
    channel::Connection().hostWindow = &sentinel;  // a window recorded earlier
    std::memcpy(port::State().exePath, u"before", sizeof u"before");

    EXPECT_EQ(OrvixPort_Init(), c.status);
    EXPECT_EQ(text::DefaultCodePage(), 65001);
    EXPECT_EQ(device.OpenHandles().registryKeys, 0) << "the key is closed";
    if (c.status == 4) {
      EXPECT_EQ(channel::Connection().hostWindow, &sentinel);
      EXPECT_EQ(std::u16string(port::State().exePath), u"before");
      EXPECT_EQ(device.CountCalls("FindWindowW"), 0u);
      EXPECT_TRUE(host.Announcements().empty());
    } else {
      EXPECT_EQ(channel::Connection().hostWindow, window);
      EXPECT_EQ(std::u16string(port::State().exePath), c.exePath);
    }
    platform::SetCurrentDevice(&device_);
  }
}

// One device serves all cases, so each Init writes over the previous path and directory. The
// second case puts 9 characters over a directory of 20, which would expose a leftover tail as well
// as a wrong cut.
TEST_F(ConnectionTest, DirectoryIsThePathUpToItsLastBackslash) {
  struct Case {
    std::u16string path;
    std::u16string dir;
  };
  const Case cases[] = {
      {u"\\Program Files\\Orvix\\Orvix.exe", u"\\Program Files\\Orvix"},
      {u"Orvix.exe", u"Orvix.exe"},  // no backslash: the path stays whole
      {u"\\Orvix.exe", u""},
      {u"\\Storage Card\\Orvix\\", u"\\Storage Card\\Orvix"},
      {u"a\\b\\c\\d", u"a\\b\\c"},
  };
  host_.Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    device_.SetRegistryString(channel::kRegistryKey, channel::kRegistryPathValue, c.path);
    ASSERT_EQ(OrvixPort_Init(), 0);
    EXPECT_EQ(std::u16string(port::State().exePath), c.path);
    EXPECT_EQ(std::u16string(channel::Connection().exeDir), c.dir);
  }
}

TEST_F(ConnectionTest, HandshakeStatusIsInitsStatus) {
  struct Case {
    const char* name;
    Reply reply;
    bool refuse;
    int status;
    size_t reads;
  };
  // The reply limit is 20 bytes: "G|" and 18 characters fill it and pass, while 19 make 21 bytes
  // and give 10, the same status as a missing separator. Silence is the one case that reads again,
  // five times before 1007. A refused announcement gives 12 before any read.
  const Case cases[] = {
      {"text reply", Reply::Bytes("G|1.0"), false, 0, 1},
      {"empty text reply", Reply::Bytes("G|"), false, 0, 1},
      {"status reply", Reply::Bytes("A"), false, 9, 1},
      {"no bytes", Reply::Bytes(""), false, 3, 1},
      {"no separator", Reply::Bytes("G"), false, 10, 1},
      {"longer than 20 bytes", Reply::Bytes("G|" + std::string(19, 'v')), false, 10, 1},
      {"exactly 20 bytes", Reply::Bytes("G|" + std::string(18, 'v')), false, 0, 1},
      {"host closes the reply queue", Reply::CloseReplyQueue(), false, 11, 1},
      {"silent host", Reply::Silent(), false, 1007, 5},
      {"announcement refused", Reply::Bytes("G|1"), true, 12, 0},
  };
  const platform::HWND window = host_.Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_.ClearTrace();
    host_.SetDefaultReply(c.reply);
    host_.SetAnnouncementResult(c.refuse ? 0 : 1);
    EXPECT_EQ(OrvixPort_Init(), c.status);
    EXPECT_EQ(device_.CountCalls("ReadMsgQueue"), c.reads);
    // The count also holds for the silent host, so its five reads share the same two blocks.
    EXPECT_EQ(device_.CountCalls("Allocate"), 2u);  // reply buffer and line block, once each
    EXPECT_EQ(channel::Connection().hostWindow, window) << "the window stays recorded";
    EXPECT_FALSE(channel::Connection().handshakeActive);
    device_.Advance(1000);
  }
}

// A failed handshake leaves the window recorded, and with a window recorded GetString sends its
// request without going through the registry again.
TEST_F(ConnectionTest, FailedHandshakeDoesNotMakeGetStringConnectAgain) {
  host_.Start();
  host_.SetDefaultReply(Reply::Silent());
  ASSERT_EQ(OrvixPort_Init(), 1007);
  device_.ClearTrace();
  // The default reply is still silence; this queued one answers the next request.
  host_.QueueReply(Reply::Bytes("G|later"));
  char text[16] = {};
  EXPECT_EQ(OrvixPort_GetString("x", 15, text), 0);
  EXPECT_STREQ(text, "later");
  EXPECT_EQ(device_.CountCalls("RegOpenKeyExW"), 0u);
  EXPECT_EQ(device_.CountCalls("ReadMsgQueue"), 1u) << "outside the handshake: one read";
}

TEST_F(ConnectionTest, InitAgainRepeatsTheWholeSequence) {
  host_.Start();
  ASSERT_EQ(OrvixPort_Init(), 0);
  device_.ClearTrace();
  ASSERT_EQ(OrvixPort_Init(), 0);
  // Nothing is reused from the first Init: the path is read and the window searched again. The
  // queue name moves from Q2 to Q3, so the second handshake runs on a newly named pair.
  EXPECT_EQ(device_.Trace({"RegOpenKeyExW", "FindWindowW", "WriteMsgQueue"}),
            (std::vector<std::string>{
                "RegOpenKeyExW(HKLM\\SOFTWARE\\Orvix\\General options=0 access=1)",
                "FindWindowW(ORVOPOCKETMAINW title=null)",
                "WriteMsgQueue(OrvoApiMsgQ3_tx len=4 timeout=4000 flags=0 data=\"F|0\\n\")",
            }));
}

TEST_F(ConnectionTest, InitSwitchesTheQueueTransportAndRenewalBackOn) {
  host_.Start();
  channel::Connection().queueTransport = false;
  channel::Connection().renewPerRequest = false;
  EXPECT_EQ(OrvixPort_Init(), 0);
  EXPECT_TRUE(channel::Connection().queueTransport);
  EXPECT_TRUE(channel::Connection().renewPerRequest);
  EXPECT_EQ(device_.CountCalls("CreateFileW"), 0u);
  // One queue for each direction, tx and rx.
  EXPECT_EQ(device_.CountCalls("CreateMsgQueue"), 2u);
}

// The host is launched but never shows a window: 100 polls of 100 ms and the final 5000 ms make
// 15000. No handshake follows, so nothing else adds to the clock.
TEST_F(ConnectionTest, InitsWorstCaseIsFifteenSecondsOfVirtualTime) {
  host_.StartOnLaunch(-1);
  EXPECT_EQ(OrvixPort_Init(), 1);
  EXPECT_EQ(device_.Now(), 15000u);
}

}  // namespace
}  // namespace orvix::testing
