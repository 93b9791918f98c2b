// Message queue semantics, the same on the simulated and the Linux device.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/device/conformance_sides.h"

namespace orvix::platform::testing {
namespace {

// Runs one set of queue rules against each device type in DeviceSides. A test opens writing and
// reading handles on a shared name, sends bytes with Write and takes them back with ReadOne, all
// on one thread. Both helpers therefore default to time-out 0, so a missing message or a full
// queue shows up as an error instead of a hang. The last error belongs to the latest device call,
// so tests look at it before making another one.
template <typename Side>
class QueueConformance : public ::testing::Test {
 protected:
  Device& device() { return side_.device(); }

  // Fetches the error only when the check fails, so after a success the caller still sees the last
  // error that CreateMsgQueue left, ERROR_SUCCESS or ERROR_ALREADY_EXISTS. A null handle is
  // recorded as a failure but still returned.
  HANDLE Create(const char16_t* name, const MSGQUEUEOPTIONS& options) {
    HANDLE handle = device().CreateMsgQueue(name, &options);
    EXPECT_NE(handle, nullptr) << "error " << device().GetLastError();
    return handle;
  }
  // Reads one message with time-out 0 into a buffer of `capacity` bytes.
  struct Read {
    bool ok;
    // 0 after a success, so comparing this alone with an expected error also proves that the read
    // failed.
    DWORD error;
    // Filled after a failed read too: a message that was cut leaves its first bytes here.
    std::string bytes;
  };
  Read ReadOne(HANDLE queue, DWORD capacity = 1024, DWORD timeoutMs = 0) {
    // The spare byte keeps the vector non-empty, so data() is a real pointer even for capacity 0.
    std::vector<char> buffer(capacity + 1, '#');
    DWORD got = 0;
    DWORD flags = 99;
    const bool ok = device().ReadMsgQueue(queue, buffer.data(), capacity, &got, timeoutMs, &flags) != 0;
    const DWORD error = ok ? 0 : device().GetLastError();
    EXPECT_LE(got, capacity);
    return Read{ok, error, std::string(buffer.data(), got)};
  }
  // Passes the length explicitly, so an empty string is a message of 0 bytes and embedded zeros
  // count. The last error is left for the caller to check.
  bool Write(HANDLE queue, const std::string& bytes, DWORD timeoutMs = 0) {
    return device().WriteMsgQueue(queue, bytes.data(), static_cast<DWORD>(bytes.size()), timeoutMs, 0) != 0;
  }

