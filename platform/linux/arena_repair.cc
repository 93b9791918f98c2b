// Rebuilding the derived state of an arena whose lock holder died in the
// middle of a change. What is trusted: the state, object and owner fields of
// the handle records, the in-use flags and limits of queues and events, and
// message chains as far as they are intact. Everything else (lists, counts,
// the chunk pool, the name index) is recomputed from those.
#include <cstring>
#include <vector>

#include "platform/linux/arena.h"
#include "platform/linux/arena_queues.h"

namespace orvix::platform::linuxdev {

void RepairArena(ArenaLayout& layout) {
  ArenaHeader& header = layout.header;

  // Records of a state the layout does not know are free.
  for (ProcessRecord& process : layout.processes) {
    if (process.state != kProcessFree && process.state != kProcessAttached) {
      process.state = kProcessFree;
      ++process.generation;
    }
  }
  for (WindowRecord& window : layout.windows) {
    if ((window.state != kWindowRegistering && window.state != kWindowLive) || window.classLength == 0 ||
        window.classLength > kMaxClassName) {
      window.state = kWindowFree;
      window.classLength = 0;
    }
  }
  for (QueueRecord& queue : layout.queues) {
    if (queue.state != 0 && queue.state != 1) queue.state = 1;  // kept if it has handles, below
    if (queue.nameLength > kMaxObjectName) queue.nameLength = kMaxObjectName;
    if (queue.chunksReserved > kChunkCount) queue.chunksReserved = kChunkCount;
  }
  for (EventRecord& event : layout.events) {
    if (event.nameLength > kMaxObjectName) event.nameLength = kMaxObjectName;
  }

  // Handles: keep the ones that name an object in use; rebuild every list.
  for (QueueRecord& queue : layout.queues) {
    queue.firstHandle = kNone;
    queue.readers = queue.writers = 0;
    queue.waiters = 0;
  }
  for (EventRecord& event : layout.events) {
    event.firstHandle = kNone;
    event.handles = 0;
    event.waiters = 0;
  }
  header.freeHandle = kNone;
  for (uint32_t i = kMaxHandles; i-- > 0;) {
    HandleRecord& handle = layout.handles[i];
    bool keep = false;
    if (handle.state == kHandleQueue && handle.object < kMaxQueues && layout.queues[handle.object].state != 0) {
      QueueRecord& queue = layout.queues[handle.object];
      handle.next = queue.firstHandle;
      queue.firstHandle = i;
      if (handle.readAccess != 0) {
        ++queue.readers;
      } else {
        ++queue.writers;
        queue.hadWriter = 1;
      }
      keep = true;
    } else if (handle.state == kHandleEvent && handle.object < kMaxEvents &&
               layout.events[handle.object].state != 0) {
      EventRecord& event = layout.events[handle.object];
      handle.next = event.firstHandle;
      event.firstHandle = i;
      ++event.handles;
      keep = true;
    }
    if (!keep) {
      if (handle.state != kHandleFree) ++handle.generation;
      handle.state = kHandleFree;
      handle.next = header.freeHandle;
      header.freeHandle = i;
    }
  }

  // Queues: objects without handles go; message chains are walked, and a
  // chain that breaks (an index out of range, a chunk seen twice) ends the
  // queue's messages there.
  std::vector<bool> used(kChunkCount, false);
  header.committedUnused = 0;
  for (uint32_t q = 0; q < kMaxQueues; ++q) {
    QueueRecord& queue = layout.queues[q];
    if (queue.state == 0 || queue.firstHandle == kNone) {
      if (queue.state != 0) ++queue.generation;
      queue.state = 0;
      queue.messages = 0;
      queue.head = queue.tail = kNone;
      queue.chunksUsed = queue.chunksReserved = 0;
      layout.queueHashes[q] = kQueueSlotFree;
      continue;
    }
    uint32_t kept = 0;
    uint32_t chunks = 0;
    uint32_t last = kNone;
    uint32_t message = queue.head;
    while (kept < queue.messages && message < kChunkCount && !used[message]) {
      // Check the whole chain before taking any of it: in the pool, no
      // chunk twice (in it or in a message kept before), exactly as long
      // as its size needs, no larger than the queue's limit.
      std::vector<uint32_t> chain;
      bool intact = layout.chunks[message].size <= queue.maxMessage;
      const size_t need = ChunksFor(layout.chunks[message].size);
      for (uint32_t c = message; intact && c != kNone; c = layout.chunks[c].next) {
        if (c >= kChunkCount || used[c] || chain.size() >= need) {
          intact = false;
          break;
        }
        used[c] = true;
        chain.push_back(c);
      }
      if (!intact || chain.size() != need) {
        for (uint32_t c : chain) used[c] = false;
        break;
      }
      chunks += static_cast<uint32_t>(chain.size());
      ++kept;
      last = message;
      message = layout.chunks[message].nextMessage;
    }
    queue.messages = kept;
    if (kept == 0) queue.head = kNone;
    queue.tail = last;
    if (last != kNone) layout.chunks[last].nextMessage = kNone;
    queue.chunksUsed = chunks;
    if (queue.chunksReserved > 0) {
      if (queue.chunksReserved < chunks) queue.chunksReserved = chunks;
      header.committedUnused += queue.chunksReserved - chunks;
    }
    layout.queueHashes[q] = queue.nameLength > 0 ? ObjectNameHash(queue.name, queue.nameLength) : kQueueSlotUnnamed;
  }

  // Events without handles go.
  for (EventRecord& event : layout.events) {
    if (event.state != 0 && event.firstHandle == kNone) {
      event.state = 0;
      ++event.generation;
    }
  }

  // The chunk pool: everything no message holds. Chunks from the
  // high-water mark on stay free without being listed.
  if (header.chunkHighWater > kChunkCount) header.chunkHighWater = kChunkCount;
  for (uint32_t c = header.chunkHighWater; c < kChunkCount; ++c) {
    if (used[c]) header.chunkHighWater = c + 1;  // a chain reached past the mark
  }
  header.freeChunk = kNone;
  header.freeChunks = kChunkCount - header.chunkHighWater;
  for (uint32_t c = header.chunkHighWater; c-- > 0;) {
    if (used[c]) continue;
    layout.chunks[c].next = header.freeChunk;
    header.freeChunk = c;
    ++header.freeChunks;
  }
  if (header.committedUnused > header.freeChunks) header.committedUnused = header.freeChunks;

  // A window the dead holder was registering stays until its owner is
  // reclaimed; nothing derived to rebuild there.
}

}  // namespace orvix::platform::linuxdev
