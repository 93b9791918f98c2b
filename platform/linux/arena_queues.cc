#include "platform/linux/arena_queues.h"

#include <algorithm>
#include <cstring>

#include "platform/linux/futex.h"
#include "platform/linux/wait_deadline.h"

namespace orvix::platform::linuxdev {

namespace {

bool SameName(const QueueRecord& queue, const char16_t* name, size_t length) {
  return queue.nameLength == length && std::memcmp(queue.name, name, length * sizeof(char16_t)) == 0;
}

// The in-use named queue of that name, or kNone.
uint32_t FindNamed(ArenaLayout& layout, uint32_t hash, const char16_t* name, size_t length) {
  for (uint32_t i = 0; i < kMaxQueues; ++i) {
    if (layout.queueHashes[i] == hash && SameName(layout.queues[i], name, length)) return i;
  }
  return kNone;
}

uint32_t FindFreeSlot(const ArenaLayout& layout) {
  for (uint32_t i = 0; i < kMaxQueues; ++i) {
    if (layout.queueHashes[i] == kQueueSlotFree) return i;
  }
  return kNone;
}

// Chunks the arena can still give to a queue that committed none.
uint32_t Uncommitted(const ArenaHeader& header) {
  return header.freeChunks > header.committedUnused ? header.freeChunks - header.committedUnused : 0;
}

// Frees the chunks of every message of the queue. The walk is bounded by
// the pool: at most kChunkCount chunks in all, each message at most the
// chunks its size needs; a chain that leaves the pool, runs long or a
// count that outruns the chunks marks the arena damaged and stops (the
// repair then gives back whatever no message holds).
void FreeQueueMessages(Arena& arena, QueueRecord& queue) {
  ArenaLayout& layout = arena.layout();
  uint32_t budget = kChunkCount;
  uint32_t message = queue.head;
  for (uint32_t m = 0; m < queue.messages; ++m) {
    if (message >= kChunkCount) {
      arena.MarkDamaged();
      return;
    }
    const uint32_t need = ChunksFor(layout.chunks[message].size);
    if (need > budget) {
      arena.MarkDamaged();
      return;
    }
    budget -= need;
    const uint32_t nextMessage = layout.chunks[message].nextMessage;
    uint32_t chunk = message;
    for (uint32_t i = 0; i < need; ++i) {
      if (chunk >= kChunkCount) {
        arena.MarkDamaged();
        return;
      }
      const uint32_t next = layout.chunks[chunk].next;
      arena.FreeChunk(chunk);
      chunk = next;
    }
    if (chunk != kNone) {
      arena.MarkDamaged();  // the chain is longer than its message
      return;
    }
    message = nextMessage;
  }
}

void FreeQueueSlot(Arena& arena, uint32_t slot) {
  ArenaLayout& layout = arena.layout();
  QueueRecord& queue = layout.queues[slot];
  const uint32_t unused = queue.chunksReserved > queue.chunksUsed ? queue.chunksReserved - queue.chunksUsed : 0;
  layout.header.committedUnused -= std::min(unused, layout.header.committedUnused);
  FreeQueueMessages(arena, queue);
  queue.state = 0;
  ++queue.generation;
  queue.messages = 0;
  queue.head = queue.tail = kNone;
  queue.chunksUsed = queue.chunksReserved = 0;
  queue.readers = queue.writers = queue.hadWriter = 0;
  queue.firstHandle = kNone;
  queue.nameLength = 0;
  layout.queueHashes[slot] = kQueueSlotFree;
  Notify(queue.seq, queue.waiters);
}

// The handle record of a live queue handle of this process, checked for the
// wanted end (read: 1 read end, 0 write end, -1 either).
HandleRecord* QueueHandle(Arena& arena, ArenaRef ref, int read) {
  HandleRecord* handle = arena.FindHandle(ref.index, ref.generation, kHandleQueue);
  if (handle == nullptr) return nullptr;
  if (read >= 0 && handle->readAccess != static_cast<uint32_t>(read)) return nullptr;
  return handle;
}

// Appends a message; the caller checked limits and storage. False when
// the chunks are not there after all (the arena is then marked damaged
// when the pool proved inconsistent).
bool Append(Arena& arena, QueueRecord& queue, const void* data, DWORD size) {
  ArenaLayout& layout = arena.layout();
  const uint32_t need = ChunksFor(size);
  if (layout.header.freeChunks < need) return false;
  if (queue.messages > 0 && queue.tail >= kChunkCount) {
    arena.MarkDamaged();  // the newest message is outside the pool
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t head = kNone;
  uint32_t previous = kNone;
  DWORD offset = 0;
  for (uint32_t i = 0; i < need; ++i) {
    const uint32_t chunk = arena.AllocateChunk();
    if (chunk == kNone) {
      // The count promised chunks the pool does not have: give back what
      // was taken and let the repair recount.
      uint32_t c = head;
      for (uint32_t taken = 0; taken < i && c < kChunkCount; ++taken) {
        const uint32_t next = layout.chunks[c].next;
        arena.FreeChunk(c);
        c = next;
      }
      arena.MarkDamaged();
      return false;
    }
    const DWORD part = std::min<DWORD>(kChunkPayload, size - offset);
    if (part > 0) std::memcpy(layout.chunks[chunk].data, bytes + offset, part);
    offset += part;
    if (previous == kNone) {
      head = chunk;
    } else {
      layout.chunks[previous].next = chunk;
    }
    previous = chunk;
  }
  layout.chunks[head].size = size;
  layout.chunks[head].nextMessage = kNone;
  if (queue.tail == kNone || queue.messages == 0) {
    queue.head = head;
  } else {
    layout.chunks[queue.tail].nextMessage = head;
  }
  queue.tail = head;
  ++queue.messages;
  queue.chunksUsed += need;
  if (queue.chunksReserved > 0) {
    layout.header.committedUnused -= std::min(need, layout.header.committedUnused);
  }
  return true;
}

// Whether the oldest message is whole: its head in the pool, no larger
// than the queue's limit, its chain exactly the chunks its size needs, all
// in the pool.
bool OldestIntact(const ArenaLayout& layout, const QueueRecord& queue) {
  if (queue.head >= kChunkCount) return false;
  const uint32_t size = layout.chunks[queue.head].size;
  if (size > queue.maxMessage) return false;
  uint32_t chunk = queue.head;
  for (uint32_t i = 0; i < ChunksFor(size); ++i) {
    if (chunk >= kChunkCount) return false;
    chunk = layout.chunks[chunk].next;
  }
  return chunk == kNone;
}

// Removes the oldest message (checked with OldestIntact), copying up to
// `capacity` bytes of it; returns its full size.
DWORD Pop(Arena& arena, QueueRecord& queue, void* buffer, DWORD capacity, DWORD* copied) {
  ArenaLayout& layout = arena.layout();
  const uint32_t head = queue.head;
  const DWORD size = layout.chunks[head].size;
  auto* out = static_cast<uint8_t*>(buffer);
  DWORD offset = 0;
  uint32_t chunk = head;
  uint32_t freed = 0;
  const uint32_t need = ChunksFor(size);
  for (uint32_t steps = 0; chunk < kChunkCount && steps < need; ++steps) {
    const DWORD part = std::min<DWORD>(kChunkPayload, size - std::min(size, offset));
    if (offset < capacity && part > 0) {
      std::memcpy(out + offset, layout.chunks[chunk].data, std::min<DWORD>(part, capacity - offset));
    }
    offset += part;
    const uint32_t next = layout.chunks[chunk].next;
    arena.FreeChunk(chunk);
    ++freed;
    chunk = next;
  }
  queue.head = layout.chunks[head].nextMessage;
  --queue.messages;
  if (queue.messages == 0) queue.head = queue.tail = kNone;
  queue.chunksUsed -= std::min(freed, queue.chunksUsed);
  if (queue.chunksReserved > 0) layout.header.committedUnused += freed;
  *copied = std::min(size, capacity);
  return size;
}

}  // namespace

uint32_t ObjectNameHash(const char16_t* name, size_t length) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < length; ++i) {
    hash = (hash ^ static_cast<uint32_t>(name[i] & 0xFF)) * 16777619u;
    hash = (hash ^ static_cast<uint32_t>(name[i] >> 8)) * 16777619u;
  }
  return hash < 2 ? hash + 2 : hash;
}

