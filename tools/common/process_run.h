// Running another program to its end, the same on POSIX and on Windows:
// the child inherits this process's environment and standard streams.
#ifndef ORVIXPORT_TOOLS_COMMON_PROCESS_RUN_H_
#define ORVIXPORT_TOOLS_COMMON_PROCESS_RUN_H_

#include <string>
#include <vector>

namespace orvix::tools {

// Runs argv[0] (a path, UTF-8) with the arguments after it and waits for
// it: its exit code, or -1 with *error saying why when it could not be
// started or did not end normally (a signal).
int RunToEnd(const std::vector<std::string>& argv, std::string* error);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_COMMON_PROCESS_RUN_H_
