/*
 * Turns a registry file on disk into a parsed hive and writes hives back. RegistryStore::Current
 * compares the file's status with the one remembered from the last read and, when they differ,
 * passes the text through ReadRegistryText and Parse into a new snapshot. LoadRegistryFile takes
 * the same checked read but keeps nothing between calls. SaveRegistryFile renames a finished
 * temporary file into place, which gives the path a new inode, so the comparison in Current
 * notices it.
 */
#include "platform/linux/registry_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/trusted_file.h"

namespace orvix::platform::linuxdev {

namespace {

// Reads at most kMaxRegistryBytes + 1 bytes, enough to tell a file that is
// too large.
bool ReadAll(int fd, std::string* text) {
  text->clear();
  char buffer[8192];
  while (text->size() <= kMaxRegistryBytes) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    text->append(buffer, static_cast<size_t>(got));
  }
  return true;
}

}  // namespace

RegistryRead ReadRegistryText(int folderFd, const char* name, std::string* text, struct stat* status,
                              std::string* error) {
  // O_NONBLOCK: opening a FIFO planted in the registry's place must not
  // wait for a writer; what is opened is then checked to be a plain file.
  const int fd = openat(folderFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return RegistryRead::kMissing;
    *error = std::string(" cannot be opened: ") + std::strerror(errno);
    return RegistryRead::kFailed;
  }
  struct stat info {};
  std::string why;
  if (fstat(fd, &info) != 0) {
    why = std::string(" cannot be read: ") + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    why = " is not a regular file";
  } else if (const std::string untrusted = UntrustedReason(info); !untrusted.empty()) {
    why = untrusted;
  } else if (static_cast<uint64_t>(info.st_size) > kMaxRegistryBytes) {
    why = " is larger than " + std::to_string(kMaxRegistryBytes) + " bytes";
  } else if (!ReadAll(fd, text) || fstat(fd, &info) != 0) {
    // Also reached when the second fstat fails; that call refreshes info, so the caller gets the
    // status as it was after the last byte was read.
    why = std::string(" cannot be read: ") + std::strerror(errno);
  } else if (text->size() > kMaxRegistryBytes) {
    // The first size check passed, so the file grew while it was being read.
    why = " is larger than " + std::to_string(kMaxRegistryBytes) + " bytes";
  }
  // The errno text is already in why, so close cannot disturb it.
  close(fd);
  if (!why.empty()) {
    *error = why;
    text->clear();
    return RegistryRead::kFailed;
  }
  if (status != nullptr) *status = info;
  return RegistryRead::kRead;
}

namespace {

std::shared_ptr<RegistrySnapshot> Parse(const std::string& text) {
  auto snapshot = std::make_shared<RegistrySnapshot>();
  if (!ParseRegistryFile(text, &snapshot->hive, &snapshot->error)) {
    snapshot->readable = false;
    // A failed parse may leave entries behind; with an empty hive both code pages below take their
    // defaults.
    snapshot->hive = RegistryHive();
  }
  snapshot->ansiCodePage = CodePageSetting(snapshot->hive, u"ACP", kDefaultAnsiCodePage);
  snapshot->oemCodePage = CodePageSetting(snapshot->hive, u"OEMCP", kDefaultOemCodePage);
  return snapshot;
}

int64_t Nanoseconds(const timespec& time) { return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec; }

}  // namespace

UINT CodePageSetting(const RegistryHive& hive, std::u16string_view name, UINT fallback) {
  const RegistryValue* value = hive.FindValue(kCodePageKey, name);
  if (value == nullptr) return fallback;
  if (value->type == REG_DWORD && value->data.size() == 4) {
    // Little-endian: bytes E4 04 00 00 give 0xE4 + 0x400 = 1252. The top byte is cast first so
    // that its shift cannot reach a sign bit.
    const UINT number = value->data[0] | (value->data[1] << 8) | (value->data[2] << 16) |
                        (static_cast<UINT>(value->data[3]) << 24);
    return number == 0 ? fallback : number;
  }
  if (value->type != REG_SZ) return fallback;
  UINT number = 0;
  size_t digits = 0;
  // Reads UTF-16LE units up to a zero unit or the end of the data; an odd last byte is ignored. 34
  // 00 33 00 37 00 gives 4, 43, 437.
  for (size_t i = 0; i + 1 < value->data.size(); i += 2) {
    const unsigned unit = value->data[i] | (value->data[i + 1] << 8);
    if (unit == 0) break;
    // A sixth digit is refused, leading zeros included, so number stays at or below 99999 and
    // cannot overflow.
    if (unit < '0' || unit > '9' || digits == 5) return fallback;
    number = number * 10 + (unit - '0');
    ++digits;
  }
  return digits == 0 || number == 0 ? fallback : number;
}

