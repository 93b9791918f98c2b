// Exchanges over message queues: the calls of one request, the reply
// buffer at and beyond its capacity, and every read and announcement
// failure.
#include <string>
#include <vector>

#include "channel/connection_state.h"
#include "tests/channel/channel_test_support.h"

namespace orvix::testing {
namespace {

// Follows an exchange over a pair of message queues and the status that each failing step gives.
// With renewal on, a request closes the held pair, creates the next generation, announces it to
// the host window, writes the line and reads the reply; with renewal off, it uses the current pair
// again. The queue handles, the generation and the renewal switch sit in the shared connection
// state, so an exchange starts from what the one before left there. The device trace and the
// virtual clock show the calls made and the time waited.
TEST_F(ExchangeTest, FirstRequestCreatesGenerationTwoAnnouncesWritesAndReads) {
  host_.QueueReply(Reply::Bytes("G|1"));
  const Result result = Exchange("F", "0", 20);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(device_.TraceExcept({"Allocate"}),
            (std::vector<std::string>{
                "CreateMsgQueue(OrvoApiMsgQ2_tx size=20 flags=2 max=20 cb=1024 read=0)",
                "CreateMsgQueue(OrvoApiMsgQ2_rx size=20 flags=2 max=20 cb=1024 read=1)",
                "SendMessageW(ORVOPOCKETMAINW msg=0x4522 w=15 l=5) -> 1",
                "WriteMsgQueue(OrvoApiMsgQ2_tx len=4 timeout=4000 flags=0 data=\"F|0\\n\")",
                "ReadMsgQueue(OrvoApiMsgQ2_rx cap=20 timeout=500)",
            }));
  EXPECT_EQ(channel::Connection().queueGeneration, 2);
  EXPECT_EQ(host_.RequestLog().at(0).generation, 2);
}

TEST_F(ExchangeTest, EachRequestClosesThePreviousPairAndRenews) {
  host_.SetDefaultReply(Reply::Bytes("A"));
  ASSERT_EQ(Exchange("a", "0", 1000).status, 0);
  device_.ClearTrace();
  ASSERT_EQ(Exchange("R", "0", 1000).status, 0);
  // Both old ends are closed before either new one is created, so the library does not hold two
  // pairs at once. The announced number is the generation plus 3: 5 for generation 2, 6 for
  // generation 3.
  EXPECT_EQ(device_.Trace({"CloseMsgQueue", "CreateMsgQueue", "SendMessageW"}),
            (std::vector<std::string>{
                "CloseMsgQueue(OrvoApiMsgQ2_tx)",
                "CloseMsgQueue(OrvoApiMsgQ2_rx)",
                "CreateMsgQueue(OrvoApiMsgQ3_tx size=20 flags=2 max=20 cb=1024 read=0)",
                "CreateMsgQueue(OrvoApiMsgQ3_rx size=20 flags=2 max=20 cb=1024 read=1)",
                "SendMessageW(ORVOPOCKETMAINW msg=0x4522 w=15 l=6) -> 1",
            }));
  // The library holds one pair at a time, and no line block survives.
  EXPECT_EQ(device_.OpenHandles().queues, 2);
  EXPECT_EQ(host_.Requests(), (std::vector<std::string>{"a|0\n", "R|0\n"}));
}

TEST_F(ExchangeTest, ReplyOutcomes) {
  struct Case {
    const char* name;
    Reply reply;
    int capacity;
    int status;
    uint32_t received;
    std::string text;
    uint64_t elapsedMs;
  };
  const std::string twenty(20, 'g');
  // A reply must fit whole: 21 bytes into capacity 20 give status 10, no text and a count of 0,
  // unlike the file transport, which cuts. Capacity 0 is valid and takes an empty reply. The read
  // waits 500 ms; a reply landing exactly then is still taken, one at 501 ms comes too late and
  // the exchange ends with 1007.
  const Case cases[] = {
      {"status reply", Reply::Bytes("A"), 1000, 0, 1, "A", 0},
      {"empty reply", Reply::Bytes(""), 1000, 0, 0, "", 0},
      {"exactly the capacity", Reply::Bytes(twenty), 20, 0, 20, twenty, 0},
      {"one byte over the capacity", Reply::Bytes(twenty + "h"), 20, 10, 0, "", 0},
      {"capacity 0, empty reply", Reply::Bytes(""), 0, 0, 0, "", 0},
      {"capacity 0, one byte", Reply::Bytes("A"), 0, 10, 0, "", 0},
      {"a maximal message", Reply::Bytes(std::string(1024, 'm')), 1024, 0, 1024, std::string(1024, 'm'), 0},
      {"reply after 499 ms", Reply::Bytes("A", 499), 1000, 0, 1, "A", 499},
      {"reply after 500 ms", Reply::Bytes("A", 500), 1000, 0, 1, "A", 500},
      {"reply after 501 ms", Reply::Bytes("A", 501), 1000, 1007, 0, "", 500},
      {"silent host", Reply::Silent(), 1000, 1007, 0, "", 500},
      {"reply queue closed", Reply::CloseReplyQueue(), 1000, 11, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_.ClearTrace();
    host_.QueueReply(c.reply);
    const uint64_t start = device_.Now();
    const Result result = Exchange("F", "0", c.capacity);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.received, c.received);
    EXPECT_EQ(result.reply, c.text);
    // On a failed read the count is 0, so this checks that the first byte was zeroed and the
    // buffer still reads as an empty string.
    EXPECT_TRUE(result.terminatedAtReceived);
    // The guard sits right behind room for the terminator: a reply of 20 bytes and its zero fill
    // indexes 0 to 20, and index 21 must keep its '#'.
    EXPECT_TRUE(result.guardIntact);
    EXPECT_EQ(device_.Now() - start, c.elapsedMs);
    // Outside the handshake: one sending, one read, whatever the outcome.
    EXPECT_EQ(device_.CountCalls("WriteMsgQueue"), 1u);
    EXPECT_EQ(device_.CountCalls("ReadMsgQueue"), 1u);
    EXPECT_EQ(device_.CountCalls("Sleep"), 0u);
    device_.Advance(1000);  // let a late reply land in the old pair before the next case
  }
}

TEST_F(ExchangeTest, ReadFailuresOtherThanTimeOutAndBrokenQueueGive10) {
  struct Case {
    platform::DWORD error;
    int status;
  };
  // Two causes have a status of their own. The others fall together into 10, an error number of 0
  // included, so that a failed read is not mistaken for success.
  const Case cases[] = {
      {platform::ERROR_TIMEOUT, 1007},         {platform::ERROR_PIPE_NOT_CONNECTED, 11},
      {platform::ERROR_INSUFFICIENT_BUFFER, 10}, {platform::ERROR_INVALID_HANDLE, 10},
      {platform::ERROR_MORE_DATA, 10},          {0, 10},
  };
  host_.SetDefaultReply(Reply::Bytes("A"));
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "read error " << c.error);
    device_.ClearFaults();
    // The host answers each of these requests, so it is the fault alone that makes the read fail.
    device_.InjectFault("ReadMsgQueue", c.error);
    EXPECT_EQ(Exchange("F", "0", 20).status, c.status);
  }
}

