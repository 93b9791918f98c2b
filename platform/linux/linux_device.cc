/*
 * Implements a Win32-style device API for one process on Linux. Queues and events live in an arena
 * shared between processes, while files and registry keys sit in a table of this process, and
 * windows are reached through sockets in the run folder. A handle names its kind, so a call
 * decodes it first and then goes to the arena, the table or a window slot. localMutex_ guards the
 * table and windowsMutex_ the window slots; neither is held while a window procedure runs. Outside
 * the registry calls, which return their error, failures are reported through a last error kept
 * per thread.
 */
#include "platform/linux/linux_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/iconv_code_pages.h"
#include "platform/linux/arena.h"
#include "platform/linux/arena_events.h"
#include "platform/linux/arena_queues.h"
#include "platform/linux/device_folder.h"
#include "platform/linux/path_mapping.h"
#include "platform/linux/process_start.h"
#include "platform/linux/registry_store.h"
#include "platform/linux/run_files.h"
#include "platform/linux/trusted_file.h"
#include "platform/linux/utf16_text.h"
#include "platform/strict_utf.h"
#include "platform/linux/window_channel.h"
#include "platform/linux/window_registry.h"

namespace orvix::platform {

using namespace linuxdev;

namespace {

// Handles carry a kind, a generation and an index. In a 64-bit process:
// kind in bits 56-63, generation (24 bits) in 32-55, index in 0-31. In a
// 32-bit one: kind in bits 28-31, generation (12 bits) in 16-27, index in
// 0-15 (arena handle records number 1024; local handles are refused past
// 65536 open at once). Window handles carry the kind and the window's serial
// (below kMaxWindowSerial + 1, 28 bits) in the bits below the kind.
static_assert(sizeof(uintptr_t) == 8 || sizeof(uintptr_t) == 4);
constexpr bool kWideHandles = sizeof(uintptr_t) == 8;
constexpr unsigned kKindShift = kWideHandles ? 56 : 28;
constexpr unsigned kGenerationShift = kWideHandles ? 32 : 16;
constexpr uint32_t kIndexMask = kWideHandles ? 0xFFFFFFFFu : 0xFFFFu;
// Checked at compile time because Encode and WindowHandle only shift and combine: a larger arena
// index would be cut off by the mask, and a larger serial would run into the kind bits.
static_assert(kMaxHandles - 1 <= kIndexMask && kMaxWindowSerial < (uintptr_t{1} << kKindShift));
// The generation mask has to fill the gap between index and kind exactly: 56 - 32 = 24 bits in a
// 64-bit process, 28 - 16 = 12 bits in a 32-bit one.
static_assert(kHandleGenerationMask == ((uintptr_t{1} << (kKindShift - kGenerationShift)) - 1));

// Kinds start at 1 because 0 marks a free slot in locals_ and is also what a null handle decodes
// to. The predefined root keys (0x80000000 and up) show kind 8 in a 32-bit process and 0 in a
// 64-bit one, so they are never taken for an opened key.
constexpr uintptr_t kKindQueue = 1;
constexpr uintptr_t kKindEvent = 2;
constexpr uintptr_t kKindFile = 3;
constexpr uintptr_t kKindKey = 4;
constexpr uintptr_t kKindWindow = 5;

// Slot kinds equal the handle kinds, which lets AddLocal and FindLocal pass a slot's kind straight
// to Encode and Decode.
constexpr int kLocalFile = static_cast<int>(kKindFile);
constexpr int kLocalKey = static_cast<int>(kKindKey);

constexpr DWORD kErrorInvalidFlags = 1004;
constexpr DWORD kErrorBadDatabase = 1009;
constexpr DWORD kErrorBusy = 170;
constexpr DWORD kErrorTooManyOpenFiles = 4;
constexpr DWORD kTruncateExisting = 5;

// Per thread, so a failing call on one thread does not disturb what another is about to read. The
// Reg* methods leave it alone.
thread_local DWORD t_lastError = ERROR_SUCCESS;

// `index` is at most kIndexMask.
HANDLE Encode(uintptr_t kind, uint32_t generation, uint32_t index) {
  // Kind 2, generation 3, index 5 gives 0x0200000300000005 in a 64-bit process and 0x20030005 in a
  // 32-bit one. The generation is masked because a slot's counter may have grown past the bits a
  // handle has for it.
  return reinterpret_cast<HANDLE>((kind << kKindShift) |
                                  (uintptr_t{generation & kHandleGenerationMask} << kGenerationShift) |
                                  uintptr_t{index & kIndexMask});
}

// Looks at the bits only: success means the handle has the right kind, not that its object still
// exists. On a mismatch the outputs stay untouched.
bool Decode(const void* handle, uintptr_t kind, uint32_t* generation, uint32_t* index) {
  const auto value = reinterpret_cast<uintptr_t>(handle);
  if ((value >> kKindShift) != kind) return false;
  *generation = static_cast<uint32_t>((value >> kGenerationShift) & kHandleGenerationMask);
  *index = static_cast<uint32_t>(value & kIndexMask);
  return true;
}

// For queues and events, whose index and generation refer to a record in the arena; no arena
// access happens here.
bool DecodeArena(const void* handle, uintptr_t kind, ArenaRef* ref) {
  return Decode(handle, kind, &ref->generation, &ref->index);
}

// Windows carry no generation, as the serial itself identifies them. Serial 7 becomes
// 0x0500000000000007, or 0x50000007 in a 32-bit process.
HWND WindowHandle(uint32_t serial) { return reinterpret_cast<HWND>((kKindWindow << kKindShift) | serial); }

// 0 for a value that is no window handle.
uint32_t WindowSerial(HWND window) {
  const auto value = reinterpret_cast<uintptr_t>(window);
  if ((value >> kKindShift) != kKindWindow) return 0;
  // Takes everything below the kind, 56 bits in a 64-bit process, and checks the range before
  // narrowing. Otherwise 0x0500000100000007 would be cut to 32 bits and pass for window 7.
  const uintptr_t serial = value & ((uintptr_t{1} << kKindShift) - 1);
  return serial <= kMaxWindowSerial ? static_cast<uint32_t>(serial) : 0;
}

// The predefined root keys by their handle values.
const char16_t* RootKeyName(HKEY key) {
  // The names double as the first part of a registry path. Null means the value has to be looked
  // up as a key opened earlier.
  switch (reinterpret_cast<uintptr_t>(key)) {
    case 0x80000000u: return u"HKEY_CLASSES_ROOT";
    case 0x80000001u: return u"HKEY_CURRENT_USER";
    case 0x80000002u: return u"HKEY_LOCAL_MACHINE";
    case 0x80000003u: return u"HKEY_USERS";
    case 0x80000005u: return u"HKEY_CURRENT_CONFIG";
    default: return nullptr;
  }
}

// Borrows the registry's rule for comparing names; ShellExecuteEx uses it for the verb.
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) { return SameRegistryName(a, b); }

// Whether this process may execute a file of that status.
bool Executable(const struct stat& info) {
  // Root needs an execute bit in at least one class. For other users exactly one class decides,
  // owner before group before others: an owner whose own bit is missing is refused even when
  // others may execute.
  if (geteuid() == 0) return (info.st_mode & 0111) != 0;
  if (info.st_uid == geteuid()) return (info.st_mode & S_IXUSR) != 0;
  if (info.st_gid == getegid()) return (info.st_mode & S_IXGRP) != 0;
  return (info.st_mode & S_IXOTH) != 0;
}

// Whether root/ and every folder on the way to the file `relative` below
// it may be trusted (trusted_file.h).
bool TrustedFoldersTo(int rootFd, const std::string& relative) {
  // For "a/b/c.exe" this checks root/, then "a", then "a/b". The file itself is not looked at;
  // ShellExecuteEx does that on the descriptor it has opened.
  struct stat info {};
  if (fstat(rootFd, &info) != 0 || !UntrustedReason(info).empty()) return false;
  for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
    DWORD error = ERROR_SUCCESS;
    // O_PATH is enough for fstat and needs no read permission on the folder itself.
    const int folder = OpenBeneath(rootFd, relative.substr(0, slash), O_PATH | O_DIRECTORY, 0, &error);
    if (folder < 0) return false;
    const bool trusted = fstat(folder, &info) == 0 && UntrustedReason(info).empty();
    close(folder);
    if (!trusted) return false;
  }
  return true;
}

