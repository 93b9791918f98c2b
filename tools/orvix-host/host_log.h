// The host emulator's log: one JSON object per line for every announcement,
// request, reply and notable event, each with a time stamp, flushed line by
// line so another process can follow it. The fields are described in
// docs/host-emulator.md.
//
// A log that cannot be written (a full disk, a file size limit) is not
// silently dropped: the first failure is reported on standard error with
// the log's name and the system's reason, and failed() stays true so the
// host can end with a nonzero status.
#ifndef ORVIXPORT_TOOLS_ORVIX_HOST_HOST_LOG_H_
#define ORVIXPORT_TOOLS_ORVIX_HOST_HOST_LOG_H_

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvix::tools {

class HostLog {
 public:
  HostLog() = default;  // logs nothing
  // Takes the stream (not owned); nullptr logs nothing.
  // `name` is how failures name the log.
  explicit HostLog(std::FILE* stream, std::string name = "") : stream_(stream), name_(std::move(name)) {}

  // Adds "time" (UTC, ISO 8601 with milliseconds), "elapsedMs" (since the
  // log was made) and "event", then writes the line. False when the line
  // could not be written whole.
  bool Write(std::string_view event, nlohmann::json fields);

  bool enabled() const { return stream_ != nullptr; }
  // Whether a line could not be written; the first failure's description.
  bool failed() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }

 private:
  std::FILE* stream_ = nullptr;
  std::string name_;
  std::string failure_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// {"length": n, "hex": "...", "text": "..."} for a run of bytes; the text
// shows invalid UTF-8 as U+FFFD, the hex is exact.
nlohmann::json BytesJson(std::string_view bytes);

// "2026-12-22T16:58:09.123Z"
std::string UtcTimestamp();

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIX_HOST_HOST_LOG_H_
