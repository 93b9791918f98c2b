// Exchanges over the shared files and the reply event, the transport that
// the connection's switch selects when message queues are off.
#include <algorithm>
#include <string>
#include <vector>

#include "channel/connection_state.h"
#include "tests/channel/channel_test_support.h"

namespace orvix::testing {
namespace {

using platform::DWORD;

// Checks an exchange whose request and reply travel through two files in one directory, with an
// event telling the library that the reply is there. The tests script the simulated host, run
// Exchange from the base fixture, then look at the status, the recorded calls and the virtual
// time. The order they pin is request file, event creation and reset, announcement, wait, reply
// file. The directory, the transport switch and the event handle live in the shared connection
// state, so they last from one exchange to the next.
constexpr char16_t kDir[] = u"\\Program Files\\Orvix";

class FileExchangeTest : public ExchangeTest {
 protected:
  void SetUp() override {
    // The base class must run first: it resets the state and records the host window, and the
    // switch and directory below are laid over that fresh state.
    ExchangeTest::SetUp();
    channel::Connection().queueTransport = false;
    // The end of the array lies past its zero unit, so this copy also terminates the field.
    std::copy(std::begin(kDir), std::end(kDir), channel::Connection().exeDir);
  }
};

TEST_F(FileExchangeTest, RequestFileEventAnnouncementAndReplyFile) {
  host_.QueueReply(Reply::Bytes("G|1"));
  const Result result = Exchange("F", "0", 20);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.reply, "G|1");
  // The request file is written and closed before the host is told of it. Disposition 2 replaces
  // an old request file, while 3 opens the reply file only if it exists, which is how a missing
  // reply comes to be noticed. The announcement carries 0 here; queue requests carry 3 or the
  // generation plus 3.
  EXPECT_EQ(device_.TraceExcept({"Allocate"}),
            (std::vector<std::string>{
                "CreateFileW(\\Program Files\\Orvix\\PACKETTX.DAT access=0xc0000000 share=1 disposition=2 attrs=0x80)",
                "WriteFile(\\Program Files\\Orvix\\PACKETTX.DAT len=4 data=\"F|0\\n\")",
                "CloseHandle(\\Program Files\\Orvix\\PACKETTX.DAT)",
                "CreateEventW(manual=0 initial=0 name=EventOrvoAPI)",
                "EventModify(EventOrvoAPI op=2)",
                "SendMessageW(ORVOPOCKETMAINW msg=0x4522 w=15 l=0) -> 1",
                "WaitForSingleObject(EventOrvoAPI timeout=1000)",
                "CreateFileW(\\Program Files\\Orvix\\PACKETRX.DAT access=0xc0000000 share=1 disposition=3 attrs=0x80)",
                "ReadFile(\\Program Files\\Orvix\\PACKETRX.DAT toRead=20)",
                "CloseHandle(\\Program Files\\Orvix\\PACKETRX.DAT)",
            }));
  EXPECT_EQ(host_.Requests(), std::vector<std::string>{"F|0\n"});
  // No queue is touched and the generation stays.
  EXPECT_EQ(channel::Connection().queueGeneration, 1);
  // The one handle left open is the event, kept for later exchanges; both files are closed.
  EXPECT_EQ(device_.OpenHandles(), (platform::SimHandleCounts{0, 1, 0, 0}));
}

TEST_F(FileExchangeTest, EventIsCreatedOnceAndKept) {
  host_.SetDefaultReply(Reply::Bytes("A"));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Exchange("a", "0", 1000).status, 0) << i;
  EXPECT_EQ(device_.CountCalls("CreateEventW"), 1u);
  // The event is reset in every exchange, even the first, where it has just been created
  // unsignalled.
  EXPECT_EQ(device_.CountCalls("EventModify"), 3u);
  EXPECT_NE(channel::Connection().replyEvent, nullptr);
  EXPECT_EQ(host_.Requests(), (std::vector<std::string>(3, "a|0\n")));
}

TEST_F(FileExchangeTest, ReplyOutcomes) {
  struct Case {
    const char* name;
    Reply reply;
    bool handshake;
    int capacity;
    int status;
    std::string text;
    uint64_t elapsedMs;
  };
  // The wait lasts 1000 ms, or 10000 ms during the handshake, and a signal exactly at 1000 ms
  // still counts. Ten bytes into capacity 4 give "0123" with status 0, where the queue transport
  // would refuse the reply. A reply file without a signal is not enough: the wait runs out and no
  // text is returned.
  const Case cases[] = {
      {"status reply", Reply::Bytes("A"), false, 1000, 0, "A", 0},
      {"exactly the capacity", Reply::Bytes("0123"), false, 4, 0, "0123", 0},
      {"longer than the capacity is cut", Reply::Bytes("0123456789"), false, 4, 0, "0123", 0},
      {"empty reply file", Reply::Bytes(""), false, 4, 0, "", 0},
      {"reply after 1000 ms", Reply::Bytes("A", 1000), false, 1000, 0, "A", 1000},
      {"reply after 1001 ms", Reply::Bytes("A", 1001), false, 1000, 2007, "", 1000},
      {"no signal", Reply::FileWithoutSignal("A"), false, 1000, 2007, "", 1000},
      {"silent host", Reply::Silent(), false, 1000, 2007, "", 1000},
      {"handshake, reply after 9000 ms", Reply::Bytes("G|1", 9000), true, 20, 0, "G|1", 9000},
      {"handshake, silent host", Reply::Silent(), true, 20, 2007, "", 10000},
      {"signal without a reply file", Reply::SignalOnly(), false, 1000, 88, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file left by the case before would satisfy the signal-only case, which must find none and
    // give 88.
    device_.RemoveFile(host_.ReplyFilePath());
    host_.QueueReply(c.reply);
    channel::Connection().handshakeActive = c.handshake;
    const uint64_t start = device_.Now();
    const Result result = Exchange("F", "0", c.capacity);
    channel::Connection().handshakeActive = false;
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.reply, c.text);
    EXPECT_EQ(result.received, c.text.size());
    EXPECT_TRUE(result.terminatedAtReceived);
    EXPECT_TRUE(result.guardIntact);
    EXPECT_EQ(device_.Now() - start, c.elapsedMs);
    EXPECT_EQ(device_.OpenHandles().files, 0);
    device_.Advance(2000);  // a late reply lands before the next case
  }
}

