// The device's window records: which host windows exist, of which class,
// owned by which process, and the name of each one's socket in the run
// folder (w<serial as 8 lower-case hex digits>.sock).
//
// A window handle (HWND) carries the window's serial, which is never reused
// while the arena lives (and starts at a random point when it is created),
// so a handle of an earlier host never reaches a later one.
//
// Promises: at most one window per class name (compared without regard to
// ASCII case) is registering or live; a window whose owner died is removed,
// socket and all, by the first lookup that meets it.
#ifndef ORVIXPORT_PLATFORM_LINUX_WINDOW_REGISTRY_H_
#define ORVIXPORT_PLATFORM_LINUX_WINDOW_REGISTRY_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/device.h"
#include "platform/linux/arena.h"

namespace orvix::platform::linuxdev {

std::string WindowSocketName(uint32_t serial);

// Removes every w*.sock file in the run folder (a new arena has no windows).
void RemoveStaleWindowSockets(int runFd);

// Reserves a record for a new window of this process (state registering).
// ERROR_ALREADY_EXISTS when a window of that class is registering or live,
// ERROR_NOT_ENOUGH_MEMORY when no record is free.
DWORD ReserveWindow(Arena& arena, const char16_t* className, size_t length, uint32_t* slot, uint32_t* serial);
// Makes a reserved window findable.
void PublishWindow(Arena& arena, uint32_t slot, uint32_t serial);
// Removes one of this process's windows (its socket file too).
void DropWindow(Arena& arena, uint32_t slot, uint32_t serial);
// The serial of the live window of that class, or 0 when there is none.
uint32_t FindWindowSerial(Arena& arena, const char16_t* className, size_t length);
// Removes the window of that serial when its owner has died; true when the
// window is gone (or was never there).
bool WindowGone(Arena& arena, uint32_t serial);

// With the lock held: frees a record and unlinks its socket.
void ReleaseWindowRecord(Arena& arena, uint32_t slot);

}  // namespace orvix::platform::linuxdev

#endif  // ORVIXPORT_PLATFORM_LINUX_WINDOW_REGISTRY_H_
