// The request line: its bytes, its block, its limits, and the arguments an
// exchange refuses before anything is sent.
#include <climits>
#include <limits>
#include <string>

#include "channel/connection_state.h"
#include "tests/channel/channel_test_support.h"

namespace orvix::testing {
namespace {

// Pins how a command and a payload become one request line, how large a block that line gets, and
// which arguments and sizes end an exchange early. The block is obtained before the queues are
// renewed, so a refused argument or block leaves the generation and the host untouched. An
// overlong line, by contrast, fails only at the write, after the announcement. The tests take the
// bytes from the host's request log and the calls from the device trace.
TEST_F(ExchangeTest, RequestLineIsCommandBarPayloadLineFeed) {
  struct Case {
    const char* command;
    const char* payload;
    std::string line;
  };
  const Case cases[] = {
      {"F", "0", "F|0\n"},
      {"F", "", "F|\n"},
      {"F", nullptr, "F|\n"},
      {nullptr, "abc", "abc\n"},
      {"", "abc", "abc\n"},  // an empty command is no command
      {nullptr, nullptr, "\n"},
      {"D", "\\My Documents\\caf\xC3\xA9.map", "D|\\My Documents\\caf\xC3\xA9.map\n"},
      {"T", "1|a,b|c\n|0|0", "T|1|a,b|c\n|0|0\n"},  // never escaped
  };
  host_.SetDefaultReply(Reply::Bytes("A"));
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line " << ::testing::PrintToString(c.line));
    const size_t before = host_.RequestLog().size();
    EXPECT_EQ(Exchange(c.command, c.payload, 1000).status, 0);
    ASSERT_EQ(host_.RequestLog().size(), before + 1);
    EXPECT_EQ(host_.RequestLog().back().bytes, c.line);
    // The written length leaves out any terminating zero: "F|0\n" goes out as 4 bytes.
    const auto writes = device_.CallsOf("WriteMsgQueue");
    ASSERT_FALSE(writes.empty());
    EXPECT_NE(writes.back().args.find(" len=" + std::to_string(c.line.size()) + " "), std::string::npos)
        << writes.back().args;
  }
}

TEST_F(ExchangeTest, LineBlockIsCommandPlusPayloadPlusTen) {
  host_.SetDefaultReply(Reply::Bytes("A"));
  const std::string payload(37, 'x');
  ASSERT_EQ(Exchange("M", payload.c_str(), 1000).status, 0);
  const auto allocations = device_.CallsOf("Allocate");
  ASSERT_EQ(allocations.size(), 1u);
  // 1 for "M", 37 for the payload and 10 more make 48.
  EXPECT_EQ(allocations[0].args, "48");
}

TEST(RequestLineBlockSizeTest, RefusesSizesThatDoNotFit) {
  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  struct Case {
    size_t command;
    size_t payload;
    std::optional<size_t> block;
  };
  // Sums are accepted up to the largest size_t and refused from one above it: kMax - 10 plus 10 is
  // kMax, but kMax - 9 plus 10 would wrap to 0 and ask for a block far too small. The command
  // counts like the payload, so 1 and kMax - 10 together are already one too many.
  const Case cases[] = {
      {1, 0, 11},
      {1, 1021, 1032},
      {0, 0, 10},
      {kMax - 10, 0, kMax},
      {kMax - 9, 0, std::nullopt},
      {0, kMax - 10, kMax},
      {1, kMax - 10, std::nullopt},
      {kMax, kMax, std::nullopt},
      {kMax / 2, kMax / 2, std::nullopt},  // kMax - 1 + 10 wraps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "command " << c.command << ", payload " << c.payload);
    EXPECT_EQ(channel::RequestLineBlockSize(c.command, c.payload), c.block);
  }
}

// The queue write refuses a line longer than one message with 122; the line
// is never cut to fit.
TEST_F(ExchangeTest, LineLongerThanAQueueMessageIsRefusedByTheWrite) {
  struct Case {
    size_t payloadLength;  // with "F", '|' and the line feed: + 3
    int status;
  };
  // The queues are created with messages of 1024 bytes: 1021 + 3 fills one exactly, 1022 + 3 is
  // 1025 and gives 122.
  const Case cases[] = {{1021, 0}, {1022, 122}, {5000, 122}};
  host_.SetDefaultReply(Reply::Bytes("A"));
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "payload of " << c.payloadLength << " bytes");
    device_.ClearTrace();
    const std::string payload(c.payloadLength, 'p');
    EXPECT_EQ(Exchange("F", payload.c_str(), 1000).status, c.status);
    const auto writes = device_.CallsOf("WriteMsgQueue");
    ASSERT_EQ(writes.size(), 1u);  // 122 is not a time-out: no second attempt
    EXPECT_NE(writes[0].args.find(" len=" + std::to_string(c.payloadLength + 3) + " "), std::string::npos);
    // A refused write ends the exchange, so no time is spent reading for a reply that cannot come.
    EXPECT_EQ(device_.CountCalls("ReadMsgQueue"), c.status == 0 ? 1u : 0u);
  }
}

TEST_F(ExchangeTest, RefusedLineBlockSendsNothingAndReturns14) {
  device_.RefuseAllocation(1);
  const int generation = channel::Connection().queueGeneration;
  EXPECT_EQ(Exchange("F", "0", 20).status, 14);
  // Had the pair been renewed before the block was obtained, queue creations would show here and
  // the generation below would have moved.
  EXPECT_EQ(device_.TraceExcept({"Allocate"}), std::vector<std::string>{});
  EXPECT_EQ(channel::Connection().queueGeneration, generation);
  EXPECT_TRUE(host_.Announcements().empty());
}

TEST_F(ExchangeTest, NullReplyBufferOrNegativeCapacityIsRefusedWith87) {
  uint32_t received = 7;
  char buffer[8] = "#######";
  EXPECT_EQ(channel::ExchangeRequest("F", "0", nullptr, 20, &received), 87);
  // The count is cleared even on refusal, so a caller does not go on with the 7 it held before.
  EXPECT_EQ(received, 0u);
  EXPECT_EQ(channel::ExchangeRequest("F", "0", buffer, -1, &received), 87);
  EXPECT_EQ(channel::ExchangeRequest("F", "0", buffer, INT_MIN, nullptr), 87);
  EXPECT_EQ(std::string(buffer), "#######");
  // This trace is unfiltered, so it also shows that no line block was allocated.
  EXPECT_TRUE(device_.Trace().empty());
}

TEST_F(ExchangeTest, SendRequestRefusesALengthItCannotHaveBeenGiven) {
  // SendRequest is called directly here, without ExchangeRequest in front of it, so it has to do
  // its own checking: a negative length is refused, and so is a null line with a positive length.
  EXPECT_EQ(channel::SendRequest("F|0\n", -1, false), 87);
  EXPECT_EQ(channel::SendRequest(nullptr, 4, false), 87);
  EXPECT_EQ(channel::SendRequest("F|0\n", INT_MIN, true), 87);
  EXPECT_TRUE(device_.Trace().empty());
  EXPECT_EQ(channel::Connection().queueGeneration, 1);
}

TEST_F(ExchangeTest, ReceivedLengthMayBeOmitted) {
  host_.QueueReply(Reply::Bytes("G|x"));
  // The capacity of 20 does not count the terminating zero, which needs the 21st byte.
  char buffer[21];
  EXPECT_EQ(channel::ExchangeRequest("F", "0", buffer, 20, nullptr), 0);
  EXPECT_EQ(std::string(buffer), "G|x");
}

}  // namespace
}  // namespace orvix::testing