// The lock is held through reading and parsing, so concurrent callers share one parse. Replacing
// snapshot_ leaves earlier snapshots alive for whoever still holds them.
std::shared_ptr<const RegistrySnapshot> RegistryStore::Current() {
  std::lock_guard<std::mutex> lock(mutex_);
  struct stat info {};
  if (fstatat(deviceFd_, kRegistryFileName, &info, 0) != 0) {
    if (!snapshot_ || known_) {
      snapshot_ = Parse("REGEDIT4\n");
      known_ = false;
    }
    return snapshot_;
  }
  if (snapshot_ && known_ && info.st_dev == device_ && info.st_ino == inode_ && info.st_size == size_ &&
      Nanoseconds(info.st_mtim) == modified_ && Nanoseconds(info.st_ctim) == changed_) {
    return snapshot_;
  }
  std::string text;
  std::string why;
  // Overwrites info with the status of the descriptor actually read, so a file swapped in after
  // fstatat is remembered under its own identity.
  const RegistryRead read = ReadRegistryText(deviceFd_, kRegistryFileName, &text, &info, &why);
  if (read != RegistryRead::kRead) {
    if (read == RegistryRead::kMissing) {
      snapshot_ = Parse("REGEDIT4\n");
      known_ = false;
      return snapshot_;
    }
    auto broken = std::make_shared<RegistrySnapshot>();
    broken->readable = false;
    broken->error = kRegistryFileName + why;
    snapshot_ = broken;
    // Makes the next call read again even if the status is unchanged. Text that was read but does
    // not parse is remembered instead, until the file changes.
    known_ = false;
    return snapshot_;
  }
  snapshot_ = Parse(text);
  known_ = true;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  size_ = info.st_size;
  modified_ = Nanoseconds(info.st_mtim);
  changed_ = Nanoseconds(info.st_ctim);
  return snapshot_;
}

bool LoadRegistryFile(const std::string& path, RegistryHive* hive, std::string* error) {
  *hive = RegistryHive();
  const size_t slash = path.rfind('/');
  // "a/b.reg" splits into "a" and "b.reg", "/b.reg" into "/" and "b.reg", and "b.reg" into "." and
  // "b.reg".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) {
    // A missing folder counts as a missing file: success with an empty hive.
    if (errno == ENOENT) return true;
    if (error != nullptr) *error = "cannot open " + folder + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  std::string why;
  const RegistryRead read = ReadRegistryText(folderFd, name.c_str(), &text, nullptr, &why);
  close(folderFd);
  if (read == RegistryRead::kMissing) return true;
  if (read == RegistryRead::kFailed) {
    if (error != nullptr) *error = path + why;
    return false;
  }
  if (!ParseRegistryFile(text, hive, &why)) {
    if (error != nullptr) *error = path + ": " + why;
    return false;
  }
  return true;
}

bool SaveRegistryFile(const std::string& path, const RegistryHive& hive, std::string* error) {
  const std::string text = FormatRegistryFile(hive);
  // Same folder, hence normally the same file system, which rename needs to replace the target in
  // one step; readers find the old file or the new one, never half of it.
  const std::string temporary = path + ".new";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (error != nullptr) *error = "cannot write " + temporary + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(wrote);
  }
  // The mode given to open applies only to a newly created file; a leftover temporary would keep
  // its old one.
  ok = ok && fchmod(fd, 0600) == 0;
  // close comes first in the expression so that it runs even after a failed write.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    if (error != nullptr) *error = "cannot write " + path + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace orvix::platform::linuxdev