// Derives a flat file name for a program's log: "Program Files/Orvix/My App.exe" gives
// "My_App.exe.log". The folder part is dropped, so programs of the same name in different folders
// share one log.
std::string LogName(const std::string& relative) {
  std::string base = relative.substr(relative.rfind('/') == std::string::npos ? 0 : relative.rfind('/') + 1);
  for (char& c : base) {
    // Tested byte by byte, so a UTF-8 character of two bytes turns into two underscores.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    if (!plain) c = '_';
  }
  // Keeps the result from being empty or starting with a dot: ".profile" becomes "_.profile.log".
  if (base.empty() || base.front() == '.') base.insert(base.begin(), '_');
  return base + ".log";
}

}  // namespace

// ---------------------------------------------------------------- opening

LinuxDevice::LinuxDevice() = default;

// Builds the device step by step and returns null, with the failing step's message in *error, when
// the folder cannot be opened or the arena cannot be attached.
std::unique_ptr<Device> OpenLinuxDevice(const std::string& directory, std::string* error) {
  DeviceFolder folder;
  if (!OpenDeviceFolder(directory, &folder, error)) return nullptr;
  std::unique_ptr<LinuxDevice> device(new LinuxDevice());
  // The descriptors move into the device before anything else can fail. From here on its
  // destructor closes them, so the early return below needs no clean-up of its own.
  device->directory_ = folder.directory;
  device->runPath_ = folder.runPath;
  device->deviceFd_ = folder.deviceFd;
  device->rootFd_ = folder.rootFd;
  device->runFd_ = folder.runFd;
  device->arena_ = Arena::Attach(folder.runFd, error);
  if (!device->arena_) return nullptr;
  device->registry_ = std::make_unique<RegistryStore>(folder.deviceFd);
  device->windowClient_ = std::make_unique<WindowClient>(folder.runFd, folder.runPath);
  return device;
}

// Also runs for a device whose arena never attached, hence the null checks in Detach. The arena is
// detached first, and the descriptors the other parts were given are closed last.
LinuxDevice::~LinuxDevice() {
  Detach();
  // Window servers and the window client were handed runFd_, so they have to go before the loop at
  // the end closes it.
  for (LocalWindow& window : windows_) window.server.reset();
  for (LocalSlot& slot : locals_) {
    // Closes files the caller left open. Keys own no descriptor, only a share in a registry
    // snapshot.
    if (slot.kind == kLocalFile && slot.file.fd >= 0) close(slot.file.fd);
  }
  windowClient_.reset();
  arena_.reset();
  for (int fd : {deviceFd_, rootFd_, runFd_}) {
    if (fd >= 0) close(fd);
  }
}

