/*
 * Carries whole messages between processes through one shared-memory arena of fixed tables. Create
 * attaches the process and opens a handle; Write copies a message into a chain of chunks, and Read
 * copies it out and frees them. One lock word guards the arena, and a call that must wait gives up
 * the lock, sleeps for a slice on the queue's named semaphore and looks everything up again.
 * Records refer to each other by index, since the mapping may lie at a different address in each
 * process. Handles of processes that died are found and reclaimed along the way.
 */
#include "platform/win32/desktop_queues.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/win32/win32_api.h"

namespace orvix::platform::win32 {

namespace {

// Zero cannot end a chain, because record 0 is a real one. This value lies above every table size,
// so a plain bounds check stops at it too.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kMagic = 0x5157524Fu;  // "ORWQ"
constexpr uint32_t kVersion = 1;
constexpr uint32_t kMaxProcesses = 64;
constexpr uint32_t kMaxHandles = 1024;
constexpr uint32_t kMaxQueues = 256;
constexpr uint32_t kChunkCount = 8192;
constexpr uint32_t kChunkPayload = 244;
// Counted in code units without a terminator, since nameLength keeps the length: Create takes a
// name of 260 units and refuses one of 261.
constexpr uint32_t kMaxName = 260;
constexpr long kSemaphoreMaximum = 0x7FFFFFFF;

// The generation rises when a slot is given up, so handle records and watches that carry the old
// one no longer match once another process has the slot.
struct ProcessRecord {
  uint32_t state;  // 0 free, 1 attached
  uint32_t generation;
  uint32_t processId;
  uint32_t reserved;
  uint64_t creationTime;
};

// Owned by one process during one stay in the process table, which is why both the slot and its
// generation are stored. `next` serves two chains, as a record is either open on a queue or free.
struct HandleRecord {
  uint32_t state;  // 0 free, 1 queue handle
  uint32_t generation;
  uint32_t queue;
  uint32_t process;
  uint32_t processGeneration;
  uint32_t readAccess;
  uint32_t allowBroken;
  uint32_t next;  // next handle of the same queue, or of the free list
};

// chunksReserved is set at creation and stays 0 for a queue without a reservation; chunksUsed
// follows the stored messages. hadWriter stays set once a writer has opened the queue, so that
// Read can tell one still awaiting its first writer from one whose writers have left.
struct QueueRecord {
  uint32_t state;  // 0 free, 1 in use
  uint32_t generation;
  uint32_t nameLength;
  uint32_t maxMessages;
  uint32_t maxMessage;
  uint32_t readers;
  uint32_t writers;
  uint32_t hadWriter;
  uint32_t messages;
  uint32_t head;  // first chunks of the oldest and newest message
  uint32_t tail;
  uint32_t chunksUsed;
  uint32_t chunksReserved;
  uint32_t firstHandle;
  uint32_t waiters;
  uint32_t reserved;
  char16_t name[kMaxName];
};

struct Chunk {
  uint32_t next;         // the next chunk of the same message
  uint32_t nextMessage;  // first chunk only: the next message
  uint32_t size;         // first chunk only: the message's bytes
  uint8_t data[kChunkPayload];
};
static_assert(sizeof(Chunk) == 256);

}  // namespace

// Mapped by each attached process, so all of them must agree on the layout. freeChunks counts
// every chunk no message holds, and committedUnused the part of those promised to queues with a
// reservation. Chunks from chunkHighWater upwards have never been handed out: they count as free
// but are not on the free list.
struct QueueArena {
  uint32_t lockOwner;  // the process id of the lock's holder, 0 when free
  uint32_t magic;
  uint32_t version;
  uint32_t ready;
  uint32_t freeHandle;
  uint32_t freeChunk;
  uint32_t freeChunks;
  uint32_t committedUnused;
  uint32_t chunkHighWater;
  ProcessRecord processes[kMaxProcesses];
  HandleRecord handles[kMaxHandles];
  QueueRecord queues[kMaxQueues];
  Chunk chunks[kChunkCount];
};

namespace {

// An empty message still needs a chunk for its size and links. 244 bytes take 1 chunk, 245 take 2
// and 500 take 3.
uint32_t ChunksFor(uint32_t bytes) { return bytes == 0 ? 1 : (bytes + kChunkPayload - 1) / kChunkPayload; }

// What a queue without a reservation may use: with 100 chunks free and 30 promised, 70.
uint32_t Uncommitted(const QueueArena& arena) {
  return arena.freeChunks > arena.committedUnused ? arena.freeChunks - arena.committedUnused : 0;
}

// With the lock held (the lock word is kept).
void Initialise(QueueArena& arena) {
  const uint32_t owner = arena.lockOwner;
  std::memset(&arena, 0, sizeof arena);
  arena.lockOwner = owner;
  arena.magic = kMagic;
  arena.version = kVersion;
  for (uint32_t i = 0; i < kMaxHandles; ++i) arena.handles[i].next = i + 1 < kMaxHandles ? i + 1 : kNone;
  arena.freeHandle = 0;
  // The free list starts empty. Chunks are first handed out by raising chunkHighWater, and only
  // returned ones enter the list.
  arena.freeChunk = kNone;
  arena.freeChunks = kChunkCount;
  arena.chunkHighWater = 0;
  for (QueueRecord& queue : arena.queues) {
    queue.head = queue.tail = queue.firstHandle = kNone;
  }
  arena.ready = 1;
}

// The caller must have made sure that freeChunks is above 0. Nothing is checked here, and with no
// chunk left the high-water mark would run past the table.
uint32_t TakeChunk(QueueArena& arena) {
  uint32_t chunk = arena.freeChunk;
  if (chunk != kNone) {
    arena.freeChunk = arena.chunks[chunk].next;
  } else {
    chunk = arena.chunkHighWater++;
  }
  --arena.freeChunks;
  arena.chunks[chunk].next = kNone;
  return chunk;
}

void GiveChunk(QueueArena& arena, uint32_t chunk) {
  arena.chunks[chunk].next = arena.freeChunk;
  arena.freeChunk = chunk;
  ++arena.freeChunks;
}

// Frees a message's chunks (the chain is bounded by the message's size).
uint32_t FreeMessage(QueueArena& arena, uint32_t first) {
  const uint32_t count = ChunksFor(arena.chunks[first].size);
  uint32_t chunk = first;
  uint32_t freed = 0;
  while (chunk < kChunkCount && freed < count) {
    // Read before GiveChunk, which overwrites the link with that of the free list.
    const uint32_t next = arena.chunks[chunk].next;
    GiveChunk(arena, chunk);
    ++freed;
    chunk = next;
  }
  return freed;
}

// Only the unused part of the reservation leaves committedUnused, because Write has already taken
// out the used part. With 30 chunks reserved and 12 used, 18 are released here and the 12 come
// back through FreeMessage.
void FreeQueue(QueueArena& arena, uint32_t slot) {
  QueueRecord& queue = arena.queues[slot];
  const uint32_t unused = queue.chunksReserved > queue.chunksUsed ? queue.chunksReserved - queue.chunksUsed : 0;
  arena.committedUnused -= std::min(unused, arena.committedUnused);
  uint32_t message = queue.head;
  for (uint32_t m = 0; m < queue.messages && message < kChunkCount; ++m) {
    const uint32_t next = arena.chunks[message].nextMessage;
    FreeMessage(arena, message);
    message = next;
  }
  const uint32_t generation = queue.generation + 1;
  const uint32_t waiters = queue.waiters;  // still waiting: they look again
  std::memset(&queue, 0, sizeof queue);
  queue.generation = generation;
  queue.waiters = waiters;
  queue.head = queue.tail = queue.firstHandle = kNone;
}

// Unlinks and frees one handle record; the queue goes with its last handle.
void ReleaseHandle(QueueArena& arena, uint32_t index) {
  HandleRecord& handle = arena.handles[index];
  const uint32_t slot = handle.queue;
  if (slot < kMaxQueues) {
    QueueRecord& queue = arena.queues[slot];
    // Walks the links rather than the records, so that unlinking the first handle and unlinking a
    // later one are the same assignment.
    for (uint32_t* link = &queue.firstHandle; *link != kNone && *link < kMaxHandles; link = &arena.handles[*link].next) {
      if (*link == index) {
        *link = handle.next;
        break;
      }
    }
    if (handle.readAccess != 0) {
      if (queue.readers > 0) --queue.readers;
    } else if (queue.writers > 0) {
      --queue.writers;
    }
    if (queue.firstHandle == kNone) FreeQueue(arena, slot);
  }
  // The raised generation makes handle values already given out for this record fail in HandleOf.
  // The record goes to the front of the free list, so it is the next one used.
  const uint32_t generation = handle.generation + 1;
  std::memset(&handle, 0, sizeof handle);
  handle.generation = generation;
  handle.next = arena.freeHandle;
  arena.freeHandle = index;
}

// The handles callers see: record index and the low 12 bits of its
// generation, with the low two bits set (a kernel handle has them clear).
HANDLE EncodeHandle(uint32_t index, uint32_t generation) {
  // Index 4 with generation 2 gives 2 << 18 | 5 << 2 | 3, which is 0x80017. Storing index + 1
  // leaves 0 free to mean no record.
  const uintptr_t value = (static_cast<uintptr_t>(generation & 0xFFFu) << 18) |
                          (static_cast<uintptr_t>(index + 1) << 2) | 3u;
  return reinterpret_cast<HANDLE>(value);
}

}  // namespace

// Holds the arena's lock for a scope.
class DesktopQueues::Lock {
 public:
  // Not held when the arena is not mapped, so callers outside Attach's success test held(). The
  // lock is not recursive: a thread that took it twice would spin forever, since AcquireLock does
  // not take over from its own process. ReclaimDead, Notify and the other helpers run under it and
  // must not take it themselves.
  explicit Lock(DesktopQueues& owner) : owner_(owner) { Take(); }
  ~Lock() { Release(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  bool held() const { return held_; }
  // WaitSlice calls this before the scope ends. Clearing held_ keeps the destructor from freeing a
  // lock that somebody else may hold by then.
  void Release() {
    if (held_) owner_.ReleaseLock();
    held_ = false;
  }
  bool Take() {
    if (owner_.arena_ == nullptr) return false;
    owner_.AcquireLock();
    held_ = true;
    return true;
  }

 private:
  DesktopQueues& owner_;
  bool held_ = false;
};

void DesktopQueues::AcquireLock() {
  // The word is a plain integer in shared memory, so atomic access goes through atomic_ref. The
  // acquire order pairs with the release store in ReleaseLock, which lets the new holder see all
  // the last one wrote.
  std::atomic_ref<uint32_t> word(arena_->lockOwner);
  for (uint32_t spins = 0;; ++spins) {
    uint32_t expected = 0;
    if (word.load(std::memory_order_relaxed) == 0 &&
        word.compare_exchange_weak(expected, processId_, std::memory_order_acquire, std::memory_order_relaxed)) {
      return;
    }
    // The first 64 tries spin, and later ones yield the processor. Every 256th try asks whether
    // the holder still runs; a lock held by another thread of this process is simply waited for.
    if (spins < 64) continue;
    YieldThread();
    // Held for long: a holder that died inside is taken over.
    if (spins % 256 == 0) {
      const uint32_t owner = word.load(std::memory_order_relaxed);
      if (owner != 0 && owner != processId_ && ProcessCreationTime(owner) == 0) {
        // Expecting the dead holder's id lets only one of several waiters take over, as the rest
        // find the word changed. Repair runs before anything else because the holder may have
        // stopped halfway through a change.
        expected = owner;
        if (word.compare_exchange_strong(expected, processId_, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
          Repair();
          return;
        }
      }
    }
  }
}

void DesktopQueues::ReleaseLock() {
  std::atomic_ref<uint32_t>(arena_->lockOwner).store(0, std::memory_order_release);
}

DesktopQueues::DesktopQueues(std::u16string prefix) : prefix_(std::move(prefix)) {}

DesktopQueues::~DesktopQueues() {
  if (arena_ != nullptr) {
    {
      // The inner scope ends before the unmapping, because releasing the lock writes to the arena.
      Lock lock(*this);
      if (attached_) {
        for (uint32_t i = 0; i < kMaxHandles; ++i) {
          const HandleRecord& handle = arena_->handles[i];
          if (handle.state != 0 && handle.process == process_ && handle.processGeneration == processGeneration_) {
            const uint32_t slot = handle.queue;
            const uint32_t waiters = slot < kMaxQueues ? arena_->queues[slot].waiters : 0;
            ReleaseHandle(*arena_, i);
            if (waiters > 0) {
              if (void* semaphore = Semaphore(slot)) ReleaseSemaphoreCount(semaphore, static_cast<long>(waiters));
            }
          }
        }
        ProcessRecord& record = arena_->processes[process_];
        // The slot is given up after its handles, so that no handle record is left naming a free
        // slot.
        record.state = 0;
        ++record.generation;
      }
    }
    UnmapSharedMemory(arena_, mapping_);
  }
  for (void* semaphore : semaphores_) {
    if (semaphore != nullptr) CloseKernelHandle(semaphore);
  }
  for (ProcessWatch& watch : watches_) {
    if (watch.process != nullptr) CloseKernelHandle(watch.process);
  }
}

// Looks at the tag bits only. Whether the value names an open handle is for HandleOf to decide.
bool DesktopQueues::IsQueueHandle(HANDLE handle) { return (reinterpret_cast<uintptr_t>(handle) & 3u) == 3u; }

bool DesktopQueues::Attach() {
  std::lock_guard<std::mutex> guard(attachLock_);
  if (attached_) return true;
  // Needed before the first lock, because AcquireLock stores this id in the lock word, where 0
  // means free.
  processId_ = CurrentProcessId();
  if (arena_ == nullptr) {
    bool created = false;
    const std::u16string name = u"Local\\" + prefix_ + u"OrvixPort.Queues";
    arena_ = static_cast<QueueArena*>(MapSharedMemory(name.c_str(), sizeof(QueueArena), &mapping_, &created));
    if (arena_ == nullptr) return false;
  }
  // A new mapping is zero: its lock is free and it is not ready; the first
  // process to take the lock initialises it.
  Lock lock(*this);
  if (arena_->magic != kMagic || arena_->version != kVersion || arena_->ready != 1) Initialise(*arena_);
  // Done before the search below, so that slots of dead processes can be taken again.
  ReclaimDead();
  const uint64_t creationTime = ProcessCreationTime(processId_);
  for (uint32_t i = 0; i < kMaxProcesses; ++i) {
    ProcessRecord& record = arena_->processes[i];
    if (record.state != 0) continue;
    record.state = 1;
    record.processId = processId_;
    record.creationTime = creationTime;
    process_ = i;
    processGeneration_ = record.generation;
    attached_ = true;
    return true;
  }
  // The process table is full. The mapping is kept, so a later Attach goes straight to the lock
  // and tries again.
  return false;
}

// Whether the process of a record runs; the process is watched through a
// handle opened once per record and generation.
bool DesktopQueues::ProcessAlive(uint32_t index) {
  const ProcessRecord& record = arena_->processes[index];
  if (record.state == 0) return false;
  if (record.processId == processId_) return true;
  std::lock_guard<std::mutex> guard(watchesLock_);
  if (watches_.empty()) watches_.resize(kMaxProcesses);
  ProcessWatch& watch = watches_[index];
  // A changed generation means the slot has passed to another process, so the old handle is
  // dropped. The creation time goes along with the id because Windows can give the id of an ended
  // process to a new one. A process that cannot be opened counts as dead.
  if (watch.process == nullptr || watch.generation != record.generation) {
    if (watch.process != nullptr) CloseKernelHandle(watch.process);
    watch.process = OpenProcessOf(record.processId, record.creationTime);
    watch.generation = record.generation;
    if (watch.process == nullptr) return false;
  }
  return ProcessHandleRuns(watch.process);
}

void DesktopQueues::ReclaimDead() {
  for (uint32_t p = 0; p < kMaxProcesses; ++p) {
    ProcessRecord& record = arena_->processes[p];
    if (record.state == 0) continue;
    if (ProcessAlive(p)) continue;
    // Goes through the table rather than the queues' chains, which ReleaseHandle relinks. The
    // queue's slot is read first because the release clears the record. Notify still works after
    // the queue is freed, since FreeQueue keeps the waiter count.
    for (uint32_t i = 0; i < kMaxHandles; ++i) {
      const HandleRecord& handle = arena_->handles[i];
      if (handle.state != 0 && handle.process == p) {
        const uint32_t slot = handle.queue;
        ReleaseHandle(*arena_, i);
        if (slot < kMaxQueues) Notify(slot);
      }
    }
    record.state = 0;
    ++record.generation;
  }
}

// A dead writer is only noted during the walk and reclaimed afterwards, because ReclaimDead
// unlinks records from the chain being walked. The count is then read anew; it is 0 as well when
// the queue went with its last handle.
bool DesktopQueues::WritersAlive(uint32_t slot) {
  const QueueRecord& queue = arena_->queues[slot];
  bool dead = false;
  for (uint32_t h = queue.firstHandle; h < kMaxHandles; h = arena_->handles[h].next) {
    const HandleRecord& handle = arena_->handles[h];
    if (handle.readAccess != 0 || handle.process >= kMaxProcesses) continue;
    if (!ProcessAlive(handle.process)) dead = true;
  }
  if (dead) ReclaimDead();
  return arena_->queues[slot].writers > 0;
}

// Same order as in WritersAlive: walk first, reclaim second, then read the count.
bool DesktopQueues::ReadersAlive(uint32_t slot) {
  const QueueRecord& queue = arena_->queues[slot];
  bool dead = false;
  for (uint32_t h = queue.firstHandle; h < kMaxHandles; h = arena_->handles[h].next) {
    const HandleRecord& handle = arena_->handles[h];
    if (handle.readAccess == 0 || handle.process >= kMaxProcesses) continue;
    if (!ProcessAlive(handle.process)) dead = true;
  }
  if (dead) ReclaimDead();
  return arena_->queues[slot].readers > 0;
}

// A process died holding the lock: its handles are reclaimed, every
// queue's message chain is checked (a queue whose chain is out of range or
// does not match its count loses its messages), and the free chunk list is
// rebuilt from what the queues hold.
void DesktopQueues::Repair() {
  QueueArena& arena = *arena_;
  if (arena.magic != kMagic || arena.version != kVersion || arena.ready != 1) {
    Initialise(arena);
    return;
  }
  ReclaimDead();
  if (arena.chunkHighWater > kChunkCount) arena.chunkHighWater = kChunkCount;
  // Marks for each chunk: 0 when not met, 1 when met on the first pass, 2 when held by a queue
  // that passed. Meeting a marked chunk again means that chains cross or loop, so the queue at
  // hand is cut.
  std::vector<uint8_t> used(kChunkCount, 0);
  uint32_t committed = 0;
  for (QueueRecord& queue : arena.queues) {
    if (queue.state == 0) continue;
    bool sound = true;
    uint32_t message = queue.head;
    uint32_t chunks = 0;
    for (uint32_t m = 0; m < queue.messages && sound; ++m) {
      if (message >= arena.chunkHighWater) {
        sound = false;
        break;
      }
      const uint32_t need = ChunksFor(arena.chunks[message].size);
      uint32_t chunk = message;
      for (uint32_t c = 0; c < need; ++c) {
        if (chunk >= arena.chunkHighWater || used[chunk] != 0) {
          sound = false;
          break;
        }
        used[chunk] = 1;
        ++chunks;
        chunk = arena.chunks[chunk].next;
      }
      message = arena.chunks[message].nextMessage;
    }
    if (!sound) {
      queue.messages = 0;
      queue.head = queue.tail = kNone;
      chunks = 0;
    }
    queue.chunksUsed = chunks;
    // The promise is counted afresh from each queue, since the arena's own total may have been
    // left half updated.
    if (queue.chunksReserved > chunks) committed += queue.chunksReserved - chunks;
  }
  // Chunks no sound message holds (a cut queue's included) are free again.
  for (QueueRecord& queue : arena.queues) {
    if (queue.state == 0 || queue.messages == 0) continue;
    uint32_t message = queue.head;
    for (uint32_t m = 0; m < queue.messages; ++m) {
      uint32_t chunk = message;
      for (uint32_t c = 0, need = ChunksFor(arena.chunks[message].size); c < need; ++c) {
        used[chunk] = 2;
        chunk = arena.chunks[chunk].next;
      }
      message = arena.chunks[message].nextMessage;
    }
  }
  arena.freeChunk = kNone;
  // Starts with the chunks never handed out, and GiveChunk adds the rest: with a high-water mark
  // of 10 and 4 chunks held, 8182 + 6 makes 8188. Counting down leaves the lowest free chunk at
  // the front of the list.
  arena.freeChunks = kChunkCount - arena.chunkHighWater;
  for (uint32_t c = arena.chunkHighWater; c-- > 0;) {
    if (used[c] == 2) continue;
    GiveChunk(arena, c);
  }
  arena.committedUnused = std::min(committed, arena.freeChunks);
}

void* DesktopQueues::Semaphore(uint32_t slot) {
  std::lock_guard<std::mutex> guard(semaphoresLock_);
  if (semaphores_.empty()) semaphores_.assign(kMaxQueues, nullptr);
  if (semaphores_[slot] == nullptr) {
    // Three letters spell the slot in base 26, so processes with the same prefix reach the same
    // semaphore: slot 0 is AAA, 27 is ABB and 255 is AJV. The name follows the slot, not the
    // queue, so a later queue in that slot shares the semaphore.
    const std::u16string name =
        u"Local\\" + prefix_ + u"OrvixPort.Queues.Wake" + std::u16string(1, static_cast<char16_t>(u'A' + slot / 26 / 26)) +
        std::u16string(1, static_cast<char16_t>(u'A' + slot / 26 % 26)) +
        std::u16string(1, static_cast<char16_t>(u'A' + slot % 26));
    semaphores_[slot] = CreateNamedSemaphore(name.c_str(), kSemaphoreMaximum);
  }
  return semaphores_[slot];
}

// Releases one count for each waiter but leaves `waiters` alone, as each lowers it in WaitSlice.
// Two calls before a waiter runs leave a count over, which ends some later wait early. A wake is
// therefore only a hint, and callers test their condition again.
void DesktopQueues::Notify(uint32_t slot) {
  QueueRecord& queue = arena_->queues[slot];
  if (queue.waiters == 0) return;
  if (void* semaphore = Semaphore(slot)) ReleaseSemaphoreCount(semaphore, static_cast<long>(queue.waiters));
}

// Joins the waiters while the lock is still held, so a Notify that follows the release cannot miss
// it; the semaphore keeps the count even if the wait has not begun. The queue may be freed or
// reused meanwhile, so callers must not use references into it from before the call.
DesktopQueues::Slice DesktopQueues::WaitSlice(Lock& lock, uint32_t slot, uint32_t sliceMs) {
  void* semaphore = Semaphore(slot);
  ++arena_->queues[slot].waiters;
  lock.Release();
  uint32_t result = 0;
  if (semaphore != nullptr) {
    result = WaitFor(semaphore, sliceMs);
  } else {
    // With no semaphore the wait turns into polling, and the round is reported as a wake so that
    // the caller looks again.
    SleepFor(1);
  }
  if (!lock.Take()) return Slice::kFailed;
  QueueRecord& queue = arena_->queues[slot];
  if (queue.waiters > 0) --queue.waiters;
  return result == 0 ? Slice::kWoken : Slice::kTimedOut;
}

bool DesktopQueues::HandleOf(HANDLE handle, uint32_t* index) const {
  if (!IsQueueHandle(handle) || arena_ == nullptr || !attached_) return false;
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  const uint32_t slot = static_cast<uint32_t>((value >> 2) & 0xFFFFu);
  if (slot == 0 || slot > kMaxHandles) return false;
  const HandleRecord& record = arena_->handles[slot - 1];
  if (record.state != 1 || (record.generation & 0xFFFu) != ((value >> 18) & 0xFFFu)) return false;
  // The table is shared, but a handle value works only in the process, and for the attachment,
  // that opened it.
  if (record.process != process_ || record.processGeneration != processGeneration_) return false;
  *index = slot - 1;
  return true;
}

DWORD DesktopQueues::Create(const WCHAR* name, const MSGQUEUEOPTIONS* options, HANDLE* handle, bool* existed) {
  *handle = nullptr;
  *existed = false;
  if (options == nullptr || options->dwSize != sizeof(MSGQUEUEOPTIONS) ||
      (options->dwFlags & ~(MSGQUEUE_NOPRECOMMIT | MSGQUEUE_ALLOW_BROKEN)) != 0 || options->cbMaxMessage == 0) {
    return ERROR_INVALID_PARAMETER;
  }
  size_t length = 0;
  if (name != nullptr) {
    while (name[length] != 0) {
      if (++length > kMaxName) return ERROR_INVALID_PARAMETER;
    }
  }
  if (!Attach()) return ERROR_NOT_ENOUGH_MEMORY;
  Lock lock(*this);
  QueueArena& arena = *arena_;
  uint32_t slot = kNone;
  // An empty name counts as none and is never searched for, so each such call makes a queue of its
  // own. Names match by code unit, case included.
  if (length > 0) {
    for (uint32_t i = 0; i < kMaxQueues; ++i) {
      const QueueRecord& queue = arena.queues[i];
      if (queue.state == 1 && queue.nameLength == length &&
          std::memcmp(queue.name, name, length * sizeof(char16_t)) == 0) {
        slot = i;
        break;
      }
    }
    // The dead holders go first: a queue whose holders all died is gone.
    if (slot != kNone) {
      WritersAlive(slot);
      ReadersAlive(slot);
      if (arena.queues[slot].state == 0) slot = kNone;
    }
  }
  const bool read = options->bReadAccess != 0;
  // When handles, queue slots or chunks run out, the first round reclaims dead processes and
  // starts over, and the second gives up. Reclaiming can also free the named queue found above,
  // which is why its state is tested again below.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (arena.freeHandle == kNone) {
      if (attempt == 0) {
        ReclaimDead();
        continue;
      }
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (slot == kNone || arena.queues[slot].state == 0) {
      slot = kNone;
      for (uint32_t i = 0; i < kMaxQueues; ++i) {
        if (arena.queues[i].state == 0) {
          slot = i;
          break;
        }
      }
      uint32_t reserve = 0;
      if ((options->dwFlags & MSGQUEUE_NOPRECOMMIT) == 0 && options->dwMaxMessages > 0) {
        // Ten messages of up to 500 bytes reserve 10 * 3 = 30 chunks. A product above the table
        // size becomes kChunkCount + 1, which no free count can meet, so the request fails instead
        // of being cut to 32 bits.
        const uint64_t wanted = static_cast<uint64_t>(options->dwMaxMessages) * ChunksFor(options->cbMaxMessage);
        reserve = wanted > kChunkCount ? kChunkCount + 1 : static_cast<uint32_t>(wanted);
      }
      if (slot == kNone || reserve > Uncommitted(arena)) {
        if (attempt == 0) {
          ReclaimDead();
          continue;
        }
        return ERROR_NOT_ENOUGH_MEMORY;
      }
      QueueRecord& queue = arena.queues[slot];
      queue.state = 1;
      queue.nameLength = static_cast<uint32_t>(length);
      if (length > 0) std::memcpy(queue.name, name, length * sizeof(char16_t));
      queue.maxMessages = options->dwMaxMessages;
      queue.maxMessage = options->cbMaxMessage;
      queue.chunksReserved = reserve;
      arena.committedUnused += reserve;
    } else {
      *existed = true;
    }
    break;
  }
  // A queue that already existed keeps the limits and reservation of its first opener; those in
  // `options` have no effect on it.
  QueueRecord& queue = arena.queues[slot];
  const uint32_t index = arena.freeHandle;
  HandleRecord& record = arena.handles[index];
  arena.freeHandle = record.next;
  record.state = 1;
  record.queue = slot;
  record.process = process_;
  record.processGeneration = processGeneration_;
  record.readAccess = read ? 1 : 0;
  record.allowBroken = (options->dwFlags & MSGQUEUE_ALLOW_BROKEN) != 0 ? 1 : 0;
  record.next = queue.firstHandle;
  queue.firstHandle = index;
  if (read) {
    ++queue.readers;
  } else {
    ++queue.writers;
    queue.hadWriter = 1;
  }
  Notify(slot);
  *handle = EncodeHandle(index, record.generation);
  return ERROR_SUCCESS;
}

DWORD DesktopQueues::Write(HANDLE handle, const void* data, DWORD size, DWORD timeoutMs) {
  Lock lock(*this);
  if (!lock.held()) return ERROR_INVALID_HANDLE;
  const uint64_t start = Milliseconds();
  bool check = false;
  for (;;) {
    uint32_t index = 0;
    // Looked up again in each round, because WaitSlice gives up the lock and another thread may
    // close the handle meanwhile.
    if (!HandleOf(handle, &index) || arena_->handles[index].readAccess != 0) return ERROR_INVALID_HANDLE;
    const HandleRecord& record = arena_->handles[index];
    const uint32_t slot = record.queue;
    QueueRecord& queue = arena_->queues[slot];
    if (size > queue.maxMessage) return ERROR_INSUFFICIENT_BUFFER;
    if (size > 0 && data == nullptr) return ERROR_INVALID_PARAMETER;
    if (queue.readers == 0 && record.allowBroken == 0) return ERROR_PIPE_NOT_CONNECTED;
    if (queue.maxMessages == 0 || queue.messages < queue.maxMessages) {
      const uint32_t need = ChunksFor(size);
      const bool committed = queue.chunksReserved > 0;
      // A queue with a reservation draws on chunks already promised to it, so it may count every
      // free one; other queues must leave promised chunks alone. A shortage is reported at once
      // rather than waited out.
      const uint32_t available = committed ? arena_->freeChunks : Uncommitted(*arena_);
      if (need > available) return ERROR_OUTOFMEMORY;
      const auto* bytes = static_cast<const uint8_t*>(data);
      uint32_t first = kNone;
      uint32_t previous = kNone;
      DWORD offset = 0;
      // 500 bytes fill chunks with 244, 244 and 12. An empty message takes one chunk and copies
      // nothing, so null data is fine for it.
      for (uint32_t i = 0; i < need; ++i) {
        const uint32_t chunk = TakeChunk(*arena_);
        const DWORD part = std::min<DWORD>(kChunkPayload, size - offset);
        if (part > 0) std::memcpy(arena_->chunks[chunk].data, bytes + offset, part);
        offset += part;
        if (previous == kNone) {
          first = chunk;
        } else {
          arena_->chunks[previous].next = chunk;
        }
        previous = chunk;
      }
      arena_->chunks[first].size = size;
      arena_->chunks[first].nextMessage = kNone;
      if (queue.messages == 0) {
        queue.head = first;
      } else {
        arena_->chunks[queue.tail].nextMessage = first;
      }
      queue.tail = first;
      ++queue.messages;
      queue.chunksUsed += need;
      // These chunks pass from promised to used; TakeChunk has already lowered the free count.
      if (committed) arena_->committedUnused -= std::min(need, arena_->committedUnused);
      Notify(slot);
      return ERROR_SUCCESS;
    }
    // Full: a reader that died cannot drain it. Its holders are checked
    // after a slice that nothing ended and before a time-out is reported.
    const uint64_t elapsed = Milliseconds() - start;
    const bool timedOut = timeoutMs != INFINITE && elapsed >= timeoutMs;
    if (check || timedOut) {
      if (!ReadersAlive(slot) && record.allowBroken == 0) return ERROR_PIPE_NOT_CONNECTED;
      if (arena_->handles[index].state != 1) return ERROR_INVALID_HANDLE;
    }
    if (timedOut) return ERROR_TIMEOUT;
    // Cannot wrap, since an elapsed time-out has returned above. Cutting the wait into slices
    // gives even an INFINITE one a chance to look for dead readers.
    const uint64_t left = timeoutMs == INFINITE ? kWaitSliceMs : timeoutMs - elapsed;
    const Slice slice = WaitSlice(lock, slot, static_cast<uint32_t>(std::min<uint64_t>(left, kWaitSliceMs)));
    if (slice == Slice::kFailed) return ERROR_INVALID_HANDLE;
    check = slice == Slice::kTimedOut;
  }
}

DWORD DesktopQueues::Read(HANDLE handle, void* buffer, DWORD capacity, DWORD* bytesRead, DWORD timeoutMs) {
  if (bytesRead == nullptr) return ERROR_INVALID_PARAMETER;
  *bytesRead = 0;
  Lock lock(*this);
  if (!lock.held()) return ERROR_INVALID_HANDLE;
  const uint64_t start = Milliseconds();
  bool check = false;
  for (;;) {
    uint32_t index = 0;
    if (!HandleOf(handle, &index) || arena_->handles[index].readAccess != 1) return ERROR_INVALID_HANDLE;
    const uint32_t slot = arena_->handles[index].queue;
    QueueRecord& queue = arena_->queues[slot];
    if (queue.messages > 0) {
      const uint32_t first = queue.head;
      const DWORD size = arena_->chunks[first].size;
      // Tested before anything is unlinked, so the message stays queued.
      if (capacity > 0 && buffer == nullptr) return ERROR_INVALID_PARAMETER;
      auto* out = static_cast<uint8_t*>(buffer);
      // A message leaves the queue whole even when it does not fit: one of 300 bytes read with
      // room for 100 hands over 100, loses the rest and returns ERROR_INSUFFICIENT_BUFFER.
      const DWORD copy = std::min(size, capacity);
      DWORD offset = 0;
      for (uint32_t chunk = first; offset < copy && chunk < kChunkCount; chunk = arena_->chunks[chunk].next) {
        const DWORD part = std::min<DWORD>(kChunkPayload, copy - offset);
        std::memcpy(out + offset, arena_->chunks[chunk].data, part);
        offset += part;
      }
      queue.head = arena_->chunks[first].nextMessage;
      if (--queue.messages == 0) queue.head = queue.tail = kNone;
      const uint32_t freed = FreeMessage(*arena_, first);
      queue.chunksUsed -= std::min(freed, queue.chunksUsed);
      // The freed chunks go back to the queue's promise, not to the common stock, so its later
      // messages can count on them.
      if (queue.chunksReserved > 0) arena_->committedUnused += freed;
      *bytesRead = copy;
      Notify(slot);
      return size > capacity ? ERROR_INSUFFICIENT_BUFFER : ERROR_SUCCESS;
    }
    // Empty: broken at once when the last writer has closed its end; a
    // writer that died is looked for after a slice that nothing ended and
    // before a time-out is reported.
    if (queue.hadWriter != 0 && queue.writers == 0) return ERROR_PIPE_NOT_CONNECTED;
    const uint64_t elapsed = Milliseconds() - start;
    const bool timedOut = timeoutMs != INFINITE && elapsed >= timeoutMs;
    if ((check || timedOut) && queue.hadWriter != 0 && !WritersAlive(slot)) return ERROR_PIPE_NOT_CONNECTED;
    if (timedOut) return ERROR_TIMEOUT;
    const uint64_t left = timeoutMs == INFINITE ? kWaitSliceMs : timeoutMs - elapsed;
    const Slice slice = WaitSlice(lock, slot, static_cast<uint32_t>(std::min<uint64_t>(left, kWaitSliceMs)));
    if (slice == Slice::kFailed) return ERROR_INVALID_HANDLE;
    check = slice == Slice::kTimedOut;
  }
}

// Reports a message without taking it, so another reader may get it before the caller's Read. A
// time-out of 0 looks once and returns.
DWORD DesktopQueues::WaitReadable(HANDLE handle, DWORD timeoutMs) {
  Lock lock(*this);
  if (!lock.held()) return WAIT_FAILED;
  const uint64_t start = Milliseconds();
  for (;;) {
    uint32_t index = 0;
    if (!HandleOf(handle, &index) || arena_->handles[index].readAccess != 1) return WAIT_FAILED;
    const uint32_t slot = arena_->handles[index].queue;
    if (arena_->queues[slot].messages > 0) return WAIT_OBJECT_0;
    const uint64_t elapsed = Milliseconds() - start;
    if (timeoutMs != INFINITE && elapsed >= timeoutMs) return WAIT_TIMEOUT;
    const uint64_t left = timeoutMs == INFINITE ? kWaitSliceMs : timeoutMs - elapsed;
    if (WaitSlice(lock, slot, static_cast<uint32_t>(std::min<uint64_t>(left, kWaitSliceMs))) == Slice::kFailed) {
      return WAIT_FAILED;
    }
  }
}

DWORD DesktopQueues::Close(HANDLE handle) {
  Lock lock(*this);
  if (!lock.held()) return ERROR_INVALID_HANDLE;
  uint32_t index = 0;
  if (!HandleOf(handle, &index)) return ERROR_INVALID_HANDLE;
  const uint32_t slot = arena_->handles[index].queue;
  const bool waiters = slot < kMaxQueues && arena_->queues[slot].waiters > 0;
  const uint32_t waiting = waiters ? arena_->queues[slot].waiters : 0;
  // Closing can change what others wait for: when the last writer goes, a reader blocked on the
  // empty queue has to find it broken.
  ReleaseHandle(*arena_, index);
  // The record may be gone with the queue: wake who waited on it.
  if (waiting > 0) {
    if (void* semaphore = Semaphore(slot)) ReleaseSemaphoreCount(semaphore, static_cast<long>(waiting));
  }
  return ERROR_SUCCESS;
}

}  // namespace orvix::platform::win32
