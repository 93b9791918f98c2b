// Follows the host emulator's JSON-lines log while orvixctl runs calls, so
// each call can be shown with what the host logged for it: the
// announcement, the request bytes, the reply bytes.
//
// The host writes a request's lines and its reply's line before it sends
// the reply, so once a call has returned its lines are in the file.
// Promises: a missing file is no error (the host may not have started yet);
// a line that is not JSON is handed back as text; a partly written last
// line is kept for the next read.
#ifndef ORVIXPORT_TOOLS_ORVIXCTL_HOST_LOG_FOLLOWER_H_
#define ORVIXPORT_TOOLS_ORVIXCTL_HOST_LOG_FOLLOWER_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvix::tools {

class HostLogFollower {
 public:
  // Starts at the file's current end (earlier lines are not shown), or at
  // its beginning.
  explicit HostLogFollower(std::string path, bool fromStart = false);

  // The complete lines written since the last call.
  std::vector<nlohmann::json> NewLines();

  // Why the log could not be read, once (then empty): its name and the
  // system's reason. A missing file is no problem.
  std::string TakeProblem() { return std::exchange(problem_, std::string()); }

 private:
  std::string path_;
  uint64_t offset_ = 0;
  std::string partial_;
  std::string problem_;
  bool problemTold_ = false;
};

// One log line in words: `request on queue pair 2: "F|0\n" (467c300a)`.
std::string SummarizeHostLine(const nlohmann::json& line);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIXCTL_HOST_LOG_FOLLOWER_H_