// For the child of a fork: it gives up its copies of the descriptors, which leaves the parent's
// open, and does not go through Detach.
void LinuxDevice::AbandonAfterFork() {
  if (arena_) arena_->AbandonAfterFork();
  // Set to -1 after closing so that the destructor does not close the same numbers again, which
  // may belong to other files by then.
  for (int* fd : {&deviceFd_, &rootFd_, &runFd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void LinuxDevice::Detach() {
  // Connections to other processes' windows go first, so their hosts see
  // this process leave before it has finished exiting.
  if (windowClient_) windowClient_->CloseAll();
  // Only detaches; the Arena object itself lives on until the destructor resets it.
  if (arena_) arena_->Detach();
}

// ---------------------------------------------------------------- errors, time

DWORD LinuxDevice::GetLastError() { return t_lastError; }
void LinuxDevice::SetLastError(DWORD error) { t_lastError = error; }

void LinuxDevice::Sleep(DWORD milliseconds) {
  if (milliseconds == INFINITE) {
    // pause returns after each handled signal, so only a loop makes the wait endless.
    for (;;) pause();
  }
  // 1500 ms becomes 1 s and 500000000 ns; tv_nsec has to stay below one second.
  timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep writes the time still left back into the same variable, so an interrupted sleep goes
  // on with the rest instead of starting over.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

// Milliseconds on the monotonic clock, which setting the date does not move: 12 s and 345678901 ns
// give 12345. Being 64 bits wide, it does not wrap after 49.7 days as a 32-bit tick count does.
uint64_t LinuxDevice::TickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

BOOL LinuxDevice::DisableThreadLibraryCalls(HMODULE module) {
  // The device has no thread notifications to switch off.
  if (module == nullptr) {
    t_lastError = ERROR_INVALID_HANDLE;
    return FALSE_;
  }
  t_lastError = ERROR_SUCCESS;
  return TRUE_;
}

// ---------------------------------------------------------------- queues

HANDLE LinuxDevice::CreateMsgQueue(const WCHAR* name, const MSGQUEUEOPTIONS* options) {
  const std::u16string_view text = WideView(name);
  ArenaRef ref;
  bool existed = false;
  const DWORD error = CreateQueue(*arena_, text.data(), text.size(), options, &ref, &existed);
  if (error != ERROR_SUCCESS) {
    t_lastError = error;
    return nullptr;
  }
  // Opening a queue that exists already is a success with a valid handle. Callers tell failure by
  // the null handle, not by a last error other than ERROR_SUCCESS.
  t_lastError = existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
  return Encode(kKindQueue, ref.generation, ref.index);
}

BOOL LinuxDevice::ReadMsgQueue(HANDLE queue, void* buffer, DWORD bufferSize, DWORD* bytesRead, DWORD timeoutMs,
                               DWORD* flags) {
  ArenaRef ref;
  if (!DecodeArena(queue, kKindQueue, &ref)) {
    t_lastError = ERROR_INVALID_HANDLE;
    return FALSE_;
  }
  // A null buffer is accepted only together with size 0; the byte count has to be wanted in any
  // case.
  if ((buffer == nullptr && bufferSize > 0) || bytesRead == nullptr) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return FALSE_;
  }
  // No message flags are ever reported; the caller's variable is just cleared.
  if (flags != nullptr) *flags = 0;
  const DWORD error = ReadQueue(*arena_, ref, buffer, bufferSize, bytesRead, timeoutMs);
  t_lastError = error;
  return error == ERROR_SUCCESS ? TRUE_ : FALSE_;
}

// The flags argument at the end is ignored.
BOOL LinuxDevice::WriteMsgQueue(HANDLE queue, const void* data, DWORD dataSize, DWORD timeoutMs, DWORD) {
  ArenaRef ref;
  if (!DecodeArena(queue, kKindQueue, &ref)) {
    t_lastError = ERROR_INVALID_HANDLE;
    return FALSE_;
  }
  if (data == nullptr && dataSize > 0) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return FALSE_;
  }
  const DWORD error = WriteQueue(*arena_, ref, data, dataSize, timeoutMs);
  t_lastError = error;
  return error == ERROR_SUCCESS ? TRUE_ : FALSE_;
}

// The only way to close a queue handle: CloseHandle takes files and events and answers
// ERROR_INVALID_HANDLE for a queue.
BOOL LinuxDevice::CloseMsgQueue(HANDLE queue) {
  ArenaRef ref;
  const DWORD error = DecodeArena(queue, kKindQueue, &ref) ? CloseQueue(*arena_, ref) : ERROR_INVALID_HANDLE;
  t_lastError = error;
  return error == ERROR_SUCCESS ? TRUE_ : FALSE_;
}

// ---------------------------------------------------------------- events

HANDLE LinuxDevice::CreateEventW(void*, BOOL manualReset, BOOL initialState, const WCHAR* name) {
  // The security attributes are ignored. The flags are reduced to true or false, so any nonzero
  // BOOL counts as set.
  const std::u16string_view text = WideView(name);
  ArenaRef ref;
  bool existed = false;
  const DWORD error =
      CreateEvent(*arena_, text.data(), text.size(), manualReset != 0, initialState != 0, &ref, &existed);
  if (error != ERROR_SUCCESS) {
    t_lastError = error;
    return nullptr;
  }
  // As with queues, an event that existed before is still returned as a usable handle.
  t_lastError = existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
  return Encode(kKindEvent, ref.generation, ref.index);
}

// One entry point for the changes an event can go through; `operation` is passed on unchanged for
// ModifyEvent to judge.
BOOL LinuxDevice::EventModify(HANDLE event, DWORD operation) {
  ArenaRef ref;
  const DWORD error = DecodeArena(event, kKindEvent, &ref) ? ModifyEvent(*arena_, ref, operation)
                                                            : ERROR_INVALID_HANDLE;
  t_lastError = error;
  return error == ERROR_SUCCESS ? TRUE_ : FALSE_;
}

DWORD LinuxDevice::WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  ArenaRef ref;
  // Stays WAIT_FAILED when the handle is neither an event nor a queue, so waiting on a file, a key
  // or a window fails at once.
  DWORD result = WAIT_FAILED;
  if (DecodeArena(handle, kKindEvent, &ref)) {
    result = WaitEvent(*arena_, ref, milliseconds);
  } else if (DecodeArena(handle, kKindQueue, &ref)) {
    result = WaitQueueReadable(*arena_, ref, milliseconds);
  }
  // Results other than these two, such as a time-out, leave the last error as it was.
  if (result == WAIT_OBJECT_0) t_lastError = ERROR_SUCCESS;
  if (result == WAIT_FAILED) t_lastError = ERROR_INVALID_HANDLE;
  return result;
}

// ---------------------------------------------------------------- local handles

HANDLE LinuxDevice::AddLocal(int kind, LocalFile file, LocalKey key) {
  std::lock_guard<std::mutex> lock(localMutex_);
  // Takes the first free slot and appends only when there is none. A reused slot keeps the
  // generation RemoveLocal raised, which is what tells the new handle from the old one.
  size_t index = 0;
  while (index < locals_.size() && locals_[index].kind != 0) ++index;
  // Null leaves the caller owning what it passed in: CreateFileW then closes the descriptor
  // itself.
  if (index > kIndexMask) return nullptr;  // a 32-bit handle has no room for more
  if (index == locals_.size()) locals_.emplace_back();
  LocalSlot& slot = locals_[index];
  slot.kind = kind;
  slot.file = file;
  slot.key = std::move(key);
  return Encode(static_cast<uintptr_t>(kind), slot.generation, static_cast<uint32_t>(index));
}

// The caller holds localMutex_, and may use the returned pointer only while holding it: another
// thread could empty or refill the slot afterwards.
LinuxDevice::LocalSlot* LinuxDevice::FindLocal(HANDLE handle, int kind) {
  uint32_t generation = 0;
  uint32_t index = 0;
  if (!Decode(handle, static_cast<uintptr_t>(kind), &generation, &index)) return nullptr;
  if (index >= locals_.size()) return nullptr;
  LocalSlot& slot = locals_[index];
  // Turns away handles that were closed. If a slot was at generation 4 when its handle was made,
  // closing raises it to 5 and the old handle no longer matches. The counter is masked in the same
  // way as in Encode.
  if (slot.kind != kind || (slot.generation & kHandleGenerationMask) != generation) return nullptr;
  return &slot;
}

// Hands the contents to the caller, who can then close the descriptor without the lock. Of two
// threads closing the same handle, only one gets true.
bool LinuxDevice::RemoveLocal(HANDLE handle, int kind, LocalSlot* removed) {
  std::lock_guard<std::mutex> lock(localMutex_);
  LocalSlot* slot = FindLocal(handle, kind);
  if (slot == nullptr) return false;
  *removed = std::move(*slot);
  // Reset explicitly, since a moved-from slot still holds plain members such as the descriptor
  // number.
  slot->kind = 0;
  slot->file = LocalFile();
  slot->key = LocalKey();
  // Makes handles already given out for this slot stale.
  ++slot->generation;
  return true;
}

// ---------------------------------------------------------------- registry

LONG LinuxDevice::RegOpenKeyExW(HKEY root, const WCHAR* subKey, DWORD, DWORD, HKEY* result) {
  if (result == nullptr) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  // The full path is rebuilt from the root's name or the parent's stored path. HKEY_LOCAL_MACHINE
  // with "\SOFTWARE\Orvix" becomes "HKEY_LOCAL_MACHINE\SOFTWARE\Orvix".
  std::u16string path;
  if (const char16_t* rootName = RootKeyName(root)) {
    path = rootName;
  } else {
    std::lock_guard<std::mutex> lock(localMutex_);
    LocalSlot* parent = FindLocal(root, kLocalKey);
    if (parent == nullptr) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    path = parent->key.path;
  }
  std::u16string_view sub = WideView(subKey);
  while (!sub.empty() && sub.front() == u'\\') sub.remove_prefix(1);
  // An empty subkey opens the same key once more, under a handle of its own.
  if (!sub.empty()) {
    path += u'\\';
    path += sub;
  }
  // The new key keeps this snapshot for its lifetime, so its queries answer from one state of the
  // registry. A parent contributes only its path: a child is looked up in the current snapshot,
  // which may be newer than the parent's.
  std::shared_ptr<const RegistrySnapshot> snapshot = registry_->Current();
  if (!snapshot->readable) return static_cast<LONG>(kErrorBadDatabase);
  if (!snapshot->hive.KeyExists(path)) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  *result = AddLocal(kLocalKey, LocalFile(), LocalKey{std::move(snapshot), std::move(path)});
  return *result == nullptr ? static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY) : static_cast<LONG>(ERROR_SUCCESS);
}

