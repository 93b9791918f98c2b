// OrvixPort_IsOpen, OrvixPort_Show, OrvixPort_Minimize and OrvixPort_Version.
#include <string>
#include <vector>

#include "channel/connection_state.h"
#include "tests/connection/connection_test_support.h"
#include "text/default_code_page.h"

namespace orvix::testing {
namespace {

// The code page still being 0 shows that Version skips even the set-up that Init does on its
// failing paths.
TEST_F(ConnectionTest, VersionIsFourAndTouchesNothing) {
  EXPECT_EQ(OrvixPort_Version(), 4);
  EXPECT_TRUE(device_.Trace().empty());
  EXPECT_EQ(text::DefaultCodePage(), 0);
  EXPECT_EQ(channel::Connection().hostWindow, nullptr);
}

// IsOpen replaces the recorded window with the result of a new search, null included, and does not
// consult the old value. The trace is compared in full, so one FindWindowW is all it may call: no
// registry, no queues, no handshake.
TEST_F(ConnectionTest, IsOpenRecordsWhatItFinds) {
  // Its address stands for a window recorded earlier that belongs to no host.
  int stale = 0;
  struct Case {
    const char* name;
    bool running;
    platform::HWND recordedBefore;
    int status;
  };
  const Case cases[] = {
      {"running, nothing recorded", true, nullptr, 0},
      {"running, stale window recorded", true, &stale, 0},
      {"not running, nothing recorded", false, nullptr, 6},
      {"not running, stale window recorded", false, &stale, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.running) {
      host_.Start();
    } else {
      host_.Exit();
    }
    channel::Connection().hostWindow = c.recordedBefore;
    device_.ClearTrace();
    EXPECT_EQ(OrvixPort_IsOpen(), c.status);
    EXPECT_EQ(channel::Connection().hostWindow, c.running ? host_.Window() : nullptr);
    EXPECT_EQ(device_.Trace(), std::vector<std::string>{std::string("FindWindowW(ORVOPOCKETMAINW title=null)") +
                                                        (c.running ? "" : " -> none")});
  }
}

TEST_F(ConnectionTest, AfterTheHostEndedIsOpenMakesGetStringConnectAgain) {
  Connected();
  host_.Exit();
  // This call must come first. It clears the recorded window, and that is why Show and Minimize
  // then answer 6; with the dead window still recorded they would return 0, as the last part of
  // the next test shows.
  EXPECT_EQ(OrvixPort_IsOpen(), 6);
  EXPECT_EQ(OrvixPort_Show(), 6);
  EXPECT_EQ(OrvixPort_Minimize(), 6);
  host_.Start();
  device_.ClearTrace();
  char text[16];
  EXPECT_EQ(OrvixPort_GetString("0", 15, text), 0);
  // One registry read means GetString went through the connection sequence again, because no
  // window was recorded.
  EXPECT_EQ(device_.CountCalls("RegOpenKeyExW"), 1u);
  EXPECT_EQ(host_.Requests().size(), 2u);
}

TEST_F(ConnectionTest, ShowAndMinimizeUseTheRecordedWindow) {
  struct Case {
    const char* name;
    int (*call)();
    std::vector<std::string> trace;
    std::vector<std::string> hostSees;
  };
  const Case cases[] = {
      {"show",
       &OrvixPort_Show,
       {"ShowWindow(ORVOPOCKETMAINW cmd=5)", "ShowWindow(ORVOPOCKETMAINW cmd=13)",
        "SetForegroundWindow(ORVOPOCKETMAINW)"},
       {"show 5", "show 13", "foreground"}},
      {"minimize", &OrvixPort_Minimize, {"ShowWindow(ORVOPOCKETMAINW cmd=6)"}, {"show 6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With no window recorded, both calls must give 6 without touching the device, not even to
    // search for one.
    channel::Connection().hostWindow = nullptr;
    device_.ClearTrace();
    EXPECT_EQ(c.call(), 6) << "no window recorded";
    EXPECT_TRUE(device_.Trace().empty());

    SimDevice device;
    SimHost host(device);
    platform::SetCurrentDevice(&device);
    // The window is recorded by hand, without Init or IsOpen, so the trace holds nothing but the
    // calls under test.
    channel::Connection().hostWindow = host.Start();
    device.ClearTrace();
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(device.Trace(), c.trace) << "the window is not searched afresh";
    EXPECT_EQ(host.WindowEvents(), c.hostSees);

    // A recorded window whose host has ended: the calls fail, the status is 0.
    host.Exit();
    EXPECT_EQ(c.call(), 0);
    // Counted since the trace was cleared, so this covers the call made while the host ran and the
    // one after it ended.
    EXPECT_EQ(device.CountCalls("FindWindowW"), 0u);
    platform::SetCurrentDevice(&device_);
  }
}

}  // namespace
}  // namespace orvix::testing
