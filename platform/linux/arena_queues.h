// Point-to-point message queues as slots of the shared arena.
//
// Semantics (shared with the simulated device):
//   - CreateQueue creates the named queue or opens the existing one (then
//     *existed is set and the first creator's limits stand); a queue whose
//     every holder has died is cleared first, so a fresh creator never sees
//     a dead process's messages. Options: dwSize 20, flags only
//     MSGQUEUE_NOPRECOMMIT | MSGQUEUE_ALLOW_BROKEN, cbMaxMessage > 0, else
//     ERROR_INVALID_PARAMETER.
//   - Without MSGQUEUE_NOPRECOMMIT (and with a message limit) the storage
//     for dwMaxMessages messages of cbMaxMessage bytes is committed at
//     creation, so writes never run out of it; ERROR_NOT_ENOUGH_MEMORY when
//     the arena cannot commit it (or has no free slot or handle).
//   - WriteQueue: over cbMaxMessage bytes ERROR_INSUFFICIENT_BUFFER; no read
//     end open and the writer did not ask for MSGQUEUE_ALLOW_BROKEN
//     ERROR_PIPE_NOT_CONNECTED; a full queue waits up to the time-out, then
//     ERROR_TIMEOUT; an uncommitted queue with no storage left
//     ERROR_OUTOFMEMORY.
//   - ReadQueue: the oldest message; waits up to the time-out, then
//     ERROR_TIMEOUT; an empty queue whose write ends have all gone (closed,
//     or their process died) ERROR_PIPE_NOT_CONNECTED at once; a message
//     longer than the buffer is copied as far as it fits, consumed, and
//     reported as ERROR_INSUFFICIENT_BUFFER.
//   - Time-out 0 never waits; INFINITE waits for ever. Waits are cut into
//     slices of kWaitSliceMs, after each of which the holders of the other
//     end are checked, so a killed peer is noticed within one slice.
//   - The queue disappears with its last handle, messages and all.
#ifndef ORVIXPORT_PLATFORM_LINUX_ARENA_QUEUES_H_
#define ORVIXPORT_PLATFORM_LINUX_ARENA_QUEUES_H_

#include <cstddef>
#include <cstdint>

#include "platform/device.h"
#include "platform/linux/arena.h"

namespace orvix::platform::linuxdev {

inline constexpr uint32_t kWaitSliceMs = 10;

// A handle record by index and generation. A handle value carries only the
// generation's low bits (24 in a 64-bit process, 12 in a 32-bit one):
// generations are compared under this mask.
inline constexpr uint32_t kHandleGenerationMask = sizeof(void*) == 8 ? 0xFFFFFFu : 0xFFFu;

struct ArenaRef {
  uint32_t index = kNone;
  uint32_t generation = 0;
};

// The arena's name hash (never 0 or 1, see queueHashes).
uint32_t ObjectNameHash(const char16_t* name, size_t length);

DWORD CreateQueue(Arena& arena, const char16_t* name, size_t nameLength, const MSGQUEUEOPTIONS* options,
                  ArenaRef* handle, bool* existed);
DWORD WriteQueue(Arena& arena, ArenaRef handle, const void* data, DWORD size, DWORD timeoutMs);
DWORD ReadQueue(Arena& arena, ArenaRef handle, void* buffer, DWORD capacity, DWORD* bytesRead, DWORD timeoutMs);
DWORD CloseQueue(Arena& arena, ArenaRef handle);
// Waits up to the time-out until the queue of a read end holds a message:
// WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED for a bad handle.
DWORD WaitQueueReadable(Arena& arena, ArenaRef handle, DWORD timeoutMs);

// With the lock held: closes one handle record of a queue (used for this
// process's closes and for reclaiming a dead process's handles).
void ReleaseQueueHandle(Arena& arena, uint32_t handle);

}  // namespace orvix::platform::linuxdev

#endif  // ORVIXPORT_PLATFORM_LINUX_ARENA_QUEUES_H_