LONG LinuxDevice::RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, uint8_t* data,
                                   DWORD* cbData) {
  if (reserved != nullptr) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  // Copied under the lock, then used without it. The copy shares ownership of the snapshot, so
  // `value` stays valid even if another thread closes the key meanwhile.
  LocalKey opened;
  {
    std::lock_guard<std::mutex> lock(localMutex_);
    LocalSlot* slot = FindLocal(key, kLocalKey);
    if (slot == nullptr) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    opened = slot->key;
  }
  const RegistryValue* value = opened.snapshot->hive.FindValue(opened.path, WideView(valueName));
  if (value == nullptr) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  const auto size = static_cast<DWORD>(value->data.size());
  // Filled in before the size checks, so the caller learns the type even when the data does not
  // fit.
  if (type != nullptr) *type = value->type;
  // Without a size only the type or the value's existence can be asked for; a buffer of unknown
  // length is refused.
  if (cbData == nullptr) {
    return static_cast<LONG>(data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER);
  }
  // For an 8-byte value and *cbData of 4, nothing is copied, *cbData becomes 8 and the caller can
  // retry. With a null buffer the same size comes back as a success.
  if (data != nullptr && *cbData < size) {
    *cbData = size;
    return static_cast<LONG>(ERROR_MORE_DATA);
  }
  if (data != nullptr && size > 0) std::memcpy(data, value->data.data(), size);
  *cbData = size;
  return static_cast<LONG>(ERROR_SUCCESS);
}

