#include "platform/linux/registry_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvix::platform::linuxdev {

namespace {

bool ReadAll(int fd, std::string* text) {
  text->clear();
  char buffer[8192];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    text->append(buffer, static_cast<size_t>(got));
  }
}

std::shared_ptr<RegistrySnapshot> Parse(const std::string& text) {
  auto snapshot = std::make_shared<RegistrySnapshot>();
  if (!ParseRegistryFile(text, &snapshot->hive, &snapshot->error)) {
    snapshot->readable = false;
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
    const UINT number = value->data[0] | (value->data[1] << 8) | (value->data[2] << 16) |
                        (static_cast<UINT>(value->data[3]) << 24);
    return number == 0 ? fallback : number;
  }
  if (value->type != REG_SZ) return fallback;
  UINT number = 0;
  size_t digits = 0;
  for (size_t i = 0; i + 1 < value->data.size(); i += 2) {
    const unsigned unit = value->data[i] | (value->data[i + 1] << 8);
    if (unit == 0) break;
    if (unit < '0' || unit > '9' || digits == 5) return fallback;
    number = number * 10 + (unit - '0');
    ++digits;
  }
  return digits == 0 || number == 0 ? fallback : number;
}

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
  const int fd = openat(deviceFd_, kRegistryFileName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  std::string text;
  if (fd < 0 || !ReadAll(fd, &text) || fstat(fd, &info) != 0) {
    if (fd >= 0) close(fd);
    auto broken = std::make_shared<RegistrySnapshot>();
    broken->readable = false;
    broken->error = std::string("cannot read the registry: ") + std::strerror(errno);
    snapshot_ = broken;
    known_ = false;
    return snapshot_;
  }
  close(fd);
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
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    if (error != nullptr) *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  const bool read = ReadAll(fd, &text);
  close(fd);
  if (!read) {
    if (error != nullptr) *error = "cannot read " + path;
    return false;
  }
  std::string why;
  if (!ParseRegistryFile(text, hive, &why)) {
    if (error != nullptr) *error = path + ": " + why;
    return false;
  }
  return true;
}

bool SaveRegistryFile(const std::string& path, const RegistryHive& hive, std::string* error) {
  const std::string text = FormatRegistryFile(hive);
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
  ok = ok && fchmod(fd, 0600) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    if (error != nullptr) *error = "cannot write " + path + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace orvix::platform::linuxdev
