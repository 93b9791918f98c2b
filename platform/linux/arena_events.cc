/*
 * Implements events that processes share through slots and handle records in the mapped arena.
 * Each public call takes the arena lock and looks the caller's handle up before touching the
 * event, so closed or stale handles are refused. Setting or pulsing changes the slot and notifies
 * its futex word; waiting threads then recheck the slot under the lock and consume the signal or a
 * pulse token themselves. Handles of one event form a linked list, and releasing the last one
 * frees the slot.
 */
#include "platform/linux/arena_events.h"

#include <cstring>

#include "platform/linux/futex.h"
#include "platform/linux/wait_deadline.h"

namespace orvix::platform::linuxdev {

namespace {

// The length counts UTF-16 units. A length of 0 would match an unnamed event in use, so
// CreateEvent skips this search for unnamed events.
uint32_t FindNamedEvent(const ArenaLayout& layout, const char16_t* name, size_t length) {
  for (uint32_t i = 0; i < kMaxEvents; ++i) {
    const EventRecord& event = layout.events[i];
    if (event.state != 0 && event.nameLength == length &&
        std::memcmp(event.name, name, length * sizeof(char16_t)) == 0) {
      return i;
    }
  }
  return kNone;
}

uint32_t FindFreeEvent(const ArenaLayout& layout) {
  for (uint32_t i = 0; i < kMaxEvents; ++i) {
    if (layout.events[i].state == 0) return i;
  }
  return kNone;
}

// Leaves seq, waiters and pulseGeneration alone, since threads may still be sleeping on this slot.
// The final Notify makes them look their handle up again.
void FreeEventSlot(ArenaLayout& layout, uint32_t slot) {
  EventRecord& event = layout.events[slot];
  event.state = 0;
  ++event.generation;
  event.nameLength = 0;
  event.handles = 0;
  event.signalled = 0;
  event.pulseTokens = 0;
  event.firstHandle = kNone;
  Notify(event.seq, event.waiters);
}

}  // namespace

DWORD CreateEvent(Arena& arena, const char16_t* name, size_t nameLength, bool manualReset, bool initialState,
                  ArenaRef* result, bool* existed) {
  *existed = false;
  // The name is stored without a terminator, so 260 units exactly fill the record and 261 would
  // overrun it.
  if (nameLength > kMaxObjectName) return ERROR_INVALID_PARAMETER;
  Arena::Lock lock(arena);
  if (!lock.held()) return lock.timedOut() ? ERROR_TIMEOUT : ERROR_INVALID_HANDLE;
  ArenaLayout& layout = arena.layout();
  uint32_t slot = nameLength > 0 ? FindNamedEvent(layout, name, nameLength) : kNone;
  if (slot != kNone) {
    arena.ReclaimDeadHolders(layout.events[slot].firstHandle);
    // Reclaiming the last dead holder frees the slot, and the name is then created afresh.
    if (layout.events[slot].state == 0) slot = kNone;
  }
  const bool opened = slot != kNone;
  if (!opened) {
    slot = FindFreeEvent(layout);
    if (slot == kNone && arena.ReclaimDead()) slot = FindFreeEvent(layout);
    if (slot == kNone) return ERROR_NOT_ENOUGH_MEMORY;
    EventRecord& event = layout.events[slot];
    event.state = 1;
    event.nameLength = static_cast<uint32_t>(nameLength);
    if (nameLength > 0) std::memcpy(event.name, name, nameLength * sizeof(char16_t));
    event.handles = 0;
    event.manualReset = manualReset ? 1 : 0;
    event.signalled = initialState ? 1 : 0;
    event.pulseTokens = 0;
    event.firstHandle = kNone;
  }
  uint32_t index = arena.AllocateHandle(kHandleEvent, slot);
  // Reclaiming can also free an event that was just opened, so its state is checked before a
  // handle is attached to it.
  if (index == kNone && arena.ReclaimDead() && layout.events[slot].state != 0) {
    index = arena.AllocateHandle(kHandleEvent, slot);
  }
  EventRecord& event = layout.events[slot];
  if (index == kNone) {
    // Only a slot without handles is given back; an opened event with other holders stays.
    if (event.handles == 0 && event.state != 0) FreeEventSlot(layout, slot);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  HandleRecord& handle = layout.handles[index];
  handle.next = event.firstHandle;
  event.firstHandle = index;
  ++event.handles;
  *existed = opened;
  result->index = index;
  result->generation = handle.generation;
  return ERROR_SUCCESS;
}

// Also false when the lock could not be had.
bool IsEventHandle(Arena& arena, ArenaRef ref) {
  Arena::Lock lock(arena);
  return lock.held() && arena.FindHandle(ref.index, ref.generation, kHandleEvent) != nullptr;
}

DWORD ModifyEvent(Arena& arena, ArenaRef ref, DWORD operation) {
  Arena::Lock lock(arena);
  if (!lock.held()) return lock.timedOut() ? ERROR_TIMEOUT : ERROR_INVALID_HANDLE;
  HandleRecord* handle = arena.FindHandle(ref.index, ref.generation, kHandleEvent);
  if (handle == nullptr) return arena.HandleError();
  EventRecord& event = arena.layout().events[handle->object];
  switch (operation) {
    case EVENT_SET:
      event.signalled = 1;
      break;
    case EVENT_RESET:
      event.signalled = 0;
      return ERROR_SUCCESS;  // nobody waits for a reset
    case EVENT_PULSE:
      event.signalled = 0;
      if (event.waiters == 0) return ERROR_SUCCESS;
      ++event.pulseGeneration;
      // With three waiters a manual-reset pulse leaves 3 tokens, an auto-reset one leaves 1.
      // Assigning rather than adding discards tokens left from an earlier pulse.
      event.pulseTokens = event.manualReset != 0 ? event.waiters : 1;
      break;
    default:
      return ERROR_INVALID_PARAMETER;
  }
  Notify(event.seq, event.waiters);
  return ERROR_SUCCESS;
}

DWORD WaitEvent(Arena& arena, ArenaRef ref, DWORD timeoutMs) {
  Arena::Lock lock(arena, timeoutMs);
  if (!lock.held()) return lock.timedOut() ? WAIT_TIMEOUT : WAIT_FAILED;
  WaitDeadline deadline(timeoutMs);
  uint32_t pulseSeen = 0;
  for (bool first = true;; first = false) {
    HandleRecord* handle = arena.FindHandle(ref.index, ref.generation, kHandleEvent);
    if (handle == nullptr) return WAIT_FAILED;
    EventRecord& event = arena.layout().events[handle->object];
    // Taken on the first pass only, so a pulse that came before this wait cannot release it.
    if (first) pulseSeen = event.pulseGeneration;
    if (event.signalled != 0) {
      if (event.manualReset == 0) event.signalled = 0;
      return WAIT_OBJECT_0;
    }
    // If a pulse moves the generation from 4 to 5, a waiter that recorded 4 may take a token,
    // while a later arrival records 5 and may not.
    if (event.pulseGeneration != pulseSeen && event.pulseTokens > 0) {
      --event.pulseTokens;
      return WAIT_OBJECT_0;
    }
    // Tested after the signal and tokens, so a time-out of 0 still takes an event that is already
    // signalled.
    if (deadline.Expired()) return WAIT_TIMEOUT;
    // The lock is dropped during the sleep, so the next pass must find the handle and event anew.
    if (!arena.Wait(lock, event.seq, event.waiters, deadline.SliceUs(kWaitSliceMs))) {
      return lock.timedOut() ? WAIT_TIMEOUT : WAIT_FAILED;
    }
  }
}

DWORD CloseEvent(Arena& arena, ArenaRef ref) {
  Arena::Lock lock(arena);
  if (!lock.held()) return lock.timedOut() ? ERROR_TIMEOUT : ERROR_INVALID_HANDLE;
  if (arena.FindHandle(ref.index, ref.generation, kHandleEvent) == nullptr) return arena.HandleError();
  ReleaseEventHandle(arena, ref.index);
  return ERROR_SUCCESS;
}

void ReleaseEventHandle(Arena& arena, uint32_t index) {
  ArenaLayout& layout = arena.layout();
  HandleRecord& handle = layout.handles[index];
  const uint32_t slot = handle.object;
  if (slot >= kMaxEvents) {
    arena.FreeHandle(index);
    return;
  }
  EventRecord& event = layout.events[slot];
  // Unlinking comes before FreeHandle because the record's next field also links the free list.
  arena.UnlinkHandle(event.firstHandle, index);
  if (event.handles > 0) --event.handles;
  arena.FreeHandle(index);
  if (event.firstHandle == kNone) FreeEventSlot(layout, slot);
}

}  // namespace orvix::platform::linuxdev
