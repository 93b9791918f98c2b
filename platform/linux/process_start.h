// Starting a device program detached (ShellExecuteEx with the verb "OPEN").
//
// The program is the regular, executable file `programFd` (opened below the
// device root, so no path is looked up again). It runs in a session of its
// own (double fork + setsid: not a child of the caller, no zombie left), in
// the folder that holds it, with stdin from /dev/null and stdout and stderr
// appended to `logFd`, no other descriptor of the caller (every one from 3
// on closes at exec, whether or not it was close-on-exec), with the
// caller's environment plus ORVIX_DEVICE set to the device folder, and
// every signal at its default disposition.
// Whether exec succeeded is reported back through a close-on-exec pipe, so
// a program the kernel refuses fails the call.
#ifndef ORVIXPORT_PLATFORM_LINUX_PROCESS_START_H_
#define ORVIXPORT_PLATFORM_LINUX_PROCESS_START_H_

#include <string>
#include <vector>

#include "platform/device.h"

namespace orvix::platform::linuxdev {

inline constexpr DWORD ERROR_BAD_EXE_FORMAT_ = 193;

struct ProgramStart {
  int programFd = -1;    // the program (O_PATH or O_RDONLY)
  int directoryFd = -1;  // its folder, the new working folder
  int logFd = -1;        // where stdout and stderr go
  std::string hostPath;  // argv[0]
  std::vector<std::string> arguments;
  std::string deviceDirectory;  // ORVIX_DEVICE of the program
};

// ERROR_SUCCESS once the program runs, else the device error (the errno of
// the failed exec mapped: ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
// ERROR_BAD_EXE_FORMAT, ERROR_NOT_ENOUGH_MEMORY).
DWORD StartDetached(const ProgramStart& start);

// lpParameters split into arguments: blanks separate, double quotes group
// (a quote inside quotes is written "").
std::vector<std::string> SplitParameters(const std::string& parameters);

}  // namespace orvix::platform::linuxdev

#endif  // ORVIXPORT_PLATFORM_LINUX_PROCESS_START_H_
