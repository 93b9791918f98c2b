// The arena is input: any process of the user can write it (a buggy one, a
// crashed one mid-update, a restore from backup). A device whose arena was
// written with values out of the layout's range fails the affected call
// with a device error (1392) and repairs the arena, instead of reading or
// writing outside it, spinning, or dying.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/arena.h"
#include "platform/linux/arena_layout.h"
#include "tests/device/device_test_support.h"

namespace orvix::platform::testing {
namespace {

using linuxdev::ArenaLayout;
using linuxdev::kArenaFileSize;

constexpr DWORD kDamaged = linuxdev::kErrorArenaDamaged;

// The arena file of a device mapped by the test, as another process of the
// user would.
class ArenaView {
 public:
  explicit ArenaView(const std::string& run) {
    const int fd = open((run + "/arena").c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    void* map = fd < 0 ? MAP_FAILED : mmap(nullptr, kArenaFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (fd >= 0) close(fd);
    EXPECT_NE(map, MAP_FAILED);
    layout_ = map == MAP_FAILED ? nullptr : static_cast<ArenaLayout*>(map);
  }
  ~ArenaView() {
    if (layout_ != nullptr) munmap(layout_, kArenaFileSize);
  }
  ArenaView(const ArenaView&) = delete;
  ArenaView& operator=(const ArenaView&) = delete;

  ArenaLayout& layout() { return *layout_; }
  // The queue slot holding that name.
  uint32_t QueueSlot(std::u16string_view name) const {
    for (uint32_t i = 0; i < linuxdev::kMaxQueues; ++i) {
      const linuxdev::QueueRecord& queue = layout_->queues[i];
      if (queue.state != 0 && queue.nameLength == name.size() &&
          std::memcmp(queue.name, name.data(), name.size() * 2) == 0) {
        return i;
      }
    }
    ADD_FAILURE() << "no such queue";
    return 0;
  }
  // The handle records naming that queue or event slot.
  std::vector<uint32_t> HandlesOf(uint32_t kind, uint32_t slot) const {
    std::vector<uint32_t> found;
    for (uint32_t i = 0; i < linuxdev::kMaxHandles; ++i) {
      if (layout_->handles[i].state == kind && layout_->handles[i].object == slot) found.push_back(i);
    }
    return found;
  }

 private:
  ArenaLayout* layout_ = nullptr;
};

class ArenaInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = folder_.Open();
    ASSERT_NE(device_, nullptr);
    const MSGQUEUEOPTIONS writeEnd = QueueOptions(false, 20, 1024, 0);
    const MSGQUEUEOPTIONS readEnd = QueueOptions(true, 20, 1024, 0);
    writer_ = device_->CreateMsgQueue(u"Victim", &writeEnd);
    reader_ = device_->CreateMsgQueue(u"Victim", &readEnd);
    ASSERT_NE(writer_, nullptr);
    ASSERT_NE(reader_, nullptr);
    ASSERT_TRUE(device_->WriteMsgQueue(writer_, "first", 5, 0, 0));
    ASSERT_TRUE(device_->WriteMsgQueue(writer_, std::string(600, 'm').data(), 600, 0, 0));
  }

  // After a repair the device works again: a new queue pair carries a
  // message.
  void ExpectWorkingDevice() {
    const MSGQUEUEOPTIONS writeEnd = QueueOptions(false);
    const MSGQUEUEOPTIONS readEnd = QueueOptions(true);
    HANDLE writer = device_->CreateMsgQueue(u"Afterwards", &writeEnd);
    HANDLE reader = device_->CreateMsgQueue(u"Afterwards", &readEnd);
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(device_->WriteMsgQueue(writer, "works", 5, 0, 0)) << device_->GetLastError();
    char buffer[8];
    DWORD got = 0;
    EXPECT_TRUE(device_->ReadMsgQueue(reader, buffer, sizeof buffer, &got, 0, nullptr)) << device_->GetLastError();
    EXPECT_EQ(std::string(buffer, got), "works");
    device_->CloseMsgQueue(writer);
    device_->CloseMsgQueue(reader);
  }

