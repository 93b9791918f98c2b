/*
 * Writes each event as one line of JSON and flushes it at once, so the log is current while the
 * host runs. Write adds the times, merges the caller's fields and remembers the first failure in
 * failure_; BytesJson prepares raw bytes as such a field.
 */
#include "tools/orvix-host/host_log.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "tools/common/utc_time.h"
#include "tools/common/utf_convert.h"
#include "tools/orvix-host/navigation_state.h"

namespace orvix::tools {

bool HostLog::Write(std::string_view event, nlohmann::json fields) {
  // Without a stream there is no log, which counts as success.
  if (stream_ == nullptr) return true;
  nlohmann::json line = {
      {"time", UtcTimestamp()},
      {"elapsedMs", std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
                        .count()},
      {"event", std::string(event)},
  };
  // A caller's field with the same key, such as time, replaces the value set above.
  if (fields.is_object()) line.update(fields);
  const std::string text = DumpJson(line) + "\n";
  // Cleared so that an old error is not blamed on this write; EIO serves when the stream sets
  // none.
  errno = 0;
  const bool whole = std::fwrite(text.data(), 1, text.size(), stream_) == text.size();
  const bool flushed = std::fflush(stream_) == 0;
  if (whole && flushed) return true;
  const int error = errno != 0 ? errno : EIO;
  // A failed stream keeps its error; the next lines are tried afresh.
  std::clearerr(stream_);
  // Later failures still return false but print nothing more.
  if (failure_.empty()) {
    failure_ = "cannot write the log " + (name_.empty() ? std::string("-") : name_) + ": " + std::strerror(error);
    std::fprintf(stderr, "orvix-host: %s\n", failure_.c_str());
  }
  return false;
}

nlohmann::json BytesJson(std::string_view bytes) {
  return {{"length", bytes.size()}, {"hex", ToHex(bytes)}, {"text", std::string(bytes)}};
}

std::string UtcTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder is the part within the second: 5123 ms gives 123.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm parts{};
  UtcCalendar(seconds, &parts);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(millis));
  return buffer;
}

}  // namespace orvix::tools