TEST_F(ExchangeTest, RefusedAnnouncementWritesNothingAndKeepsTheNewPair) {
  host_.SetAnnouncementResult(0);
  EXPECT_EQ(Exchange("F", "0", 20).status, 12);
  EXPECT_EQ(device_.CountCalls("WriteMsgQueue"), 0u);
  EXPECT_EQ(device_.CountCalls("ReadMsgQueue"), 0u);
  // The generation moves on before the host is asked, and a refusal does not take it back. The
  // pair stays open until the next request renews it, which is why the numbers announced below are
  // 5 and then 6, not 5 twice.
  EXPECT_EQ(channel::Connection().queueGeneration, 2);
  EXPECT_EQ(device_.QueueNameOf(channel::Connection().txQueue), "OrvoApiMsgQ2_tx");
  EXPECT_EQ(device_.QueueNameOf(channel::Connection().rxQueue), "OrvoApiMsgQ2_rx");
  // The next request goes on with generation 3.
  host_.SetAnnouncementResult(1);
  host_.QueueReply(Reply::Bytes("A"));
  EXPECT_EQ(Exchange("F", "0", 20).status, 0);
  EXPECT_EQ(AnnouncedParameters(), (std::vector<platform::LPARAM>{5, 6}));
}

TEST_F(ExchangeTest, NoHostWindowGives12) {
  struct Case {
    const char* name;
    bool exitHost;  // a recorded window whose host has ended
  };
  for (const Case& c : {Case{"no window recorded", false}, Case{"stale window", true}}) {
    SCOPED_TRACE(c.name);
    if (c.exitHost) {
      channel::Connection().hostWindow = host_.Start();
      host_.Exit();
    } else {
      channel::Connection().hostWindow = nullptr;
    }
    device_.ClearTrace();
    EXPECT_EQ(Exchange("a", "0", 1000).status, 12);
    // The call is made even with a null window, and both cases end like a refused announcement,
    // with 12 and nothing written.
    EXPECT_EQ(device_.CountCalls("SendMessageW"), 1u);
    EXPECT_EQ(device_.CountCalls("WriteMsgQueue"), 0u);
  }
}

