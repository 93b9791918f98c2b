#include "platform/linux/arena.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/linux/arena_events.h"
#include "platform/linux/arena_queues.h"
#include "platform/linux/futex.h"
#include "platform/linux/run_files.h"
#include "platform/linux/window_registry.h"

namespace orvix::platform::linuxdev {

namespace {

std::string Describe(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Holds flock(LOCK_EX) on the run folder for its life, when it could be
// had within kAttachLockPatienceMs: a process stopped while attaching or
// detaching must not hold every later one up for ever.
class FolderLock {
 public:
  explicit FolderLock(int fd) : fd_(fd) {
    const uint64_t end = MonotonicUs() + uint64_t{kAttachLockPatienceMs} * 1000u;
    useconds_t pause = 50;
    for (;;) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      if (MonotonicUs() >= end) return;
      usleep(pause);
      if (pause < 5000) pause *= 2;
    }
  }
  ~FolderLock() {
    if (held_) flock(fd_, LOCK_UN);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

// An initialised arena of this version and size, whatever its lock's ABI.
bool HeaderOfThisLayout(const ArenaHeader& header) {
  return header.magic == kArenaMagic && header.version == kArenaVersion && header.size == kArenaFileSize &&
         header.ready == 1;
}
bool HeaderOfThisLayout(const ArenaLayout& layout) { return HeaderOfThisLayout(layout.header); }

bool HeaderValid(const ArenaHeader& header) { return HeaderOfThisLayout(header) && header.lockAbi == kArenaLockAbi; }
bool HeaderValid(const ArenaLayout& layout) { return HeaderValid(layout.header); }

// Whether a file shorter than the arena still starts with a header of this
// build: an arena of ours that was cut, not one of another layout.
bool CutArenaOfOurs(int fd) {
  ArenaHeader header{};
  return pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) && HeaderValid(header);
}

uint32_t FirstSerial() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  uint32_t serial = static_cast<uint32_t>(now.tv_nsec) ^ (static_cast<uint32_t>(now.tv_sec) << 12) ^
                    (static_cast<uint32_t>(getpid()) << 20);
  serial &= kMaxWindowSerial;
  return serial == 0 ? 1 : serial;
}


// ---------------------------------------------------------------- cut guard
//
// A cut of the arena file (truncate(1), a copy over it) makes every access
// to the pages past its new end fault with SIGBUS, in every process that
// maps it, at whatever instant it comes: inside the lock after the size was
// checked, or in a waiter watching a word without the lock. The handler
// below, installed when the first arena is attached, takes the faults that
// fall inside an arena mapping: it maps a private page of zeros over the
// faulting page (mmap is a plain system call, as good in a handler as
// anywhere) and records the cut in the mapping's slot, so the access
// completes, reading zeros. The arena code treats everything it reads as
// input already. The process's calls then see the arena as damaged, and the
// next lock (or unlock) gives the file its size back, maps the whole file
// again over the private pages and repairs. Faults outside every arena
// mapping go to the handler that was there before.

constexpr size_t kGuardSlots = 64;

struct GuardSlot {
  std::atomic<uintptr_t> base{0};  // 0: free
  std::atomic<uint32_t> cuts{0};   // faults taken since the mapping was last made whole
};

GuardSlot guardSlots[kGuardSlots];
std::atomic<uintptr_t> guardPageSize{4096};
struct sigaction previousBusAction {};

void ChainBusFault(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = previousBusAction;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
    previous.sa_handler(signal);
    return;
  }
  // The default action: put it back, and the access faults again on return.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
}

void OnBusFault(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (GuardSlot& slot : guardSlots) {
    const uintptr_t base = slot.base.load(std::memory_order_acquire);
    if (base == 0 || address < base || address - base >= kArenaFileSize) continue;
    const uintptr_t page = address & ~(guardPageSize.load(std::memory_order_relaxed) - 1);
    // 32-bit Linux (i386, ARM) maps with mmap2; its SYS_mmap, where there
    // is one, takes its arguments in a block in memory.
#ifdef SYS_mmap2
    constexpr long kMapCall = SYS_mmap2;
#else
    constexpr long kMapCall = SYS_mmap;
#endif
    const long mapped = syscall(kMapCall, page, guardPageSize.load(std::memory_order_relaxed),
                                PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (mapped == -1) break;  // cannot fix it: as if unguarded
    slot.cuts.fetch_add(1, std::memory_order_acq_rel);
    errno = savedErrno;
    return;
  }
  errno = savedErrno;
  ChainBusFault(signal, info, context);
}

bool InstallGuard() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) guardPageSize.store(static_cast<uintptr_t>(page));
    struct sigaction action {};
    action.sa_sigaction = OnBusFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    installed = sigaction(SIGBUS, &action, &previousBusAction) == 0;
  });
  return installed;
}

