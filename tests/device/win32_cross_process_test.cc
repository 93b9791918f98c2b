// The Windows device across processes: each test starts the second Windows
// program it needs (win32_queue_peer) on a device of its own (a name prefix
// of the test's). Waits are short; a peer that fails to show up fails the
// test instead of hanging it.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/device.h"
#include "platform/win32/win32_device.h"
#include "tests/device/device_test_support.h"
#include "tests/device/win32_process.h"
#include "tests/device/win32_side.h"

namespace orvix::platform::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kStepMs = 5000;  // how long a peer may take to reach a step (a Wine process start included)

class Win32CrossProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ready_ = device().CreateEventW(nullptr, FALSE_, FALSE_, u"ready");
    drain_ = device().CreateEventW(nullptr, FALSE_, FALSE_, u"drain");
    ASSERT_NE(ready_, nullptr);
    ASSERT_NE(drain_, nullptr);
  }
  void TearDown() override {
    device().CloseHandle(ready_);
    device().CloseHandle(drain_);
  }
  Device& device() { return side_.device(); }

  std::unique_ptr<PeerProcess> Peer(const std::u16string& arguments) {
    auto peer = std::make_unique<PeerProcess>(u"" ORVIXPORT_QUEUE_PEER, side_.namePrefix() + u". " + arguments);
    EXPECT_TRUE(peer->started());
    return peer;
  }
  bool Ready() { return device().WaitForSingleObject(ready_, kStepMs) == WAIT_OBJECT_0; }

  HANDLE Queue(const char16_t* name, bool read, DWORD maxMessages = 20, DWORD flags = MSGQUEUE_ALLOW_BROKEN) {
    const MSGQUEUEOPTIONS options = QueueOptions(read, maxMessages, 1024, flags);
    return device().CreateMsgQueue(name, &options);
  }

  Win32Side side_;
  HANDLE ready_ = nullptr;
  HANDLE drain_ = nullptr;
};

TEST_F(Win32CrossProcessTest, ReaderAndWriterInTwoProcesses) {
  HANDLE reader = Queue(u"OrvoApiMsgQ2_tx", true, 4);
  ASSERT_NE(reader, nullptr);
  auto writer = Peer(u"write OrvoApiMsgQ2_tx 50");
  for (int i = 0; i < 50; ++i) {
    char buffer[1024];
    DWORD got = 0;
    ASSERT_TRUE(device().ReadMsgQueue(reader, buffer, sizeof buffer, &got, kStepMs, nullptr))
        << "message " << i << ", error " << device().GetLastError();
    EXPECT_EQ(std::string(buffer, got),
              "D|" + std::string(static_cast<size_t>(i) * 20, static_cast<char>('a' + i % 26)));
  }
  EXPECT_EQ(writer->Wait(kStepMs), 0);
  // The only writer closed its end: broken at once.
  char buffer[8];
  DWORD got = 0;
  const auto start = Clock::now();
  EXPECT_FALSE(device().ReadMsgQueue(reader, buffer, sizeof buffer, &got, kStepMs, nullptr));
  EXPECT_EQ(device().GetLastError(), ERROR_PIPE_NOT_CONNECTED);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
  device().CloseMsgQueue(reader);
}

TEST_F(Win32CrossProcessTest, KilledWriterBreaksAWaitingRead) {
  HANDLE reader = Queue(u"Killed_rx", true);
  ASSERT_NE(reader, nullptr);
  auto writer = Peer(u"hold-writer Killed_rx");
  ASSERT_TRUE(Ready());
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the read is waiting by then
    writer->Kill();
  });
  const auto start = Clock::now();
  char buffer[8];
  DWORD got = 0;
  EXPECT_FALSE(device().ReadMsgQueue(reader, buffer, sizeof buffer, &got, 10000, nullptr));
  EXPECT_EQ(device().GetLastError(), ERROR_PIPE_NOT_CONNECTED);  // not a time-out
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
  killer.join();
  device().CloseMsgQueue(reader);
}

