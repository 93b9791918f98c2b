// One process's view of a device's shared arena (layout in arena_layout.h):
// mapping the file, attaching and detaching this process, the arena lock,
// handle records, the chunk pool, and the detection and reclaiming of
// processes that died without detaching.
//
// Promises:
//   - Attach() maps the arena once. When nobody else is attached it makes
//     a new arena file (mode 0600), whatever the old one held: a lock word
//     left held by a thread that no longer exists (robust mutexes only
//     recover within one running kernel), damage, another layout or lock
//     ABI. What is not a plain file of this user is removed first
//     (run_files.h). Attaching and detaching are serialised by flock(2) on
//     the run folder, so the last process to detach can remove the file
//     without racing a newcomer.
//   - Every attachment holds a shared flock(2) on its own descriptor of the
//     arena file until it detaches or dies, so an exclusive one can be had
//     exactly when nobody else is attached: only then is the file replaced
//     (an arena of another layout or lock ABI still in use is refused, not
//     rebuilt) or removed.
//   - A process that died holding the lock leaves a consistent arena behind:
//     the next Lock() repairs whatever the dead holder left half done.
//   - A shrunk arena file (truncated while mapped, copied over) cannot
//     kill a process with SIGBUS, whenever the cut comes: a SIGBUS handler
//     (installed at the first attach, chaining to the previous one for
//     faults outside every arena mapping) puts a private page of zeros over
//     each faulting page of an arena mapping, so the access completes; the
//     call then sees the arena damaged (kErrorArenaDamaged where it checks),
//     and the next lock restores the file's size, maps the file again over
//     those pages and repairs. The size is also checked every time the lock
//     is taken, and by Attach, which restores it under the folder lock. An
//     arena whose header was cut off fails every call until the processes
//     using it have detached.
//   - The arena is input: any process of the user can write it. Every
//     index, count and length read from it is checked against the layout
//     before use and every walk is bounded by the pool it walks; an
//     inconsistency fails the call with kErrorArenaDamaged and marks the
//     arena damaged, and the arena is repaired before the lock is let go.
//   - A process that died holding handles or windows is reclaimed by the
//     first process that notices (see ReclaimDead*): its handles are closed
//     as a CloseMsgQueue / CloseHandle would, its window sockets removed.
//   - Detach() releases everything this attachment holds, then removes the
//     arena file when no other attached process runs. It keeps the mapping,
//     so a thread still inside a call fails cleanly instead of faulting.
#ifndef ORVIXPORT_PLATFORM_LINUX_ARENA_H_
#define ORVIXPORT_PLATFORM_LINUX_ARENA_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/device.h"
#include "platform/linux/arena_layout.h"
#include "platform/linux/process_identity.h"

namespace orvix::platform::linuxdev {

inline constexpr char kArenaFileName[] = "arena";

// The device error of a call that met an inconsistent arena
// (ERROR_FILE_CORRUPT).
inline constexpr uint32_t kErrorArenaDamaged = 1392;

// How long a call may wait for the arena lock (see Arena::Lock).
inline constexpr uint32_t kLockGraceMs = 50;
inline constexpr uint32_t kLockPatienceMs = 1000;
// How long attaching and detaching wait for the run folder's flock and for
// the arena lock.
inline constexpr uint32_t kAttachLockPatienceMs = 5000;

class Arena {
 public:
  // Opens the arena in the run folder `runFd` and attaches this process.
  // Null with *error when it cannot.
  static std::unique_ptr<Arena> Attach(int runFd, std::string* error);
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  void Detach();
  // In a forked child: closes the inherited descriptor of the arena file
  // (the parent's shared flock stays the parent's) and detaches nothing.
  void AbandonAfterFork();
  bool detached() const { return detached_.load(std::memory_order_acquire); }

  // The arena lock, held for the guard's life (and between Relock and
  // Unlock). held() is false when the arena is detached or unusable, or
  // when the lock could not be had before the call's deadline (timedOut():
  // its holder does not go on, stopped or in a debugger).
  //
  // The deadline is the call's own: a call with a time-out of t ms waits
  // for the lock until t ms after it began, but at least kLockGraceMs (so
  // that a holder busy for microseconds never fails a call of time-out 0);
  // INFINITE waits for ever; a call with no time-out of its own waits
  // kLockPatienceMs.
  class Lock {
   public:
    explicit Lock(Arena& arena, DWORD timeoutMs = kLockPatienceMs);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool held() const { return held_; }
    bool timedOut() const { return timedOut_; }
    void Unlock();
    // False when the arena was detached meanwhile or the deadline passed.
    bool Relock();

