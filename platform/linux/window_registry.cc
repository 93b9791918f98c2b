/*
 * Keeps a table of window records in the arena, which the processes sharing that arena read and
 * change under Arena::Lock. ReserveWindow takes a free record as registering, PublishWindow makes
 * it live, and ReleaseWindowRecord frees it again and unlinks its socket. FindWindowSerial sees
 * live records only, so a window stays hidden between reserving and publishing, though its class
 * name is already taken. Records of dead owners are cleared by the scans that come across them,
 * not by a separate sweep.
 */
#include "platform/linux/window_registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace orvix::platform::linuxdev {

namespace {

// Folds ASCII letters only: u'q' becomes u'Q', while an accented letter stays as it is and so
// matches only itself.
char16_t FoldUnit(char16_t unit) {
  return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
}

bool SameClass(const WindowRecord& window, const char16_t* name, size_t length) {
  if (window.classLength != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (FoldUnit(window.className[i]) != FoldUnit(name[i])) return false;
  }
  return true;
}

bool OwnerAlive(Arena& arena, const WindowRecord& window) {
  return arena.HolderAlive(window.process, window.processGeneration);
}

// The length test comes first, so name + 9 is in range: 1 + 8 + 5 = 14. Upper-case hex digits are
// refused because WindowSocketName writes lower-case ones.
bool IsSocketName(const char* name) {
  // w + 8 hex digits + .sock
  if (std::strlen(name) != 14 || name[0] != 'w' || std::strcmp(name + 9, ".sock") != 0) return false;
  for (int i = 1; i < 9; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string WindowSocketName(uint32_t serial) {
  char name[32];
  std::snprintf(name, sizeof name, "w%08x.sock", serial);
  return name;
}

void RemoveStaleWindowSockets(int runFd) {
  // Opens the folder afresh because closedir closes the descriptor given to fdopendir; runFd has
  // to stay open for the caller.
  const int fd = openat(runFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    // A failed fdopendir has not taken over the descriptor, so it is closed here.
    close(fd);
    return;
  }
  while (dirent* entry = readdir(dir)) {
    if (IsSocketName(entry->d_name)) unlinkat(runFd, entry->d_name, 0);
  }
  closedir(dir);
}

void ReleaseWindowRecord(Arena& arena, uint32_t slot) {
  WindowRecord& window = arena.layout().windows[slot];
  // A free record still holds its last serial, so the state test keeps a second release from
  // unlinking that name again.
  if (window.state != kWindowFree) unlinkat(arena.runFd(), WindowSocketName(window.serial).c_str(), 0);
  window.state = kWindowFree;
  window.classLength = 0;
}

DWORD ReserveWindow(Arena& arena, const char16_t* className, size_t length, uint32_t* slot, uint32_t* serial) {
  if (length == 0 || length > kMaxClassName) return ERROR_INVALID_PARAMETER;
  Arena::Lock lock(arena);
  if (!lock.held()) return lock.timedOut() ? ERROR_TIMEOUT : ERROR_INVALID_HANDLE;
  ArenaLayout& layout = arena.layout();
  uint32_t free = kNone;
  // Goes through the whole table even after a free record turns up, since a later one may hold the
  // same class. A dead owner's record is released first, so it neither blocks its class nor wastes
  // its slot.
  for (uint32_t i = 0; i < kMaxWindows; ++i) {
    WindowRecord& window = layout.windows[i];
    if (window.state != kWindowFree && !OwnerAlive(arena, window)) ReleaseWindowRecord(arena, i);
    if (window.state == kWindowFree) {
      if (free == kNone) free = i;
      continue;
    }
    if (SameClass(window, className, length)) return ERROR_ALREADY_EXISTS;
  }
  if (free == kNone) return ERROR_NOT_ENOUGH_MEMORY;
  uint32_t next = layout.header.nextSerial;
  // Serial 0 is never handed out, because FindWindowSerial returns 0 for no window. After
  // kMaxWindowSerial the counter goes back to 1.
  if (next == 0 || next > kMaxWindowSerial) next = 1;
  layout.header.nextSerial = next == kMaxWindowSerial ? 1 : next + 1;
  WindowRecord& window = layout.windows[free];
  window.state = kWindowRegistering;
  window.serial = next;
  window.process = arena.self();
  window.processGeneration = arena.selfGeneration();
  window.classLength = static_cast<uint32_t>(length);
  std::memcpy(window.className, className, length * sizeof(char16_t));
  *slot = free;
  *serial = next;
  return ERROR_SUCCESS;
}

void PublishWindow(Arena& arena, uint32_t slot, uint32_t serial) {
  Arena::Lock lock(arena);
  if (!lock.held() || slot >= kMaxWindows) return;
  WindowRecord& window = arena.layout().windows[slot];
  if (window.serial == serial && window.process == arena.self()) window.state = kWindowLive;
}

void DropWindow(Arena& arena, uint32_t slot, uint32_t serial) {
  Arena::Lock lock(arena);
  if (!lock.held() || slot >= kMaxWindows) return;
  WindowRecord& window = arena.layout().windows[slot];
  // The slot may have been released and reserved again since the caller got it, so serial, process
  // and generation must all match before anything is removed.
  if (window.state != kWindowFree && window.serial == serial && window.process == arena.self() &&
      window.processGeneration == arena.selfGeneration()) {
    ReleaseWindowRecord(arena, slot);
  }
}

// Also returns 0 when the lock cannot be taken, so 0 does not prove that the window is absent.
uint32_t FindWindowSerial(Arena& arena, const char16_t* className, size_t length) {
  Arena::Lock lock(arena);
  if (!lock.held()) return 0;
  ArenaLayout& layout = arena.layout();
  for (uint32_t i = 0; i < kMaxWindows; ++i) {
    WindowRecord& window = layout.windows[i];
    if (window.state != kWindowLive || !SameClass(window, className, length)) continue;
    if (!OwnerAlive(arena, window)) {
      ReleaseWindowRecord(arena, i);
      continue;
    }
    return window.serial;
  }
  return 0;
}

bool WindowGone(Arena& arena, uint32_t serial) {
  Arena::Lock lock(arena);
  // Without the lock the window is reported as gone, so a caller does not go on waiting for it.
  if (!lock.held()) return true;
  ArenaLayout& layout = arena.layout();
  for (uint32_t i = 0; i < kMaxWindows; ++i) {
    WindowRecord& window = layout.windows[i];
    if (window.state == kWindowFree || window.serial != serial) continue;
    if (OwnerAlive(arena, window)) return false;
    ReleaseWindowRecord(arena, i);
    return true;
  }
  return true;
}

}  // namespace orvix::platform::linuxdev
