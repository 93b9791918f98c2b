// The byte layout of a device's shared arena: the file `run/arena`, mapped
// MAP_SHARED by every process that uses the device. Everything live that
// more than one process sees (message queues and their messages, events,
// window records, the open handles of each process, the attached processes
// themselves) is a fixed slot in this one mapping, so creating, opening and
// closing a queue is a few loads and stores under one lock, with no system
// call on the uncontended path.
//
// Rules every process follows (docs/device.md spells them out):
//   - Every field is read and written only with `header.mutex` held (a
//     process-shared, robust glibc pthread_mutex_t), except the `seq` futex
//     words, which waiters read without it.
//   - Every change a waiter could be waiting for bumps the object's `seq`
//     and wakes it (FUTEX_WAKE, shared futex).
//   - Indices are slot numbers; kNone marks "no slot".
//   - A process record names an attached process by pid and start time
//     (field 22 of /proc/<pid>/stat); when that process is gone, any other
//     process may release every handle and window it held.
// The layout is native little-endian and the same for 32-bit and 64-bit
// processes (fixed-size fields only; the lock has a 64-byte slot whatever
// the size of the ABI's pthread_mutex_t). The lock itself is not: glibc lays
// out pthread_mutex_t differently per ABI (i386 and armhf 24 bytes, x86-64
// 40, aarch64 48, with other field offsets), so the header records the ABI
// of the processes that built it (`lockAbi`). A process of another ABI
// rebuilds an arena that nobody holds, and refuses one in use with a clear
// error; a mismatch of size or version does the same.
#ifndef ORVIXPORT_PLATFORM_LINUX_ARENA_LAYOUT_H_
#define ORVIXPORT_PLATFORM_LINUX_ARENA_LAYOUT_H_

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace orvix::platform::linuxdev {

inline constexpr uint32_t kArenaMagic = 0x4F525641u;  // bytes "AVRO"
inline constexpr uint32_t kArenaVersion = 2;
inline constexpr uint32_t kNone = 0xFFFFFFFFu;

inline constexpr uint32_t kMaxProcesses = 64;
inline constexpr uint32_t kMaxHandles = 1024;
inline constexpr uint32_t kMaxQueues = 256;
inline constexpr uint32_t kMaxEvents = 64;
inline constexpr uint32_t kMaxWindows = 16;
inline constexpr uint32_t kChunkCount = 16384;
inline constexpr uint32_t kChunkPayload = 240;
inline constexpr uint32_t kMaxObjectName = 260;  // UTF-16 units of a queue or event name
inline constexpr uint32_t kMaxClassName = 128;   // UTF-16 units of a window class name

// The processor family of this build, for kArenaLockAbi.
#if defined(__x86_64__) && defined(__ILP32__)
inline constexpr uint32_t kArenaProcessor = 5;  // x32
#elif defined(__x86_64__)
inline constexpr uint32_t kArenaProcessor = 1;
#elif defined(__i386__)
inline constexpr uint32_t kArenaProcessor = 2;
#elif defined(__aarch64__)
inline constexpr uint32_t kArenaProcessor = 3;
#elif defined(__arm__)
inline constexpr uint32_t kArenaProcessor = 4;
#else
inline constexpr uint32_t kArenaProcessor = 0xFF;
#endif

// Which pthread_mutex_t lives in the lock slot: processor family (bits
// 16-23), pointer size (8-15) and mutex size (0-7).
inline constexpr uint32_t kArenaLockAbi = kArenaProcessor << 16 | uint32_t{sizeof(void*)} << 8 |
                                          uint32_t{sizeof(pthread_mutex_t)};
inline constexpr size_t kArenaLockSlot = 64;
static_assert(sizeof(pthread_mutex_t) <= kArenaLockSlot && sizeof(pthread_mutex_t) < 256);

// Values of ProcessRecord::state.
inline constexpr uint32_t kProcessFree = 0;
inline constexpr uint32_t kProcessAttached = 1;

// Values of HandleRecord::state.
inline constexpr uint32_t kHandleFree = 0;
inline constexpr uint32_t kHandleQueue = 1;
inline constexpr uint32_t kHandleEvent = 2;

// Window serials run from 1 to kMaxWindowSerial and wrap round: 28 bits, so
// that a 32-bit process's window handle holds one beside its kind.
inline constexpr uint32_t kMaxWindowSerial = 0x0FFFFFFFu;

// Values of WindowRecord::state.
inline constexpr uint32_t kWindowFree = 0;
inline constexpr uint32_t kWindowRegistering = 1;
inline constexpr uint32_t kWindowLive = 2;

// queueHashes[i]: 0 when queue slot i is free, 1 when it holds an unnamed
// queue, otherwise the name hash of its named queue (FNV-1a over the UTF-16
// units, values 0 and 1 moved to 2 and 3), so a lookup by name or a search
// for a free slot scans one compact array.
inline constexpr uint32_t kQueueSlotFree = 0;
inline constexpr uint32_t kQueueSlotUnnamed = 1;

struct ProcessRecord {
  uint32_t state;       // kProcessFree or kProcessAttached
  uint32_t generation;  // bumped whenever the record is freed
  int32_t pid;
  uint32_t reserved;
  uint64_t startTime;  // clock ticks after boot (0: unknown, pid alone counts)
};
static_assert(sizeof(ProcessRecord) == 24);

struct HandleRecord {
  uint32_t state;       // kHandleFree, kHandleQueue or kHandleEvent
  uint32_t generation;  // bumped whenever the record is freed
  uint32_t object;      // queue or event slot
  uint32_t process;     // owning process record
  uint32_t processGeneration;
  uint32_t readAccess;   // queues: 1 read end, 0 write end
  uint32_t allowBroken;  // queues: MSGQUEUE_ALLOW_BROKEN given at opening
  uint32_t next;         // next handle of the same object; next free record
};
static_assert(sizeof(HandleRecord) == 32);

struct QueueRecord {
  uint32_t state;  // 0 free, 1 in use
  uint32_t generation;
  uint32_t seq;  // futex word
  uint32_t nameLength;  // UTF-16 units; 0: unnamed
  uint32_t maxMessages;  // 0: no limit
  uint32_t maxMessage;   // bytes
  uint32_t readers;
  uint32_t writers;
  uint32_t hadWriter;  // a write end was open at some time
  uint32_t messages;
  uint32_t head;  // head chunk of the oldest message, or kNone
  uint32_t tail;  // head chunk of the newest message, or kNone
  uint32_t chunksUsed;
  uint32_t chunksReserved;  // committed at creation; 0: draws from the free pool
  uint32_t firstHandle;
  uint32_t waiters;  // processes sleeping on seq (a hint: only saves wake-ups)
  char16_t name[kMaxObjectName];
};
static_assert(sizeof(QueueRecord) == 64 + 2 * kMaxObjectName);

struct EventRecord {
  uint32_t state;  // 0 free, 1 in use
  uint32_t generation;
  uint32_t seq;  // futex word
  uint32_t nameLength;
  uint32_t handles;
  uint32_t manualReset;
  uint32_t signalled;
  uint32_t waiters;          // threads sleeping on seq (see futex.h)
  uint32_t pulseGeneration;  // bumped by EVENT_PULSE
  uint32_t pulseTokens;      // waiters an auto-reset pulse still releases
  uint32_t firstHandle;
  uint32_t reserved;
  char16_t name[kMaxObjectName];
};
static_assert(sizeof(EventRecord) == 48 + 2 * kMaxObjectName);

struct WindowRecord {
  uint32_t state;   // kWindowFree, kWindowRegistering or kWindowLive
  uint32_t serial;  // 1..kMaxWindowSerial; names the socket run/w<serial as 8 hex digits>.sock
  uint32_t process;
  uint32_t processGeneration;
  uint32_t classLength;
  uint32_t reserved;
  char16_t className[kMaxClassName];
};
static_assert(sizeof(WindowRecord) == 24 + 2 * kMaxClassName);

struct Chunk {
  uint32_t next;         // next chunk of the same message, or kNone
  uint32_t nextMessage;  // head chunk: head chunk of the next message, or kNone
  uint32_t size;         // head chunk: bytes of the whole message
  uint32_t reserved;
  uint8_t data[kChunkPayload];
};
static_assert(sizeof(Chunk) == 256);

struct ArenaHeader {
  uint32_t magic;
  uint32_t version;
  uint64_t size;     // bytes of the whole file
  uint32_t ready;    // 1 once initialised; written last
  uint32_t nextSerial;
  uint32_t freeChunk;  // head of the list of freed chunks (linked through Chunk::next)
  uint32_t freeChunks;  // chunks free in all: listed, and every one from chunkHighWater on
  uint32_t committedUnused;  // reserved by precommitted queues, not yet used
  uint32_t freeHandle;       // head of the free handle list
  uint32_t chunkHighWater;   // chunks from here on were never used (their pages never touched)
  uint32_t lockAbi;          // kArenaLockAbi of the processes that built it
  uint32_t damaged;          // nonzero: an inconsistency was seen; the lock's next holder repairs
  uint32_t reserved[3];
  union {  // at 64 for every ABI
    pthread_mutex_t mutex;
    unsigned char lockSlot[kArenaLockSlot];
  };
};

struct ArenaLayout {
  ArenaHeader header;
  ProcessRecord processes[kMaxProcesses];
  HandleRecord handles[kMaxHandles];
  uint32_t queueHashes[kMaxQueues];
  QueueRecord queues[kMaxQueues];
  EventRecord events[kMaxEvents];
  WindowRecord windows[kMaxWindows];
  alignas(256) Chunk chunks[kChunkCount];
};

inline constexpr size_t kArenaFileSize = (sizeof(ArenaLayout) + 4095) / 4096 * 4096;

// The offsets docs/device.md gives to hosts written in other languages.
static_assert(offsetof(ArenaHeader, lockAbi) == 44 && offsetof(ArenaHeader, damaged) == 48 &&
              offsetof(ArenaHeader, mutex) == 64 &&
              sizeof(ArenaHeader) == 128);
static_assert(offsetof(ArenaLayout, processes) == 128 && offsetof(ArenaLayout, handles) == 1664 &&
              offsetof(ArenaLayout, queueHashes) == 34432 && offsetof(ArenaLayout, queues) == 35456 &&
              offsetof(ArenaLayout, events) == 184960 && offsetof(ArenaLayout, windows) == 221312 &&
              offsetof(ArenaLayout, chunks) == 225792 && kArenaFileSize == 4423680);

// Chunks a message of `bytes` occupies (a message of 0 bytes still has its
// head chunk).
inline constexpr uint32_t ChunksFor(uint32_t bytes) {
  return bytes == 0 ? 1 : static_cast<uint32_t>((uint64_t{bytes} + kChunkPayload - 1) / kChunkPayload);
}

}  // namespace orvix::platform::linuxdev

#endif  // ORVIXPORT_PLATFORM_LINUX_ARENA_LAYOUT_H_