// The event is reset before the announcement, so a signal left over from an
// earlier reply does not pass the previous reply file off as this one's.
TEST_F(FileExchangeTest, LeftoverSignalAndReplyFileAreNotTakenForTheReply) {
  host_.QueueReply(Reply::Bytes("A"));
  ASSERT_EQ(Exchange("a", "0", 1000).status, 0);
  {
    SimDevice::HostScope scope(device_);
    device_.EventModify(channel::Connection().replyEvent, platform::EVENT_SET);
  }
  // Were the event not reset, the wait would end at once on the leftover signal, and the old file,
  // still holding "A", would give status 0 instead of 2007.
  host_.QueueReply(Reply::Silent());
  EXPECT_EQ(Exchange("a", "0", 1000).status, 2007);
}

TEST_F(FileExchangeTest, Failures) {
  struct Case {
    const char* name;
    const char* op;
    DWORD error;
    int nth;
    int status;
    bool announced;
  };
  // The number counts calls of one name within the exchange: CreateFileW 1 opens the request file,
  // CreateFileW 2 the reply file. The failed wait still ends in 0 because the host has answered
  // without delay, so the file is already there to be read.
  const Case cases[] = {
      {"request file cannot be created", "CreateFileW", platform::ERROR_ACCESS_DENIED, 1, 5, false},
      {"request file write fails", "WriteFile", platform::ERROR_ACCESS_DENIED, 1, 6, false},
      {"reply file cannot be opened", "CreateFileW", platform::ERROR_FILE_NOT_FOUND, 2, 88, true},
      {"reply file read fails", "ReadFile", platform::ERROR_ACCESS_DENIED, 1, 9, true},
      {"event wait times out", "WaitForSingleObject", platform::WAIT_TIMEOUT, 1, 2007, true},
      // any other wait result goes on to the reply file
      {"event wait fails", "WaitForSingleObject", platform::ERROR_INVALID_HANDLE, 1, 0, true},
      // the result of the announcement is not looked at
      {"announcement fails", "SendMessageW", platform::ERROR_INVALID_WINDOW_HANDLE, 1, 2007, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_.ClearFaults();
    // The call counts below come from the trace, so each case has to start with an empty one.
    device_.ClearTrace();
    host_.QueueReply(Reply::Bytes("A"));
    device_.InjectFault(c.op, c.error, c.nth);
    const size_t announcementsBefore = host_.Announcements().size();
    EXPECT_EQ(Exchange("a", "0", 1000).status, c.status);
    EXPECT_EQ(device_.CountCalls("SendMessageW"), c.announced ? 1u : 0u);
    // an injected SendMessageW failure never reaches the host
    if (std::string(c.op) == "SendMessageW") {
      EXPECT_EQ(host_.Announcements().size(), announcementsBefore);
    }
    EXPECT_EQ(device_.OpenHandles().files, 0) << "every opened file is closed";
    device_.Advance(2000);
    host_.SetDefaultReply(Reply::Silent());
  }
}

TEST_F(FileExchangeTest, FailedEventCreationEndsTheExchangeAndIsRetried) {
  device_.InjectFault("CreateEventW", platform::ERROR_OUTOFMEMORY);
  host_.SetDefaultReply(Reply::Bytes("A"));
  // The event is created after the request file is written, so that file exists by now. The status
  // is the one a time-out gives, but no time is spent waiting.
  EXPECT_EQ(Exchange("a", "0", 1000).status, 2007);
  EXPECT_EQ(channel::Connection().replyEvent, nullptr);
  EXPECT_EQ(device_.CountCalls("SendMessageW"), 0u);  // not announced: no reply could be told apart
  EXPECT_EQ(device_.CountCalls("WaitForSingleObject"), 0u);
  // The fault hit the first creation only, and the handle stayed null, so this exchange creates
  // the event anew.
  EXPECT_EQ(Exchange("a", "0", 1000).status, 0);
  EXPECT_EQ(device_.CountCalls("CreateEventW"), 2u);
  EXPECT_NE(channel::Connection().replyEvent, nullptr);
}

TEST_F(FileExchangeTest, DirectoryFillingItsWholeFieldStillGivesABoundedPath) {
  std::fill(std::begin(channel::Connection().exeDir), std::end(channel::Connection().exeDir), u'd');  // no terminating zero
  host_.SetDefaultReply(Reply::Bytes("A"));
  Exchange("a", "0", 1000);
  const auto creates = device_.CallsOf("CreateFileW");
  ASSERT_FALSE(creates.empty());
  // The directory is read no further than its field: 100 units, then 13 for the separator and file
  // name and 1 for the space in the trace make 114.
  EXPECT_EQ(creates[0].args.substr(0, 114), std::string(100, 'd') + "\\PACKETTX.DAT ");
}

}  // namespace
}  // namespace orvix::testing
