// The simulated device's message queues behave like the handheld's.
#include <gtest/gtest.h>

#include <string>

#include "platform/sim/sim_device.h"

namespace orvix::platform {
namespace {

// Fills in the size field as 20, which the device accepts, while the 24 tried below is refused.
// With read 0 the handle writes, with 1 it reads.
constexpr MSGQUEUEOPTIONS Options(DWORD flags, DWORD maxMessages, DWORD maxMessage, BOOL read) {
  return MSGQUEUEOPTIONS{20, flags, maxMessages, maxMessage, read};
}

TEST(SimQueueTest, CreationOpensByNameAndChecksOptions) {
  SimDevice device;
  const MSGQUEUEOPTIONS writer = Options(MSGQUEUE_ALLOW_BROKEN, 2, 8, 0);
  HANDLE first = device.CreateMsgQueue(u"Q", &writer);
  ASSERT_NE(first, nullptr);
  // A newly made queue leaves the last error at 0. Opening an existing one also succeeds but sets
  // ERROR_ALREADY_EXISTS, so the last error is what tells the two apart.
  EXPECT_EQ(device.GetLastError(), 0u);
  const MSGQUEUEOPTIONS bigger = Options(MSGQUEUE_ALLOW_BROKEN, 20, 1024, 1);
  HANDLE second = device.CreateMsgQueue(u"Q", &bigger);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(device.GetLastError(), ERROR_ALREADY_EXISTS);
  // Nine bytes exceed the first creator's limit of 8, although the second creator asked for 1024.
  EXPECT_FALSE(device.WriteMsgQueue(first, "123456789", 9, 0, 0)) << "the first creator's limits stand";
  EXPECT_EQ(device.GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  struct Case {
    const char* name;
    MSGQUEUEOPTIONS options;
  };
  // Each case breaks one rule: a size other than 20, a flag bit the device does not know, and a
  // message size of 0.
  const Case invalid[] = {
      {"size 24", MSGQUEUEOPTIONS{24, 0, 1, 1, 0}},
      {"unknown flag", Options(4, 1, 1, 0)},
      {"no message size", Options(0, 1, 0, 0)},
  };
  for (const Case& c : invalid) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(device.CreateMsgQueue(u"R", &c.options), nullptr);
    EXPECT_EQ(device.GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(device.CreateMsgQueue(u"R", nullptr), nullptr);
}

TEST(SimQueueTest, WritesAndReads) {
  struct Case {
    const char* name;
    DWORD readerCapacity;
    std::string message;
    bool readOk;
    DWORD readError;
    std::string copied;
  };
  // The count a read returns is of bytes copied, not of the message's length: with a capacity of
  // 2, "abc" gives "ab", a count of 2 and error 122.
  const Case cases[] = {
      {"fits", 8, "abc", true, 0, "abc"},
      {"exactly the buffer", 3, "abc", true, 0, "abc"},
      {"longer than the buffer: what fits, then 122", 2, "abc", false, ERROR_INSUFFICIENT_BUFFER, "ab"},
      {"empty message", 0, "", true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimDevice device;
    const MSGQUEUEOPTIONS w = Options(MSGQUEUE_ALLOW_BROKEN, 4, 16, 0);
    const MSGQUEUEOPTIONS r = Options(MSGQUEUE_ALLOW_BROKEN, 4, 16, 1);
    HANDLE writer = device.CreateMsgQueue(u"Q", &w);
    // The same name joins both handles to one queue. The writer comes first here, so its limits
    // are the ones in force.
    HANDLE reader = device.CreateMsgQueue(u"Q", &r);
    ASSERT_TRUE(device.WriteMsgQueue(writer, c.message.data(), static_cast<DWORD>(c.message.size()), 0, 0));
    char buffer[16] = {};
    // No case expects 99, so for the empty message the check below proves that the read itself
    // stored the 0.
    DWORD got = 99;
    DWORD flags = 7;
    EXPECT_EQ(device.ReadMsgQueue(reader, buffer, c.readerCapacity, &got, 0, &flags) != FALSE_, c.readOk);
    if (!c.readOk) {
      EXPECT_EQ(device.GetLastError(), c.readError);
    }
    EXPECT_EQ(std::string(buffer, got), c.copied);
    // A read that was cut short removes the whole message as well, so a second read with a larger
    // buffer could not fetch the rest.
    EXPECT_EQ(device.QueuedMessages(reader), 0) << "the message is consumed either way";
  }
}

TEST(SimQueueTest, FullQueueMakesTheWriterWaitItsTimeOut) {
  SimDevice device;
  // Room for two messages and no reader to take one out. The third write can therefore just wait,
  // and as nothing is scheduled the clock runs to 300 before it fails.
  const MSGQUEUEOPTIONS w = Options(MSGQUEUE_ALLOW_BROKEN, 2, 16, 0);
  HANDLE writer = device.CreateMsgQueue(u"Q", &w);
  EXPECT_TRUE(device.WriteMsgQueue(writer, "1", 1, 0, 0));
  EXPECT_TRUE(device.WriteMsgQueue(writer, "2", 1, 0, 0));
  EXPECT_FALSE(device.WriteMsgQueue(writer, "3", 1, 300, 0));
  EXPECT_EQ(device.GetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(device.Now(), 300u);
}

TEST(SimQueueTest, BrokenQueues) {
  SimDevice device;
  // Without MSGQUEUE_ALLOW_BROKEN a write needs a reader.
  const MSGQUEUEOPTIONS strict = Options(0, 2, 16, 0);
  // The options hold no flags and nobody has opened S for reading, so the write fails at once even
  // though the queue is empty.
  HANDLE lonely = device.CreateMsgQueue(u"S", &strict);
  EXPECT_FALSE(device.WriteMsgQueue(lonely, "x", 1, 0, 0));
  EXPECT_EQ(device.GetLastError(), ERROR_PIPE_NOT_CONNECTED);
  // With it, writing into a queue nobody reads yet is fine.
  const MSGQUEUEOPTIONS w = Options(MSGQUEUE_ALLOW_BROKEN, 2, 16, 0);
  HANDLE writer = device.CreateMsgQueue(u"Q", &w);
  EXPECT_TRUE(device.WriteMsgQueue(writer, "x", 1, 0, 0));
  // A reader of an empty queue whose writers have all closed fails at once.
  const MSGQUEUEOPTIONS r = Options(MSGQUEUE_ALLOW_BROKEN, 2, 16, 1);
  HANDLE reader = device.CreateMsgQueue(u"Q", &r);
  // The reader's handle keeps the queue and its "x" alive after the last writer has gone. The
  // first read takes "x"; the second finds nothing left and fails without using its 500 ms, which
  // is why the clock still shows 0.
  EXPECT_TRUE(device.CloseMsgQueue(writer));
  char buffer[4];
  DWORD got = 0;
  EXPECT_TRUE(device.ReadMsgQueue(reader, buffer, sizeof buffer, &got, 500, nullptr)) << "what was queued stays";
  EXPECT_FALSE(device.ReadMsgQueue(reader, buffer, sizeof buffer, &got, 500, nullptr));
  EXPECT_EQ(device.GetLastError(), ERROR_PIPE_NOT_CONNECTED);
  EXPECT_EQ(device.Now(), 0u);
  // The queue disappears with its last handle.
  EXPECT_TRUE(device.QueueExists(u"Q"));
  EXPECT_TRUE(device.CloseMsgQueue(reader));
  EXPECT_FALSE(device.QueueExists(u"Q"));
  // A handle can be closed once; closing it again is an error and not a silent success.
  EXPECT_FALSE(device.CloseMsgQueue(reader));
  EXPECT_EQ(device.GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(SimQueueTest, NullHandlesFailWithInvalidHandle) {
  SimDevice device;
  char buffer[4];
  DWORD got = 0;
  // The other arguments are valid in both calls, so the null handle alone decides the error.
  EXPECT_FALSE(device.WriteMsgQueue(nullptr, "x", 1, 0, 0));
  EXPECT_EQ(device.GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(device.ReadMsgQueue(nullptr, buffer, sizeof buffer, &got, 0, nullptr));
  EXPECT_EQ(device.GetLastError(), ERROR_INVALID_HANDLE);
  // Failed calls are traced too, in the order they were made, with the error number at the end; 6
  // is ERROR_INVALID_HANDLE and cap=4 is the size of the buffer. The texts are compared whole, so
  // a change to the trace format has to be made here as well.
  EXPECT_EQ(device.Trace(), (std::vector<std::string>{
                                "WriteMsgQueue(null len=1 timeout=0 flags=0 data=\"x\") -> error 6",
                                "ReadMsgQueue(null cap=4 timeout=0) -> error 6",
                            }));
}

}  // namespace
}  // namespace orvix::platform