  Side side_;
};

// Instantiates the tests below once per type. The fixture is a dependent base class there, which
// is why its members need this->.
TYPED_TEST_SUITE(QueueConformance, DeviceSides, SideNames);

TYPED_TEST(QueueConformance, SecondCreateOpensTheQueueAndTheFirstLimitsStand) {
  HANDLE writer = this->Create(u"Limits", QueueOptions(false, 2, 8));
  EXPECT_EQ(this->device().GetLastError(), ERROR_SUCCESS);
  // These larger limits must have no effect, because the queue already exists with room for 2
  // messages of 8 bytes.
  HANDLE reader = this->Create(u"Limits", QueueOptions(true, 50, 100));
  EXPECT_EQ(this->device().GetLastError(), ERROR_ALREADY_EXISTS);

  // One byte over the limit of 8. The refused message takes no slot, so the two writes after it
  // still fit.
  EXPECT_FALSE(this->Write(writer, std::string(9, 'a')));
  EXPECT_EQ(this->device().GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_TRUE(this->Write(writer, std::string(8, 'a')));
  EXPECT_TRUE(this->Write(writer, "b"));
  EXPECT_FALSE(this->Write(writer, "c"));  // two messages fill it
  EXPECT_EQ(this->device().GetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(this->ReadOne(reader).bytes, std::string(8, 'a'));
  EXPECT_EQ(this->ReadOne(reader).bytes, "b");
  this->device().CloseMsgQueue(writer);
  this->device().CloseMsgQueue(reader);
}

TYPED_TEST(QueueConformance, InvalidOptionsAreRefused) {
  struct Case {
    const char* what;
    MSGQUEUEOPTIONS options;
    bool accepted;
  };
  // The options are dwSize, dwFlags, dwMaxMessages, cbMaxMessage and bReadAccess. A known flag
  // does not excuse an unknown one beside it, and 0 is refused as message size but accepted as
  // message count.
  const Case cases[] = {
      {"dwSize 19", {19, MSGQUEUE_ALLOW_BROKEN, 20, 1024, 0}, false},
      {"unknown flag 4", {20, 4, 20, 1024, 0}, false},
      {"known and unknown flags", {20, MSGQUEUE_NOPRECOMMIT | MSGQUEUE_ALLOW_BROKEN | 8, 20, 1024, 1}, false},
      {"cbMaxMessage 0", {20, MSGQUEUE_ALLOW_BROKEN, 20, 0, 1}, false},
      {"both known flags", {20, MSGQUEUE_NOPRECOMMIT | MSGQUEUE_ALLOW_BROKEN, 20, 1024, 1}, true},
      {"no flags, no message limit", {20, 0, 0, 16, 0}, true},
  };
  for (const Case& c : cases) {
    // Calls the device directly, since Create would report the expected null handles as failures.
    HANDLE queue = this->device().CreateMsgQueue(u"Options", &c.options);
    EXPECT_EQ(queue != nullptr, c.accepted) << c.what;
    if (queue != nullptr) {
      // Without this the next accepted row would open the existing queue instead of creating one
      // from its own options.
      this->device().CloseMsgQueue(queue);
    } else {
      EXPECT_EQ(this->device().GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
    }
  }
  EXPECT_EQ(this->device().CreateMsgQueue(u"Options", nullptr), nullptr);
  EXPECT_EQ(this->device().GetLastError(), ERROR_INVALID_PARAMETER);
}

TYPED_TEST(QueueConformance, MessagesKeepTheirOrderAndBytes) {
  // A count of 0 sets no limit, so all eight messages fit before the first read.
  HANDLE writer = this->Create(u"Order", QueueOptions(false, 0, 1024));
  HANDLE reader = this->Create(u"Order", QueueOptions(true));
  std::vector<std::string> messages;
  for (size_t size : {0u, 1u, 239u, 240u, 241u, 480u, 1000u, 1024u}) {
    std::string message(size, '\0');
    // Mixes position and size so that shifted or swapped bytes show: size 240 starts 240, 247, 254
    // and then 5, from 261 & 0xFF.
    for (size_t i = 0; i < size; ++i) message[i] = static_cast<char>((i * 7 + size) & 0xFF);
    messages.push_back(message);
    ASSERT_TRUE(this->Write(writer, message)) << "size " << size;
  }
  for (const std::string& expected : messages) {
    const auto read = this->ReadOne(reader);
    // Needed for the message of size 0, whose bytes look the same as those of a failed read.
    EXPECT_TRUE(read.ok) << "size " << expected.size();
    EXPECT_EQ(read.bytes, expected) << "size " << expected.size();
  }
  this->device().CloseMsgQueue(writer);
  this->device().CloseMsgQueue(reader);
}

TYPED_TEST(QueueConformance, FullQueueAndEmptyQueueTimeOut) {
  HANDLE writer = this->Create(u"Waits", QueueOptions(false, 1, 16));
  HANDLE reader = this->Create(u"Waits", QueueOptions(true));
  for (DWORD timeout : {0u, 20u}) {
    const uint64_t start = this->device().TickCount();
    const auto read = this->ReadOne(reader, 16, timeout);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.error, ERROR_TIMEOUT) << "read, time-out " << timeout;
    // Holds trivially for time-out 0; for 20 it shows that the call did not give up early.
    EXPECT_GE(this->device().TickCount() - start, timeout);
  }
  ASSERT_TRUE(this->Write(writer, "full"));
  for (DWORD timeout : {0u, 20u}) {
    const uint64_t start = this->device().TickCount();
    // Nothing drains the single slot on this thread, so the write has to run out its time.
    EXPECT_FALSE(this->Write(writer, "more", timeout));
    EXPECT_EQ(this->device().GetLastError(), ERROR_TIMEOUT) << "write, time-out " << timeout;
    EXPECT_GE(this->device().TickCount() - start, timeout);
  }
  // A message already there is read at once, whatever the time-out.
  EXPECT_EQ(this->ReadOne(reader, 16, INFINITE).bytes, "full");
  this->device().CloseMsgQueue(writer);
  this->device().CloseMsgQueue(reader);
}

TYPED_TEST(QueueConformance, LongMessageIsCutConsumedAndReported) {
  HANDLE writer = this->Create(u"Long", QueueOptions(false));
  HANDLE reader = this->Create(u"Long", QueueOptions(true));
  ASSERT_TRUE(this->Write(writer, "abcdefgh"));
  ASSERT_TRUE(this->Write(writer, "next"));
  // Of 8 bytes only 5 fit. The read delivers them and still counts as failed, and "fgh" is lost.
  const auto cut = this->ReadOne(reader, 5);
  EXPECT_FALSE(cut.ok);
  EXPECT_EQ(cut.error, ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(cut.bytes, "abcde");
  EXPECT_EQ(this->ReadOne(reader, 5).bytes, "next");  // the long one is gone
  this->device().CloseMsgQueue(writer);
  this->device().CloseMsgQueue(reader);
}

TYPED_TEST(QueueConformance, WritingWithoutReaderNeedsAllowBroken) {
  HANDLE broken = this->Create(u"NoReader", QueueOptions(false, 20, 64, MSGQUEUE_ALLOW_BROKEN));
  EXPECT_TRUE(this->Write(broken, "kept"));
  // Opens the same queue without the flag. The refusal below shows that the flag counts per
  // handle, unlike the limits, which come from the first creator.
  HANDLE strict = this->Create(u"NoReader", QueueOptions(false, 20, 64, 0));
  EXPECT_FALSE(this->Write(strict, "refused"));
  EXPECT_EQ(this->device().GetLastError(), ERROR_PIPE_NOT_CONNECTED);
  HANDLE reader = this->Create(u"NoReader", QueueOptions(true));
  EXPECT_TRUE(this->Write(strict, "now read"));
  // Written before any reader existed, and still delivered first.
  EXPECT_EQ(this->ReadOne(reader).bytes, "kept");
  EXPECT_EQ(this->ReadOne(reader).bytes, "now read");
  for (HANDLE queue : {broken, strict, reader}) this->device().CloseMsgQueue(queue);
}

TYPED_TEST(QueueConformance, EmptyQueueWithoutWritersIsBrokenAtOnce) {
  HANDLE reader = this->Create(u"Broken", QueueOptions(true));
  // No writer ever: an ordinary time-out.
  EXPECT_EQ(this->ReadOne(reader).error, ERROR_TIMEOUT);
  HANDLE first = this->Create(u"Broken", QueueOptions(false));
  // A second writer, so that closing the first does not yet break the queue.
  HANDLE second = this->Create(u"Broken", QueueOptions(false));
  ASSERT_TRUE(this->Write(first, "last words"));
  this->device().CloseMsgQueue(first);
  // A message outlives the handle that wrote it.
  EXPECT_EQ(this->ReadOne(reader).bytes, "last words");
  EXPECT_EQ(this->ReadOne(reader).error, ERROR_TIMEOUT);  // one writer is left
  this->device().CloseMsgQueue(second);
  const uint64_t start = this->device().TickCount();
  // The long time-out against the 1000 ms bound below separates an immediate answer from a wait
  // that ran out.
  const auto read = this->ReadOne(reader, 64, 5000);
  EXPECT_EQ(read.error, ERROR_PIPE_NOT_CONNECTED);
  EXPECT_LT(this->device().TickCount() - start, 1000u);
  this->device().CloseMsgQueue(reader);
}

TYPED_TEST(QueueConformance, QueueDisappearsWithItsLastHandle) {
  HANDLE writer = this->Create(u"Gone", QueueOptions(false, 3, 16));
  HANDLE reader = this->Create(u"Gone", QueueOptions(true, 3, 16));
  // Left unread on purpose, so that a queue surviving its handles would give itself away.
  ASSERT_TRUE(this->Write(writer, "stale"));
  this->device().CloseMsgQueue(writer);
  this->device().CloseMsgQueue(reader);
  HANDLE again = this->Create(u"Gone", QueueOptions(true, 5, 64));
  EXPECT_EQ(this->device().GetLastError(), ERROR_SUCCESS);  // a new queue
  EXPECT_EQ(this->ReadOne(again).error, ERROR_TIMEOUT);     // without the old message
  HANDLE writer2 = this->Create(u"Gone", QueueOptions(false));
  // 64 bytes would have been too long for the first queue, which took 16.
  EXPECT_TRUE(this->Write(writer2, std::string(64, 'n')));  // with the new limits
  this->device().CloseMsgQueue(writer2);
  this->device().CloseMsgQueue(again);
}

TYPED_TEST(QueueConformance, HandlesAreCheckedForTheirEnd) {
  HANDLE writer = this->Create(u"Ends", QueueOptions(false));
  HANDLE reader = this->Create(u"Ends", QueueOptions(true));
  char buffer[8];
  DWORD got = 0;
  DWORD flags = 0;
  EXPECT_FALSE(this->device().ReadMsgQueue(writer, buffer, sizeof buffer, &got, 0, &flags));
  EXPECT_EQ(this->device().GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(this->device().WriteMsgQueue(reader, "x", 1, 0, 0));
  EXPECT_EQ(this->device().GetLastError(), ERROR_INVALID_HANDLE);
  // The handle is right this time; what is refused is the null pointer for the byte count.
  EXPECT_FALSE(this->device().ReadMsgQueue(reader, buffer, sizeof buffer, nullptr, 0, &flags));
  EXPECT_EQ(this->device().GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(this->device().CloseMsgQueue(writer));
  EXPECT_FALSE(this->device().CloseMsgQueue(writer));
  EXPECT_EQ(this->device().GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(this->device().WriteMsgQueue(writer, "x", 1, 0, 0));
  EXPECT_EQ(this->device().GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(this->device().CloseMsgQueue(reader));
}

TYPED_TEST(QueueConformance, NamesAreCaseSensitive) {
  HANDLE lower = this->Create(u"orvoapimsgq2_tx", QueueOptions(false));
  HANDLE upper = this->Create(u"OrvoApiMsgQ2_tx", QueueOptions(true));
  // Opening the lower-case queue would have left ERROR_ALREADY_EXISTS here.
  EXPECT_EQ(this->device().GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(this->Write(lower, "x"));
  EXPECT_EQ(this->ReadOne(upper).error, ERROR_TIMEOUT);
  this->device().CloseMsgQueue(lower);
  this->device().CloseMsgQueue(upper);
}

}  // namespace
}  // namespace orvix::platform::testing
