// What the command exports return: the host's status replies, transport
// failures, the state before any connection and after closing the host.
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "channel/connection_state.h"
#include "channel/request_with_status.h"
#include "tests/commands/command_test_support.h"

namespace orvix::testing {
namespace {

struct Command {
  const char* name;
  std::function<int()> call;
};

char16_t street_output[1001];

// Every export that sends a status request (all of them but
// OrvixPort_PositionStreetA), with sample arguments.
std::vector<Command> StatusCommands() {
  return {
      {"CloseOrvix", [] { return OrvixPort_CloseOrvix(); }},
      {"Cobertura", [] { return OrvixPort_Cobertura(); }},
      {"PositionStreet", [] { return OrvixPort_PositionStreet(street_output); }},
      {"MessageBox", [] { return OrvixPort_MessageBox(u"t", u"c", 1, 2); }},
      {"MessageBoxA", [] { return OrvixPort_MessageBoxA("t", "c", 1, 2); }},
      {"OpenFile UTF-16", [] { return OrvixPort_OpenFile(u"f"); }},
      {"OpenFile narrow", [] { return OrvixPort_OpenFile("f"); }},
      {"New_Waypoint", [] { return OrvixPort_New_Waypoint(u"n", u"d", 1, 2, 3, u"i"); }},
      {"New_WaypointA", [] { return OrvixPort_New_WaypointA("n", "d", 1, 2, 3, "i"); }},
      {"Delete_Waypoint", [] { return OrvixPort_Delete_Waypoint(u"n"); }},
      {"Delete_WaypointA", [] { return OrvixPort_Delete_WaypointA("n"); }},
      {"CenterCoordinate", [] { return OrvixPort_CenterCoordinate(1, 2, 3); }},
      {"ExecCommand", [] { return OrvixPort_ExecCommand(7); }},
      {"Goto", [] { return OrvixPort_Goto(1, 2, u"x"); }},
      {"GotoA", [] { return OrvixPort_GotoA(1, 2, "x"); }},
      {"NewPoint_nmea", [] { return OrvixPort_NewPoint_nmea(u"$G", u""); }},
      {"NewPoint_nmeaA", [] { return OrvixPort_NewPoint_nmeaA("$G"); }},
      {"GotoRuta", [] { return OrvixPort_GotoRuta(u"r"); }},
      {"GotoRutaA", [] { return OrvixPort_GotoRutaA("r"); }},
      {"Mod_GPSini", [] { return OrvixPort_Mod_GPSini(u"a", u"b", u"c"); }},
      {"Mod_GPSiniA", [] { return OrvixPort_Mod_GPSiniA("a", "b", "c"); }},
  };
}

bool IsStreet(const Command& c) { return std::string(c.name) == "PositionStreet"; }

class CommandStatusTest : public CommandTest {
 protected:
  // Records the host window again after a command that may have cleared it.
  void KeepConnected() { ASSERT_EQ(OrvixPort_IsOpen(), 0); }
};

TEST_F(CommandStatusTest, StatusRepliesGiveTheirStatus) {
  struct ReplyCase {
    std::string reply;
    int status;
    int streetStatus;
  };
  const ReplyCase replies[] = {
      {"A\n", 0, 0},
      {"A", 2, 8},
      {"A|whatever follows\n", 0, 0},
      {"B|42\n", 42, 42},
      {"B|-7", -7, -7},
      {"B|", 9, 9},
      {"B|x", 0, 0},
      {"B;12\n", 12, 12},
      {"B|4294967338\n", INT_MAX, INT_MAX},
      {"B|-99999999999\n", INT_MIN, INT_MIN},
      {"G|text\n", 9, 9},
      {"", 2, 8},
  };
  Connect();
  for (const Command& command : StatusCommands()) {
    for (const ReplyCase& r : replies) {
      SCOPED_TRACE(std::string(command.name) + " answered \"" + Escaped(r.reply) + "\"");
      host_.QueueReply(Reply::Bytes(r.reply));
      Mark();
      EXPECT_EQ(command.call(), IsStreet(command) ? r.streetStatus : r.status);
      EXPECT_EQ(NewRequests().size(), 1u);
      KeepConnected();
    }
  }
}

TEST_F(CommandStatusTest, TransportFailuresComeBackUnchanged) {
  struct FailureCase {
    const char* label;
    std::function<void()> arrange;
    int status;
  };
  const FailureCase failures[] = {
      {"no reply", [this] { host_.QueueReply(Reply::Silent()); }, 1007},
      {"late reply", [this] { host_.QueueReply(Reply::Bytes("A\n", 600)); }, 1007},
      {"reply queue closed", [this] { host_.QueueReply(Reply::CloseReplyQueue()); }, 11},
      {"reply over 1000 bytes",
       [this] { host_.QueueReply(Reply::Bytes("A" + std::string(1000, 'x'))); }, 10},
      {"announcement refused", [this] { host_.SetAnnouncementResult(0); }, 12},
      {"queue write fails",
       [this] { device_.InjectFault("WriteMsgQueue", platform::ERROR_ACCESS_DENIED); }, 5},
  };
  Connect();
  for (const Command& command : StatusCommands()) {
    for (const FailureCase& f : failures) {
      SCOPED_TRACE(std::string(command.name) + ": " + f.label);
      f.arrange();
      const uint64_t before = device_.Now();
      EXPECT_EQ(command.call(), f.status);
      EXPECT_LE(device_.Now() - before, 500u);  // one read, no retry
      host_.SetAnnouncementResult(1);
      device_.ClearFaults();
      device_.Advance(1000);  // a late reply arrives into a queue pair nobody reads any more
      KeepConnected();
    }
  }
}

TEST_F(CommandStatusTest, ACommandBeforeAnyConnectionReturns12WithoutReachingTheHost) {
  for (const Command& command : StatusCommands()) {
    SCOPED_TRACE(command.name);
    EXPECT_EQ(command.call(), 12);
  }
  EXPECT_TRUE(host_.Requests().empty());
  EXPECT_TRUE(host_.Announcements().empty());
}

TEST_F(CommandStatusTest, CloseKeepsTheWindowUnlessTheHostAgreed) {
  Connect();
  host_.QueueReply(Reply::Bytes("B|5\n"));
  EXPECT_EQ(OrvixPort_CloseOrvix(), 5);
  EXPECT_EQ(channel::Connection().hostWindow, host_.Window());
  EXPECT_EQ(OrvixPort_Cobertura(), 0);  // still reaches the host

  host_.QueueReply(Reply::Bytes("B|0\n"));  // status 0 by number: the host agreed
  EXPECT_EQ(OrvixPort_CloseOrvix(), 0);
  EXPECT_EQ(channel::Connection().hostWindow, nullptr);
  KeepConnected();

  host_.QueueReply(Reply::Silent());
  EXPECT_EQ(OrvixPort_CloseOrvix(), 1007);
  EXPECT_EQ(channel::Connection().hostWindow, host_.Window());

  EXPECT_EQ(OrvixPort_CloseOrvix(), 0);
  EXPECT_EQ(channel::Connection().hostWindow, nullptr);
  Mark();
  for (const Command& command : StatusCommands()) {
    SCOPED_TRACE(command.name);
    EXPECT_EQ(command.call(), 12);
  }
  EXPECT_TRUE(NewRequests().empty());
  EXPECT_EQ(NewAnnouncements(), 0u);
}

TEST_F(CommandStatusTest, EveryRefusedBlockGives14AndNoException) {
  // The first block each command needs is refused, then every block. The
  // first block of a host-bytes command is the exchange's request line.
  Connect();
  for (const Command& command : StatusCommands()) {
    for (int nth : {1, 2, 3, 4}) {
      SCOPED_TRACE(std::string(command.name) + ", block " + std::to_string(nth) + " refused");
      device_.ClearFaults();
      device_.RefuseAllocation(nth);
      const int firedBefore = device_.FaultsFired();
      const int status = command.call();
      if (device_.FaultsFired() > firedBefore) {
        EXPECT_EQ(status, 14);
      } else {
        EXPECT_EQ(status, 0);  // the command needed fewer blocks
      }
      KeepConnected();
    }
    device_.ClearFaults();
    device_.SetAllocationLimit(0);
    Mark();
    EXPECT_EQ(command.call(), 14) << command.name;
    EXPECT_TRUE(NewRequests().empty()) << command.name;
    device_.ClearFaults();
  }
}

TEST_F(CommandStatusTest, StatusRequestsRefuseABufferTheyCannotFill) {
  // RequestWithStatus reads into 1001 bytes of its own; a larger capacity,
  // a negative one or a missing buffer is refused before anything is sent.
  Connect();
  char reply[8] = "x";
  EXPECT_EQ(channel::RequestWithStatus("a", "0", channel::kStatusReplyCapacity + 1), 87);
  EXPECT_EQ(channel::RequestWithStatus("a", "0", -1), 87);
  EXPECT_EQ(channel::RequestWithStatusInto("e", "0", nullptr, 7), 87);
  EXPECT_EQ(channel::RequestWithStatusInto("e", "0", reply, -1), 87);
  EXPECT_TRUE(NewRequests().empty());
  EXPECT_EQ(NewAnnouncements(), 0u);
  // The largest capacity is accepted and takes a reply of exactly 1000 bytes.
  host_.QueueReply(Reply::Bytes("B|" + std::string(997, '0') + "5"));
  EXPECT_EQ(channel::RequestWithStatus("a", "0", channel::kStatusReplyCapacity), 5);
  host_.QueueReply(Reply::Bytes("A|12345"));  // exactly the capacity; the zero goes to reply[7]
  EXPECT_EQ(channel::RequestWithStatusInto("e", "0", reply, 7), 0);
  EXPECT_EQ(std::string(reply), "A|12345");
}

}  // namespace
}  // namespace orvix::testing