  TempDevice folder_;
  std::unique_ptr<Device> device_;
  HANDLE writer_ = nullptr;
  HANDLE reader_ = nullptr;
};

// Each corruption as a process of the user could write it, the call it
// breaks, and what that call must answer.
TEST_F(ArenaInputTest, OutOfRangeValuesFailTheCallAndAreRepaired) {
  struct Case {
    const char* what;
    std::function<void(ArenaView&, uint32_t slot)> corrupt;
    // The call: true when it succeeded; the error it must leave.
    std::function<bool(Device&, HANDLE writer, HANDLE reader)> call;
    DWORD error;
  };
  char buffer[1024];
  DWORD got = 0;
  const auto read = [&](Device& device, HANDLE, HANDLE reader) {
    return device.ReadMsgQueue(reader, buffer, sizeof buffer, &got, 0, nullptr) != 0;
  };
  const auto write = [&](Device& device, HANDLE writer, HANDLE) {
    return device.WriteMsgQueue(writer, "more", 4, 0, 0) != 0;
  };
  const Case cases[] = {
      {"a handle naming queue 0x7fffffff",
       [](ArenaView& view, uint32_t slot) {
         for (uint32_t h : view.HandlesOf(linuxdev::kHandleQueue, slot)) view.layout().handles[h].object = 0x7fffffff;
       },
       read, kDamaged},
      {"a handle naming a queue just past the table",
       [](ArenaView& view, uint32_t slot) {
         for (uint32_t h : view.HandlesOf(linuxdev::kHandleQueue, slot)) {
           view.layout().handles[h].object = linuxdev::kMaxQueues;
         }
       },
       write, kDamaged},
      {"the newest message past the chunk pool",
       [](ArenaView& view, uint32_t slot) { view.layout().queues[slot].tail = linuxdev::kChunkCount + 5; }, write,
       kDamaged},
      {"the oldest message past the chunk pool",
       [](ArenaView& view, uint32_t slot) { view.layout().queues[slot].head = 0x40000000; }, read, kDamaged},
      {"a message larger than the queue allows",
       [](ArenaView& view, uint32_t slot) {
         view.layout().chunks[view.layout().queues[slot].head].size = 0xFFFFFFF0u;
       },
       read, kDamaged},
      {"a message chain leaving the pool",
       [](ArenaView& view, uint32_t slot) {
         const uint32_t second = view.layout().chunks[view.layout().queues[slot].head].nextMessage;
         view.layout().chunks[second].next = 0xABCDEF;
       },
       [&](Device& device, HANDLE writer, HANDLE reader) {
         return read(device, writer, reader) && read(device, writer, reader);
       },
       kDamaged},
      {"the free chunk list leading out of the pool",
       [](ArenaView& view, uint32_t) {
         view.layout().header.freeChunk = linuxdev::kChunkCount + 1;
       },
       write, kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    {
      ArenaView view(folder_.run());
      c.corrupt(view, view.QueueSlot(u"Victim"));
    }
    EXPECT_FALSE(c.call(*device_, writer_, reader_));
    EXPECT_EQ(device_->GetLastError(), c.error);
    ExpectWorkingDevice();
    device_->CloseMsgQueue(writer_);
    device_->CloseMsgQueue(reader_);
    device_.reset();
    EXPECT_TRUE(folder_.Live().empty());
  }
}

// A queue whose message count is 2^31 and whose chain loops: whoever frees
// it walks at most the chunk pool, holding the arena lock only that long,
// so no process of the device hangs.
TEST_F(ArenaInputTest, LoopingChainWithAHugeCountIsFreedInBoundedTime) {
  {
    ArenaView view(folder_.run());
    linuxdev::QueueRecord& queue = view.layout().queues[view.QueueSlot(u"Victim")];
    queue.messages = 0x80000000u;
    view.layout().chunks[queue.head].nextMessage = queue.head;  // the first message follows itself
  }
  Child other([&] {
    std::unique_ptr<Device> device = OpenLinuxDevice(folder_.path(), nullptr);
    if (!device) return 1;
    const MSGQUEUEOPTIONS options = QueueOptions(true);
    return device->CreateMsgQueue(u"Other", &options) != nullptr ? 0 : 2;
  });
  EXPECT_TRUE(device_->CloseMsgQueue(writer_));
  EXPECT_TRUE(device_->CloseMsgQueue(reader_));  // frees the queue
  EXPECT_EQ(other.WaitFor(5000), 0) << "another process of the device hung";
  ExpectWorkingDevice();
}

// Truncating the arena file while it is mapped (or copying another over
// it) kills no attached process with SIGBUS: the size is restored and the
// arena repaired; one whose header was cut off fails every call cleanly,
// and once everybody has detached a new arena serves again.
TEST_F(ArenaInputTest, ShrunkArenaFileKillsNoAttachedProcess) {
  struct Case {
    const char* what;
    off_t size;
    bool usable;  // the arena still works after the cut
  };
  const Case cases[] = {
      {"cut to 1 MiB: the records and the first chunks stay", off_t{1} << 20, true},
      {"cut to 40 bytes: the header goes", 40, false},
      {"cut to nothing", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Step ready;
    Step cut;
    Child peer([&] {
      std::unique_ptr<Device> device = OpenLinuxDevice(folder_.path(), nullptr);
      if (!device) return 1;
      const MSGQUEUEOPTIONS readEnd = QueueOptions(true, 20, 1024, 0);
      HANDLE reader = device->CreateMsgQueue(u"Victim", &readEnd);
      ready.Send();
      if (!cut.Receive(5000)) return 2;
      char buffer[1024];
      DWORD got = 0;
      const bool read = device->ReadMsgQueue(reader, buffer, sizeof buffer, &got, 0, nullptr) != 0;
      const MSGQUEUEOPTIONS options = QueueOptions(true);
      const bool created = device->CreateMsgQueue(u"PeerAfter", &options) != nullptr;
      return read == c.usable && created == c.usable ? 0 : 3;
    });
    ASSERT_TRUE(ready.Receive(5000));
    ASSERT_EQ(truncate((folder_.run() + "/arena").c_str(), c.size), 0);
    cut.Send();
    EXPECT_EQ(peer.WaitFor(5000), 0) << "the attached peer died or misanswered";
    char buffer[1024];
    DWORD got = 0;
    EXPECT_EQ(device_->ReadMsgQueue(reader_, buffer, sizeof buffer, &got, 0, nullptr) != 0, c.usable);
    if (c.usable) {
      EXPECT_EQ(std::string(buffer, got), std::string(600, 'm'));  // the peer took the first
      ExpectWorkingDevice();
    }
    device_->CloseMsgQueue(writer_);
    device_->CloseMsgQueue(reader_);
    device_.reset();
    device_ = folder_.Open();  // nobody is attached: a new arena
    ASSERT_NE(device_, nullptr);
    ExpectWorkingDevice();
    device_.reset();
    EXPECT_TRUE(folder_.Live().empty());
  }
}

// One round of calls on a queue pair of its own; false when a call failed
// without leaving a device error. Handles lost to a cut (their records were
// cut off and repaired away) are made anew.
bool QueueRound(Device& device, const char16_t* name, HANDLE& writer, HANDLE& reader, uint64_t& failures) {
  if (writer == nullptr || reader == nullptr) {
    if (writer != nullptr) device.CloseMsgQueue(writer);
    if (reader != nullptr) device.CloseMsgQueue(reader);
    const MSGQUEUEOPTIONS writeEnd = QueueOptions(false, 20, 1024, 0);
    const MSGQUEUEOPTIONS readEnd = QueueOptions(true, 20, 1024, 0);
    writer = device.CreateMsgQueue(name, &writeEnd);
    reader = writer == nullptr ? nullptr : device.CreateMsgQueue(name, &readEnd);
    if (writer == nullptr || reader == nullptr) {
      ++failures;
      return device.GetLastError() != 0;
    }
  }
  const std::string message(700, 'c');  // two chunks
  char buffer[1024];
  DWORD got = 0;
  bool ok = true;
  if (!device.WriteMsgQueue(writer, message.data(), static_cast<DWORD>(message.size()), 0, 0)) {
    ++failures;
    ok = device.GetLastError() != 0;
  }
  if (!device.ReadMsgQueue(reader, buffer, sizeof buffer, &got, 0, nullptr)) {
    ++failures;
    ok = ok && device.GetLastError() != 0;
    if (device.GetLastError() == ERROR_INVALID_HANDLE || device.GetLastError() == kDamaged) {
      device.CloseMsgQueue(writer);
      device.CloseMsgQueue(reader);
      writer = nullptr;
      reader = nullptr;
    }
  }
  return ok;
}

// Cuts come at any instant, inside the lock after the size was checked or
// while a waiter watches a word without it: no process dies, every call
// succeeds or fails with a device error, and the device works afterwards.
TEST_F(ArenaInputTest, CutsWhileCallsRunKillNoProcess) {
  Step ready;
  Step done;
  Child peer([&] {
    std::unique_ptr<Device> device = OpenLinuxDevice(folder_.path(), nullptr);
    if (!device) return 1;
    std::atomic<bool> stop{false};
    std::atomic<bool> waiterOk{true};
    // A waiter: reads with a time-out on a queue nobody writes, so it
    // watches the queue's word without the lock.
    std::thread waiter([&] {
      const MSGQUEUEOPTIONS readEnd = QueueOptions(true, 20, 1024, 0);
      HANDLE idle = device->CreateMsgQueue(u"Idle", &readEnd);
      char buffer[64];
      DWORD got = 0;
      while (!stop.load()) {
        if (idle == nullptr) {
          idle = device->CreateMsgQueue(u"Idle", &readEnd);
          if (idle == nullptr && device->GetLastError() == 0) waiterOk = false;
          continue;
        }
        if (!device->ReadMsgQueue(idle, buffer, sizeof buffer, &got, 2, nullptr)) {
          const DWORD error = device->GetLastError();
          if (error == 0) waiterOk = false;
          if (error != ERROR_TIMEOUT) {
            device->CloseMsgQueue(idle);
            idle = nullptr;
          }
        }
      }
      if (idle != nullptr) device->CloseMsgQueue(idle);
    });
    HANDLE writer = nullptr;
    HANDLE reader = nullptr;
    uint64_t failures = 0;
    bool ok = true;
    ready.Send();
    while (!done.Receive(0)) ok = QueueRound(*device, u"PeerBusy", writer, reader, failures) && ok;
    stop = true;
    waiter.join();
    if (!ok || !waiterOk) return 2;
    // The device works again: a clean round.
    if (writer != nullptr) device->CloseMsgQueue(writer);
    if (reader != nullptr) device->CloseMsgQueue(reader);
    writer = nullptr;
    reader = nullptr;
    const uint64_t before = failures;
    if (!QueueRound(*device, u"PeerAfter", writer, reader, failures) || failures != before) return 3;
    return 0;
  });
  ASSERT_TRUE(ready.Receive(5000));
  const std::string arena = folder_.run() + "/arena";
  HANDLE writer = nullptr;
  HANDLE reader = nullptr;
  uint64_t failures = 0;
  bool ok = true;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(truncate(arena.c_str(), 8192), 0);
    ok = QueueRound(*device_, u"TestBusy", writer, reader, failures) && ok;
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  done.Send();
  EXPECT_TRUE(ok) << "a call failed without a device error";
  EXPECT_EQ(peer.WaitFor(10000), 0) << "the peer died or a call failed without a device error";
  if (writer != nullptr) device_->CloseMsgQueue(writer);
  if (reader != nullptr) device_->CloseMsgQueue(reader);
  ExpectWorkingDevice();
  device_.reset();
  EXPECT_TRUE(folder_.Live().empty());
}

// A process attaching after a cut, with another still attached and idle,
// gives the file its size back and works; the idle one works too.
TEST_F(ArenaInputTest, AttachAfterACutRestoresTheArena) {
  ASSERT_EQ(truncate((folder_.run() + "/arena").c_str(), 8192), 0);
  Child newcomer([&] {
    std::unique_ptr<Device> device = OpenLinuxDevice(folder_.path(), nullptr);
    if (!device) return 1;
    const MSGQUEUEOPTIONS writeEnd = QueueOptions(false);
    const MSGQUEUEOPTIONS readEnd = QueueOptions(true);
    HANDLE writer = device->CreateMsgQueue(u"Newcomer", &writeEnd);
    HANDLE reader = device->CreateMsgQueue(u"Newcomer", &readEnd);
    if (writer == nullptr || reader == nullptr) return 2;
    char buffer[8];
    DWORD got = 0;
    if (!device->WriteMsgQueue(writer, "new", 3, 0, 0)) return 3;
    if (!device->ReadMsgQueue(reader, buffer, sizeof buffer, &got, 0, nullptr)) return 4;
    return std::string(buffer, got) == "new" ? 0 : 5;
  });
  EXPECT_EQ(newcomer.WaitFor(5000), 0) << "the newcomer could not attach or use the device";
  struct stat info {};
  ASSERT_EQ(stat((folder_.run() + "/arena").c_str(), &info), 0);
  EXPECT_EQ(static_cast<size_t>(info.st_size), kArenaFileSize);
  ExpectWorkingDevice();
}

}  // namespace
}  // namespace orvix::platform::testing
