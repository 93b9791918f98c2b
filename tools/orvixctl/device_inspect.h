// What orvixctl finds out about a device by looking at its folder, without
// the library: where the folder is and why it cannot be used, the
// registry's Path_EXE and the program behind it, the output a started host
// left in the run folder, and the processes running that program. From
// these it explains a connection that could not be set up, in one line
// naming the cause and the remedy, since the library's statuses cannot
// say which of their causes it was (a 4 is a folder that cannot be opened
// as well as a registry without Path_EXE).
//
// Promises: nothing here creates, changes or locks anything of the device;
// every file is read as untrusted input.
#ifndef ORVIXPORT_TOOLS_ORVIXCTL_DEVICE_INSPECT_H_
#define ORVIXPORT_TOOLS_ORVIXCTL_DEVICE_INSPECT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvix::tools {

struct DeviceFacts {
  std::string folder;  // as the library chooses it
  std::string source;  // "ORVIX_DEVICE", "XDG_DATA_HOME", "HOME"
  enum class Folder { kFine, kMissing, kUnusable } folderState = Folder::kMissing;
  std::string folderProblem;           // kUnusable: the system's reason
  // What the library refuses to trust (a folder, registry, root folder or
  // program of another user, or writable by others), in the device's own
  // words; empty when nothing.
  std::string refused;
  bool registryPresent = false;       // registry.reg exists (as any kind of file)
  // Why the library cannot read registry.reg as its registry, in words to
  // follow the file's name (" is not a regular file", " does not parse:
  // line 1: ..."); empty when it can or when there is none.
  std::string registryProblem;
  // Why the library cannot use root/ or run/ (a link or a file in its place), a
  // whole sentence; empty when it can.
  std::string layoutProblem;
  // Why the library would refuse the device's shared arena (run/arena),
  // a whole sentence; empty when it would not (or cannot be told).
  std::string arenaProblem;
  std::optional<std::string> pathExe;  // the registry's Path_EXE (a device path)
  std::string program;                 // its file on the host: <folder>/root/...
  bool programExists = false;
  bool programExecutable = false;
  std::string hostOutput;              // <folder>/run/<program's name>.log
  std::vector<int64_t> hostProcesses;  // processes running the program
};

// The device folder as the library chooses it: $ORVIX_DEVICE when set and
// not empty, $XDG_DATA_HOME/orvix/device when that is absolute, else
// $HOME/.local/share/orvix/device (the password database's home without
// HOME). *source names what chose it.
std::string DeviceFolder(std::string* source);

DeviceFacts InspectDevice();

// The size of a file, 0 when it cannot be read.
uint64_t FileSize(const std::string& path);

// The last `count` lines of what the file holds past `offset`.
std::vector<std::string> LastLines(const std::string& path, uint64_t offset, size_t count);

// Why the connection could not be set up, given what the call returned and
// how long it took, and the host output's size before the call; empty when
// the status says it all (a handshake that failed on a found window).
std::string ExplainConnectFailure(const DeviceFacts& facts, int status, double elapsedMs, uint64_t outputBefore);

// The one line for a device folder that does not exist (empty when it
// does); orvixctl refuses to run device calls then, since the library would
// create a misspelled folder as a new, empty device.
std::string MissingDeviceFolder(const DeviceFacts& facts);

// The processes that hold a window of the device (they listen on one of
// its run/w<serial>.sock sockets), whatever program they run: a host
// started by hand too. Linux only; empty elsewhere.
std::vector<int64_t> WindowOwners(const std::string& folder);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIXCTL_DEVICE_INSPECT_H_
