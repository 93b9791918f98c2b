// Named events as slots of the shared arena.
//
// CreateEvent creates the named event or opens the existing one (then
// *existed is set; the first creator's reset mode and state stand); an
// event whose every holder has died is cleared first. EVENT_SET signals it:
// an auto-reset event then releases exactly one wait and resets itself, a
// manual-reset event stays signalled until EVENT_RESET. EVENT_PULSE releases
// the threads waiting at that moment (one of them for an auto-reset event)
// and leaves the event reset. Waits use the slices of futex.h; time-out 0
// polls, INFINITE waits for ever. The event disappears with its last handle.
#ifndef ORVIXPORT_PLATFORM_LINUX_ARENA_EVENTS_H_
#define ORVIXPORT_PLATFORM_LINUX_ARENA_EVENTS_H_

#include <cstddef>
#include <cstdint>

#include "platform/device.h"
#include "platform/linux/arena.h"
#include "platform/linux/arena_queues.h"

namespace orvix::platform::linuxdev {

DWORD CreateEvent(Arena& arena, const char16_t* name, size_t nameLength, bool manualReset, bool initialState,
                  ArenaRef* handle, bool* existed);
DWORD ModifyEvent(Arena& arena, ArenaRef handle, DWORD operation);
// WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED (a bad handle).
DWORD WaitEvent(Arena& arena, ArenaRef handle, DWORD timeoutMs);
DWORD CloseEvent(Arena& arena, ArenaRef handle);
// Whether this process holds a live event handle of that reference.
bool IsEventHandle(Arena& arena, ArenaRef handle);

// With the lock held: closes one handle record of an event.
void ReleaseEventHandle(Arena& arena, uint32_t handle);

}  // namespace orvix::platform::linuxdev

#endif  // ORVIXPORT_PLATFORM_LINUX_ARENA_EVENTS_H_
