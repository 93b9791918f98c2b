// The handheld's point-to-point message queues on desktop Windows (and
// Wine), which lack them: every process of one device shares one arena, a
// named block of shared memory, guarded by a lock word in it.
//
// Semantics (those of the Linux device's queues, docs/device.md):
//   - Create opens the queue of that name (case matters) when it exists:
//     183 in the error and the first creator's limits stand; a queue whose
//     every holder has gone (closed or died) is cleared first. Options:
//     dwSize 20, flags only MSGQUEUE_NOPRECOMMIT | MSGQUEUE_ALLOW_BROKEN,
//     cbMaxMessage > 0, a name of at most 260 units, else 87. Without
//     MSGQUEUE_NOPRECOMMIT (and with a message limit) the storage for
//     dwMaxMessages messages is committed at creation (8 when it cannot be).
//   - Write: over cbMaxMessage bytes 122; no read end and no
//     MSGQUEUE_ALLOW_BROKEN 233; a full queue waits up to the time-out,
//     then 1460; no storage left 14.
//   - Read: the oldest message; a message longer than the buffer is copied
//     as far as it fits, consumed and reported as 122; an empty queue whose
//     write ends have all gone (closed, or their process died) 233 at once;
//     else waits up to the time-out, then 1460. Time-out 0 never waits,
//     INFINITE (0xFFFFFFFF) never ends.
//   - The queue goes with its last handle, messages and all.
//
// Speed: creating, opening, closing, writing and reading are a few loads
// and stores under the arena's lock, a word taken with an interlocked
// exchange (no system call unless it is contended); no kernel object is
// made per queue or per message. A wait sleeps on a per-slot semaphore that
// a change releases (opened once per slot and process, then kept), in
// slices of at most kWaitSliceMs; after a slice that nothing ended, and
// before a time-out is reported, the holders of the other end are checked,
// so a killed peer is noticed within one slice: each process record holds
// the process id and creation time, as the Linux device's records hold the
// pid and start time (the check waits on a process handle opened once).
// A process that dies holding the lock is found by the next one that waits
// for it (the lock word holds the owner's process id); that one takes the
// lock over and repairs the arena.
#ifndef ORVIXPORT_PLATFORM_WIN32_DESKTOP_QUEUES_H_
#define ORVIXPORT_PLATFORM_WIN32_DESKTOP_QUEUES_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device.h"

namespace orvix::platform::win32 {

inline constexpr uint32_t kWaitSliceMs = 10;

struct QueueArena;  // the shared layout (desktop_queues.cc)

class DesktopQueues {
 public:
  // `prefix` goes before the names of the arena's kernel objects, so that
  // separate devices (tests) do not meet; "" is the desktop's one device.
  explicit DesktopQueues(std::u16string prefix);
  ~DesktopQueues();  // closes every handle this object still holds
  DesktopQueues(const DesktopQueues&) = delete;
  DesktopQueues& operator=(const DesktopQueues&) = delete;

  // Each returns the device's error number (0 on success).
  DWORD Create(const WCHAR* name, const MSGQUEUEOPTIONS* options, HANDLE* handle, bool* existed);
  DWORD Write(HANDLE handle, const void* data, DWORD size, DWORD timeoutMs);
  DWORD Read(HANDLE handle, void* buffer, DWORD capacity, DWORD* bytesRead, DWORD timeoutMs);
  DWORD Close(HANDLE handle);
  // WAIT_OBJECT_0 once a read end's queue holds a message, WAIT_TIMEOUT,
  // or WAIT_FAILED for a handle that is not a read end.
  DWORD WaitReadable(HANDLE handle, DWORD timeoutMs);

  // Whether the value has the form of this layer's handles (never that of
  // a kernel handle, whose low two bits are 0).
  static bool IsQueueHandle(HANDLE handle);

 private:
  class Lock;
  enum class Slice { kWoken, kTimedOut, kFailed };
  bool Attach();  // maps the arena, takes a process record
  void AcquireLock();
  void ReleaseLock();
  void* Semaphore(uint32_t slot);
  bool HandleOf(HANDLE handle, uint32_t* index) const;
  // With the lock held: waits one slice for a change of the queue slot.
  Slice WaitSlice(Lock& lock, uint32_t slot, uint32_t sliceMs);
  void Notify(uint32_t slot);
  bool ProcessAlive(uint32_t record);
  void ReclaimDead();
  bool WritersAlive(uint32_t slot);
  bool ReadersAlive(uint32_t slot);
  void Repair();

  struct ProcessWatch {
    uint32_t generation = 0;
    void* process = nullptr;
  };

  std::u16string prefix_;
  void* mapping_ = nullptr;
  QueueArena* arena_ = nullptr;
  uint32_t processId_ = 0;
  uint32_t process_ = 0;  // this object's process record
  uint32_t processGeneration_ = 0;
  bool attached_ = false;
  std::mutex attachLock_;
  std::mutex semaphoresLock_;
  std::vector<void*> semaphores_;
  std::mutex watchesLock_;
  std::vector<ProcessWatch> watches_;  // by process record
};

}  // namespace orvix::platform::win32

#endif  // ORVIXPORT_PLATFORM_WIN32_DESKTOP_QUEUES_H_
