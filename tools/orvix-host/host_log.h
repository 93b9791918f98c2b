// The host emulator's log: one JSON object per line for every announcement,
// request, reply and notable event, each with a time stamp, flushed line by
// line so another process can follow it. The fields are described in
// docs/host-emulator.md.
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
  explicit HostLog(std::FILE* stream) : stream_(stream) {}

  // Adds "time" (UTC, ISO 8601 with milliseconds), "elapsedMs" (since the
  // log was made) and "event", then writes the line.
  void Write(std::string_view event, nlohmann::json fields);

  bool enabled() const { return stream_ != nullptr; }

 private:
  std::FILE* stream_ = nullptr;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// {"length": n, "hex": "...", "text": "..."} for a run of bytes; the text
// shows invalid UTF-8 as U+FFFD, the hex is exact.
nlohmann::json BytesJson(std::string_view bytes);

// "2026-12-22T16:58:09.123Z"
std::string UtcTimestamp();

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIX_HOST_HOST_LOG_H_