DWORD CreateQueue(Arena& arena, const char16_t* name, size_t nameLength, const MSGQUEUEOPTIONS* options,
                  ArenaRef* result, bool* existed) {
  *existed = false;
  if (options == nullptr || options->dwSize != sizeof(MSGQUEUEOPTIONS) ||
      (options->dwFlags & ~(MSGQUEUE_NOPRECOMMIT | MSGQUEUE_ALLOW_BROKEN)) != 0 || options->cbMaxMessage == 0 ||
      nameLength > kMaxObjectName) {
    return ERROR_INVALID_PARAMETER;
  }
  Arena::Lock lock(arena);
  if (!lock.held()) return lock.timedOut() ? ERROR_TIMEOUT : ERROR_INVALID_HANDLE;
  ArenaLayout& layout = arena.layout();
  const uint32_t hash = nameLength > 0 ? ObjectNameHash(name, nameLength) : kQueueSlotUnnamed;
  uint32_t slot = nameLength > 0 ? FindNamed(layout, hash, name, nameLength) : kNone;
  if (slot != kNone) {
    // A queue left by processes that died is cleared, not reopened.
    arena.ReclaimDeadHolders(layout.queues[slot].firstHandle);
    if (layout.queueHashes[slot] != hash) slot = kNone;
  }
  const bool opened = slot != kNone;
  if (!opened) {
    const bool precommit = (options->dwFlags & MSGQUEUE_NOPRECOMMIT) == 0 && options->dwMaxMessages > 0;
    const uint64_t commit =
        precommit ? uint64_t{options->dwMaxMessages} * ChunksFor(options->cbMaxMessage) : uint64_t{0};
    slot = FindFreeSlot(layout);
    if (slot == kNone || commit > Uncommitted(layout.header)) {
      arena.ReclaimDead();
      slot = FindFreeSlot(layout);
    }
    if (slot == kNone || commit > Uncommitted(layout.header)) return ERROR_NOT_ENOUGH_MEMORY;
    QueueRecord& queue = layout.queues[slot];
    queue.state = 1;
    queue.nameLength = static_cast<uint32_t>(nameLength);
    if (nameLength > 0) std::memcpy(queue.name, name, nameLength * sizeof(char16_t));
    queue.maxMessages = options->dwMaxMessages;
    queue.maxMessage = options->cbMaxMessage;
    queue.readers = queue.writers = queue.hadWriter = 0;
    queue.messages = 0;
    queue.head = queue.tail = kNone;
    queue.chunksUsed = 0;
    queue.chunksReserved = static_cast<uint32_t>(commit);
    queue.firstHandle = kNone;
    layout.header.committedUnused += static_cast<uint32_t>(commit);
    layout.queueHashes[slot] = hash;
  }
  uint32_t index = arena.AllocateHandle(kHandleQueue, slot);
  if (index == kNone && arena.ReclaimDead() && layout.queueHashes[slot] == hash) {
    index = arena.AllocateHandle(kHandleQueue, slot);
  }
  QueueRecord& queue = layout.queues[slot];
  if (index == kNone) {
    if (queue.firstHandle == kNone && layout.queueHashes[slot] != kQueueSlotFree) FreeQueueSlot(arena, slot);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  HandleRecord& handle = layout.handles[index];
  handle.readAccess = options->bReadAccess != 0 ? 1 : 0;
  handle.allowBroken = (options->dwFlags & MSGQUEUE_ALLOW_BROKEN) != 0 ? 1 : 0;
  handle.next = queue.firstHandle;
  queue.firstHandle = index;
  if (handle.readAccess != 0) {
    ++queue.readers;
  } else {
    ++queue.writers;
    queue.hadWriter = 1;
  }
  Notify(queue.seq, queue.waiters);
  *existed = opened;
  result->index = index;
  result->generation = handle.generation;
  return ERROR_SUCCESS;
}

DWORD WriteQueue(Arena& arena, ArenaRef ref, const void* data, DWORD size, DWORD timeoutMs) {
  Arena::Lock lock(arena, timeoutMs);
  if (!lock.held()) return lock.timedOut() ? ERROR_TIMEOUT : ERROR_INVALID_HANDLE;
  ArenaLayout& layout = arena.layout();
  WaitDeadline deadline(timeoutMs);
  for (;;) {
    HandleRecord* handle = QueueHandle(arena, ref, 0);
    if (handle == nullptr) return arena.HandleError();
    QueueRecord& queue = layout.queues[handle->object];
    if (size > queue.maxMessage) return ERROR_INSUFFICIENT_BUFFER;
    if (handle->allowBroken == 0 && queue.readers == 0) return ERROR_PIPE_NOT_CONNECTED;
    if (queue.maxMessages == 0 || queue.messages < queue.maxMessages) {
      if (queue.chunksReserved == 0 && ChunksFor(size) > Uncommitted(layout.header)) {
        arena.ReclaimDead();
        if (ChunksFor(size) > Uncommitted(layout.header)) return ERROR_OUTOFMEMORY;
      }
      if (!Append(arena, queue, data, size)) return arena.damaged() ? kErrorArenaDamaged : ERROR_OUTOFMEMORY;
      Notify(queue.seq, queue.waiters);
      return ERROR_SUCCESS;
    }
    // Readers that died never drain the queue: have them noticed (and then
    // count as gone) before the first wait and after every slice.
    if (queue.readers > 0 && deadline.Due(kWaitSliceMs) && arena.ReclaimDeadHolders(queue.firstHandle)) continue;
    if (deadline.Expired()) return ERROR_TIMEOUT;
    if (!arena.Wait(lock, queue.seq, queue.waiters, deadline.SliceUs(kWaitSliceMs))) {
      return lock.timedOut() ? ERROR_TIMEOUT : ERROR_INVALID_HANDLE;
    }
  }
}

DWORD ReadQueue(Arena& arena, ArenaRef ref, void* buffer, DWORD capacity, DWORD* bytesRead, DWORD timeoutMs) {
  *bytesRead = 0;
  Arena::Lock lock(arena, timeoutMs);
  if (!lock.held()) return lock.timedOut() ? ERROR_TIMEOUT : ERROR_INVALID_HANDLE;
  ArenaLayout& layout = arena.layout();
  WaitDeadline deadline(timeoutMs);
  for (;;) {
    HandleRecord* handle = QueueHandle(arena, ref, 1);
    if (handle == nullptr) return arena.HandleError();
    QueueRecord& queue = layout.queues[handle->object];
    if (queue.messages > 0) {
      if (!OldestIntact(layout, queue)) {
        arena.MarkDamaged();
        return kErrorArenaDamaged;
      }
      DWORD copied = 0;
      const DWORD size = Pop(arena, queue, buffer, capacity, &copied);
      *bytesRead = copied;
      Notify(queue.seq, queue.waiters);
      return size > capacity ? ERROR_INSUFFICIENT_BUFFER : ERROR_SUCCESS;
    }
    if (queue.hadWriter != 0 && queue.writers == 0) return ERROR_PIPE_NOT_CONNECTED;
    // Writers that died count as gone: check them before the first wait and
    // after every slice.
    if (queue.writers > 0 && deadline.Due(kWaitSliceMs) && arena.ReclaimDeadHolders(queue.firstHandle)) continue;
    if (deadline.Expired()) return ERROR_TIMEOUT;
    if (!arena.Wait(lock, queue.seq, queue.waiters, deadline.SliceUs(kWaitSliceMs))) {
      return lock.timedOut() ? ERROR_TIMEOUT : ERROR_INVALID_HANDLE;
    }
  }
}

DWORD WaitQueueReadable(Arena& arena, ArenaRef ref, DWORD timeoutMs) {
  Arena::Lock lock(arena, timeoutMs);
  if (!lock.held()) return lock.timedOut() ? WAIT_TIMEOUT : WAIT_FAILED;
  WaitDeadline deadline(timeoutMs);
  for (;;) {
    HandleRecord* handle = QueueHandle(arena, ref, 1);
    if (handle == nullptr) return WAIT_FAILED;  // the caller's last error: arena.HandleError()
    QueueRecord& queue = arena.layout().queues[handle->object];
    if (queue.messages > 0) return WAIT_OBJECT_0;
    if (deadline.Expired()) return WAIT_TIMEOUT;
    if (!arena.Wait(lock, queue.seq, queue.waiters, deadline.SliceUs(kWaitSliceMs))) {
      return lock.timedOut() ? WAIT_TIMEOUT : WAIT_FAILED;
    }
  }
}

DWORD CloseQueue(Arena& arena, ArenaRef ref) {
  Arena::Lock lock(arena);
  if (!lock.held()) return lock.timedOut() ? ERROR_TIMEOUT : ERROR_INVALID_HANDLE;
  if (QueueHandle(arena, ref, -1) == nullptr) return arena.HandleError();
  ReleaseQueueHandle(arena, ref.index);
  return ERROR_SUCCESS;
}

void ReleaseQueueHandle(Arena& arena, uint32_t index) {
  ArenaLayout& layout = arena.layout();
  HandleRecord& handle = layout.handles[index];
  const uint32_t slot = handle.object;
  if (slot >= kMaxQueues) {
    arena.FreeHandle(index);
    return;
  }
  QueueRecord& queue = layout.queues[slot];
  arena.UnlinkHandle(queue.firstHandle, index);
  if (handle.readAccess != 0) {
    if (queue.readers > 0) --queue.readers;
  } else if (queue.writers > 0) {
    --queue.writers;
  }
  arena.FreeHandle(index);
  if (queue.firstHandle == kNone) {
    FreeQueueSlot(arena, slot);
  } else {
    Notify(queue.seq, queue.waiters);
  }
}

}  // namespace orvix::platform::linuxdev
