// The installed simulated device (<orvixport/sim.h>) as a caller's test
// uses it: this suite links only OrvixPort::sim and includes only the
// public headers, so every OrvixPort_ call below goes through the library
// copy in the archive and the device the header installs.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvixport/orvixport.h"
#include "orvixport/sim.h"

namespace {

using orvixport::sim::Device;
using orvixport::sim::Reply;
using Strings = std::vector<std::string>;

TEST(SimKitTest, AFreshDeviceHasTheHostRunningAndAnswering) {
  Device sim;
  EXPECT_TRUE(sim.HostRunning());
  // Answers before any connection is made: this call needs the host's window and not the queues.
  EXPECT_EQ(OrvixPort_IsOpen(), ORVIXPORT_OK);
  ASSERT_EQ(OrvixPort_Init(), ORVIXPORT_OK);
  EXPECT_EQ(sim.NowMs(), 0u);  // the host ran already: no start, no waits
  EXPECT_EQ(sim.Launches(), 0);
  char text[64] = {};
  // With no reply configured the device answers this query with "sim", and the line end of the
  // reply stays in the caller's text.
  EXPECT_EQ(OrvixPort_GetString("7", static_cast<int>(sizeof text), text), ORVIXPORT_OK);
  EXPECT_STREQ(text, "sim\n");
  EXPECT_EQ(OrvixPort_OpenFile(u"/maps/Málaga.map"), ORVIXPORT_OK);
  // The requests as bytes: the handshake, the text query, the path in UTF-8.
  EXPECT_EQ(sim.Requests(), (Strings{"F|0\n", "F|7\n", "D|/maps/M\xC3\xA1laga.map\n"}));
}

// Each way the host can answer one request, the status the caller sees and
// the virtual time the call took.
TEST(SimKitTest, RepliesAndTheirStatusesOnTheVirtualClock) {
  struct Case {
    const char* name;
    Reply reply;
    // After the letter B the host's own number reaches the caller unchanged, negative ones
    // included. The ORVIXPORT_ failures stand for replies that were malformed, late or missing.
    int status;
    uint64_t elapsedMs;
    bool hostRunsAfter;
  };
  // The library's read lasts 500 ms. A reply due at 499 or exactly at 500 is taken; one due at 501
  // costs the full 500 and counts as none. A death at 300 closes the reply queue and ends the read
  // there, but one at 800 comes after the read has given up, so the caller sees a plain missing
  // reply.
  const Case cases[] = {
      {"success", Reply::Bytes("A\n"), ORVIXPORT_OK, 0, true},
      {"error number from the host", Reply::Bytes("B|5\n"), 5, 0, true},
      {"negative error number", Reply::Bytes("B|-3\n"), -3, 0, true},
      {"unexpected letter", Reply::Bytes("Q|1\n"), ORVIXPORT_UNEXPECTED_REPLY, 0, true},
      {"one byte", Reply::Bytes("A"), ORVIXPORT_SHORT_REPLY, 0, true},
      {"late but in time", Reply::Bytes("A\n", 499), ORVIXPORT_OK, 499, true},
      {"due as the read ends", Reply::Bytes("A\n", 500), ORVIXPORT_OK, 500, true},
      {"just too late", Reply::Bytes("A\n", 501), ORVIXPORT_NO_REPLY, 500, true},
      {"lost", Reply::Lost(), ORVIXPORT_NO_REPLY, 500, true},
      {"reply queue closed", Reply::CloseReplyQueue(), ORVIXPORT_REPLY_QUEUE_CLOSED, 0, true},
      {"host dies at once", Reply::HostDies(), ORVIXPORT_REPLY_QUEUE_CLOSED, 0, false},
      {"host dies during the read", Reply::HostDies(300), ORVIXPORT_REPLY_QUEUE_CLOSED, 300, false},
      {"host dies after the read", Reply::HostDies(800), ORVIXPORT_NO_REPLY, 500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device sim;
    // Connecting comes before the reply is queued, because the handshake is a request too and
    // would use that reply up.
    ASSERT_EQ(OrvixPort_Init(), ORVIXPORT_OK);
    sim.QueueReply(c.reply);
    const uint64_t start = sim.NowMs();
    EXPECT_EQ(OrvixPort_Cobertura(), c.status);
    EXPECT_EQ(sim.NowMs() - start, c.elapsedMs);
    EXPECT_EQ(sim.Requests(), (Strings{"F|0\n", "a|0\n"}));
    // The call ends 500 ms after it began at the latest, and the latest death is due at 800, so
    // 1000 more is enough to reach it.
    sim.AdvanceMs(1000);  // a death scheduled beyond the read happens now
    EXPECT_EQ(sim.HostRunning(), c.hostRunsAfter);
  }
}

TEST(SimKitTest, ALateReplyIsNotTakenForTheNextOne) {
  Device sim;
  ASSERT_EQ(OrvixPort_Init(), ORVIXPORT_OK);
  // Due at 800, when the first call has already given up at 500. The advance takes the clock to
  // 1500 and lets the reply out. If the library went on reading the same queue after a time-out,
  // the second call would find this reply and return 7.
  sim.QueueReply(Reply::Bytes("B|7\n", 800));
  sim.QueueReply(Reply::Bytes("A\n"));
  EXPECT_EQ(OrvixPort_Cobertura(), ORVIXPORT_NO_REPLY);
  sim.AdvanceMs(1000);  // the late reply goes out now, into the old pair
  EXPECT_EQ(OrvixPort_Cobertura(), ORVIXPORT_OK);
}

// OrvixPort_Init when the host is not running: its polls, the 5000 ms after
// a start and the 15 s failure, all on the virtual clock.
TEST(SimKitTest, InitStartsTheHostOnTheVirtualClock) {
  struct Case {
    const char* name;
    // 0 puts the window up with the launch, a positive number at that poll, and -1 never.
    int pollsUntilWindow;  // for HostStartsWhenLaunched; INT32_MIN: the start fails
    int status;
    uint64_t elapsedMs;
    bool hostRunsAfter;
  };
  // The library polls every 100 ms, at most 100 times, and then waits 5000. Poll 30 gives 30 * 100
  // + 5000 = 8000. A window that is there from the start still costs one poll, and one that never
  // appears costs all 100 and the 5000 as well. A start that fails returns at once.
  const Case cases[] = {
      {"window at the start itself", 0, ORVIXPORT_OK, 100 + 5000, true},
      {"window at the first poll", 1, ORVIXPORT_OK, 100 + 5000, true},
      {"window at poll 30", 30, ORVIXPORT_OK, 3000 + 5000, true},
      {"window at the last poll", 100, ORVIXPORT_OK, 10000 + 5000, true},
      {"window never appears", -1, ORVIXPORT_NO_HOST_AFTER_START, 10000 + 5000, false},
      {"start fails", INT32_MIN, ORVIXPORT_NO_HOST_AFTER_START, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device sim;
    // A fresh device has its host running, and Init would then launch nothing.
    sim.KillHost();
    EXPECT_FALSE(sim.HostRunning());
    if (c.pollsUntilWindow == INT32_MIN) {
      // The error number does not reach the caller. The status equals that of a window that never
      // appears; the time taken and the launch count tell the two apart.
      sim.LaunchFails(5);
    } else {
      sim.HostStartsWhenLaunched(c.pollsUntilWindow);
    }
    EXPECT_EQ(OrvixPort_Init(), c.status);
    EXPECT_EQ(sim.NowMs(), c.elapsedMs);
    EXPECT_EQ(sim.Launches(), c.pollsUntilWindow == INT32_MIN ? 0 : 1);
    EXPECT_EQ(sim.HostRunning(), c.hostRunsAfter);
    // The handshake is sent once the host's window has been found, so the failed starts leave the
    // list empty.
    EXPECT_EQ(sim.Requests(), c.status == ORVIXPORT_OK ? Strings{"F|0\n"} : Strings{});
  }
}

TEST(SimKitTest, InitFailures) {
  struct Case {
    const char* name;
    // Runs between making the device and Init. The lambdas capture nothing, which is what lets
    // them convert to a plain function pointer.
    void (*setUp)(Device&);
    int status;
    size_t requests;
    uint64_t elapsedMs;
  };
  const Case cases[] = {
      {"executable not registered", [](Device& sim) { sim.UnregisterHost(); }, ORVIXPORT_NO_EXECUTABLE_PATH, 0, 0},
      {"path of 100 characters",
       [](Device& sim) { sim.RegisterHost(std::u16string(100, u'x')); }, ORVIXPORT_NO_EXECUTABLE_PATH, 0, 0},
      {"announcement refused", [](Device& sim) { sim.RefuseAnnouncements(); }, ORVIXPORT_NOT_CONNECTED, 0, 0},
      // The handshake reads five times, sending again after the second to
      // the fifth time-out.
      {"handshake never answered", [](Device& sim) { sim.SetDefaultReply(Reply::Lost()); }, ORVIXPORT_NO_REPLY, 5,
       5 * 500},
      {"handshake answered on the third read",
       [](Device& sim) {
         // Both replies are lost, and each read lasts 500 ms. The time-out at 500 sends nothing,
         // the one at 1000 sends the second request, whose reply is lost too, and the one at 1500
         // sends the third, which is answered at once. That makes 3 requests and 1500 ms.
         sim.QueueReply(Reply::Lost());
         sim.QueueReply(Reply::Lost());
         sim.QueueReply(Reply::Bytes("G|late\n"));
       },
       ORVIXPORT_OK, 3, 3 * 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device sim;
    c.setUp(sim);
    EXPECT_EQ(OrvixPort_Init(), c.status);
    EXPECT_EQ(sim.Requests().size(), c.requests);
    EXPECT_EQ(sim.NowMs(), c.elapsedMs);
  }
}

TEST(SimKitTest, RefusalCanBeLifted) {
  Device sim;
  sim.RefuseAnnouncements();
  EXPECT_EQ(OrvixPort_Init(), ORVIXPORT_NOT_CONNECTED);
  sim.RefuseAnnouncements(false);
  EXPECT_EQ(OrvixPort_Init(), ORVIXPORT_OK);
  // One handshake, from the second Init: the refused one stopped at the announcement, before it
  // sent anything.
  EXPECT_EQ(sim.Requests(), Strings{"F|0\n"});
}

TEST(SimKitTest, QueuedRepliesComeFirstThenTheResponderThenTheDefault) {
  Device sim;
  ASSERT_EQ(OrvixPort_Init(), ORVIXPORT_OK);
  Strings seen;
  // The responder holds a reference to seen, which must therefore live for as long as the
  // responder is installed. The request comes as a view, so emplace_back makes a copy to keep.
  sim.SetResponder([&seen](std::string_view request) {
    seen.emplace_back(request);
    return Reply::Bytes("B|" + std::to_string(seen.size()) + "\n");
  });
  sim.QueueReply(Reply::Bytes("B|40\n"));
  // The queued reply serves this request without a call to the responder, so I|11 is absent from
  // seen. The responder answers with the number of its calls so far, hence 1 for command 12 and 2
  // for command 13.
  EXPECT_EQ(OrvixPort_ExecCommand(11), 40);
  EXPECT_EQ(OrvixPort_ExecCommand(12), 1);
  EXPECT_EQ(OrvixPort_ExecCommand(13), 2);
  EXPECT_EQ(seen, (Strings{"I|12\n", "I|13\n"}));
  // Null removes the responder, so command 14 falls through to the default reply.
  sim.SetResponder(nullptr);
  sim.SetDefaultReply(Reply::Bytes("B|9\n"));
  EXPECT_EQ(OrvixPort_ExecCommand(14), 9);
  EXPECT_EQ(sim.Requests().back(), "I|14\n");
}

TEST(SimKitTest, ScheduledWorkRunsDuringTheLibrarysWaitsAndBetweenCalls) {
  Device sim;
  ASSERT_EQ(OrvixPort_Init(), ORVIXPORT_OK);
  // The host dies 200 ms into the read of a lost reply.
  sim.QueueReply(Reply::Lost());
  // This runs inside the library's 500 ms read and turns what would be a missing reply at 500 into
  // a closed queue at 200.
  sim.After(200, [&sim] { sim.KillHost(); });
  EXPECT_EQ(OrvixPort_Cobertura(), ORVIXPORT_REPLY_QUEUE_CLOSED);
  EXPECT_EQ(sim.NowMs(), 200u);
  EXPECT_FALSE(sim.HostRunning());
  // The window the library recorded is gone: the next announcement fails.
  EXPECT_EQ(OrvixPort_Cobertura(), ORVIXPORT_NOT_CONNECTED);
  // A different status for the same dead host: this call looks for a window, while the one before
  // it failed to announce over a connection already made.
  EXPECT_EQ(OrvixPort_IsOpen(), ORVIXPORT_NO_WINDOW);
  // It comes back a second later.
  sim.After(1000, [&sim] { sim.StartHost(); });
  // The start is due at 200 + 1000 = 1200, and this stops at 1199, one millisecond short.
  sim.AdvanceMs(999);
  EXPECT_FALSE(sim.HostRunning());
  sim.AdvanceMs(1);
  EXPECT_TRUE(sim.HostRunning());
  EXPECT_EQ(sim.NowMs(), 1200u);
  // The old connection ended with the old window, so reaching the host that came back takes
  // another Init.
  EXPECT_EQ(OrvixPort_Init(), ORVIXPORT_OK);
}

TEST(SimKitTest, PlatformFaults) {
  struct Case {
    const char* name;
    const char* service;
    uint32_t error;
    int nth;
    int times;
    int status;
    uint64_t elapsedMs;
    int fired;
  };
  // An error from the write itself comes back as its number, 5, while a write that times out twice
  // gives the negated -1460. A read that fails outright gives one fixed status, whatever the
  // number. In the last case the call reads just once, so a rule for the second read does not fire
  // and the call succeeds.
  const Case cases[] = {
      {"write refused", "WriteMsgQueue", 5, 1, 1, 5, 0, 1},
      // a write time-out costs its 4000 ms and a pause of 3000 ms before the second write
      {"write times out once", "WriteMsgQueue", 1460, 1, 1, ORVIXPORT_OK, 4000 + 3000, 1},
      {"write times out twice", "WriteMsgQueue", 1460, 1, 2, -1460, 4000 + 3000 + 4000, 2},
      {"read fails", "ReadMsgQueue", 6, 1, 1, ORVIXPORT_READ_FAILED, 0, 1},
      {"read times out", "ReadMsgQueue", 1460, 1, 1, ORVIXPORT_NO_REPLY, 500, 1},
      {"second read fails, first passes", "ReadMsgQueue", 6, 2, 1, ORVIXPORT_OK, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device sim;
    ASSERT_EQ(OrvixPort_Init(), ORVIXPORT_OK);
    const uint64_t start = sim.NowMs();
    // Calls are counted from the moment the rule is set. Set before Init, it would be used up by
    // the writes and reads of the handshake.
    sim.FailPlatformCall(c.service, c.error, c.nth, c.times);
    EXPECT_EQ(OrvixPort_Cobertura(), c.status);
    EXPECT_EQ(sim.NowMs() - start, c.elapsedMs);
    EXPECT_EQ(sim.FaultsFired(), c.fired);
    // Needed for the last case, whose rule is still waiting for a second read and would fail the
    // next call. That call also shows that the library recovers from each of these faults without
    // another Init.
    sim.ClearFaults();
    EXPECT_EQ(OrvixPort_Cobertura(), ORVIXPORT_OK);
  }
}

TEST(SimKitTest, FaultsInTheStart) {
  Device sim;
  sim.KillHost();
  sim.HostStartsWhenLaunched(1);
  // The host is ready to start, but the injected error ends the call before any launch, so nothing
  // is counted and no time passes. The second Init can still use the start arranged above.
  sim.FailPlatformCall("ShellExecuteEx", 5);
  EXPECT_EQ(OrvixPort_Init(), ORVIXPORT_NO_HOST_AFTER_START);
  EXPECT_EQ(sim.NowMs(), 0u);
  EXPECT_EQ(sim.Launches(), 0);
  EXPECT_EQ(OrvixPort_Init(), ORVIXPORT_OK);  // the rule fired once
  EXPECT_EQ(sim.Launches(), 1);
}

TEST(SimKitTest, RefusedAllocationReadsAsOutOfMemory) {
  Device sim;
  ASSERT_EQ(OrvixPort_Init(), ORVIXPORT_OK);
  // 1 means the very next allocation. Set after Init, the rule falls on the first one made for
  // OpenFile; it counts as a fired fault like a failed platform call.
  sim.RefuseAllocation(1);
  EXPECT_EQ(OrvixPort_OpenFile(u"/maps/a.map"), ORVIXPORT_OUT_OF_MEMORY);
  EXPECT_EQ(sim.FaultsFired(), 1);
  EXPECT_EQ(sim.Requests(), Strings{"F|0\n"});  // nothing was sent
  EXPECT_EQ(OrvixPort_OpenFile(u"/maps/a.map"), ORVIXPORT_OK);
}

TEST(SimKitTest, RulesThatCannotWorkAreRefused) {
  Device sim;
  // A rule that could never fire would let a test pass without its fault, so the call that sets it
  // throws. Refused are an unknown service name, a service that cannot be made to fail, a count of
  // 0 and an empty action.
  EXPECT_THROW(sim.FailPlatformCall("ReadMsgQ", 6), std::invalid_argument);
  EXPECT_THROW(sim.FailPlatformCall("Sleep", 6), std::invalid_argument);
  EXPECT_THROW(sim.FailPlatformCall("ReadMsgQueue", 6, 0), std::invalid_argument);
  EXPECT_THROW(sim.FailPlatformCall("ReadMsgQueue", 6, 1, 0), std::invalid_argument);
  EXPECT_THROW(sim.RefuseAllocation(0), std::invalid_argument);
  EXPECT_THROW(sim.After(10, nullptr), std::invalid_argument);
  // -1 is accepted where 0 is not, as it means no end. Setting the rule is enough here; no call
  // has to reach it.
  EXPECT_NO_THROW(sim.FailPlatformCall("MultiByteToWideChar", 87, 3, -1));
}

TEST(SimKitTest, NarrowSystemTextIsReadInTheChosenAnsiCodePage) {
  struct Case {
    uint32_t codePage;
    const char* request;
  };
  // The single byte E9 passed below is U+00E9 in code page 1252, sent as C3 A9, and U+0439 in
  // 1251, sent as D0 B9. The request is UTF-8 in both cases, so the code page matters just for
  // reading the caller's text.
  const Case cases[] = {
      {1252, "T|1|\xC3\xA9|x|0|0\n"},  // é
      {1251, "T|1|\xD0\xB9|x|0|0\n"},  // й
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    Device sim;
    sim.SetSystemAnsiCodePage(c.codePage);
    ASSERT_EQ(OrvixPort_Init(), ORVIXPORT_OK);
    EXPECT_EQ(OrvixPort_MessageBoxA("\xE9", "x", 0, 0), ORVIXPORT_OK);
    EXPECT_EQ(sim.Requests().back(), c.request);
  }
}

TEST(SimKitTest, OneDeviceAtATimeEachStartingAFreshLibrary) {
  {
    Device sim;
    // The attempt must not disturb the device that is already there: Init and the request after it
    // still succeed.
    EXPECT_THROW(Device second, std::logic_error);
    ASSERT_EQ(OrvixPort_Init(), ORVIXPORT_OK);
    EXPECT_EQ(OrvixPort_Cobertura(), ORVIXPORT_OK);
  }
  // Possible because the first device ended with the inner scope. There is no Init here on
  // purpose: a connection left over from the first device would show as a request or another
  // status.
  Device sim;
  // The connection of the previous device is forgotten, as in a new process.
  EXPECT_EQ(OrvixPort_Cobertura(), ORVIXPORT_NOT_CONNECTED);
  EXPECT_EQ(sim.NowMs(), 0u);
  EXPECT_TRUE(sim.Requests().empty());
}

// Every export reaches the simulated device: each one that sends a request
// is answered by the host and the request is the one the export sends; the
// others answer without one.
TEST(SimKitTest, EveryExportGoesThroughTheSimulatedDevice) {
  // Static storage lets the lambdas below use both buffers without capturing them, which they must
  // not do if they are to convert to int (*)().
  static char16_t street[1001];
  static char text[64];
  struct Case {
    const char* name;
    int (*call)();
    int status;
    const char* request;  // null: none is sent
  };
  // Where an export has a wide and a narrow form that both send, the two requests must be the same
  // bytes. Waypoints and centre coordinates carry six decimals, while Goto carries seven and two
  // empty fields before the name, so -0.25 becomes -0.2500000. The second argument of
  // NewPoint_nmea does not appear in its request.
  const Case cases[] = {
      {"Version", [] { return OrvixPort_Version(); }, 4, nullptr},
      {"IsOpen", [] { return OrvixPort_IsOpen(); }, ORVIXPORT_OK, nullptr},
      {"Show", [] { return OrvixPort_Show(); }, ORVIXPORT_OK, nullptr},
      {"Minimize", [] { return OrvixPort_Minimize(); }, ORVIXPORT_OK, nullptr},
      {"GetString", [] { return OrvixPort_GetString("9", 64, text); }, ORVIXPORT_OK, "F|9\n"},
      {"Cobertura", [] { return OrvixPort_Cobertura(); }, ORVIXPORT_OK, "a|0\n"},
      {"PositionStreet", [] { return OrvixPort_PositionStreet(street); }, ORVIXPORT_OK, "e|0\n"},
      {"PositionStreetA", [] { return OrvixPort_PositionStreetA(); }, ORVIXPORT_NO_HOST_AFTER_START, nullptr},
      {"MessageBox", [] { return OrvixPort_MessageBox(u"Hi", u"Note", 0, 5); }, ORVIXPORT_OK, "T|1|Hi|Note|0|5\n"},
      {"MessageBoxA", [] { return OrvixPort_MessageBoxA("Hi", "Note", 0, 5); }, ORVIXPORT_OK, "T|1|Hi|Note|0|5\n"},
      {"OpenFile", [] { return OrvixPort_OpenFile(u"/m.map"); }, ORVIXPORT_OK, "D|/m.map\n"},
      {"OpenFile narrow", [] { return OrvixPort_OpenFile("/m.map"); }, ORVIXPORT_OK, "D|/m.map\n"},
      {"New_Waypoint", [] { return OrvixPort_New_Waypoint(u"H", u"d", 1.5, 2, 3, u"f"); }, ORVIXPORT_OK,
       "M|H,d,1.500000,2.000000,3.000000,f\n"},
      {"New_WaypointA", [] { return OrvixPort_New_WaypointA("H", "d", 1.5, 2, 3, "f"); }, ORVIXPORT_OK,
       "M|H,d,1.500000,2.000000,3.000000,f\n"},
      {"Delete_Waypoint", [] { return OrvixPort_Delete_Waypoint(u"H"); }, ORVIXPORT_OK, "N|H\n"},
      {"Delete_WaypointA", [] { return OrvixPort_Delete_WaypointA("H"); }, ORVIXPORT_OK, "N|H\n"},
      {"CenterCoordinate", [] { return OrvixPort_CenterCoordinate(1.5, -2.25, 0); }, ORVIXPORT_OK,
       "O|1.500000,-2.250000,0.000000\n"},
      {"ExecCommand", [] { return OrvixPort_ExecCommand(-12); }, ORVIXPORT_OK, "I|-12\n"},
      {"Goto", [] { return OrvixPort_Goto(2.5, -0.25, u"H"); }, ORVIXPORT_OK, "S|2.5000000,-0.2500000,,,H\n"},
      {"GotoA", [] { return OrvixPort_GotoA(2.5, -0.25, "H"); }, ORVIXPORT_OK, "S|2.5000000,-0.2500000,,,H\n"},
      {"NewPoint_nmea", [] { return OrvixPort_NewPoint_nmea(u"$GPGGA,1", u"x"); }, ORVIXPORT_OK, "E|$GPGGA,1\n"},
      {"NewPoint_nmeaA", [] { return OrvixPort_NewPoint_nmeaA("$GPGGA,1"); }, ORVIXPORT_OK, "E|$GPGGA,1\n"},
      {"GotoRuta", [] { return OrvixPort_GotoRuta(u"R1"); }, ORVIXPORT_OK, "f|R1\n"},
      {"GotoRutaA", [] { return OrvixPort_GotoRutaA("R1"); }, ORVIXPORT_OK, "f|R1\n"},
      {"Mod_GPSini", [] { return OrvixPort_Mod_GPSini(u"COM1", u"4800", u"NMEA"); }, ORVIXPORT_OK,
       "c|COM1,4800,NMEA\n"},
      {"Mod_GPSiniA", [] { return OrvixPort_Mod_GPSiniA("COM1", "4800", "NMEA"); }, ORVIXPORT_OK,
       "c|COM1,4800,NMEA\n"},
      {"CloseOrvix", [] { return OrvixPort_CloseOrvix(); }, ORVIXPORT_OK, "R|0\n"},
      {"Init", [] { return OrvixPort_Init(); }, ORVIXPORT_OK, "F|0\n"},
  };
  // A new export needs a case above and a higher count here; the two overloads of OpenFile have
  // one case each.
  static_assert(std::size(cases) == 28, "one case per export");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new device for each case, so closing the host in one of them cannot affect the next, and
    // the order of the table does not matter.
    Device sim;
    ASSERT_EQ(OrvixPort_Init(), ORVIXPORT_OK);
    // Init has already left its handshake in the list, so an export that sends must add exactly
    // one entry. For the Init case that is a second F|0.
    const size_t before = sim.Requests().size();
    EXPECT_EQ(c.call(), c.status);
    const Strings requests = sim.Requests();
    if (c.request == nullptr) {
      EXPECT_EQ(requests.size(), before);
    } else {
      ASSERT_EQ(requests.size(), before + 1);
      EXPECT_EQ(requests.back(), c.request);
    }
  }
}

TEST(SimKitTest, VersionIsTheLibrarys) {
  // Compares the simulated device's version constants with the project's, so raising one without
  // the other fails here.
  EXPECT_EQ(orvixport::sim::kVersionMajor, ORVIXPORT_PROJECT_VERSION_MAJOR);
  EXPECT_EQ(orvixport::sim::kVersionMinor, ORVIXPORT_PROJECT_VERSION_MINOR);
}

}  // namespace
