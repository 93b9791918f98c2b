/*
 * Works out from the file system and /proc what state a device folder is in, and turns a failed
 * connection into a sentence with a remedy. InspectDevice resolves the folder, stops early when it
 * cannot be opened, and otherwise fills a DeviceFacts with trust, registry, program and process
 * findings. ExplainConnectFailure works from that snapshot and the host's output file and names
 * the first cause that fits, so the order of its tests is their precedence. On Linux several
 * checks use the library's own limits and functions; elsewhere they report no problem and no
 * processes.
 */
#include "tools/orvixctl/device_inspect.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "channel/host_contract.h"

#ifdef __linux__
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/arena_layout.h"
#include "platform/linux/registry_file.h"
#include "platform/linux/registry_store.h"
#include "platform/linux/trusted_file.h"
#include "platform/strict_utf.h"
#endif


namespace orvix::tools {
namespace {

namespace fs = std::filesystem;

// The most of registry.reg the library reads.
#ifdef __linux__
constexpr uint64_t kMostRegistryBytes = platform::linuxdev::kMaxRegistryBytes;
#else
// 4u << 20 is 4194304 bytes, or 4 MiB, for builds that do not include the Linux header with the
// library's limit.
constexpr uint64_t kMostRegistryBytes = 4u << 20;
#endif
// The longest Path_EXE the library takes, in UTF-16 units: its value holds
// them with the terminating zero.
constexpr size_t kMostPathExeUnits = channel::kPathValueBytes / sizeof(char16_t) - 1;
// 65536 bytes: LastLines reads no more than this, however long the log has grown.
constexpr uint64_t kMostOutputBytes = 64u << 10;  // of the host's output, from its end

// An unset variable and an empty one both give "", so DeviceFolder moves on to its next source in
// either case.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The result points into the caller's text and must not outlive it. A carriage return is cut at
// the end only, which makes files with CRLF line ends read like those with LF.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// A REGEDIT quoted string at the start of `text` (\\ and \" escaped); the
// rest after it in *rest.
std::optional<std::string> Quoted(std::string_view text, std::string_view* rest) {
  if (text.empty() || text.front() != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i < text.size(); ++i) {
    // A backslash takes the next character as it stands, so an escaped quote does not end the
    // string: "bin\\host.exe" in the file becomes bin\host.exe.
    if (text[i] == '\\' && i + 1 < text.size()) {
      out.push_back(text[++i]);
    } else if (text[i] == '"') {
      *rest = text.substr(i + 1);
      return out;
    } else {
      out.push_back(text[i]);
    }
  }
  // The closing quote is missing: the text does not count as a string, and *rest is left as it
  // was.
  return std::nullopt;
}

// Path_EXE of HKEY_LOCAL_MACHINE\SOFTWARE\Orvix\General in a registry file.
std::optional<std::string> PathExe(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  bool inKey = false;
  while (std::getline(lines, line)) {
    std::string_view item = Trim(line);
    // The UTF-8 byte order mark is no blank, so Trim leaves it; a first line that begins with it
    // would otherwise not be recognised as a comment or a key.
    if (item.substr(0, 3) == "\xEF\xBB\xBF") item.remove_prefix(3);
    if (item.empty() || item.front() == ';') continue;
    if (item.front() == '[') {
      // Every heading sets inKey anew, so the search ends with the section, and a subkey does not
      // count because the whole path is compared. For a lone "[" the back() test fails first, so
      // size() - 2 cannot wrap around.
      inKey = item.back() == ']' &&
              EqualNoCase(item.substr(1, item.size() - 2), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\General");
      continue;
    }
    if (!inKey) continue;
    std::string_view rest;
    const auto name = Quoted(item, &rest);
    // The default value, written as @, is not quoted and is passed over here with all other names.
    if (!name || !EqualNoCase(*name, "Path_EXE")) continue;
    rest = Trim(rest);
    if (rest.empty() || rest.front() != '=') continue;
    std::string_view valueRest;
    const auto value = Quoted(Trim(rest.substr(1)), &valueRest);
    // The first quoted string wins. A value of another type, such as dword:, is not quoted, and
    // the search goes on to the next line.
    if (value) return value;
  }
  return std::nullopt;
}

// A file that cannot be opened gives "", just like an empty one. The size is not asked for first,
// because files in /proc report 0. The buffer takes the full limit at once, so a caller's limit is
// also what the call costs in memory, and gcount then cuts it to what was read.
std::string ReadUpTo(const std::string& path, uint64_t offset, uint64_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  in.seekg(static_cast<std::streamoff>(offset));
  std::string text(static_cast<size_t>(limit), '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

std::string Shown(const std::string& folder, const std::string& source) {
  return folder + (source.empty() ? "" : " (from " + source + ")");
}

std::vector<int64_t> ProcessesRunning(const std::string& program) {
  std::vector<int64_t> found;
#ifdef __linux__
  std::error_code failed;
  // /proc/N/exe names the program with its links resolved, so the wanted path has to be resolved
  // as well before the two can be equal.
  const fs::path wanted = fs::weakly_canonical(program, failed);
  if (failed) return found;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", failed)) {
    const std::string name = entry.path().filename().string();
    // In /proc the folders with a purely numeric name are the processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Kept apart from `failed`, since a process may end during the walk or belong to another user.
    // Its link is then unreadable, and the search simply goes on.
    std::error_code unreadable;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", unreadable);
    bool runs = !unreadable && exe == wanted;
    if (!runs) {
      // A script runs as its interpreter, which reads it through the
      // descriptor it was started from (an argument /dev/fd/N).
      const std::string arguments = ReadUpTo((entry.path() / "cmdline").string(), 0, 8192);
      const size_t first = arguments.find('\0');
      // The arguments are separated by zero bytes. For "sh", 0, "/dev/fd/3", 0 the first zero is
      // at 2 and the next at 12, so 12 - 2 - 1 = 9 characters are taken from position 3. If the
      // second zero is missing, the length becomes huge and substr stops at the end of the text.
      const std::string argument1 =
          first == std::string::npos ? "" : arguments.substr(first + 1, arguments.find('\0', first + 1) - first - 1);
      if (argument1.rfind("/dev/fd/", 0) == 0) {
        // The 8 characters of "/dev/fd/" are cut, and the descriptor is looked up in that
        // process's own fd folder; /dev/fd here would mean orvixctl's own descriptors.
        const fs::path script = fs::read_symlink(entry.path() / "fd" / argument1.substr(8), unreadable);
        runs = !unreadable && script == wanted;
      } else {
        // An interpreter may have been given the path itself, which is compared as text with the
        // resolved one.
        runs = argument1 == wanted.string();
      }
    }
    if (runs) found.push_back(std::strtoll(name.c_str(), nullptr, 10));
  }
#else
  (void)program;
#endif
  return found;
}

// The first of the device's files that the Linux device refuses to trust,
// with the device's reason; empty when none is. Each is looked at as the
// device opens it: the device folder through a symbolic link (the link's
// own mode means nothing), the others never through one.
struct Looked {
  std::string path;
  bool followed;
};
std::string Refused(const std::vector<Looked>& paths) {
#ifdef __linux__
  for (const Looked& looked : paths) {
    struct stat info {};
    // A file that cannot be looked at, for example because it does not exist, is not called
    // refused; other fields of DeviceFacts report what is missing.
    if ((looked.followed ? stat(looked.path.c_str(), &info) : lstat(looked.path.c_str(), &info)) != 0) continue;
    if (S_ISLNK(info.st_mode)) continue;  // named as what it is, elsewhere
    const std::string why = platform::linuxdev::UntrustedReason(info);
    if (!why.empty()) return looked.path + why + ": refused";
  }
#else
  (void)paths;
#endif
  return "";
}

// What the library makes of registry.reg (platform/linux/registry_store.cc):
// a plain file, not a link, of at most 4 MiB, that parses. Empty when it
// reads it.
std::string RegistryProblem(const std::string& path, std::string* text) {
#ifdef __linux__
  struct stat info {};
  // If the file vanished after the caller saw it, no problem is reported and *text stays as passed
  // in, empty, so no Path_EXE is found.
  if (lstat(path.c_str(), &info) != 0) return "";
  // lstat does not follow a link, which is why a link to a good file still ends up here.
  if (!S_ISREG(info.st_mode)) {
    return S_ISLNK(info.st_mode) ? " is a symbolic link, not a regular file" : " is not a regular file";
  }
  if (static_cast<uint64_t>(info.st_size) > kMostRegistryBytes) {
    return " is larger than " + std::to_string(kMostRegistryBytes >> 20) + " MiB (" + std::to_string(info.st_size) +
           " bytes), the most the library reads";
  }
  *text = ReadUpTo(path, 0, kMostRegistryBytes);
  // Only the verdict of the parse is used. The hive is dropped, and PathExe reads the value from
  // the same text later.
  platform::linuxdev::RegistryHive hive;
  std::string why;
  if (!platform::linuxdev::ParseRegistryFile(*text, &hive, &why)) return " does not parse: " + why;
#else
  *text = ReadUpTo(path, 0, kMostRegistryBytes);
#endif
  return "";
}

// Why the library would refuse run/arena: a file of another size than its
// own, which it replaces only when no process is attached.
std::string ArenaProblem(const std::string& folder) {
#ifdef __linux__
  const std::string path = folder + "/run/arena";
  struct stat info {};
  // A missing arena is no problem, and neither is something there that is not a regular file, as
  // far as this check goes.
  if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "";
  if (static_cast<uint64_t>(info.st_size) == platform::linuxdev::kArenaFileSize) return "";
  // Only the size was tested. That a process still uses the file follows from the failed
  // connection, so ExplainConnectFailure shows this text for status 4 only.
  return "the device's shared arena " + path + " has " + std::to_string(info.st_size) + " bytes, not the " +
         std::to_string(platform::linuxdev::kArenaFileSize) +
         " of this library (made by another version, or cut short past its header), and a process still uses it: end the "
         "processes of this device (`orvixctl device stop` ends the host), then the next OrvixPort_Init makes "
         "it anew";
#else
  (void)folder;
  return "";
#endif
}

// The limit on Path_EXE counts UTF-16 units, not bytes: "ç" is 2 bytes of UTF-8 but 1 unit. When
// the text does not convert, or off Linux, the byte count stands in; for valid UTF-8 it is at
// least as large as the unit count.
size_t Utf16Units(const std::string& utf8) {
#ifdef __linux__
  std::u16string wide;
  if (platform::Utf8ToUtf16(utf8, &wide)) return wide.size();
#endif
  return utf8.size();
}

}  // namespace

// Takes the first source that is set: ORVIX_DEVICE as it is, then XDG_DATA_HOME, then the home
// folder, the last two with the device's subfolder added. *source receives the name of the one
// used, for messages; it may be null. Nothing here checks that the folder exists.
std::string DeviceFolder(std::string* source) {
  std::string folder = Environment("ORVIX_DEVICE");
  std::string from = "ORVIX_DEVICE";
  if (folder.empty()) {
    const std::string data = Environment("XDG_DATA_HOME");
    // The XDG base directory rules have relative paths ignored, so such a value falls through to
    // HOME.
    if (!data.empty() && data.front() == '/') {
      folder = data + "/orvix/device";
      from = "XDG_DATA_HOME";
    } else {
      std::string home = Environment("HOME");
      from = "HOME";
#ifdef __linux__
      if (home.empty()) {
        const passwd* entry = getpwuid(geteuid());
        // getpwuid returns null when the user has no entry. The home then stays empty, and the
        // folder becomes /.local/share/orvix/device.
        if (entry != nullptr && entry->pw_dir != nullptr) home = entry->pw_dir;
        from = "the password database's home";
      }
#endif
      folder = home + "/.local/share/orvix/device";
    }
  }
  std::error_code failed;
  const fs::path absolute = fs::absolute(folder, failed);
  // Dots are resolved by text alone, without following links: "dev/../orvix/" seen from /tmp
  // becomes /tmp/orvix/. The loop below cuts the last slash but keeps a bare "/", so that paths
  // can be built by adding "/run/..." and compared with the socket paths in WindowOwners.
  if (!failed) folder = absolute.lexically_normal().string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (source != nullptr) *source = from;
  return folder;
}

// 0 stands for a missing file as well as an empty one; LastLines has nothing to read in either
// case.
uint64_t FileSize(const std::string& path) {
  std::error_code failed;
  const uintmax_t size = fs::file_size(path, failed);
  return failed ? 0 : static_cast<uint64_t>(size);
}

// Fields are filled in order of dependence: an unusable folder returns early and leaves the rest
// at their defaults, and the program fields are set only when a Path_EXE was read.
DeviceFacts InspectDevice() {
  DeviceFacts facts;
  facts.folder = DeviceFolder(&facts.source);
  std::error_code failed;
  const fs::file_status status = fs::status(facts.folder, failed);
  if (!fs::exists(status)) {
    facts.folderState = DeviceFacts::Folder::kMissing;
    // Any other error, such as a parent folder that may not be searched, does not show that the
    // folder is absent. It is reported as unusable with the system's reason, so that nobody is
    // told to create it.
    if (failed && failed != std::errc::no_such_file_or_directory) {
      facts.folderState = DeviceFacts::Folder::kUnusable;
      facts.folderProblem = failed.message();
    }
    return facts;
  }
  if (!fs::is_directory(status)) {
    facts.folderState = DeviceFacts::Folder::kUnusable;
    // No call has failed at this point, so the text is taken from the error number that fits.
    facts.folderProblem = std::strerror(ENOTDIR);
    return facts;
  }
  // Opened only to see whether it can be: status succeeds on a folder that this user may not read.
  fs::directory_iterator probe(facts.folder, failed);
  if (failed) {
    facts.folderState = DeviceFacts::Folder::kUnusable;
    facts.folderProblem = failed.message();
    return facts;
  }
  facts.folderState = DeviceFacts::Folder::kFine;
  const std::string registry = facts.folder + "/registry.reg";
  facts.refused = Refused({{facts.folder, true}, {registry, false}, {facts.folder + "/root", false}});
#ifdef __linux__
  // run/ must be this user's own (root's is not enough).
  if (struct stat run {}; facts.refused.empty() && lstat((facts.folder + "/run").c_str(), &run) == 0 &&
                          S_ISDIR(run.st_mode) && run.st_uid != geteuid()) {
    facts.refused = facts.folder + "/run belongs to another user (uid " + std::to_string(run.st_uid) + "): refused";
  }
#endif
  // The link itself is looked at, so a dangling one counts as present and RegistryProblem can name
  // it, instead of the file being reported as absent.
  facts.registryPresent = fs::exists(fs::symlink_status(registry, failed));
  std::string registryText;
  if (facts.registryPresent) facts.registryProblem = RegistryProblem(registry, &registryText);
  // A file that fails to parse has still been read into registryText, so the problem is tested as
  // well and no Path_EXE is taken from it.
  if (facts.registryPresent && facts.registryProblem.empty()) facts.pathExe = PathExe(registryText);
  facts.arenaProblem = ArenaProblem(facts.folder);
#ifdef __linux__
  // The library opens root/ and run/ without following a link and creates
  // them when missing.
  for (const char* name : {"root", "run"}) {
    struct stat info {};
    const std::string path = facts.folder + "/" + name;
    // The first finding is kept: when both folders are wrong, root is the one named.
    if (facts.layoutProblem.empty() && lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
      facts.layoutProblem = path + (S_ISLNK(info.st_mode) ? " is a symbolic link" : " is not a folder") +
                          ", which the library never opens as the device's " + name +
                          " folder: this is no device folder; set ORVIX_DEVICE to one (`orvixctl device init DIR` "
                          "makes one)";
    }
  }
#endif
  if (facts.pathExe) {
    std::string relative = *facts.pathExe;
    // Path_EXE is taken as a Windows path below root/: "\bin\host.exe" becomes "/bin/host.exe",
    // loses its leading slash and gives root/bin/host.exe in the device folder.
    for (char& c : relative) {
      if (c == '\\') c = '/';
    }
    while (!relative.empty() && relative.front() == '/') relative.erase(relative.begin());
    facts.program = facts.folder + "/root/" + relative;
    facts.programExists = fs::is_regular_file(facts.program, failed);
#ifdef __linux__
    // X_OK also holds for a folder that may be searched, so the regular-file test has to come
    // first.
    facts.programExecutable = facts.programExists && access(facts.program.c_str(), X_OK) == 0;
#else
    facts.programExecutable = facts.programExists;
#endif
    // The log is named after the last part of the path: "bin/my host.exe" gives "my host.exe",
    // then "my_host.exe", and the file run/my_host.exe.log.
    std::string base = relative.substr(relative.rfind('/') == std::string::npos ? 0 : relative.rfind('/') + 1);
    for (char& c : base) {
      const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
      if (!plain) c = '_';
    }
    // An empty name, from a path that ends in a slash, or one that starts with a dot gets an
    // underscore in front, so ".host" is logged to _.host.log.
    if (base.empty() || base.front() == '.') base.insert(base.begin(), '_');
    facts.hostOutput = facts.folder + "/run/" + base + ".log";
    if (facts.programExists) facts.hostProcesses = ProcessesRunning(facts.program);
    // The program comes last, so a refusal found earlier stands. It is looked at through links,
    // unlike registry.reg and root.
    if (facts.refused.empty() && facts.programExists) facts.refused = Refused({{facts.program, true}});
  }
  return facts;
}

std::vector<std::string> LastLines(const std::string& path, uint64_t offset, size_t count) {
  const uint64_t size = FileSize(path);
  // `offset` marks where older output ended. A log that has not grown past it has nothing new, and
  // leaving here also keeps size - offset from wrapping around.
  if (size <= offset) return {};
  // With size 100000 and offset 10000 there are 90000 new bytes, more than 65536, so reading
  // starts at 34464 and the first line may be cut. With size 12000 it starts at the offset itself.
  const uint64_t from = size - offset > kMostOutputBytes ? size - kMostOutputBytes : offset;
  std::istringstream text(ReadUpTo(path, from, size - from));
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(text, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank lines are dropped before counting, so `count` lines with text come back when there are
    // that many, oldest first.
    if (!Trim(line).empty()) lines.push_back(line);
  }
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<ptrdiff_t>(count));
  return lines;
}

// Joins two tables: /proc/net/unix gives the inode of each socket by its path, and the descriptor
// links below /proc/N/fd give the process that holds an inode.
std::vector<int64_t> WindowOwners(const std::string& folder) {
  std::vector<int64_t> owners;
#ifdef __linux__
  // Listening sockets (flag __SO_ACCEPTCON) bound below the run folder.
  std::istringstream table(ReadUpTo("/proc/net/unix", 0, 16u << 20));
  std::vector<std::string> inodes;
  const std::string prefix = folder + "/run/w";
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, refs, protocol, flags, type, state, inode, path;
    // An unbound socket has no path in its row, so the last field cannot be read and the row is
    // skipped.
    if (!(fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> path)) continue;
    // The length is tested before size() - 5 is used, which would wrap around for a shorter path.
    if (flags != "00010000" || path.rfind(prefix, 0) != 0 || path.size() < 5 ||
        path.compare(path.size() - 5, 5, ".sock") != 0) {
      continue;
    }
    // Written the way the kernel shows a socket in a descriptor link, so the two can be compared
    // as text: inode 4711 gives socket:[4711].
    inodes.push_back("socket:[" + inode + "]");
  }
  // With no listening window there is no need to read the descriptors of every process.
  if (inodes.empty()) return owners;
  std::error_code failed;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", failed)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The descriptors of another user's process usually cannot be listed. The loop is then empty,
    // and that process is left out without an error.
    std::error_code unreadable;
    for (const fs::directory_entry& fd : fs::directory_iterator(entry.path() / "fd", unreadable)) {
      std::error_code gone;
      const std::string target = fs::read_symlink(fd.path(), gone).string();
      if (!gone && std::find(inodes.begin(), inodes.end(), target) != inodes.end()) {
        owners.push_back(std::strtoll(name.c_str(), nullptr, 10));
        // One matching descriptor is enough, and leaving the loop here keeps a process with
        // several windows from being listed twice.
        break;
      }
    }
  }
#else
  (void)folder;
#endif
  return owners;
}

