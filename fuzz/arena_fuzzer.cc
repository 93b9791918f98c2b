// The shared arena as hostile input. Any process of the user can write the
// arena file, so the device must survive any bytes in it: the fuzzer starts
// every input from the same valid arena image (queues holding messages of
// one and of several chunks, a committed queue, events, a window), writes
// the input's values into fields of the image, then runs the input's
// attach, queue, event and window operations on it through the device's
// own arena code.
//
// Found faults: a crash, a hang (libFuzzer's -timeout), a sanitizer report,
// or an access outside the mapping (the pages on either side of it are
// mapped inaccessible where the address space allows). After the
// operations, a repair must leave a consistent chunk pool (the oracle).
//
// Input: one byte n (mod 33) of corruptions, then n records of 8 bytes
// (region, field, record as u16, value as u32; region bit 7 keeps the value
// small, bit 6 the record among the first eight), then one byte per
// operation with one argument byte each.
//
// The arena lock itself (header bytes 64-127) is left alone: a lock word
// held by nobody alive is the locks' own class (a deadline, a rebuild).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/linux/arena.h"
#include "platform/linux/arena_events.h"
#include "platform/linux/arena_layout.h"
#include "platform/linux/arena_queues.h"
#include "platform/linux/window_registry.h"

namespace orvix::fuzz {
namespace {

using namespace platform;
using namespace platform::linuxdev;

struct Region {
  size_t offset;
  size_t recordSize;
  size_t records;
  size_t fieldBytes;  // the leading bytes of a record that hold its fields
};

const Region kRegions[] = {
    {0, 64, 1, 64},  // the header before the lock
    {offsetof(ArenaLayout, processes), sizeof(ProcessRecord), kMaxProcesses, sizeof(ProcessRecord)},
    {offsetof(ArenaLayout, handles), sizeof(HandleRecord), kMaxHandles, sizeof(HandleRecord)},
    {offsetof(ArenaLayout, queueHashes), sizeof(uint32_t), kMaxQueues, sizeof(uint32_t)},
    {offsetof(ArenaLayout, queues), sizeof(QueueRecord), kMaxQueues, offsetof(QueueRecord, name) + 8},
    {offsetof(ArenaLayout, events), sizeof(EventRecord), kMaxEvents, offsetof(EventRecord, name) + 8},
    {offsetof(ArenaLayout, windows), sizeof(WindowRecord), kMaxWindows, offsetof(WindowRecord, className) + 8},
    {offsetof(ArenaLayout, chunks), sizeof(Chunk), kChunkCount, 16},
};

const char16_t* const kNames[] = {u"A", u"B", u"Fresh", u""};

MSGQUEUEOPTIONS Options(bool read, DWORD maxMessages, DWORD maxMessage, DWORD flags) {
  return MSGQUEUEOPTIONS{sizeof(MSGQUEUEOPTIONS), flags, maxMessages, maxMessage, read ? 1 : 0};
}

size_t Length(const char16_t* name) {
  size_t n = 0;
  while (name[n] != 0) ++n;
  return n;
}

std::string folderToRemove;

void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(folderToRemove, ignored);
}

class World {
 public:
  World() {
    char pattern[] = "/tmp/orvix-arena-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) Die("mkdtemp failed");
    folder_ = pattern;
    folderToRemove = folder_;
    std::atexit(RemoveFolder);  // the run's device folder goes with it
    const std::string run = folder_ + "/run";
    if (mkdir(run.c_str(), 0700) != 0) Die("mkdir failed");
    runFd_ = open(run.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string error;
    arena_ = Arena::Attach(runFd_, &error);
    if (!arena_) Die(("cannot attach: " + error).c_str());
    Build();
    layout_ = &arena_->layout();
    image_.assign(reinterpret_cast<const uint8_t*>(layout_), reinterpret_cast<const uint8_t*>(layout_) + kArenaFileSize);
    refs_ = built_;
    Guard();
  }

  void Run(const uint8_t* data, size_t size) {
    std::memcpy(layout_, image_.data(), kArenaFileSize);
    refs_ = built_;
    size_t at = 0;
    const size_t corruptions = size > 0 ? data[at++] % 33 : 0;
    for (size_t i = 0; i < corruptions && at + 8 <= size; ++i, at += 8) Corrupt(data + at);
    while (at + 2 <= size) {
      Operate(data[at], data[at + 1]);
      at += 2;
    }
    CheckRepairedPool();
  }

 private:
  [[noreturn]] static void Die(const char* why) {
    std::fprintf(stderr, "arena fuzzer: %s\n", why);
    std::abort();
  }

  // The valid image every input starts from.
  void Build() {
    const MSGQUEUEOPTIONS writeA = Options(false, 0, 4096, MSGQUEUE_NOPRECOMMIT | MSGQUEUE_ALLOW_BROKEN);
    const MSGQUEUEOPTIONS readA = Options(true, 0, 4096, MSGQUEUE_NOPRECOMMIT | MSGQUEUE_ALLOW_BROKEN);
    const MSGQUEUEOPTIONS writeB = Options(false, 4, 600, 0);
    const MSGQUEUEOPTIONS readB = Options(true, 4, 600, 0);
    Add(CreateQueue(*arena_, u"A", 1, &writeA, &ref_, &existed_));
    Add(CreateQueue(*arena_, u"A", 1, &readA, &ref_, &existed_));
    Add(CreateQueue(*arena_, u"B", 1, &writeB, &ref_, &existed_));
    Add(CreateQueue(*arena_, u"B", 1, &readB, &ref_, &existed_));
    Add(CreateQueue(*arena_, nullptr, 0, &writeB, &ref_, &existed_));
    const std::string big(1000, 'b');
    WriteQueue(*arena_, built_[0], "one", 3, 0);
    WriteQueue(*arena_, built_[0], big.data(), static_cast<DWORD>(big.size()), 0);
    WriteQueue(*arena_, built_[0], "", 0, 0);
    WriteQueue(*arena_, built_[2], big.data(), 500, 0);
    Add(CreateEvent(*arena_, u"E", 1, true, false, &ref_, &existed_));
    Add(CreateEvent(*arena_, u"F", 1, false, true, &ref_, &existed_));
    uint32_t slot = 0;
    uint32_t serial = 0;
    if (ReserveWindow(*arena_, u"CLS", 3, &slot, &serial) == ERROR_SUCCESS) PublishWindow(*arena_, slot, serial);
    windowSlot_ = slot;
    windowSerial_ = serial;
  }

  void Add(DWORD error) {
    if (error != ERROR_SUCCESS) Die("building the image failed");
    built_.push_back(ref_);
  }

  // Inaccessible pages right before and after the mapping, where free.
  void Guard() {
    auto* base = reinterpret_cast<uint8_t*>(layout_);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (uint8_t* at : {base - page, base + kArenaFileSize}) {
      void* got = mmap(at, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      if (got != MAP_FAILED && got != at) munmap(got, page);
    }
  }

  void Corrupt(const uint8_t* record) {
    const uint8_t regionByte = record[0];
    const Region& region = kRegions[(regionByte & 0x3F) % std::size(kRegions)];
    uint16_t recordNumber = 0;
    uint32_t value = 0;
    std::memcpy(&recordNumber, record + 2, 2);
    std::memcpy(&value, record + 4, 4);
    const size_t index = (regionByte & 0x40) != 0 ? recordNumber % 8 % region.records : recordNumber % region.records;
    const size_t field = record[1] % (region.fieldBytes / 4) * 4;
    if ((regionByte & 0x80) != 0) value %= 64;
    const size_t offset = region.offset + index * region.recordSize + field;
    // The fields that say which layout and lock the arena has stay: an arena
    // whose header names another one is unusable for good in this process
    // (every lock fails, by design and tested apart), and the next input
    // must start from a usable one.
    const bool identity = offset < offsetof(ArenaHeader, nextSerial) || offset == offsetof(ArenaHeader, lockAbi);
    if (identity) return;
    std::memcpy(reinterpret_cast<uint8_t*>(layout_) + offset, &value, sizeof value);
  }

  ArenaRef Ref(uint8_t argument) const {
    if (refs_.empty()) return ArenaRef{};
    ArenaRef ref = refs_[argument % refs_.size()];
    if ((argument & 0x80) != 0) ref.index ^= argument & 0x0F;  // a neighbouring record
    return ref;
  }

  void Operate(uint8_t op, uint8_t argument) {
    char buffer[2048];
    DWORD got = 0;
    switch (op % 13) {
      case 0:
      case 1: {
        const MSGQUEUEOPTIONS options = Options(op % 2 == 1, argument % 5, 1 + argument * 16u,
                                                (argument & 0x40) != 0 ? MSGQUEUE_NOPRECOMMIT : 0);
        const char16_t* name = kNames[argument % std::size(kNames)];
        if (CreateQueue(*arena_, name, Length(name), &options, &ref_, &existed_) == ERROR_SUCCESS) {
          refs_.push_back(ref_);
        }
        break;
      }
      case 2: {
        const size_t bytes = argument * 8u;
        std::memset(buffer, 'w', bytes);
        WriteQueue(*arena_, Ref(argument), buffer, static_cast<DWORD>(bytes), 0);
        break;
      }
      case 3:
        ReadQueue(*arena_, Ref(argument), buffer, (argument & 1) != 0 ? 16 : sizeof buffer, &got, 0);
        if (got > sizeof buffer) Die("a read reported more bytes than its buffer holds");
        break;
      case 4:
        CloseQueue(*arena_, Ref(argument));
        break;
      case 5:
        WaitQueueReadable(*arena_, Ref(argument), 0);
        break;
      case 6: {
        const char16_t* name = kNames[argument % std::size(kNames)];
        if (CreateEvent(*arena_, name, Length(name), (argument & 1) != 0, (argument & 2) != 0, &ref_, &existed_) ==
            ERROR_SUCCESS) {
          refs_.push_back(ref_);
        }
        break;
      }
      case 7:
        ModifyEvent(*arena_, Ref(argument), 1 + argument % 3);
        break;
      case 8:
        WaitEvent(*arena_, Ref(argument), 0);
        break;
      case 9:
        CloseEvent(*arena_, Ref(argument));
        break;
      case 10: {
        uint32_t slot = 0;
        uint32_t serial = 0;
        const char16_t* name = (argument & 1) != 0 ? u"CLS" : u"OTHER";
        if (ReserveWindow(*arena_, name, Length(name), &slot, &serial) == ERROR_SUCCESS) {
          PublishWindow(*arena_, slot, serial);
          if ((argument & 2) != 0) DropWindow(*arena_, slot, serial);
        }
        break;
      }
      case 11:
        FindWindowSerial(*arena_, u"CLS", 3);
        WindowGone(*arena_, argument % 3 == 0 ? windowSerial_ : argument);
        break;
      default: {
        // What attaching and detaching do with the lock held.
        Arena::Lock lock(*arena_);
        if (!lock.held()) Die("the lock is not held");
        arena_->ReclaimDead();
        if ((argument & 1) != 0) arena_->MarkDamaged();
        break;
      }
    }
  }

  // After a repair the chunk pool is consistent: the free list stays in the
  // pool, has no loop, and counts what freeChunks says.
  ORVIX_FUZZ_NO_COVERAGE void CheckRepairedPool() {
    Arena::Lock lock(*arena_);
    if (!lock.held()) Die("the lock is not held");
    arena_->MarkDamaged();
    lock.Unlock();  // repairs
    if (!lock.Relock()) Die("the lock cannot be taken again");
    const ArenaHeader& header = layout_->header;
    if (header.chunkHighWater > kChunkCount) Die("the high-water mark is past the pool");
    uint32_t listed = 0;
    for (uint32_t c = header.freeChunk; c != kNone; c = layout_->chunks[c].next) {
      if (c >= kChunkCount) Die("the repaired free list leaves the pool");
      if (++listed > kChunkCount) Die("the repaired free list loops");
    }
    if (listed + (kChunkCount - header.chunkHighWater) != header.freeChunks) Die("freeChunks miscounts the pool");
  }

  std::string folder_;
  int runFd_ = -1;
  std::unique_ptr<Arena> arena_;
  ArenaLayout* layout_ = nullptr;
  std::vector<uint8_t> image_;
  std::vector<ArenaRef> built_;
  std::vector<ArenaRef> refs_;
  ArenaRef ref_;
  bool existed_ = false;
  uint32_t windowSlot_ = 0;
  uint32_t windowSerial_ = 0;
};

}  // namespace
}  // namespace orvix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static orvix::fuzz::World* world = new orvix::fuzz::World();  // kept for the whole run
  world->Run(data, size);
  return 0;
}