TEST_F(Win32CrossProcessTest, FullQueueWaitsForTheOtherProcessAndItsDeath) {
  HANDLE writer = Queue(u"Full", false, 2, 0);  // no writing without a reader
  ASSERT_NE(writer, nullptr);
  auto reader = Peer(u"drain-one Full");
  ASSERT_TRUE(Ready());
  ASSERT_TRUE(device().WriteMsgQueue(writer, "1", 1, 0, 0));
  ASSERT_TRUE(device().WriteMsgQueue(writer, "2", 1, 0, 0));
  EXPECT_FALSE(device().WriteMsgQueue(writer, "3", 1, 20, 0));
  EXPECT_EQ(device().GetLastError(), ERROR_TIMEOUT);
  device().EventModify(drain_, EVENT_SET);
  EXPECT_TRUE(device().WriteMsgQueue(writer, "3", 1, kStepMs, 0)) << device().GetLastError();
  ASSERT_TRUE(Ready());
  // Full again; the only reader is killed while the writer waits.
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reader->Kill();
  });
  const auto start = Clock::now();
  EXPECT_FALSE(device().WriteMsgQueue(writer, "4", 1, 10000, 0));
  EXPECT_EQ(device().GetLastError(), ERROR_PIPE_NOT_CONNECTED);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
  killer.join();
  device().CloseMsgQueue(writer);
}

TEST_F(Win32CrossProcessTest, QueueOfAKilledProcessIsGoneWithItsMessages) {
  auto holder = Peer(u"fill Stale 3");
  ASSERT_TRUE(Ready());
  // While the holder lives, its queue and messages are there.
  HANDLE reader = Queue(u"Stale", true);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(device().GetLastError(), ERROR_ALREADY_EXISTS);
  char buffer[8];
  DWORD got = 0;
  ASSERT_TRUE(device().ReadMsgQueue(reader, buffer, sizeof buffer, &got, 0, nullptr));
  EXPECT_EQ(std::string(buffer, got), "stale");
  device().CloseMsgQueue(reader);
  holder->Kill();
  EXPECT_EQ(holder->Wait(kStepMs), 137);
  // Its last holder died: a new queue, without the old messages.
  reader = Queue(u"Stale", true, 5);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(device().GetLastError(), ERROR_SUCCESS);
  EXPECT_FALSE(device().ReadMsgQueue(reader, buffer, sizeof buffer, &got, 0, nullptr));
  EXPECT_EQ(device().GetLastError(), ERROR_TIMEOUT);
  device().CloseMsgQueue(reader);
}

TEST_F(Win32CrossProcessTest, AProcessKilledHoldingTheArenaLockIsTakenOver) {
  HANDLE writer = Queue(u"Locked", false);
  HANDLE reader = Queue(u"Locked", true);
  ASSERT_NE(writer, nullptr);
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(device().WriteMsgQueue(writer, "before", 6, 0, 0));
  auto holder = Peer(u"hold-lock Locked");
  ASSERT_TRUE(Ready());
  holder->Kill();
  EXPECT_EQ(holder->Wait(kStepMs), 137);
  // The next operation finds the dead holder, takes the lock over and
  // repairs the arena: the queue and its message are intact.
  const auto start = Clock::now();
  char buffer[16];
  DWORD got = 0;
  ASSERT_TRUE(device().ReadMsgQueue(reader, buffer, sizeof buffer, &got, 0, nullptr)) << device().GetLastError();
  EXPECT_EQ(std::string(buffer, got), "before");
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
  ASSERT_TRUE(device().WriteMsgQueue(writer, "after", 5, 0, 0));
  ASSERT_TRUE(device().ReadMsgQueue(reader, buffer, sizeof buffer, &got, 0, nullptr));
  EXPECT_EQ(std::string(buffer, got), "after");
  device().CloseMsgQueue(writer);
  device().CloseMsgQueue(reader);
}

}  // namespace
}  // namespace orvix::platform::testing
