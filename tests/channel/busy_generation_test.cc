// A queue pair of a generation that another caller process holds at that
// moment is passed over: every caller counts its generations from 2, and
// sharing a pair would hand one caller the other's reply.
#include <string>
#include <vector>

#include "channel/connection_state.h"
#include "tests/channel/channel_test_support.h"

namespace orvix::testing {
namespace {

using BusyGenerationBoundTest = ExchangeTest;

// Another caller's end of the pair of `generation` (opened as someone
// else's, not this library's).
platform::HANDLE HoldQueue(SimDevice& device, int32_t generation, channel::QueueEnd end) {
  SimDevice::HostScope other(device);
  const channel::QueueName name = channel::MakeQueueName(generation, end);
  const platform::MSGQUEUEOPTIONS& options =
      end == channel::QueueEnd::kRequest ? channel::kRequestQueueOptions : channel::kReplyQueueOptions;
  return device.CreateMsgQueue(name.units, &options);
}

TEST(BusyGenerationTest, APairAnotherCallerHoldsIsPassedOver) {
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, channel::QueueEnd>> held;
    int32_t used;  // the generation the request must travel on
  };
  const Case cases[] = {
      {"nothing held", {}, 2},
      {"request queue held", {{2, channel::QueueEnd::kRequest}}, 3},
      {"reply queue held", {{2, channel::QueueEnd::kReply}}, 3},
      {"two generations held",
       {{2, channel::QueueEnd::kRequest}, {2, channel::QueueEnd::kReply}, {3, channel::QueueEnd::kReply}},
       4},
      {"a later generation held", {{3, channel::QueueEnd::kRequest}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port::ResetStateForTesting();
    SimDevice device;
    platform::Device* previous = platform::SetCurrentDevice(&device);
    {
      SimHost host(device);
      channel::Connection().hostWindow = host.Start();
      for (const auto& [generation, end] : c.held) ASSERT_NE(HoldQueue(device, generation, end), nullptr);
      const int heldQueues = device.OpenHostHandles().queues;
      host.QueueReply(Reply::Bytes("A\n"));
      char reply[101];
      uint32_t received = 0;
      EXPECT_EQ(channel::ExchangeRequest("a", "0", reply, 100, &received), 0);
      EXPECT_EQ(channel::Connection().queueGeneration, c.used);
      ASSERT_EQ(host.Announcements().size(), 1u);
      EXPECT_EQ(host.Announcements()[0].lParam, channel::AnnounceParameterFor(c.used));
      ASSERT_EQ(host.RequestLog().size(), 1u);
      EXPECT_EQ(host.RequestLog()[0].generation, c.used);
      // The library holds its one pair; the other caller's queues are still
      // only theirs (and the host's ends of the pair it used).
      EXPECT_EQ(device.OpenHandles().queues, 2);
      EXPECT_EQ(device.OpenHostHandles().queues, heldQueues + 2);
    }
    platform::SetCurrentDevice(previous);
    port::ResetStateForTesting();
  }
}

TEST_F(BusyGenerationBoundTest, PassingOverStopsAfterItsBound) {
  // Every generation busy: the library gives up after 64 passed over and
  // uses the last pair it tried, shared or not, rather than loop forever.
  for (int32_t g = 2; g <= 2 + 70; ++g) ASSERT_NE(HoldQueue(device_, g, channel::QueueEnd::kRequest), nullptr);
  host_.QueueReply(Reply::Bytes("A\n"));
  Exchange("a", "0", 100);
  EXPECT_EQ(channel::Connection().queueGeneration, 2 + 64);
  EXPECT_EQ(device_.OpenHandles().queues, 2);
}

}  // namespace
}  // namespace orvix::testing