LONG LinuxDevice::RegCloseKey(HKEY key) {
  // Going out of scope drops this key's share in its snapshot.
  LocalSlot removed;
  return static_cast<LONG>(RemoveLocal(key, kLocalKey, &removed) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
}

UINT LinuxDevice::ResolvedCodePage(UINT codePage) {
  // Only the symbolic code pages need the registry's settings.
  if (codePage != CP_ACP && codePage != CP_OEMCP && codePage != CP_THREAD_ACP) return codePage;
  std::shared_ptr<const RegistrySnapshot> settings = registry_->Current();
  return ResolveCodePage(codePage, settings->ansiCodePage, settings->oemCodePage);
}

// ---------------------------------------------------------------- files

HANDLE LinuxDevice::CreateFileW(const WCHAR* path, DWORD access, DWORD, void*, DWORD disposition, DWORD,
                                HANDLE) {
  // Share mode, security attributes, file attributes and the template handle are ignored.
  std::string relative;
  DWORD error = ERROR_SUCCESS;
  if (!MapDevicePath(WideView(path), &relative, &error)) {
    t_lastError = error;
    return INVALID_HANDLE_VALUE;
  }
  const bool reads = (access & GENERIC_READ) != 0;
  const bool writes = (access & GENERIC_WRITE) != 0;
  // Truncation needs a writable descriptor even when the caller only asked
  // to read; what the handle may do is checked against `access` anyway.
  const bool truncates = disposition == CREATE_ALWAYS || disposition == kTruncateExisting;
  // GENERIC_WRITE alone on an existing file gives O_WRONLY, while CREATE_ALWAYS gives O_RDWR
  // whatever was asked. With neither right and no truncation the file is opened read-only.
  const int mode = writes || truncates ? (reads || truncates ? O_RDWR : O_WRONLY) : O_RDONLY;
  // Without O_NONBLOCK, opening a FIFO under this name would hang until its other end is opened.
  // The flag is taken off once the file proves to be a regular one.
  const int flags = mode | O_NONBLOCK;
  int fd = -1;
  bool existed = false;
  switch (disposition) {
    case CREATE_NEW:
      fd = OpenBeneath(rootFd_, relative, flags | O_CREAT | O_EXCL, 0666, &error);
      break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      // Create, or open what exists (and truncate it for CREATE_ALWAYS);
      // tried again if the file vanishes in between.
      for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
        // Creating exclusively first shows whether the file is new, which a plain O_CREAT could
        // not tell and the last error must report.
        fd = OpenBeneath(rootFd_, relative, flags | O_CREAT | O_EXCL, 0666, &error);
        if (fd >= 0 || error != ERROR_FILE_EXISTS_) break;
        fd = OpenBeneath(rootFd_, relative, flags | (disposition == CREATE_ALWAYS ? O_TRUNC : 0), 0, &error);
        existed = fd >= 0;
        // Only a file that disappeared since the exclusive attempt is worth another round; any
        // other error would come back the same.
        if (fd < 0 && error != ERROR_FILE_NOT_FOUND) break;
      }
      break;
    case OPEN_EXISTING:
      fd = OpenBeneath(rootFd_, relative, flags, 0, &error);
      break;
    case kTruncateExisting:
      fd = OpenBeneath(rootFd_, relative, flags | O_TRUNC, 0, &error);
      break;
    default:
      t_lastError = ERROR_INVALID_PARAMETER;
      return INVALID_HANDLE_VALUE;
  }
  if (fd < 0) {
    t_lastError = error;
    return INVALID_HANDLE_VALUE;
  }
  struct stat info {};
  // Asked of the open descriptor rather than the path, so the answer is about the very file that
  // will be used.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    t_lastError = ERROR_ACCESS_DENIED;  // a folder, a pipe or a device is no file here
    return INVALID_HANDLE_VALUE;
  }
  // Back to ordinary blocking mode for ReadFile and WriteFile.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // On success the table owns the descriptor, until CloseHandle or the destructor closes it.
  HANDLE handle = AddLocal(kLocalFile, LocalFile{fd, access}, LocalKey());
  if (handle == nullptr) {
    close(fd);
    t_lastError = kErrorTooManyOpenFiles;
    return INVALID_HANDLE_VALUE;
  }
  t_lastError = existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
  return handle;
}

// Copies the descriptor and access rights out under the lock, so a slow read or write does not
// hold up calls on other handles. It sets the last error only when it fails.
bool LinuxDevice::OpenedFile(HANDLE handle, LocalFile* opened) {
  std::lock_guard<std::mutex> lock(localMutex_);
  LocalSlot* slot = FindLocal(handle, kLocalFile);
  if (slot == nullptr) {
    t_lastError = ERROR_INVALID_HANDLE;
    return false;
  }
  *opened = slot->file;
  return true;
}

BOOL LinuxDevice::ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* bytesRead, void* overlapped) {
  LocalFile opened;
  if (!OpenedFile(file, &opened)) return FALSE_;
  // Overlapped requests are refused, as reads here finish before the call returns.
  if (bytesRead == nullptr || (buffer == nullptr && toRead > 0) || overlapped != nullptr) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return FALSE_;
  }
  *bytesRead = 0;
  // The descriptor may allow more than the handle: a file created with CREATE_ALWAYS for writing
  // only is open O_RDWR.
  if ((opened.access & GENERIC_READ) == 0) {
    t_lastError = ERROR_ACCESS_DENIED;
    return FALSE_;
  }
  auto* out = static_cast<char*>(buffer);
  DWORD total = 0;
  // read may return less than asked, so it is repeated until the buffer is full or the file ends.
  // Asking for 100 bytes with 30 left succeeds with *bytesRead 30; at the very end it succeeds
  // with 0.
  while (total < toRead) {
    const ssize_t got = read(opened.fd, out + total, toRead - total);
    if (got < 0 && errno == EINTR) continue;
    // Bytes read before the error are still counted for the caller.
    if (got < 0) {
      t_lastError = DeviceErrorOfErrno(errno);
      *bytesRead = total;
      return FALSE_;
    }
    if (got == 0) break;
    total += static_cast<DWORD>(got);
  }
  *bytesRead = total;
  t_lastError = ERROR_SUCCESS;
  return TRUE_;
}