   private:
    Arena& arena_;
    bool held_ = false;
    bool timedOut_ = false;
    bool infinite_ = false;
    uint64_t endUs_ = 0;  // CLOCK_MONOTONIC microseconds
  };

  ArenaLayout& layout() { return *layout_; }
  uint32_t self() const { return self_; }
  uint32_t selfGeneration() const { return selfGeneration_; }
  int runFd() const { return runFd_; }

  // ---- with the lock held ----

  // Waits until `seq` changes or `us` microseconds pass, counted in `waiters`; the lock
  // is dropped meanwhile. False when the arena was detached meanwhile (the
  // lock is then not held). The record may have changed hands on return:
  // callers look their handle up again.
  bool Wait(Lock& lock, uint32_t& seq, uint32_t& waiters, uint64_t us);

  // Whether the process of a record runs (this process always does).
  bool ProcessAlive(uint32_t process);
  // Whether the holder named by (process, generation) is still attached and
  // runs.
  bool HolderAlive(uint32_t process, uint32_t generation);
  // Releases every handle and window of a process record and frees it.
  void ReclaimProcess(uint32_t process);
  // Reclaims every attached process that no longer runs; true when any was.
  bool ReclaimDead();
  // Reclaims the dead holders among the handles listed from `firstHandle`
  // (a queue's or an event's list head, read anew as the list changes);
  // true when any was.
  bool ReclaimDeadHolders(const uint32_t& firstHandle);

  // A free handle record set up for (kind, object) and owned by this
  // process, or kNone when all are taken.
  uint32_t AllocateHandle(uint32_t kind, uint32_t object);
  void FreeHandle(uint32_t index);
  // Takes handle `index` out of the object's handle list that starts at
  // `firstHandle` (a list is walked at most kMaxHandles steps).
  void UnlinkHandle(uint32_t& firstHandle, uint32_t index);
  // This process's live handle record of that index, kind and generation
  // (its low 24 bits), or null. A record of this process whose object is
  // out of range or not in use marks the arena damaged.
  HandleRecord* FindHandle(uint32_t index, uint32_t generation, uint32_t kind);

  // Marks the arena damaged: the lock is not let go before it is repaired.
  void MarkDamaged();
  bool damaged() const;
  // The error of a handle that FindHandle did not give: kErrorArenaDamaged
  // when the arena was found damaged, else ERROR_INVALID_HANDLE.
  uint32_t HandleError() const;

  // The chunk pool. AllocateChunk returns kNone when it is empty, or
  // damaged (its free list leads out of the pool).
  uint32_t AllocateChunk();
  void FreeChunk(uint32_t index);

 private:
  Arena() = default;
  // Locks, repairing after a dead holder; false when unusable, or (with
  // *timedOut set) when the lock was not had by `endUs` (0: no end).
  bool LockRaw(uint64_t endUs = 0, bool* timedOut = nullptr);
  void UnlockRaw();  // repairs first when the arena was marked damaged
  void RepairIfDamaged();
  bool Initialize(bool fresh, std::string* error);
  bool LockFile(int operation);  // flock(2) on this attachment's descriptor

  // Whether the file still has the arena's size; restores it when not.
  bool SizeIntact();
  // Faults of a cut this process took in the mapping since it was last
  // made whole (the SIGBUS guard in arena.cc); CutPending: any.
  uint32_t CutsSeen() const;
  bool CutPending() const;
  // Restores the file's size and maps the file again over the pages of
  // zeros the guard put in; a repair is then pending. False when unusable.
  bool MakeWhole();

  std::atomic<bool> detached_{false};
  std::atomic<bool> unusable_{false};  // the arena lost its header to a cut
  std::atomic<bool> repairPending_{false};  // cut: repair at the next lock
  uint32_t guardSlot_ = kNone;  // this mapping's slot of the SIGBUS guard
  int runFd_ = -1;
  int fileFd_ = -1;
  ArenaLayout* layout_ = nullptr;
  uint32_t self_ = kNone;
  uint32_t selfGeneration_ = 0;
  pid_t selfPid_ = 0;
  uint64_t selfStartTime_ = 0;
  std::unique_ptr<LivenessCache> liveness_;
};

// Builds the free lists of a zeroed arena and initialises its lock.
bool InitializeArena(ArenaLayout& layout, uint32_t firstSerial);
// Rebuilds every derived field of the arena from the records it can trust
// (after a process died holding the lock): handle lists and counts, queue
// message chains and the chunk pool, the name index.
void RepairArena(ArenaLayout& layout);

}  // namespace orvix::platform::linuxdev

#endif  // ORVIXPORT_PLATFORM_LINUX_ARENA_H_