std::string MissingDeviceFolder(const DeviceFacts& facts) {
  if (facts.folderState != DeviceFacts::Folder::kMissing) return "";
  return "no device folder " + Shown(facts.folder, facts.source) + ": `orvixctl device init " + facts.folder +
         "` creates one, or set ORVIX_DEVICE to the device's folder";
}

// `facts` has to be gathered after the failed attempt, because its process list decides whether
// the host is called running or gone. `outputBefore` is the size of the host's output before it,
// so that older lines are not blamed. Apart from an unusable folder only statuses 4 and 1 are
// explained; others give "".
std::string ExplainConnectFailure(const DeviceFacts& facts, int status, double elapsedMs, uint64_t outputBefore) {
  const std::string where = Shown(facts.folder, facts.source);
  if (facts.folderState == DeviceFacts::Folder::kMissing) return MissingDeviceFolder(facts);
  if (facts.folderState == DeviceFacts::Folder::kUnusable) {
    return "the device folder " + where + " cannot be opened: " + facts.folderProblem +
           "; set ORVIX_DEVICE to a device folder (`orvixctl device init DIR` makes one)";
  }
  const std::string init = "`orvixctl device init " + facts.folder + "`";
  // A refused file, a wrong layout and an unreadable registry can lie behind either status, so
  // they are tested before the two part ways.
  if (!facts.refused.empty() && (status == 4 || status == 1)) {
    return "the device is not trusted: " + facts.refused +
           "; make it this user's and writable by nobody else (chown, chmod go-w), or use another device";
  }
  if (!facts.layoutProblem.empty() && (status == 4 || status == 1)) return facts.layoutProblem;
  if (!facts.registryProblem.empty() && (status == 4 || status == 1)) {
    return "the library cannot read the registry: " + facts.folder + "/registry.reg" + facts.registryProblem +
           "; correct it, or remove it and " + init + " writes a new one";
  }
  if (status == 4) {
    if (!facts.registryPresent) return "the device " + where + " has no registry.reg: " + init + " sets it up";
    if (!facts.pathExe) return "the registry of the device " + where + " has no Path_EXE: " + init + " sets it";
    // Reached only with a Path_EXE that was read.
    if (Utf16Units(*facts.pathExe) > kMostPathExeUnits) {
      return "the registry's Path_EXE of the device " + where + " is longer than " +
             std::to_string(kMostPathExeUnits) + " characters: " + init +
             " sets a shorter one";
    }
    if (!facts.arenaProblem.empty()) return facts.arenaProblem;
    // Only what was looked at is claimed.
    return "the library could not open the device " + where +
           " (its folder, registry.reg, Path_EXE and run/arena look usable from here; the library's reason is "
           "not known to orvixctl): `orvixctl device status` shows the device, " + init +
           " sets it up again";
  }
  // From here on the cause lies with the host program, which cannot be named without a Path_EXE.
  if (status != 1 || !facts.pathExe) return "";
  if (!facts.programExists) {
    return "the host program " + facts.program + " that Path_EXE names does not exist: " + init +
           " installs orvix-host there";
  }
  if (!facts.programExecutable) {
    return "the host program " + facts.program + " is not executable: chmod +x it, or " + init;
  }
  // Up to three lines written since the attempt began, joined with " | " to keep the message on
  // one line.
  const std::vector<std::string> lines = LastLines(facts.hostOutput, outputBefore, 3);
  std::string output;
  for (const std::string& line : lines) output += (output.empty() ? "" : " | ") + line;
  const bool running = !facts.hostProcesses.empty();
  // Only the time separates the two cases of a host that is not running: after 200 ms it is taken
  // as not started, after 4000 ms as started and gone again.
  if (elapsedMs < 1000 && !running) {
    return "the host program " + facts.program + " could not be started" +
           (output.empty() ? std::string() : "; its output (" + facts.hostOutput + ") ends: " + output);
  }
  if (!running) {
    return "the host program started and exited without a window" +
           (output.empty() ? std::string(" and wrote nothing to ") + facts.hostOutput
                           : "; its output (" + facts.hostOutput + ") ends: " + output) +
           " (orvix-host --check-script checks a script)";
  }
  // front() is valid here, since an empty process list has already returned above.
  return "the host program started (process " + std::to_string(facts.hostProcesses.front()) +
         ") but showed no window within 10 s" +
         (output.empty() ? std::string() : "; its output (" + facts.hostOutput + ") ends: " + output) +
         "; `orvixctl device stop` ends it";
}

}  // namespace orvix::tools