BOOL LinuxDevice::WriteFile(HANDLE file, const void* data, DWORD toWrite, DWORD* bytesWritten, void* overlapped) {
  LocalFile opened;
  if (!OpenedFile(file, &opened)) return FALSE_;
  if (bytesWritten == nullptr || (data == nullptr && toWrite > 0) || overlapped != nullptr) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return FALSE_;
  }
  *bytesWritten = 0;
  // Needed because CREATE_ALWAYS and TRUNCATE_EXISTING open a writable descriptor even for a
  // handle that only asked to read.
  if ((opened.access & GENERIC_WRITE) == 0) {
    t_lastError = ERROR_ACCESS_DENIED;
    return FALSE_;
  }
  const auto* in = static_cast<const char*>(data);
  DWORD total = 0;
  while (total < toWrite) {
    const ssize_t wrote = write(opened.fd, in + total, toWrite - total);
    if (wrote < 0 && errno == EINTR) continue;
    // A write that takes nothing is treated as a full disk; going round again could loop forever.
    if (wrote <= 0) {
      t_lastError = DeviceErrorOfErrno(wrote < 0 ? errno : ENOSPC);
      *bytesWritten = total;
      return FALSE_;
    }
    total += static_cast<DWORD>(wrote);
  }
  *bytesWritten = total;
  t_lastError = ERROR_SUCCESS;
  return TRUE_;
}

BOOL LinuxDevice::CloseHandle(HANDLE handle) {
  LocalSlot removed;
  // The kind in the handle lets at most one of the two branches match. The slot is freed before
  // close is called, so the handle is gone even if close reports an error.
  if (RemoveLocal(handle, kLocalFile, &removed)) {
    const bool ok = close(removed.file.fd) == 0;
    t_lastError = ok ? ERROR_SUCCESS : DeviceErrorOfErrno(errno);
    return ok ? TRUE_ : FALSE_;
  }
  ArenaRef ref;
  const DWORD error = DecodeArena(handle, kKindEvent, &ref) ? CloseEvent(*arena_, ref) : ERROR_INVALID_HANDLE;
  t_lastError = error;
  return error == ERROR_SUCCESS ? TRUE_ : FALSE_;
}

// ---------------------------------------------------------------- process start

BOOL LinuxDevice::ShellExecuteEx(SHELLEXECUTEINFO* info) {
  if (info == nullptr) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return FALSE_;
  }
  const std::u16string_view verb = WideView(info->lpVerb);
  // An empty verb counts as "open"; upper and lower case do not matter.
  if (!verb.empty() && !EqualsIgnoringCase(verb, u"OPEN")) {
    t_lastError = ERROR_NOT_SUPPORTED;  // the device runs programs, nothing else
    return FALSE_;
  }
  std::string relative;
  DWORD error = ERROR_SUCCESS;
  if (info->lpFile == nullptr) {
    t_lastError = ERROR_FILE_NOT_FOUND;
    return FALSE_;
  }
  if (!MapDevicePath(WideView(info->lpFile), &relative, &error)) {
    t_lastError = error;
    return FALSE_;
  }
  // Opened once, and the checks on the file and the start itself use this descriptor, so the file
  // examined is the file started. O_NONBLOCK keeps a FIFO of that name from blocking the open.
  int program = OpenBeneath(rootFd_, relative, O_RDONLY | O_NONBLOCK, 0, &error);
  if (program < 0 && error == ERROR_ACCESS_DENIED) {
    // An execute-only file cannot be read, but may still run.
    program = OpenBeneath(rootFd_, relative, O_PATH, 0, &error);
  }
  if (program < 0) {
    t_lastError = error;
    return FALSE_;
  }
  struct stat status {};
  // A program that another user owns or can change, or that lies in a
  // folder another user could swap it in, is not started.
  if (fstat(program, &status) != 0 || !S_ISREG(status.st_mode) || !Executable(status) ||
      !UntrustedReason(status).empty() || !TrustedFoldersTo(rootFd_, relative)) {
    close(program);
    t_lastError = ERROR_ACCESS_DENIED;
    return FALSE_;
  }
  const size_t slash = relative.rfind('/');
  // The program starts in its own folder: "Program Files/Orvix/orvix.exe" gives "Program
  // Files/Orvix".
  const std::string folder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
  const int directory = OpenBeneath(rootFd_, folder, O_PATH | O_DIRECTORY, 0, &error);
  // The log is appended to when it is this user's plain file; anything
  // else under its name (a FIFO, a link, another user's file) is replaced.
  bool newLog = false;
  const int log = OpenRunFile(runFd_, LogName(relative).c_str(), O_WRONLY | O_APPEND, &newLog);
  std::string parameters;
  bool parametersOk = info->lpParameters == nullptr || Utf16ToUtf8(WideView(info->lpParameters), &parameters);
  if (directory < 0 || log < 0 || !parametersOk) {
    // With several failures the parameters are reported first, then the folder, then the log.
    error = !parametersOk ? ERROR_INVALID_PARAMETER : directory < 0 ? error : DeviceErrorOfErrno(errno);
  } else {
    ProgramStart start;
    // The descriptors are only lent to the start; the loop below closes them here whether it
    // worked or not.
    start.programFd = program;
    start.directoryFd = directory;
    start.logFd = log;
    start.hostPath = directory_ + "/" + kRootFolderName + "/" + relative;
    start.arguments = SplitParameters(parameters);
    start.deviceDirectory = directory_;
    error = StartDetached(start);
  }
  for (int fd : {program, directory, log}) {
    if (fd >= 0) close(fd);
  }
  t_lastError = error;
  if (error == ERROR_SUCCESS) info->hProcess = nullptr;  // no process handle is kept
  return error == ERROR_SUCCESS ? TRUE_ : FALSE_;
}

