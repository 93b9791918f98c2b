// The simulated device's virtual clock, scheduled work, host code and fault
// injection: what the exchange and connection tests rely on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/sim_device.h"

namespace orvix::platform {
namespace {

// The first field is the structure's size in bytes, five fields of 4. After the flags come the
// limits, 4 messages of at most 16 bytes, and the access: 0 opens the writing end, 1 the reading
// end.
constexpr MSGQUEUEOPTIONS kWriter{20, MSGQUEUE_ALLOW_BROKEN, 4, 16, 0};
constexpr MSGQUEUEOPTIONS kReader{20, MSGQUEUE_ALLOW_BROKEN, 4, 16, 1};

TEST(SimClockTest, SleepAndTimeOutsAdvanceTheClockAndRunDueWork) {
  SimDevice device;
  std::vector<uint64_t> ran;
  // The later action is scheduled first, so the order in ran shows that the due time decides. Each
  // action notes the clock as it runs and must see its own due time: 100, not the 200 at which the
  // sleep ends.
  device.After(250, [&] { ran.push_back(device.Now()); });
  device.After(100, [&] { ran.push_back(device.Now()); });
  device.Sleep(200);
  EXPECT_EQ(device.Now(), 200u);
  EXPECT_EQ(ran, std::vector<uint64_t>{100});
  // 200 + 50 lands exactly on 250: an action due at the moment the advance ends still runs.
  device.Advance(50);
  EXPECT_EQ(ran, (std::vector<uint64_t>{100, 250}));
  EXPECT_EQ(device.PendingActions(), 0u);
  EXPECT_EQ(device.TickCount(), 250u);
}

TEST(SimClockTest, AWaitEndsWhenScheduledWorkSatisfiesIt) {
  SimDevice device;
  HANDLE reader = device.CreateMsgQueue(u"q", &kReader);
  HANDLE writer = device.CreateMsgQueue(u"q", &kWriter);
  // The reader's wait moves the clock to 200, runs this write and then finds the message, 300 ms
  // before its time-out.
  device.After(200, [&] { device.WriteMsgQueue(writer, "hi", 2, 0, 0); });
  char buffer[16];
  DWORD got = 0;
  DWORD flags = 0;
  ASSERT_TRUE(device.ReadMsgQueue(reader, buffer, sizeof buffer, &got, 500, &flags));
  EXPECT_EQ(device.Now(), 200u);
  EXPECT_EQ(std::string(buffer, got), "hi");
  // Nothing due: the whole time-out passes.
  EXPECT_FALSE(device.ReadMsgQueue(reader, buffer, sizeof buffer, &got, 500, &flags));
  EXPECT_EQ(device.GetLastError(), ERROR_TIMEOUT);
  // The second wait began at 200 and used its full 500.
  EXPECT_EQ(device.Now(), 700u);
}

TEST(SimClockTest, InfiniteWaitThatNothingCanEndIsCountedNotHung) {
  SimDevice device;
  HANDLE reader = device.CreateMsgQueue(u"q", &kReader);
  char buffer[4];
  DWORD got = 0;
  // No writer and no scheduled action exist, so moving the clock could not end this wait. The
  // device fails the call at time 0 and counts a deadlock.
  EXPECT_FALSE(device.ReadMsgQueue(reader, buffer, sizeof buffer, &got, INFINITE, nullptr));
  EXPECT_EQ(device.Deadlocks(), 1);
  EXPECT_EQ(device.Now(), 0u);
}

TEST(SimClockTest, HostCallsAreTracedApartAndNeverInjected) {
  SimDevice device;
  // From the first call on and, with -1, without end: the host's creation below succeeds although
  // the rule is already in force.
  device.InjectFault("CreateMsgQueue", ERROR_OUTOFMEMORY, 1, -1);
  device.SetLastError(1234);
  {
    SimDevice::HostScope scope(device);
    EXPECT_NE(device.CreateMsgQueue(u"host", &kReader), nullptr);
  }
  EXPECT_EQ(device.GetLastError(), 1234u) << "host code leaves the caller's last error alone";
  EXPECT_TRUE(device.Trace().empty());
  EXPECT_EQ(device.FullTrace().size(), 1u);
  EXPECT_TRUE(device.FullTrace()[0].fromHost);
  // The host's queue is still open but counted apart, so a check for handles leaked by the code
  // under test does not see it.
  EXPECT_EQ(device.OpenHandles().queues, 0);
  EXPECT_EQ(device.OpenHostHandles().queues, 1);
  EXPECT_EQ(device.CreateMsgQueue(u"lib", &kWriter), nullptr);
  EXPECT_EQ(device.GetLastError(), ERROR_OUTOFMEMORY);
}

TEST(SimClockTest, FaultRulesFireOnTheirCallsOnly) {
  struct Case {
    // The first call that fails, counted from 1; times is how many fail in a row from there, -1
    // meaning no end. {2, 2} fails calls 2 and 3 of the six, and {7, 1} is not reached.
    int nth;
    int times;
    std::vector<bool> fails;  // of six calls
  };
  const Case cases[] = {
      {1, 1, {true, false, false, false, false, false}},
      {2, 2, {false, true, true, false, false, false}},
      {3, -1, {false, false, true, true, true, true}},
      {7, 1, {false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "nth " << c.nth << ", times " << c.times);
    SimDevice device;
    device.InjectFault("CloseMsgQueue", ERROR_ACCESS_DENIED, c.nth, c.times);
    std::vector<bool> fails;
    for (int i = 0; i < 6; ++i) {
      // A fresh queue each round: closing a handle twice fails by itself, and a failure here must
      // come from the rule alone.
      HANDLE q = device.CreateMsgQueue(nullptr, &kWriter);
      const bool failed = device.CloseMsgQueue(q) == FALSE_;
      if (failed) {
        EXPECT_EQ(device.GetLastError(), ERROR_ACCESS_DENIED);
      }
      fails.push_back(failed);
    }
    EXPECT_EQ(fails, c.fails);
    EXPECT_EQ(device.CountCalls("CreateMsgQueue"), 6u) << "other ops are not affected";
  }
}

TEST(SimClockTest, InjectedTimeOutsLetTheirTimeOutPass) {
  SimDevice device;
  HANDLE writer = device.CreateMsgQueue(u"q", &kWriter);
  device.InjectFault("WriteMsgQueue", ERROR_TIMEOUT);
  // The queue has room, so just the injected error can fail this write. ERROR_TIMEOUT also lets
  // the 4000 ms pass, as a real time-out would.
  EXPECT_FALSE(device.WriteMsgQueue(writer, "x", 1, 4000, 0));
  EXPECT_EQ(device.Now(), 4000u);
  EXPECT_TRUE(device.CallsOf("WriteMsgQueue")[0].injected);
  EXPECT_TRUE(device.WriteMsgQueue(writer, "x", 1, 4000, 0));
  EXPECT_EQ(device.Now(), 4000u);
}

TEST(SimClockTest, RefusedAllocationsCountFromNow) {
  SimDevice device;
  void* first = device.Allocate(8);
  // Counting starts here: second is allocation 1 and passes, third is allocation 2 and is refused,
  // and the rule is then spent.
  device.RefuseAllocation(2);
  void* second = device.Allocate(8);
  void* third = device.Allocate(8);
  void* fourth = device.Allocate(8);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(third, nullptr);
  EXPECT_NE(fourth, nullptr);
  EXPECT_EQ(device.FaultsFired(), 1);
  Free(first);
  Free(second);
  Free(fourth);
}

}  // namespace
}  // namespace orvix::platform