// A slot for a new mapping at `base`, or kNone when all are taken.
uint32_t ClaimGuardSlot(void* base) {
  if (!InstallGuard()) return kNone;
  for (uint32_t i = 0; i < kGuardSlots; ++i) {
    uintptr_t expected = 0;
    if (guardSlots[i].base.compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(base),
                                                   std::memory_order_acq_rel)) {
      return i;
    }
  }
  return kNone;
}

void ReleaseGuardSlot(uint32_t slot) {
  if (slot >= kGuardSlots) return;
  guardSlots[slot].base.store(0, std::memory_order_release);
  guardSlots[slot].cuts.store(0, std::memory_order_release);
}

}  // namespace

bool InitializeArena(ArenaLayout& layout, uint32_t firstSerial) {
  ArenaHeader& header = layout.header;
  header.magic = kArenaMagic;
  header.version = kArenaVersion;
  header.size = kArenaFileSize;
  header.lockAbi = kArenaLockAbi;
  header.nextSerial = firstSerial;
  for (uint32_t i = 0; i < kMaxHandles; ++i) {
    layout.handles[i].next = i + 1 < kMaxHandles ? i + 1 : kNone;
  }
  header.freeHandle = 0;
  // Chunks are handed out from the high-water mark first, so a new arena
  // touches only the pages its messages use.
  header.freeChunk = kNone;
  header.chunkHighWater = 0;
  header.freeChunks = kChunkCount;
  header.committedUnused = 0;
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutex_init(&header.mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  if (!ok) return false;
  std::atomic_ref<uint32_t>(header.ready).store(1, std::memory_order_release);
  return true;
}

std::unique_ptr<Arena> Arena::Attach(int runFd, std::string* error) {
  std::unique_ptr<Arena> arena(new (std::nothrow) Arena());
  if (!arena) {
    if (error != nullptr) *error = "out of memory";
    return nullptr;
  }
  arena->runFd_ = runFd;
  arena->selfPid_ = getpid();
  arena->selfStartTime_ = ProcessStartTime(arena->selfPid_);
  arena->liveness_ = std::make_unique<LivenessCache>(kMaxProcesses);
  FolderLock folder(runFd);
  if (!folder.held()) {
    if (error != nullptr) *error = "the run folder is locked by a process that does not go on (stopped?)";
    return nullptr;
  }
  // Whatever another user left under the name, or what is not a plain
  // file, goes and a fresh arena is made (run_files.h).
  bool fresh = false;
  arena->fileFd_ = OpenRunFile(runFd, kArenaFileName, O_RDWR, &fresh);
  if (arena->fileFd_ < 0) {
    if (error != nullptr) *error = Describe("cannot open the arena");
    return nullptr;
  }
  if (!fresh && arena->LockFile(LOCK_EX | LOCK_NB)) {
    // Nobody is attached (every attachment holds a shared flock): what the
    // file holds was left by processes that are gone, a lock word held by
    // a thread that no longer exists included (after a power loss or a
    // restored snapshot, which robust mutexes cannot see). It is replaced
    // by a new file, so a process that detached with a thread still inside
    // a call keeps valid pages.
    close(arena->fileFd_);
    arena->fileFd_ = CreateFreshRunFile(runFd, kArenaFileName, O_RDWR);
    if (arena->fileFd_ < 0) {
      if (error != nullptr) *error = Describe("cannot create the arena");
      return nullptr;
    }
    fresh = true;
  }
  if (!arena->Initialize(fresh, error)) return nullptr;
  return arena;
}

bool Arena::Initialize(bool fresh, std::string* error) {
  bool cutOnAttach = false;
  if (fresh) {
    // A new file under the folder lock: nobody else has it.
    if (!LockFile(LOCK_EX | LOCK_NB)) {
      if (error != nullptr) *error = Describe("cannot lock the new arena");
      return false;
    }
    // Zero the whole file and give it its blocks now, so a full disk
    // shows here rather than as SIGBUS on a later store.
    if (ftruncate(fileFd_, static_cast<off_t>(kArenaFileSize)) != 0) {
      if (error != nullptr) *error = Describe("cannot size the arena");
      return false;
    }
    const int status = posix_fallocate(fileFd_, 0, static_cast<off_t>(kArenaFileSize));
    if (status != 0 && status != EOPNOTSUPP && status != EINVAL) {
      errno = status;
      if (error != nullptr) *error = Describe("cannot allocate the arena");
      return false;
    }
  } else {
    // Others are attached: the arena is theirs as it is. One of another
    // layout or lock ABI is refused, not rebuilt under their feet.
    struct stat info {};
    if (fstat(fileFd_, &info) != 0 || static_cast<size_t>(info.st_size) > kArenaFileSize ||
        (static_cast<size_t>(info.st_size) < kArenaFileSize && !CutArenaOfOurs(fileFd_))) {
      // Another layout, or an arena that lost its header to a cut: left as
      // it is while in use.
      if (error != nullptr) *error = "the arena is in use by an incompatible version";
      return false;
    }
    if (static_cast<size_t>(info.st_size) < kArenaFileSize) {
      // An arena of ours cut while in use (truncated, copied over): it gets
      // its size back here, under the folder lock; what was cut off reads
      // as zeros, and the arena is repaired once the lock is had.
      if (ftruncate(fileFd_, static_cast<off_t>(kArenaFileSize)) != 0) {
        if (error != nullptr) *error = Describe("cannot restore the size of the cut arena");
        return false;
      }
      repairPending_.store(true);
      cutOnAttach = true;
    }
  }
  void* map = mmap(nullptr, kArenaFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fileFd_, 0);
  if (map == MAP_FAILED) {
    if (error != nullptr) *error = Describe("cannot map the arena");
    return false;
  }
  layout_ = static_cast<ArenaLayout*>(map);
  guardSlot_ = ClaimGuardSlot(map);
  if (fresh) {
    RemoveStaleWindowSockets(runFd_);
    if (!InitializeArena(*layout_, FirstSerial())) {
      if (error != nullptr) *error = "cannot initialise the arena lock";
      return false;
    }
  }
  if (!HeaderValid(*layout_)) {
    const bool otherAbi = HeaderOfThisLayout(*layout_);
    ReleaseGuardSlot(guardSlot_);
    guardSlot_ = kNone;
    munmap(layout_, kArenaFileSize);
    layout_ = nullptr;
    if (error != nullptr) {
      *error = fresh         ? "the arena does not validate"
               : cutOnAttach ? "the arena in use lost its header to a cut of its file (it is made anew once "
                               "the processes using it have left)"
               : otherAbi    ? "the arena is in use by programs of another ABI (32-bit and 64-bit programs, or "
                               "programs of different processors, cannot share a device at once)"
                             : "the arena is in use by an incompatible version";
    }
    return false;
  }
  // Every attachment holds a shared flock on its own descriptor of the file
  // until it detaches or dies: an exclusive one can be had only when nobody
  // else is attached.
  if (!LockFile(LOCK_SH)) {
    if (error != nullptr) *error = Describe("cannot lock the arena");
    return false;
  }
  bool timedOut = false;
  if (!LockRaw(0, &timedOut)) {
    if (error != nullptr) {
      *error = timedOut ? "the arena lock is held by a process that does not go on (stopped?)"
                        : "the arena lock is unusable";
    }
    return false;
  }
  ReclaimDead();
  for (uint32_t i = 0; i < kMaxProcesses; ++i) {
    ProcessRecord& record = layout_->processes[i];
    if (record.state != kProcessFree) continue;
    record.state = kProcessAttached;
    record.pid = selfPid_;
    record.startTime = selfStartTime_;
    self_ = i;
    selfGeneration_ = record.generation;
    break;
  }
  UnlockRaw();
  if (self_ == kNone) {
    if (error != nullptr) *error = "too many processes use this device";
    return false;
  }
  return true;
}

Arena::~Arena() {
  Detach();
  ReleaseGuardSlot(guardSlot_);
  if (layout_ != nullptr) munmap(layout_, kArenaFileSize);
  if (fileFd_ >= 0) close(fileFd_);
}

void Arena::AbandonAfterFork() {
  detached_.store(true);
  if (fileFd_ >= 0) close(fileFd_);
  fileFd_ = -1;
}

void Arena::Detach() {
  if (layout_ == nullptr || self_ == kNone || detached_.exchange(true)) return;
  // A forked child holds a copy of its parent's attachment: it must not
  // release what the parent still holds.
  if (getpid() != selfPid_) return;
  // Without the folder lock the records stay: the others reclaim them
  // once this process has gone.
  FolderLock folder(runFd_);
  if (!folder.held() || !LockRaw()) return;
  ReclaimProcess(self_);
  ReclaimDead();
  bool others = false;
  for (const ProcessRecord& record : layout_->processes) {
    if (record.state == kProcessAttached) others = true;
  }
  UnlockRaw();
  // The last one out removes the file; the flock confirms that nobody else
  // holds it, whatever the records say.
  if (!others && LockFile(LOCK_EX | LOCK_NB)) unlinkat(runFd_, kArenaFileName, 0);
}

bool Arena::LockFile(int operation) {
  int status;
  do {
    status = flock(fileFd_, operation);
  } while (status != 0 && errno == EINTR);
  return status == 0;
}

// ---------------------------------------------------------------- lock

bool Arena::SizeIntact() {
  struct stat info {};
  if (fstat(fileFd_, &info) != 0 || static_cast<uint64_t>(info.st_size) >= kArenaFileSize) return true;
  // Shrunk while mapped (truncated, or copied over): the file gets its size
  // back at once, so that no access to the mapping faults with SIGBUS, in
  // this process or any other; what was cut off reads as zeros.
  if (ftruncate(fileFd_, static_cast<off_t>(kArenaFileSize)) != 0) unusable_.store(true);
  return false;
}

uint32_t Arena::CutsSeen() const {
  return guardSlot_ < kGuardSlots ? guardSlots[guardSlot_].cuts.load(std::memory_order_acquire) : 0;
}

bool Arena::CutPending() const { return CutsSeen() != 0; }

bool Arena::MakeWhole() {
  const bool shrunk = !SizeIntact();
  if (guardSlot_ < kGuardSlots && guardSlots[guardSlot_].cuts.exchange(0, std::memory_order_acq_rel) != 0) {
    // Pages of zeros of this process's own lie where the file was cut: the
    // file is mapped again over the whole arena, so this process shares
    // every page with the others again. A page cut again meanwhile is
    // taken by the handler again, and counted again.
    void* map = mmap(layout_, kArenaFileSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fileFd_, 0);
    if (map == MAP_FAILED) unusable_.store(true);
    repairPending_.store(true);
  }
  if (shrunk) repairPending_.store(true);
  return !unusable_.load();
}

bool Arena::LockRaw(uint64_t endUs, bool* timedOut) {
  if (timedOut != nullptr) *timedOut = false;
  // A cut met while taking the lock (the lock word may have been a page of
  // zeros of this process's own) lets the lock go on that view, makes the
  // mapping whole and takes it again; a file cut over and over fails the
  // call as damaged after a few rounds.
  for (int round = 0; round < 4; ++round) {
    if (unusable_.load(std::memory_order_relaxed)) return false;
    // The size first: the lock itself lies in the mapping.
    if (!MakeWhole() || !HeaderValid(*layout_)) {
      // The header went with a cut (or was overwritten): nothing in the
      // arena can be trusted, not even its lock. Every call fails until the
      // processes using it have detached; the next one to attach starts a
      // new arena.
      unusable_.store(true);
      return false;
    }
    int status = SpinTryLock(&layout_->header.mutex);
    if (status == EBUSY || status == EINTR || status == EAGAIN) {
      // A holder that does not go on (stopped, in a debugger) must not keep
      // the call past its own deadline.
      const uint64_t end = endUs != 0 ? endUs : MonotonicUs() + uint64_t{kAttachLockPatienceMs} * 1000u;
      const timespec until{static_cast<time_t>(end / 1000000u), static_cast<long>(end % 1000000u) * 1000L};
      do {
        status = pthread_mutex_clocklock(&layout_->header.mutex, CLOCK_MONOTONIC, &until);
      } while (status == EINTR || status == EAGAIN);
    }
    if (status == ETIMEDOUT) {
      if (timedOut != nullptr) *timedOut = true;
      return false;
    }
    if (status != 0 && status != EOWNERDEAD) return false;
    if (CutPending()) {
      if (status == EOWNERDEAD) pthread_mutex_consistent(&layout_->header.mutex);
      pthread_mutex_unlock(&layout_->header.mutex);
      continue;
    }
    if (status == EOWNERDEAD) {
      RepairArena(*layout_);
      pthread_mutex_consistent(&layout_->header.mutex);
      std::atomic_ref<uint32_t>(layout_->header.damaged).store(0, std::memory_order_relaxed);
      repairPending_.store(false);
      return true;
    }
    if (repairPending_.exchange(false)) MarkDamaged();  // what was cut off is zeros now
    RepairIfDamaged();  // marked by this process, or by a writer of the file
    return true;
  }
  return false;
}

void Arena::UnlockRaw() {
  for (int round = 0; round < 4; ++round) {
    if (!CutPending()) {
      RepairIfDamaged();
      pthread_mutex_unlock(&layout_->header.mutex);
      return;
    }
    // A cut met inside the lock: what this call wrote to the pages cut off
    // went to pages of zeros of this process's own. The lock is let go on
    // the view it was taken on, then taken again on the whole file, which
    // is repaired before it is let go.
    pthread_mutex_unlock(&layout_->header.mutex);
    const uint64_t end = MonotonicUs() + uint64_t{kLockPatienceMs} * 1000u;
    bool timedOut = false;
    if (!LockRaw(end, &timedOut)) return;  // left for the next lock (repairPending_)
  }
  // Cut again and again: the lock is let go and the repair left for the
  // next lock.
  repairPending_.store(true);
  pthread_mutex_unlock(&layout_->header.mutex);
}

void Arena::RepairIfDamaged() {
  std::atomic_ref<uint32_t> flag(layout_->header.damaged);
  if (flag.load(std::memory_order_relaxed) == 0) return;
  RepairArena(*layout_);
  flag.store(0, std::memory_order_relaxed);
}

void Arena::MarkDamaged() { std::atomic_ref<uint32_t>(layout_->header.damaged).store(1, std::memory_order_relaxed); }

bool Arena::damaged() const {
  // A cut met by this process since the lock was taken counts as damage.
  return CutPending() || std::atomic_ref<uint32_t>(layout_->header.damaged).load(std::memory_order_relaxed) != 0;
}

uint32_t Arena::HandleError() const { return damaged() ? kErrorArenaDamaged : ERROR_INVALID_HANDLE; }

Arena::Lock::Lock(Arena& arena, DWORD timeoutMs) : arena_(arena), infinite_(timeoutMs == INFINITE) {
  if (!infinite_) endUs_ = MonotonicUs() + uint64_t{timeoutMs} * 1000u;
  Relock();
}

Arena::Lock::~Lock() { Unlock(); }

void Arena::Lock::Unlock() {
  if (held_) arena_.UnlockRaw();
  held_ = false;
}

bool Arena::Lock::Relock() {
  if (held_) return true;
  if (arena_.detached() || arena_.layout_ == nullptr) return false;
  uint64_t end = 0;
  if (infinite_) {
    end = MonotonicUs() + uint64_t{86400} * 365 * 1000000u;  // a year: for ever
  } else {
    const uint64_t grace = MonotonicUs() + uint64_t{kLockGraceMs} * 1000u;
    end = endUs_ > grace ? endUs_ : grace;
  }
  held_ = arena_.LockRaw(end, &timedOut_);
  if (held_ && arena_.detached()) Unlock();
  return held_;
}

bool Arena::Wait(Lock& lock, uint32_t& seq, uint32_t& waiters, uint64_t us) {
  ++waiters;
  const uint32_t seen = LoadSeq(seq);
  lock.Unlock();
  uint64_t spent = 0;
  // A cut met while watching (the word may now lie in a page of zeros of
  // this process's own, which no other process wakes) ends the wait at once.
  if (!SpinWhileEqual(seq, seen, us, &spent) && !CutPending()) {
    const uint64_t left = LeftAfterSpin(us, spent);
    if (left > 0) FutexWait(seq, seen, left);
  }
  if (!lock.Relock()) return false;
  if (waiters > 0) --waiters;
  return true;
}

// ---------------------------------------------------------------- processes

bool Arena::ProcessAlive(uint32_t process) {
  if (process >= kMaxProcesses) return false;
  const ProcessRecord& record = layout_->processes[process];
  if (record.state != kProcessAttached) return false;
  if (process == self_) return true;
  // Another attachment of this very process (a second device object).
  if (record.pid == selfPid_ && record.startTime == selfStartTime_) return true;
  return liveness_->Alive(process, record.generation, record.pid, record.startTime);
}

bool Arena::HolderAlive(uint32_t process, uint32_t generation) {
  return process < kMaxProcesses && layout_->processes[process].generation == generation && ProcessAlive(process);
}

void Arena::ReclaimProcess(uint32_t process) {
  if (process >= kMaxProcesses) return;
  for (uint32_t i = 0; i < kMaxHandles; ++i) {
    const HandleRecord& handle = layout_->handles[i];
    if (handle.state == kHandleFree || handle.process != process) continue;
    if (handle.state == kHandleQueue) {
      ReleaseQueueHandle(*this, i);
    } else {
      ReleaseEventHandle(*this, i);
    }
  }
  for (uint32_t i = 0; i < kMaxWindows; ++i) {
    const WindowRecord& window = layout_->windows[i];
    if (window.state != kWindowFree && window.process == process) ReleaseWindowRecord(*this, i);
  }
  ProcessRecord& record = layout_->processes[process];
  record.state = kProcessFree;
  record.pid = 0;
  record.startTime = 0;
  ++record.generation;
  liveness_->Forget(process);
}

bool Arena::ReclaimDead() {
  bool any = false;
  for (uint32_t i = 0; i < kMaxProcesses; ++i) {
    if (layout_->processes[i].state == kProcessAttached && !ProcessAlive(i)) {
      ReclaimProcess(i);
      any = true;
    }
  }
  return any;
}

bool Arena::ReclaimDeadHolders(const uint32_t& firstHandle) {
  bool any = false;
  // Every pass that finds a dead holder frees at least one handle and starts
  // over, since reclaiming changes the very list being walked.
  for (uint32_t pass = 0; pass <= kMaxHandles; ++pass) {
    bool changed = false;
    uint32_t steps = 0;
    for (uint32_t h = firstHandle; h < kMaxHandles && steps < kMaxHandles; h = layout_->handles[h].next, ++steps) {
      const HandleRecord& handle = layout_->handles[h];
      if (HolderAlive(handle.process, handle.processGeneration)) continue;
      const uint32_t process = handle.process;
      if (process < kMaxProcesses && layout_->processes[process].state == kProcessAttached &&
          layout_->processes[process].generation == handle.processGeneration) {
        ReclaimProcess(process);
      } else if (handle.state == kHandleQueue) {
        ReleaseQueueHandle(*this, h);  // an orphan of a record that moved on
      } else {
        ReleaseEventHandle(*this, h);
      }
      changed = true;
      break;
    }
    if (!changed) break;
    any = true;
  }
  return any;
}

// ---------------------------------------------------------------- handles

uint32_t Arena::AllocateHandle(uint32_t kind, uint32_t object) {
  const uint32_t index = layout_->header.freeHandle;
  if (index >= kMaxHandles) return kNone;
  HandleRecord& handle = layout_->handles[index];
  layout_->header.freeHandle = handle.next;
  handle.state = kind;
  handle.object = object;
  handle.process = self_;
  handle.processGeneration = selfGeneration_;
  handle.readAccess = 0;
  handle.allowBroken = 0;
  handle.next = kNone;
  return index;
}

void Arena::FreeHandle(uint32_t index) {
  HandleRecord& handle = layout_->handles[index];
  handle.state = kHandleFree;
  ++handle.generation;
  handle.next = layout_->header.freeHandle;
  layout_->header.freeHandle = index;
}

void Arena::UnlinkHandle(uint32_t& firstHandle, uint32_t index) {
  uint32_t* link = &firstHandle;
  for (uint32_t steps = 0; *link < kMaxHandles && steps < kMaxHandles; ++steps) {
    if (*link == index) {
      *link = layout_->handles[index].next;
      return;
    }
    link = &layout_->handles[*link].next;
  }
}

HandleRecord* Arena::FindHandle(uint32_t index, uint32_t generation, uint32_t kind) {
  if (index >= kMaxHandles) return nullptr;
  HandleRecord& handle = layout_->handles[index];
  if (handle.state != kind || (handle.generation & kHandleGenerationMask) != (generation & kHandleGenerationMask) ||
      handle.process != self_ || handle.processGeneration != selfGeneration_) {
    return nullptr;
  }
  const bool objectInUse = kind == kHandleQueue
                               ? handle.object < kMaxQueues && layout_->queues[handle.object].state != 0
                               : handle.object < kMaxEvents && layout_->events[handle.object].state != 0;
  if (!objectInUse) {
    MarkDamaged();  // a live handle of this process names no object
    return nullptr;
  }
  return &handle;
}

// ---------------------------------------------------------------- chunks

uint32_t Arena::AllocateChunk() {
  ArenaHeader& header = layout_->header;
  if (damaged()) return kNone;  // the pool is not to be trusted until repaired
  uint32_t index = header.freeChunk;
  if (index < kChunkCount) {
    header.freeChunk = layout_->chunks[index].next;
  } else if (index != kNone) {
    MarkDamaged();  // the free list leads out of the pool
    return kNone;
  } else if (header.chunkHighWater < kChunkCount) {
    index = header.chunkHighWater++;
  } else {
    return kNone;
  }
  Chunk& chunk = layout_->chunks[index];
  if (header.freeChunks > 0) --header.freeChunks;
  chunk.next = kNone;
  chunk.nextMessage = kNone;
  chunk.size = 0;
  return index;
}

void Arena::FreeChunk(uint32_t index) {
  Chunk& chunk = layout_->chunks[index];
  chunk.next = layout_->header.freeChunk;
  layout_->header.freeChunk = index;
  ++layout_->header.freeChunks;
}

}  // namespace orvix::platform::linuxdev