// ---------------------------------------------------------------- windows

LinuxDevice::LocalWindow* LinuxDevice::FindLocalWindow(uint32_t serial) {
  // Serial 0 marks a free slot, so searching for it would return an unused window.
  if (serial == 0) return nullptr;
  for (LocalWindow& window : windows_) {
    if (window.serial.load(std::memory_order_acquire) == serial) return &window;
  }
  return nullptr;
}

HWND LinuxDevice::CreateHostWindow(const WCHAR* className, WindowProc proc, void* context) {
  const std::u16string_view name = WideView(className);
  if (name.empty() || proc == nullptr || name.size() > kMaxClassName) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  // Held to the end, so two threads cannot pick the same free slot.
  std::lock_guard<std::mutex> lock(windowsMutex_);
  LocalWindow* free = nullptr;
  for (LocalWindow& window : windows_) {
    if (window.serial.load() == 0 && !window.serving) {
      free = &window;
      break;
    }
  }
  if (free == nullptr) {
    t_lastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  uint32_t slot = 0;
  uint32_t serial = 0;
  // The order matters: the socket's name needs the serial, so the reservation comes first.
  // Publishing waits until the socket listens, and a failed Listen only has to drop the
  // reservation.
  DWORD error = ReserveWindow(*arena_, name.data(), name.size(), &slot, &serial);
  if (error != ERROR_SUCCESS) {
    t_lastError = error;
    return nullptr;
  }
  // Made once per slot and reused for later windows. FinishDestroy shuts it down without freeing
  // it, since StopServing may look at it without a lock.
  if (!free->server) free->server = std::make_unique<WindowServer>();
  error = free->server->Listen(runFd_, runPath_, WindowSocketName(serial));
  if (error != ERROR_SUCCESS) {
    DropWindow(*arena_, slot, serial);
    t_lastError = error;
    return nullptr;
  }
  PublishWindow(*arena_, slot, serial);
  free->arenaSlot = slot;
  free->proc = proc;
  free->context = context;
  free->destroyPending = false;
  // Stored last and with release order: a lock-free reader that sees the serial also sees the
  // server set up before it.
  free->serial.store(serial, std::memory_order_release);
  t_lastError = ERROR_SUCCESS;
  return WindowHandle(serial);
}

int LinuxDevice::ServeWindow(HWND window, DWORD timeoutMs) {
  LocalWindow* local = nullptr;
  {
    std::lock_guard<std::mutex> lock(windowsMutex_);
    local = FindLocalWindow(WindowSerial(window));
    if (local == nullptr || local->destroyPending) {
      t_lastError = ERROR_INVALID_WINDOW_HANDLE;
      return -1;
    }
    if (local->serving) {
      t_lastError = kErrorBusy;  // served by another thread already
      return -1;
    }
    // Claims the window for this thread. The thread id lets Deliver and DestroyHostWindow
    // recognise calls made from inside the window procedure.
    local->serving = true;
    local->servingThread = std::this_thread::get_id();
  }
  // Read without the lock: while `serving` is set, DestroyHostWindow only marks the window and
  // leaves these fields in place.
  WindowProc proc = local->proc;
  void* context = local->context;
  // Runs without windowsMutex_, because the procedure may call back into the device, for instance
  // to destroy its own window.
  const int handled = local->server->Serve(timeoutMs, [&](UINT message, WPARAM wParam, LPARAM lParam) {
    return proc(context, window, message, wParam, lParam);
  });
  {
    std::lock_guard<std::mutex> lock(windowsMutex_);
    local->serving = false;
    // Completes a destruction requested while serving, in the same locked section that clears
    // `serving`, so no other thread can claim the window in between.
    if (local->destroyPending) FinishDestroy(*local);
  }
  // Wakes a DestroyHostWindow waiting on another thread.
  windowsChanged_.notify_all();
  if (handled < 0) {
    t_lastError = ERROR_INVALID_HANDLE;
    return -1;
  }
  t_lastError = ERROR_SUCCESS;
  return handled;
}

void LinuxDevice::StopServing(HWND window) {
  // No lock: this may run in a signal handler.
  const uint32_t serial = WindowSerial(window);
  if (serial == 0) return;
  // Reads the atomic serial and the server pointer only, both of which are in place before a
  // serial becomes visible.
  for (LocalWindow& local : windows_) {
    if (local.serial.load(std::memory_order_acquire) == serial && local.server) local.server->Stop();
  }
}

// The caller holds windowsMutex_ and nobody is serving the window. Clearing the serial comes last,
// as that frees the slot.
void LinuxDevice::FinishDestroy(LocalWindow& window) {
  window.server->Shutdown();
  window.proc = nullptr;
  window.context = nullptr;
  window.destroyPending = false;
  window.serial.store(0, std::memory_order_release);
}

BOOL LinuxDevice::DestroyHostWindow(HWND window) {
  // A unique_lock, because the wait below has to release it for ServeWindow to finish.
  std::unique_lock<std::mutex> lock(windowsMutex_);
  const uint32_t serial = WindowSerial(window);
  LocalWindow* local = FindLocalWindow(serial);
  if (local == nullptr || local->destroyPending) {
    t_lastError = ERROR_INVALID_WINDOW_HANDLE;
    return FALSE_;
  }
  // The socket goes first: nobody connects any more.
  DropWindow(*arena_, local->arenaSlot, serial);
  if (local->serving) {
    // From now on ServeWindow and a second DestroyHostWindow refuse this window, though its slot
    // is still taken.
    local->destroyPending = true;
    local->server->Stop();
    // The serving thread must not wait here: it would be waiting for its own ServeWindow to
    // return.
    if (local->servingThread != std::this_thread::get_id()) {
      windowsChanged_.wait(lock, [local] { return !local->serving; });
    }
    // Called from the window procedure: ServeWindow finishes the job.
  } else {
    FinishDestroy(*local);
  }
  t_lastError = ERROR_SUCCESS;
  return TRUE_;
}

HWND LinuxDevice::FindWindowW(const WCHAR* className, const WCHAR* windowName) {
  // Not finding a window is no error: the result is null with ERROR_SUCCESS.
  t_lastError = ERROR_SUCCESS;
  const std::u16string_view name = WideView(className);
  // Host windows have no title: a title never matches.
  if (name.empty() || !WideView(windowName).empty()) return nullptr;
  const uint32_t serial = FindWindowSerial(*arena_, name.data(), name.size());
  return serial == 0 ? nullptr : WindowHandle(serial);
}

LRESULT LinuxDevice::Deliver(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool* delivered) {
  *delivered = false;
  const uint32_t serial = WindowSerial(window);
  if (serial == 0) {
    t_lastError = ERROR_INVALID_WINDOW_HANDLE;
    return 0;
  }
  {
    // A message the serving thread sends to its own window goes straight
    // to the procedure, as on the device (the socket would deadlock).
    std::unique_lock<std::mutex> lock(windowsMutex_);
    LocalWindow* local = FindLocalWindow(serial);
    // Only the serving thread takes this shortcut; other threads of this process go through the
    // socket like any other process.
    if (local != nullptr && local->serving && local->servingThread == std::this_thread::get_id()) {
      WindowProc proc = local->proc;
      void* context = local->context;
      // Released before the call, since the procedure may use methods that lock windowsMutex_
      // again, and a std::mutex cannot be taken twice by one thread.
      lock.unlock();
      *delivered = true;
      t_lastError = ERROR_SUCCESS;
      return proc(context, window, message, wParam, lParam);
    }
  }
  LRESULT result = 0;
  const DWORD error = windowClient_->Send(serial, message, wParam, lParam, &result);
  if (error != ERROR_SUCCESS) {
    // Other errors leave the window's entry alone, as they do not show that its host is gone.
    if (error == ERROR_INVALID_WINDOW_HANDLE) WindowGone(*arena_, serial);  // clear what a dead host left
    t_lastError = error;
    return 0;
  }
  *delivered = true;
  t_lastError = ERROR_SUCCESS;
  return result;
}

LRESULT LinuxDevice::SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Not passed on: a result of 0 can be the procedure's answer or a failure, and only the last
  // error tells them apart.
  bool delivered = false;
  return Deliver(window, message, wParam, lParam, &delivered);
}

