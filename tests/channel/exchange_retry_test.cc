// The second write after a time-out, and the read retries of the
// handshake, with their exact call sequences on the virtual clock.
#include <string>
#include <vector>

#include "channel/connection_state.h"
#include "tests/channel/channel_test_support.h"

namespace orvix::testing {
namespace {

using platform::DWORD;

// Pins the two repetitions of a queue exchange, one nested in the other. Within one sending, a
// write that times out is repeated once after 3000 ms, on the same pair and without a new
// announcement. Around the sendings, the handshake goes on after a timed-out read, up to five
// reads, and from the second time-out on it sends the request again on a renewed pair. Other
// failures end the exchange. The tests choose the mode through the shared connection state, cause
// time-outs by faults, a full queue or a silent host, and compare the call traces.
TEST_F(ExchangeTest, WriteTimeOutIsFollowedThreeSecondsLaterByOneMoreWrite) {
  device_.InjectFault("WriteMsgQueue", platform::ERROR_TIMEOUT);
  host_.QueueReply(Reply::Bytes("A"));
  EXPECT_EQ(Exchange("a", "0", 1000).status, 0);
  EXPECT_EQ(device_.Trace({"SendMessageW", "WriteMsgQueue", "Sleep", "ReadMsgQueue"}),
            (std::vector<std::string>{
                "SendMessageW(ORVOPOCKETMAINW msg=0x4522 w=15 l=5) -> 1",
                "WriteMsgQueue(OrvoApiMsgQ2_tx len=4 timeout=4000 flags=0 data=\"a|0\\n\") -> error 1460",
                "Sleep(3000)",
                "WriteMsgQueue(OrvoApiMsgQ2_tx len=4 timeout=4000 flags=0 data=\"a|0\\n\")",
                "ReadMsgQueue(OrvoApiMsgQ2_rx cap=1000 timeout=500)",
            }));
  const auto writes = device_.CallsOf("WriteMsgQueue");
  EXPECT_EQ(writes[1].time - writes[0].time, 7000u);  // the 4000 ms time-out, then the pause
  // The host saw the line once: the write that timed out put nothing into the queue, so the repeat
  // makes no duplicate.
  EXPECT_EQ(host_.Requests(), std::vector<std::string>{"a|0\n"});
}

TEST_F(ExchangeTest, WriteFailureStatuses) {
  struct Case {
    const char* name;
    std::vector<DWORD> errors;  // of the first and, if any, the second write
    int status;
  };
  // The sign tells which write failed: an error of the first is returned as it is, an error of the
  // second is negated. An error of 0 or above 0x7FFFFFFF is replaced by 31 before that, so
  // 0x80000000 gives 31, and 0xFFFFFFFF after a time-out gives -31. The largest int keeps its
  // value, because its negative still fits an int.
  const Case cases[] = {
      {"time-out, then success", {1460}, 0},
      {"time-out twice", {1460, 1460}, -1460},
      {"time-out, then broken", {1460, 233}, -233},
      {"time-out, then out of memory", {1460, 14}, -14},
      {"access denied, no retry", {5}, 5},
      {"broken, no retry", {233}, 233},
      {"too large, no retry", {122}, 122},
      // a failure without an error number never reads as success
      {"no error number", {0}, 31},
      {"time-out, then no error number", {1460, 0}, -31},
      // a number that does not fit a positive int cannot flip sign when negated
      {"error beyond int", {0x80000000u}, 31},
      {"time-out, then error beyond int", {1460, 0xFFFFFFFFu}, -31},
      {"time-out, then the largest int", {1460, 0x7FFFFFFFu}, -0x7FFFFFFF},
  };
  host_.SetDefaultReply(Reply::Bytes("A"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_.ClearFaults();
    device_.ClearTrace();
    for (size_t i = 0; i < c.errors.size(); ++i) {
      // Calls are numbered from 1, so the entry at index 1 strikes the second write.
      device_.InjectFault("WriteMsgQueue", c.errors[i], static_cast<int>(i) + 1);
    }
    EXPECT_EQ(Exchange("a", "0", 1000).status, c.status);
    // Only a time-out of the first write earns a second one; the pause goes with it.
    const bool retried = c.errors[0] == platform::ERROR_TIMEOUT;
    EXPECT_EQ(device_.CountCalls("WriteMsgQueue"), retried ? 2u : 1u);
    EXPECT_EQ(device_.CountCalls("Sleep"), retried ? 1u : 0u);
    EXPECT_EQ(device_.CountCalls("SendMessageW"), 1u);  // the second write is not announced again
    EXPECT_EQ(device_.CountCalls("ReadMsgQueue"), c.status == 0 ? 1u : 0u);
  }
}

TEST_F(ExchangeTest, ReuseModeRetriesWithTheShortTimeOut) {
  host_.SetDefaultReply(Reply::Bytes("A"));
  ASSERT_EQ(Exchange("a", "0", 1000).status, 0);  // creates pair 2
  channel::Connection().renewPerRequest = false;
  device_.ClearTrace();
  // The last two arguments let the fault begin at the first write and last for two, so the repeat
  // times out as well.
  device_.InjectFault("WriteMsgQueue", platform::ERROR_TIMEOUT, 1, 2);
  EXPECT_EQ(Exchange("a", "0", 1000).status, -1460);
  EXPECT_EQ(device_.Trace({"WriteMsgQueue", "Sleep"}),
            (std::vector<std::string>{
                "WriteMsgQueue(OrvoApiMsgQ2_tx len=4 timeout=300 flags=0 data=\"a|0\\n\") -> error 1460",
                "Sleep(3000)",
                "WriteMsgQueue(OrvoApiMsgQ2_tx len=4 timeout=300 flags=0 data=\"a|0\\n\") -> error 1460",
            }));
}

// A full request queue (the host has stopped reading) costs the whole
// write time-out twice and the pause between.
TEST_F(ExchangeTest, FullRequestQueueCostsTwoTimeOutsAndThePause) {
  host_.SetDefaultReply(Reply::Bytes("A"));
  ASSERT_EQ(Exchange("a", "0", 1000).status, 0);
  // With renewal left on, each send below would get a new, empty queue and none would ever fill
  // up.
  channel::Connection().renewPerRequest = false;
  host_.SetDraining(false);
  // The queue is created for 20 messages, so twenty sends fit while the host is not reading, and
  // the next one finds no room.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(channel::SendRequest("a|0\n", 4, false), 0) << i;
  const uint64_t start = device_.Now();
  EXPECT_EQ(channel::SendRequest("a|0\n", 4, false), -1460);
  // Reuse mode uses the short write time-out, so the total is 3600 ms; with the long one it would
  // be 11000.
  EXPECT_EQ(device_.Now() - start, 300u + 3000u + 300u);
}

// The handshake against a host that never answers: five reads, and a new
// sending on a new pair after each of the second to fifth time-outs.
TEST_F(ExchangeTest, HandshakeAgainstASilentHostSendsOnFiveGenerations) {
  channel::Connection().queueGeneration = 40;  // the first sending uses 41
  channel::Connection().handshakeActive = true;
  const uint64_t start = device_.Now();
  EXPECT_EQ(Exchange("F", "0", 20).status, 1007);
  // Five reads go with five sendings, but not one to one: pair 41 is read twice, pairs 42 to 44
  // once each, and pair 45 not at all, because the fifth time-out still sends and then the reading
  // ends. The announced numbers 44 to 48 are the generations 41 to 45 plus 3.
  EXPECT_EQ(device_.Trace({"SendMessageW", "WriteMsgQueue", "ReadMsgQueue"}),
            (std::vector<std::string>{
                "SendMessageW(ORVOPOCKETMAINW msg=0x4522 w=15 l=44) -> 1",
                "WriteMsgQueue(OrvoApiMsgQ41_tx len=4 timeout=4000 flags=0 data=\"F|0\\n\")",
                "ReadMsgQueue(OrvoApiMsgQ41_rx cap=20 timeout=500) -> error 1460",
                "ReadMsgQueue(OrvoApiMsgQ41_rx cap=20 timeout=500) -> error 1460",
                "SendMessageW(ORVOPOCKETMAINW msg=0x4522 w=15 l=45) -> 1",
                "WriteMsgQueue(OrvoApiMsgQ42_tx len=4 timeout=4000 flags=0 data=\"F|0\\n\")",
                "ReadMsgQueue(OrvoApiMsgQ42_rx cap=20 timeout=500) -> error 1460",
                "SendMessageW(ORVOPOCKETMAINW msg=0x4522 w=15 l=46) -> 1",
                "WriteMsgQueue(OrvoApiMsgQ43_tx len=4 timeout=4000 flags=0 data=\"F|0\\n\")",
                "ReadMsgQueue(OrvoApiMsgQ43_rx cap=20 timeout=500) -> error 1460",
                "SendMessageW(ORVOPOCKETMAINW msg=0x4522 w=15 l=47) -> 1",
                "WriteMsgQueue(OrvoApiMsgQ44_tx len=4 timeout=4000 flags=0 data=\"F|0\\n\")",
                "ReadMsgQueue(OrvoApiMsgQ44_rx cap=20 timeout=500) -> error 1460",
                "SendMessageW(ORVOPOCKETMAINW msg=0x4522 w=15 l=48) -> 1",
                "WriteMsgQueue(OrvoApiMsgQ45_tx len=4 timeout=4000 flags=0 data=\"F|0\\n\")",
            }));
  // Only the reads cost time here; renewing, announcing and writing take none on the virtual
  // clock.
  EXPECT_EQ(device_.Now() - start, 5u * 500u);
  EXPECT_EQ(channel::Connection().queueGeneration, 45);
  EXPECT_EQ(device_.OpenHandles().queues, 2);  // only the last pair is held
  EXPECT_EQ(host_.Requests().size(), 5u);
}

// In reuse mode only the handshake's retries renew the pair; they announce
// the new generation but keep the short write time-out.
TEST_F(ExchangeTest, HandshakeRetriesInReuseModeRenewWithTheShortTimeOut) {
  host_.SetDefaultReply(Reply::Bytes("A"));
  ASSERT_EQ(Exchange("a", "0", 1000).status, 0);  // pair 2
  // Pair 2 has to exist before renewal goes off, or the first write of the handshake would meet a
  // null handle.
  channel::Connection().renewPerRequest = false;
  host_.SetDefaultReply(Reply::Silent());
  device_.ClearTrace();
  channel::Connection().handshakeActive = true;
  EXPECT_EQ(Exchange("F", "0", 20).status, 1007);
  // The first sending goes into pair 2 and is announced with 3. Each of the four retries creates a
  // generation and announces it plus 3, giving 6 to 9. So the announced number depends on whether
  // this sending renewed the pair, while the write time-out depends on the connection's switch;
  // tying the two together would change one of them here.
  EXPECT_EQ(device_.Trace({"SendMessageW", "WriteMsgQueue"}),
            (std::vector<std::string>{
                "SendMessageW(ORVOPOCKETMAINW msg=0x4522 w=15 l=3) -> 1",
                "WriteMsgQueue(OrvoApiMsgQ2_tx len=4 timeout=300 flags=0 data=\"F|0\\n\")",
                "SendMessageW(ORVOPOCKETMAINW msg=0x4522 w=15 l=6) -> 1",
                "WriteMsgQueue(OrvoApiMsgQ3_tx len=4 timeout=300 flags=0 data=\"F|0\\n\")",
                "SendMessageW(ORVOPOCKETMAINW msg=0x4522 w=15 l=7) -> 1",
                "WriteMsgQueue(OrvoApiMsgQ4_tx len=4 timeout=300 flags=0 data=\"F|0\\n\")",
                "SendMessageW(ORVOPOCKETMAINW msg=0x4522 w=15 l=8) -> 1",
                "WriteMsgQueue(OrvoApiMsgQ5_tx len=4 timeout=300 flags=0 data=\"F|0\\n\")",
                "SendMessageW(ORVOPOCKETMAINW msg=0x4522 w=15 l=9) -> 1",
                "WriteMsgQueue(OrvoApiMsgQ6_tx len=4 timeout=300 flags=0 data=\"F|0\\n\")",
            }));
  EXPECT_EQ(channel::Connection().queueGeneration, 6);
}

TEST_F(ExchangeTest, HandshakeStopsReadingAtTheFirstReply) {
  struct Case {
    const char* name;
    int silentRequests;    // requests the host lets pass before it answers
    uint64_t replyDelayMs;
    size_t reads;
    size_t sendings;
    int status;
  };
  // Sending 2 comes after read 2, and each later sending after one more read. A host that lets
  // three requests pass answers sending 4, made after read 4, so read 5 finds the reply. With four
  // let pass, the answer goes to sending 5, which no read follows, and the result is 1007. The 700
  // ms reply misses the first read, which ends at 500 ms, and falls into the second, which would
  // end at 1000 ms.
  const Case cases[] = {
      {"answers at once", 0, 0, 1, 1, 0},
      // the second read is not preceded by a new sending, so a late answer
      // to the first sending is still found
      {"answers the first sending after 700 ms", 0, 700, 2, 1, 0},
      {"answers the second sending", 1, 0, 3, 2, 0},
      {"answers the fourth sending", 3, 0, 5, 4, 0},
      {"answers the fifth sending, which is never read", 4, 0, 5, 5, 1007},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_.ClearTrace();
    int seen = 0;
    host_.SetResponder([&seen, &c](std::string_view) {
      // The counter is compared before it goes up: with one silent request, the first sees 0 < 1
      // and gets silence, the second sees 1 < 1 fail and gets the reply.
      return seen++ < c.silentRequests ? Reply::Silent() : Reply::Bytes("G|ready", c.replyDelayMs);
    });
    channel::Connection().handshakeActive = true;
    const Result result = Exchange("F", "0", 20);
    channel::Connection().handshakeActive = false;
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.reply, c.status == 0 ? "G|ready" : "");
    EXPECT_EQ(device_.CountCalls("ReadMsgQueue"), c.reads);
    EXPECT_EQ(device_.CountCalls("WriteMsgQueue"), c.sendings);
    device_.Advance(1000);
  }
}

TEST_F(ExchangeTest, HandshakeEndsAtOnceOnAFailureOtherThanTimeOut) {
  struct Case {
    const char* name;
    const char* faultOp;
    DWORD error;
    int nth;
    int status;
    size_t reads;
  };
  // The two faults in the second sending both show two reads, since that sending follows the
  // second time-out. The write fault strikes the first write of that sending, not a repeat after a
  // write time-out, so its status is 5 and not -5.
  const Case cases[] = {
      {"reply queue closed", "ReadMsgQueue", platform::ERROR_PIPE_NOT_CONNECTED, 1, 11, 1},
      {"reply queue closed at the third read", "ReadMsgQueue", platform::ERROR_PIPE_NOT_CONNECTED, 3, 11, 3},
      {"read failure", "ReadMsgQueue", platform::ERROR_INSUFFICIENT_BUFFER, 2, 10, 2},
      {"second sending refused", "SendMessageW", platform::ERROR_INVALID_WINDOW_HANDLE, 2, 12, 2},
      {"second sending's write fails", "WriteMsgQueue", platform::ERROR_ACCESS_DENIED, 2, 5, 2},
  };
  // A silent host lets each read without a fault time out, which carries the handshake forward to
  // the call that is meant to fail.
  host_.SetDefaultReply(Reply::Silent());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_.ClearFaults();
    device_.ClearTrace();
    device_.InjectFault(c.faultOp, c.error, c.nth);
    channel::Connection().handshakeActive = true;
    EXPECT_EQ(Exchange("F", "0", 20).status, c.status);
    channel::Connection().handshakeActive = false;
    EXPECT_EQ(device_.CountCalls("ReadMsgQueue"), c.reads);
  }
}

}  // namespace
}  // namespace orvix::testing
