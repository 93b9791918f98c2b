/*
 * Finds, creates, checks and opens the folder that holds a device, and installs programs into it.
 * The folder is reached once by path, and after that its subfolders are made and opened relative
 * to its descriptor. OpenDeviceFolder creates a missing device through InitializeDevice, then
 * opens the three descriptors that DeviceFolder carries; InstallProgram borrows them and releases
 * them with CloseDeviceFolder. The order is fixed: the folder is checked before anything is
 * created in it, and the registry is written only after the subfolders pass too. Failures come
 * back as false or -1 with a message in the optional error string.
 */
#include "platform/linux/device_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux/linux_device.h"
#include "platform/linux/path_mapping.h"
#include "platform/linux/registry_store.h"
#include "platform/linux/trusted_file.h"

namespace orvix::platform {

namespace linuxdev {

namespace {

// Reads errno, so it has to run before another call can change it.
std::string Failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// HOME counts only when absolute; otherwise the user database entry of the real user id is asked,
// and /tmp is the last resort.
std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  passwd entry{};
  passwd* found = nullptr;
  // Backs the strings that entry points to, so pw_dir must be copied into the returned string
  // before this goes away.
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "/tmp";
}

// A folder below `parent` that exists or is created; -1 when it cannot be
// made or is not a real folder (a link is refused).
int SubFolder(int parent, const char* name, mode_t mode, int flags, std::string* error) {
  // EEXIST says nothing about what kind of entry is there; the openat below settles that, since
  // O_DIRECTORY and O_NOFOLLOW make it fail on a file or a link. The mode applies only to a folder
  // created here.
  if (mkdirat(parent, name, mode) != 0 && errno != EEXIST) {
    if (error != nullptr) *error = Failure(std::string("cannot create ") + name);
    return -1;
  }
  const int fd = openat(parent, name, flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && error != nullptr) *error = Failure(std::string("cannot open ") + name);
  return fd;
}

// Empty when the descriptor's file may be trusted (trusted_file.h), else a
// message naming it.
std::string Untrusted(int fd, const std::string& name) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return Failure("cannot check " + name);
  const std::string why = UntrustedReason(info);
  return why.empty() ? why : name + why + ": refused";
}

// The same for the registry file when there is one (it must then be a
// regular file).
std::string UntrustedRegistry(int deviceFd, const std::string& directory) {
  const std::string name = directory + "/" + kRegistryFileName;
  struct stat info {};
  // Looks at the entry itself, so a link in the registry's place shows up as not regular and is
  // refused whatever it points to.
  if (fstatat(deviceFd, kRegistryFileName, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    // No registry yet is fine: InitializeDevice runs this check before it writes one.
    return errno == ENOENT ? std::string() : Failure("cannot check " + name);
  }
  if (!S_ISREG(info.st_mode)) return name + " is not a regular file: refused";
  const std::string why = UntrustedReason(info);
  return why.empty() ? why : name + why + ": refused";
}

// Checks what a device is trusted for: the folder itself, its registry and
// root/ (trusted_file.h), and run/, which must be this user's own; a run/
// open to others is made private.
bool CheckDeviceFolder(int deviceFd, int rootFd, int runFd, const std::string& directory, std::string* error) {
  // Each check runs only while why is still empty, so the first failure is the one reported.
  std::string why = Untrusted(deviceFd, directory);
  if (why.empty()) why = UntrustedRegistry(deviceFd, directory);
  if (why.empty()) why = Untrusted(rootFd, directory + "/" + kRootFolderName);
  const std::string runPath = directory + "/" + kRunFolderName;
  struct stat info {};
  if (why.empty() && (fstat(runFd, &info) != 0 || info.st_uid != geteuid())) {
    why = runPath + " belongs to another user";
  }
  // Any group or other permission bit triggers the change: 0755 & 077 is 055, so the folder
  // becomes 0700. fchmod needs a real descriptor, which is why callers open run/ with O_RDONLY
  // while O_PATH is enough for root/.
  if (why.empty() && (info.st_mode & 077) != 0 && fchmod(runFd, 0700) != 0) {
    why = Failure("cannot make " + runPath + " private");
  }
  if (!why.empty() && error != nullptr) *error = why;
  return why.empty();
}

// Edits the loaded hive, so a repeated call replaces the program path but leaves code pages that
// are already set. A failed load returns before the save and leaves the file alone.
bool WriteDefaultRegistry(const std::string& directory, const std::u16string& pathExe, std::string* error) {
  const std::string file = directory + "/" + kRegistryFileName;
  RegistryHive hive;
  if (!LoadRegistryFile(file, &hive, error)) return false;
  hive.SetString(kGeneralKey, kPathExeValue, pathExe);
  if (hive.FindValue(kCodePageKey, u"ACP") == nullptr) hive.SetString(kCodePageKey, u"ACP", u"1252");
  if (hive.FindValue(kCodePageKey, u"OEMCP") == nullptr) hive.SetString(kCodePageKey, u"OEMCP", u"437");
  return SaveRegistryFile(file, hive, error);
}

// Copies from the current offsets to end of file and closes neither descriptor. A short write
// continues where it stopped: with 65536 bytes read and 40000 written, the next write sends the
// remaining 25536.
bool CopyAll(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    ssize_t done = 0;
    while (done < got) {
      const ssize_t wrote = write(to, buffer + done, static_cast<size_t>(got - done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      done += wrote;
    }
  }
}

}  // namespace

// An empty path gives the current folder; with /home/u as current folder, "dev/" gives
// /home/u/dev. Trailing slashes go, but a lone "/" stays.
std::string AbsolutePath(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute.front() != '/') {
    char cwd[PATH_MAX];
    const std::string base = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
    absolute = absolute.empty() ? base : base + "/" + absolute;
  }
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  return absolute;
}

// Creates each prefix in turn: /a/b makes /a, then /a/b, where the search finds no further slash
// and substr takes the whole string.
bool MakeDirectories(const std::string& path, mode_t mode, std::string* error) {
  const std::string absolute = AbsolutePath(path);
  size_t position = 1;
  for (;;) {
    const size_t slash = absolute.find('/', position);
    const std::string prefix = absolute.substr(0, slash);
    if (!prefix.empty() && mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      if (error != nullptr) *error = Failure("cannot create " + prefix);
      return false;
    }
    if (slash == std::string::npos) break;
    position = slash + 1;
  }
  // mkdir also reports EEXIST for a plain file, so the final path is checked to be a folder.
  struct stat info {};
  if (stat(absolute.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    if (error != nullptr) *error = absolute + " is not a folder";
    return false;
  }
  return true;
}

// Resetting each descriptor to -1 makes a second call harmless.
void CloseDeviceFolder(DeviceFolder* folder) {
  for (int* fd : {&folder->deviceFd, &folder->rootFd, &folder->runFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

// On success the caller owns the three descriptors. They must be negative on entry, because a
// refusal before root/ and run/ are opened already goes through CloseDeviceFolder.
bool OpenDeviceFolder(const std::string& directory, DeviceFolder* folder, std::string* error) {
  std::string absolute = AbsolutePath(directory);
  struct stat info {};
  if (stat(absolute.c_str(), &info) != 0) {
    // First use: the device is created with its defaults.
    if (!InitializeDevice(absolute, kDefaultPathExe, error)) return false;
  } else if (!S_ISDIR(info.st_mode)) {
    if (error != nullptr) *error = absolute + " is not a folder";
    return false;
  }
  char resolved[PATH_MAX];
  if (realpath(absolute.c_str(), resolved) != nullptr) absolute = resolved;
  folder->directory = absolute;
  folder->runPath = absolute + "/" + kRunFolderName;
  folder->deviceFd = open(absolute.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder->deviceFd < 0) {
    if (error != nullptr) *error = Failure("cannot open " + absolute);
    return false;
  }
  // Nothing is created in a folder that is not to be trusted.
  if (const std::string why = Untrusted(folder->deviceFd, absolute); !why.empty()) {
    if (error != nullptr) *error = why;
    CloseDeviceFolder(folder);
    return false;
  }
  folder->rootFd = SubFolder(folder->deviceFd, kRootFolderName, 0755, O_PATH, error);
  // Skipped when root/ failed, which keeps that first message; the -1 also lets the next test
  // cover both folders.
  folder->runFd = folder->rootFd < 0 ? -1 : SubFolder(folder->deviceFd, kRunFolderName, 0700, O_RDONLY, error);
  if (folder->runFd < 0 || !CheckDeviceFolder(folder->deviceFd, folder->rootFd, folder->runFd, absolute, error)) {
    CloseDeviceFolder(folder);
    return false;
  }
  return true;
}

}  // namespace linuxdev

// The result may be relative when it comes from ORVIX_DEVICE; AbsolutePath resolves it later.
std::string DefaultDeviceDirectory() {
  const char* device = std::getenv("ORVIX_DEVICE");
  if (device != nullptr && device[0] != '\0') return device;
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is invalid and ignored.
  if (data != nullptr && data[0] == '/') return std::string(data) + "/orvix/device";
  return linuxdev::HomeDirectory() + "/.local/share/orvix/device";
}

bool InitializeDevice(const std::string& directory, const std::u16string& pathExe, std::string* error) {
  using namespace linuxdev;
  const std::string absolute = AbsolutePath(directory);
  if (!MakeDirectories(absolute, 0700, error)) return false;
  const int fd = open(absolute.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (error != nullptr) *error = Failure("cannot open " + absolute);
    return false;
  }
  // A folder another user made first (or can write) is refused before
  // anything is created in it: whoever controls it would control root/.
  if (const std::string why = Untrusted(fd, absolute); !why.empty()) {
    if (error != nullptr) *error = why;
    close(fd);
    return false;
  }
  const int root = SubFolder(fd, kRootFolderName, 0755, O_PATH, error);
  const int run = root < 0 ? -1 : SubFolder(fd, kRunFolderName, 0700, O_RDONLY, error);
  const bool trusted = run >= 0 && CheckDeviceFolder(fd, root, run, absolute, error);
  // Closed before the verdict is looked at, so success and refusal both release everything.
  if (root >= 0) close(root);
  if (run >= 0) close(run);
  close(fd);
  if (!trusted) return false;
  return WriteDefaultRegistry(absolute, pathExe, error);
}

// Walks from root/ to the target's parent, one descriptor per level, then copies the host file
// there and renames it. Failures clear ok instead of returning, so the cleanup at the end runs for
// each of them.
bool InstallProgram(const std::string& directory, const std::u16string& devicePath, const std::string& hostFile,
                    std::string* error) {
  using namespace linuxdev;
  std::string relative;
  DWORD code = 0;
  if (!MapDevicePath(devicePath, &relative, &code) || relative.empty()) {
    if (error != nullptr) *error = "not a device file path (error " + std::to_string(code) + ")";
    return false;
  }
  DeviceFolder folder;
  if (!OpenDeviceFolder(directory, &folder, error)) return false;
  // The folders on the way, created as needed, never through a link.
  int current = folder.rootFd;
  size_t start = 0;
  bool ok = true;
  std::string name;
  for (;;) {
    const size_t slash = relative.find('/', start);
    if (slash == std::string::npos) {
      name = relative.substr(start);
      break;
    }
    // For "Windows/app.exe" the first pass opens "Windows" and moves start to 8; the second finds
    // no slash and leaves "app.exe" as the name.
    const std::string part = relative.substr(start, slash - start);
    const int next = SubFolder(current, part.c_str(), 0755, O_PATH, error);
    // rootFd belongs to folder and is closed with it, so only the intermediate descriptors are
    // closed here.
    if (current != folder.rootFd) close(current);
    current = next;
    if (current < 0) {
      ok = false;
      break;
    }
    start = slash + 1;
  }
  const int source = ok ? open(hostFile.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (ok && source < 0) {
    if (error != nullptr) *error = Failure("cannot open " + hostFile);
    ok = false;
  }
  struct stat info {};
  // Checks the opened descriptor, not the path, so the file examined is the file copied.
  if (ok && (fstat(source, &info) != 0 || !S_ISREG(info.st_mode))) {
    if (error != nullptr) *error = hostFile + " is not a regular file";
    ok = false;
  }
  // Copied under a temporary name and renamed into place, so a program that
  // runs meanwhile is never seen half written.
  const std::string temporary = "." + name + ".install-" + std::to_string(getpid());
  int target = -1;
  if (ok) {
    // Clears a leftover from an earlier process with the same id, on which O_EXCL would fail.
    unlinkat(current, temporary.c_str(), 0);
    target = openat(current, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (target < 0) {
      if (error != nullptr) *error = Failure("cannot create " + relative);
      ok = false;
    }
  }
  // fchmod ignores the umask, so the program ends up 0755 although it was created 0700.
  if (ok && (!CopyAll(source, target) || fchmod(target, 0755) != 0)) {
    if (error != nullptr) *error = Failure("cannot copy " + hostFile);
    ok = false;
  }
  // Closing can report a delayed write error, so it comes before the rename.
  if (target >= 0 && close(target) != 0) ok = false;
  if (ok && renameat(current, temporary.c_str(), current, name.c_str()) != 0) {
    if (error != nullptr) *error = Failure("cannot install " + relative);
    ok = false;
  }
  // target is already closed; its number now only tells that the temporary file was created and
  // has to go.
  if (!ok && target >= 0) unlinkat(current, temporary.c_str(), 0);
  if (source >= 0) close(source);
  if (current >= 0 && current != folder.rootFd) close(current);
  CloseDeviceFolder(&folder);
  return ok;
}

}  // namespace orvix::platform