BOOL LinuxDevice::ShowWindow(HWND window, int command) {
  bool delivered = false;
  // The command travels as wParam. The return value says whether the message was delivered, not
  // what the procedure answered.
  Deliver(window, kMessageShowWindow, static_cast<WPARAM>(command), 0, &delivered);
  return delivered ? TRUE_ : FALSE_;
}

BOOL LinuxDevice::SetForegroundWindow(HWND window) {
  bool delivered = false;
  Deliver(window, kMessageForeground, 0, 0, &delivered);
  return delivered ? TRUE_ : FALSE_;
}

// ---------------------------------------------------------------- code pages

namespace {

// Sets the last error for a conversion's answer and passes it on: 0 is a
// too small output when the code page is known and there was work and room
// to do it, otherwise an argument the conversion could not take.
int ConversionAnswer(UINT resolved, int result, int count, bool hasOutput, int capacity) {
  if (result == 0) {
    // Five characters for a known code page with room for two, answered with 0, give
    // ERROR_INSUFFICIENT_BUFFER. The same 0 with capacity 0 or an unknown code page gives
    // ERROR_INVALID_PARAMETER.
    const bool tooSmall = IconvNameOfCodePage(resolved) != nullptr && count > 0 && hasOutput && capacity > 0;
    t_lastError = tooSmall ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER;
    return 0;
  }
  t_lastError = ERROR_SUCCESS;
  return result;
}

}  // namespace

int LinuxDevice::WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* input, int count, char* output,
                                     int capacity, const char*, BOOL* usedDefaultChar) {
  // Cleared even when the call fails later. Substitution is never reported, and the caller's
  // default character is ignored.
  if (usedDefaultChar != nullptr) *usedDefaultChar = FALSE_;
  if (flags != 0) {
    t_lastError = kErrorInvalidFlags;
    return 0;
  }
  // Resolved once, so the conversion and the choice of error work from the same concrete code
  // page.
  const UINT resolved = ResolvedCodePage(codePage);
  const int result = IconvWideCharToMultiByte(resolved, input, count, output, capacity);
  return ConversionAnswer(resolved, result, count, output != nullptr, capacity);
}

int LinuxDevice::MultiByteToWideChar(UINT codePage, DWORD flags, const char* input, int count, WCHAR* output,
                                     int capacity) {
  // Flags are refused rather than ignored, so a caller asking for MB_ERR_INVALID_CHARS learns that
  // it is not supported.
  if (flags != 0) {
    t_lastError = kErrorInvalidFlags;
    return 0;
  }
  const UINT resolved = ResolvedCodePage(codePage);
  const int result = IconvMultiByteToWideChar(resolved, input, count, output, capacity);
  return ConversionAnswer(resolved, result, count, output != nullptr, capacity);
}

}  // namespace orvix::platform
