/*
 * Loads a host log into two lists, exchanges and announcements, and then hands out their answers
 * as the program runs. In Load a request line opens an exchange and a later reply, no-reply or die
 * line completes it. Without strict a request is looked up by its bytes among the unused
 * exchanges; with strict cursor_ walks the list in order. MissingRequests reads the same cursor_
 * and used marks, so it is to be called after the last request.
 */
#include "tools/orvix-host/replay.h"

#include <nlohmann/json.hpp>

#include "tools/common/request_transcript.h"

namespace orvix::tools {
namespace {

constexpr std::string_view kHandshake = "F|0\n";

// A missing member, one that is not a string and an empty string all look the same to the caller.
std::string Field(const nlohmann::json& line, const char* name) {
  const auto it = line.find(name);
  return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A non-negative whole number of milliseconds, within the host's own
// limit for delays.
std::optional<uint32_t> Millis(const nlohmann::json& line, const char* name) {
  const auto it = line.find(name);
  if (it == line.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  if (!(value >= 0)) return std::nullopt;
  // The limit is compared as a double, before the cast, since a value too large for uint32_t could
  // not be converted. 12.7 becomes 12 and 700000 becomes 600000.
  return value > kMaxDelayMs ? kMaxDelayMs : static_cast<uint32_t>(value);
}

std::string Quoted(std::string_view bytes) { return "\"" + EscapeRequest(bytes) + "\""; }

}  // namespace

std::optional<Replay> Replay::Load(std::string_view logText, ReplayOptions options, std::string* error) {
  Replay replay;
  replay.options_ = options;
  size_t lines = 0;
  std::optional<uint32_t> requestAt;  // elapsedMs of the last request
  size_t start = 0;
  while (start < logText.size()) {
    size_t end = logText.find('\n', start);
    if (end == std::string_view::npos) end = logText.size();
    // Parsing without exceptions: a broken or blank line gives a discarded value, which is no
    // object and is skipped below.
    const nlohmann::json line = nlohmann::json::parse(logText.substr(start, end - start), nullptr, false);
    start = end + 1;
    if (!line.is_object() || Field(line, "event").empty()) continue;
    // Any named event counts, so a log holding just unknown events loads as an empty replay, not
    // as an error.
    ++lines;
    const std::string event = Field(line, "event");
    if (event == "announce") {
      if (line.contains("problem")) continue;  // refused for its parameters, which decide again
      const auto answer = line.find("answer");
      Announcement announcement;
      // Only a numeric 0 is a refusal; a missing or non-numeric answer counts as accepted.
      announcement.refuse = answer != line.end() && answer->is_number() && answer->get<double>() == 0;
      announcement.delayMs = Millis(line, "delayMs").value_or(0);
      replay.announcements_.push_back(announcement);
      continue;
    }
    if (event == "request") {
      auto bytes = FromHex(Field(line, "hex"));
      if (!bytes) continue;
      Exchange exchange;
      exchange.request = std::move(*bytes);
      replay.exchanges_.push_back(std::move(exchange));
      // Overwritten even when the line has no time, so a delay is not measured from an older
      // request.
      requestAt = Millis(line, "elapsedMs");
      continue;
    }
    if (event != "reply" && event != "no-reply" && event != "die") continue;
    // An answer belongs to the latest request, and the first one wins: later answer lines for the
    // same exchange are ignored.
    if (replay.exchanges_.empty() || replay.exchanges_.back().outcome != Outcome::kNone) continue;
    Exchange& exchange = replay.exchanges_.back();
    const std::string action = Field(line, "action");
    if (event == "reply") {
      auto bytes = FromHex(Field(line, "hex"));
      // The exchange keeps kNone, so unless a later line completes it, it replays as the default
      // answer.
      if (!bytes) continue;
      exchange.outcome = Outcome::kReply;
      exchange.reply = std::move(*bytes);
      exchange.defaultAnswer = action == "default" || action == "recorded";
    } else if (event == "die") {
      exchange.outcome = Outcome::kDie;
    } else {
      exchange.outcome = action == "close" ? Outcome::kClose : Outcome::kSilent;
    }
    // A log of this host says how long the answer was held back; for one
    // that does not, the time between request and answer tells.
    if (const auto delay = Millis(line, "delayMs")) {
      exchange.delayMs = *delay;
    } else if (const auto at = Millis(line, "elapsedMs"); at && requestAt && *at > *requestAt) {
      // A request at 1200 and its answer at 1450 give 250. The comparison above keeps the unsigned
      // subtraction from wrapping.
      exchange.delayMs = *at - *requestAt;
    }
  }
  if (lines == 0) {
    if (error != nullptr) *error = "no host log line in it";
    return std::nullopt;
  }
  return replay;
}

// Builds the action without marking the exchange used or moving cursor_; TakeRequestAction does
// both, which lets it give one answer twice.
RequestAction Replay::ActionOf(const Exchange& exchange) const {
  RequestAction action;
  action.note = "recorded";
  if (options_.timing) action.delayMs = exchange.delayMs;
  switch (exchange.outcome) {
    case Outcome::kNone:
      // The log holds no usable answer for this request, so the navigator gives one.
      action.kind = ActionKind::kDefault;
      break;
    case Outcome::kReply:
      action.kind = exchange.defaultAnswer ? ActionKind::kRecorded : ActionKind::kReply;
      action.bytes = exchange.reply;
      break;
    case Outcome::kSilent: action.kind = ActionKind::kSilent; break;
    case Outcome::kClose: action.kind = ActionKind::kClose; break;
    case Outcome::kDie: action.kind = ActionKind::kDie; break;
  }
  return action;
}

// In a run of three handshakes at 4, 5 and 6, the last two are repeats and 4 is not. An index past
// the end gives false, so loops may test it without a bound of their own.
bool Replay::IsRepeatedHandshake(size_t index) const {
  return index > 0 && index < exchanges_.size() && exchanges_[index].request == kHandshake &&
         exchanges_[index - 1].request == kHandshake;
}

RequestAction Replay::TakeRequestAction(const RequestLine&, std::string_view bytes) {
  ++received_;
  if (!options_.strict) {
    // The scan starts at the front each time, so equal requests get their answers in recorded
    // order. With A, B, A recorded, the requests A, A, B take exchanges 0, 2 and 1.
    for (Exchange& exchange : exchanges_) {
      if (exchange.used || exchange.request != bytes) continue;
      exchange.used = true;
      return ActionOf(exchange);
    }
    RequestAction unmatched;
    unmatched.note = "unmatched";
    return unmatched;
  }
  // The library may send the handshake again after a time-out, in the
  // recording or now: such a repeat matches either way.
  if (bytes != kHandshake) {
    while (IsRepeatedHandshake(cursor_)) exchanges_[cursor_++].used = true;
  }
  // With F|0, F|0, X recorded and F|0, X received, the loop above has stepped over the second
  // handshake, so X matches here.
  if (cursor_ < exchanges_.size() && exchanges_[cursor_].request == bytes) {
    exchanges_[cursor_].used = true;
    lastTaken_ = cursor_;
    return ActionOf(exchanges_[cursor_++]);
  }
  // The opposite case: F|0, X recorded and F|0, F|0 received. The second handshake gets the first
  // one's answer again and cursor_ still waits at X. Until something is taken, lastTaken_ is
  // SIZE_MAX and fails the bounds test.
  if (bytes == kHandshake && lastTaken_ < exchanges_.size() && exchanges_[lastTaken_].request == kHandshake) {
    return ActionOf(exchanges_[lastTaken_]);
  }
  failed_ = true;
  RequestAction failure;
  failure.failure = "request " + std::to_string(received_) + " differs from the recording: expected " +
                    (cursor_ < exchanges_.size() ? Quoted(exchanges_[cursor_].request)
                                                 : std::string("nothing (the recording ends)")) +
                    ", received " + Quoted(bytes);
  return failure;
}

AnnouncementAction Replay::TakeAnnouncementAction() {
  AnnouncementAction action;
  // Past the recorded ones, an announcement is accepted without delay.
  if (nextAnnouncement_ >= announcements_.size()) return action;
  const Announcement& recorded = announcements_[nextAnnouncement_++];
  action.refuse = recorded.refuse;
  if (options_.timing) action.delayMs = recorded.delayMs;
  return action;
}

std::string Replay::MissingRequests() const {
  if (!options_.strict || failed_) return "";
  size_t first = cursor_;
  while (first < exchanges_.size() && (exchanges_[first].used || IsRepeatedHandshake(first))) ++first;
  // A handshake repeat left over at the end is not missed, since the program need not have timed
  // out this time.
  if (first >= exchanges_.size()) return "";
  size_t more = 0;
  for (size_t i = first + 1; i < exchanges_.size(); ++i) {
    if (!exchanges_[i].used && !IsRepeatedHandshake(i)) ++more;
  }
  return "the program made fewer requests than the recording: expected " + Quoted(exchanges_[first].request) +
         (more > 0 ? " and " + std::to_string(more) + " more" : std::string()) + ", received nothing";
}

}  // namespace orvix::tools
