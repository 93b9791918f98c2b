// Replaying a recorded host log: the host answers every request as the
// log's host answered it, so a program can be run again against what a
// real session (or an earlier run) answered, and its requests compared
// with the recorded ones.
//
// Rules: each request takes the first recorded exchange with the same
// bytes that no earlier request took; it gets that exchange's answer: its
// reply bytes (a default answer still changes the state and a close still
// ends the host), no reply, a closed reply queue or the host's end, as
// recorded. Announcements are answered in order as recorded (accepted or
// refused). With `timing` the recorded delays before replies and
// announcement answers are kept. A request the recording does not have
// gets the default answer. With `strict` every request must be the next
// recorded one, in order: the first that is not fails the host (reply
// queue closed, exit 3) with the expected and the received line; a
// handshake the library repeats after a time-out (F|0 right after F|0) is
// matched either way.
#ifndef ORVIXPORT_TOOLS_ORVIX_HOST_REPLAY_H_
#define ORVIXPORT_TOOLS_ORVIX_HOST_REPLAY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/orvix-host/script.h"

namespace orvix::tools {

struct ReplayOptions {
  bool timing = false;
  bool strict = false;
};

class Replay : public AnswerSource {
 public:
  // From the text of a host log (JSON lines). Nullopt with *error when it
  // holds no host log line at all.
  static std::optional<Replay> Load(std::string_view logText, ReplayOptions options, std::string* error);

  RequestAction TakeRequestAction(const RequestLine& request, std::string_view bytes) override;
  AnnouncementAction TakeAnnouncementAction() override;

  // Strict: what the recording still expects once the program is done,
  // empty when every recorded request came (or a request already differed).
  std::string MissingRequests() const;

  size_t recordedRequests() const { return exchanges_.size(); }

 private:
  enum class Outcome { kNone, kReply, kSilent, kClose, kDie };
  struct Exchange {
    std::string request;
    Outcome outcome = Outcome::kNone;
    std::string reply;
    bool defaultAnswer = false;  // the host's own answer: the state follows it
    uint32_t delayMs = 0;
    bool used = false;
  };
  struct Announcement {
    bool refuse = false;
    uint32_t delayMs = 0;
  };

  RequestAction ActionOf(const Exchange& exchange) const;
  bool IsRepeatedHandshake(size_t index) const;

  ReplayOptions options_;
  std::vector<Exchange> exchanges_;
  std::vector<Announcement> announcements_;
  size_t nextAnnouncement_ = 0;
  size_t cursor_ = 0;        // strict: the next recorded exchange expected
  size_t lastTaken_ = SIZE_MAX;
  size_t received_ = 0;
  bool failed_ = false;  // strict: a request differed (reported then)
};

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIX_HOST_REPLAY_H_