// A failed queue creation is not reported itself: the write or read that
// follows fails with the platform's error.
TEST_F(ExchangeTest, FailedQueueCreationShowsInTheWriteOrRead) {
  struct Case {
    const char* name;
    int nthCreation;  // 1: the request queue, 2: the reply queue
    int status;
  };
  // A null handle shows differently on the two sides: the write hands on the platform's error
  // number, 6, while the read turns that same error into 10. After a failed request queue the
  // exchange ends at the write, so the reply queue is not read.
  const Case cases[] = {
      {"request queue", 1, static_cast<int>(platform::ERROR_INVALID_HANDLE)},  // the write on handle 0
      {"reply queue", 2, 10},                                                  // the read on handle 0
  };
  host_.SetDefaultReply(Reply::Bytes("A"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_.ClearFaults();
    device_.InjectFault("CreateMsgQueue", platform::ERROR_OUTOFMEMORY, c.nthCreation);
    EXPECT_EQ(Exchange("F", "0", 20).status, c.status);
    // The failed end stays null in the connection state, and the next case still works because its
    // request renews the pair.
    EXPECT_EQ(c.nthCreation == 1 ? channel::Connection().txQueue : channel::Connection().rxQueue, nullptr);
  }
}

TEST_F(ExchangeTest, ReuseModeWritesIntoTheCurrentPairWithoutRenewal) {
  // In an ordinary request it is renewal that creates the queues, so with it off from the start
  // both handles are still null.
  channel::Connection().renewPerRequest = false;
  // No pair yet: the write on handle 0 fails with the platform's error.
  EXPECT_EQ(Exchange("F", "0", 20).status, static_cast<int>(platform::ERROR_INVALID_HANDLE));
  EXPECT_EQ(device_.CountCalls("CreateMsgQueue"), 0u);
  EXPECT_EQ(channel::Connection().queueGeneration, 1);

  // Once a pair exists (here from a request made with renewal on), requests
  // go into it, announced with 3 and written with the short time-out.
  channel::Connection().renewPerRequest = true;
  host_.SetDefaultReply(Reply::Bytes("A"));
  ASSERT_EQ(Exchange("F", "0", 20).status, 0);
  channel::Connection().renewPerRequest = false;
  device_.ClearTrace();
  EXPECT_EQ(Exchange("a", "0", 20).status, 0);
  // Nothing is closed or created. The announcement is a plain 3 with no generation added, and the
  // write waits 300 ms instead of 4000, while the read keeps its 500 ms.
  EXPECT_EQ(device_.TraceExcept({"Allocate"}),
            (std::vector<std::string>{
                "SendMessageW(ORVOPOCKETMAINW msg=0x4522 w=15 l=3) -> 1",
                "WriteMsgQueue(OrvoApiMsgQ2_tx len=4 timeout=300 flags=0 data=\"a|0\\n\")",
                "ReadMsgQueue(OrvoApiMsgQ2_rx cap=20 timeout=500)",
            }));
  EXPECT_EQ(channel::Connection().queueGeneration, 2);
  // The announcement named no generation, yet the host takes the line from pair 2, the last one
  // announced to it.
  EXPECT_EQ(host_.RequestLog().back().generation, 2);
}

}  // namespace
}  // namespace orvix::testing
