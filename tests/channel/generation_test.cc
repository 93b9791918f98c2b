// Queue generations: names, the announcement parameter, and the cycle that
// keeps the counter from ever overflowing.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "channel/connection_state.h"
#include "tests/channel/channel_test_support.h"

namespace orvix::testing {
namespace {

// Checks how queue generations advance and how each one appears in queue names and in the
// parameter announced to the host. The plain tests call the channel helpers directly with boundary
// values. The fixture tests plant a value in the shared connection state, run exchanges against
// the simulated device and host, and read back what was created and announced. An exchange
// advances the stored generation before using it, so a planted value sits one step before the
// first generation expected.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Stops at the terminating zero and keeps one byte of each unit, which loses nothing here because
// the expected names are ASCII.
std::string Narrow(const char16_t* units) {
  std::string out;
  for (; *units != u'\0'; ++units) out.push_back(static_cast<char>(*units));
  return out;
}

TEST(GenerationTest, NextGenerationStaysInItsCycle) {
  struct Case {
    int32_t generation;
    int32_t next;
  };
  // Values from 1 to kLastGeneration - 1 count up by one; the last generation and everything
  // outside that range lead to 2, so the cycle never returns to 1.
  const Case cases[] = {
      {1, 2},
      {2, 3},
      {999, 1000},
      {channel::kLastGeneration - 1, channel::kLastGeneration},
      {channel::kLastGeneration, 2},
      {kMax - 1, 2},
      {kMax, 2},
      {0, 2},
      {-1, 2},
      {kMin, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "generation " << c.generation);
    EXPECT_EQ(channel::NextGeneration(c.generation), c.next);
  }
  // Every announced generation + 3 fits the device's 32-bit parameter.
  EXPECT_EQ(channel::AnnounceParameterFor(channel::kLastGeneration), kMax);
}

TEST(GenerationTest, QueueNamesAreDecimalWithoutLeadingZeros) {
  struct Case {
    int32_t generation;
    std::string request;
    std::string reply;
  };
  // Zero, kMax and kMin are outside the cycle but must still format. kMin is the awkward one: its
  // magnitude does not fit in int32_t.
  const Case cases[] = {
      {2, "OrvoApiMsgQ2_tx", "OrvoApiMsgQ2_rx"},
      {10, "OrvoApiMsgQ10_tx", "OrvoApiMsgQ10_rx"},
      {channel::kLastGeneration, "OrvoApiMsgQ2147483644_tx", "OrvoApiMsgQ2147483644_rx"},
      {kMax, "OrvoApiMsgQ2147483647_tx", "OrvoApiMsgQ2147483647_rx"},
      {kMin, "OrvoApiMsgQ-2147483648_tx", "OrvoApiMsgQ-2147483648_rx"},
      {0, "OrvoApiMsgQ0_tx", "OrvoApiMsgQ0_rx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "generation " << c.generation);
    EXPECT_EQ(Narrow(channel::MakeQueueName(c.generation, channel::QueueEnd::kRequest).units), c.request);
    EXPECT_EQ(Narrow(channel::MakeQueueName(c.generation, channel::QueueEnd::kReply).units), c.reply);
  }
}

TEST_F(ExchangeTest, GenerationWrapsAfterTheLastOne) {
  // One before the last, so the three exchanges below use 2147483644, 2 and 3.
  channel::Connection().queueGeneration = channel::kLastGeneration - 1;
  host_.SetDefaultReply(Reply::Bytes("A"));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Exchange("a", "0", 1000).status, 0) << i;
  EXPECT_EQ(device_.Trace({"CreateMsgQueue"}),
            (std::vector<std::string>{
                "CreateMsgQueue(OrvoApiMsgQ2147483644_tx size=20 flags=2 max=20 cb=1024 read=0)",
                "CreateMsgQueue(OrvoApiMsgQ2147483644_rx size=20 flags=2 max=20 cb=1024 read=1)",
                "CreateMsgQueue(OrvoApiMsgQ2_tx size=20 flags=2 max=20 cb=1024 read=0)",
                "CreateMsgQueue(OrvoApiMsgQ2_rx size=20 flags=2 max=20 cb=1024 read=1)",
                "CreateMsgQueue(OrvoApiMsgQ3_tx size=20 flags=2 max=20 cb=1024 read=0)",
                "CreateMsgQueue(OrvoApiMsgQ3_rx size=20 flags=2 max=20 cb=1024 read=1)",
            }));
  // Each parameter is the generation plus 3: 2147483644 gives kMax, 2 gives 5 and 3 gives 6.
  EXPECT_EQ(AnnouncedParameters(), (std::vector<platform::LPARAM>{kMax, 5, 6}));
  // The host followed every pair and answered on it.
  std::vector<int32_t> generations;
  for (const auto& request : host_.RequestLog()) generations.push_back(request.generation);
  EXPECT_EQ(generations, (std::vector<int32_t>{channel::kLastGeneration, 2, 3}));
}

TEST_F(ExchangeTest, HandshakeRetriesWrapToo) {
  channel::Connection().queueGeneration = channel::kLastGeneration - 2;
  // In this state one unanswered exchange announces five times, each with a fresh generation:
  // kLastGeneration - 1, kLastGeneration, 2, 3, 4. The last one stays stored.
  channel::Connection().handshakeActive = true;
  EXPECT_EQ(Exchange("F", "0", 20).status, 1007);
  EXPECT_EQ(AnnouncedParameters(),
            (std::vector<platform::LPARAM>{kMax - 1, kMax, 5, 6, 7}));
  EXPECT_EQ(channel::Connection().queueGeneration, 4);
}

TEST_F(ExchangeTest, GenerationOutsideTheCycleRestartsIt) {
  // Adding one to kMax would overflow, and the negative values must not count up either; all three
  // restart at 2.
  for (int32_t start : {kMax, kMin, int32_t{-7}}) {
    SCOPED_TRACE(::testing::Message() << "stored generation " << start);
    // A host that still held the previous round's pair would make that
    // generation busy (another caller's, as far as the library can tell):
    // the next round starts with a host that holds none, as after a reply.
    host_.Exit();
    channel::Connection().hostWindow = host_.Start();
    channel::Connection().queueGeneration = start;
    host_.SetDefaultReply(Reply::Bytes("A"));
    EXPECT_EQ(Exchange("a", "0", 1000).status, 0);
    EXPECT_EQ(channel::Connection().queueGeneration, 2);
  }
}

}  // namespace
}  // namespace orvix::testing
