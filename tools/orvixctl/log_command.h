// `orvixctl log`: a host's JSON-lines log in words, or as the stable list
// of the requests it received, or compared with a golden list of them.
//
//   orvixctl log [-f] [LOG]                  one line per event, each call's
//                                            request and reply under its
//                                            announcement; -f follows the
//                                            file as it grows
//   orvixctl log --requests [LOG]            one request per line (the
//                                            form of request_transcript.h)
//   orvixctl log --expect GOLDEN [LOG]       compare that with GOLDEN: exit
//                                            0 when equal, 1 with a unified
//                                            diff on standard output
//
// LOG defaults to $ORVIX_HOST_LOG. Exit 2 for a usage error or a file that
// cannot be read (a folder, a missing file, a read that fails): the message
// on `err` names the file and the system's reason.
#ifndef ORVIXPORT_TOOLS_ORVIXCTL_LOG_COMMAND_H_
#define ORVIXPORT_TOOLS_ORVIXCTL_LOG_COMMAND_H_

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvix::tools {

// `words` starts with "log".
int RunLogCommand(const std::vector<std::string>& words, std::FILE* out, std::FILE* err = stderr);

// The summary lines of a run of log lines: calls' requests, replies and
// errors indented under their announcement.
std::string SummarizeHostLog(const std::vector<nlohmann::json>& lines);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIXCTL_LOG_COMMAND_H_
