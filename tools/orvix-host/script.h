// The host emulator's script: per command letter (and optionally a payload
// pattern and a number of times) which reply, delay or fault to produce,
// and whether to refuse announcements. The syntax is in
// docs/host-emulator.md; a bad line is reported with its line number.
#ifndef ORVIXPORT_TOOLS_ORVIX_HOST_SCRIPT_H_
#define ORVIXPORT_TOOLS_ORVIX_HOST_SCRIPT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/orvix-host/navigator.h"
#include "tools/orvix-host/request_line.h"

namespace orvix::tools {

enum class ActionKind {
  kDefault,   // what the navigator answers (the state changes)
  kRecorded,  // `bytes`, while the navigator takes the request as for kDefault (a replayed default answer)
  kReply,     // exactly these bytes (the state does not change)
  kSilent,    // read the request, answer nothing, keep the reply queue open
  kClose,     // close the reply queue without answering
  kOversize,  // a status reply "A" padded with "x" to `size` bytes
  kDie,       // end the process at once, without answering
};

struct RequestAction {
  ActionKind kind = ActionKind::kDefault;
  std::string bytes;     // kReply
  uint32_t size = 0;     // kOversize
  uint32_t delayMs = 0;  // waited before acting
  int line = 0;          // script line of the rule, 0 for the built-in default
  // Set by a replay: the reply line's "replay" field ("recorded",
  // "unmatched"); and, when the request is not the one expected, what is
  // wrong: the host then closes the reply channel and leaves with
  // kCheckFailedExitCode.
  std::string note;
  std::string failure;
};

struct AnnouncementAction {
  bool refuse = false;
  uint32_t delayMs = 0;  // waited before answering the announcement
  int line = 0;
};

inline constexpr uint32_t kDefaultOversize = 1001;  // one more than a status reply's capacity
inline constexpr uint32_t kMaxOversize = 1u << 20;
inline constexpr uint32_t kMaxDelayMs = 600000;
// The largest script the host reads: far more than any script needs.
inline constexpr size_t kMaxScriptBytes = 1u << 20;

// Where a host's answers come from: a script, or a recorded log replayed.
class AnswerSource {
 public:
  virtual ~AnswerSource() = default;
  // The action for one request (`bytes` as received).
  virtual RequestAction TakeRequestAction(const RequestLine& request, std::string_view bytes) = 0;
  virtual AnnouncementAction TakeAnnouncementAction() = 0;
};

class Script : public AnswerSource {
 public:
  // Parses a whole script; on failure answers std::nullopt and sets *error
  // to "line N: what is wrong". Lines that parse but are likely mistakes (a
  // reply without the line feed every reply of the application ends with)
  // add "line N: ..." to *warnings.
  static std::optional<Script> Parse(std::string_view text, std::string* error,
                                     std::vector<std::string>* warnings = nullptr);

  // Applies the script's `set` lines.
  void ApplySettings(NavigatorSettings& settings) const;

  // The action for this request: the first rule that matches and is not
  // used up (each use counts against its `times`), else the default.
  RequestAction TakeRequestAction(const RequestLine& request);
  RequestAction TakeRequestAction(const RequestLine& request, std::string_view) override {
    return TakeRequestAction(request);
  }
  AnnouncementAction TakeAnnouncementAction() override;

  size_t requestRuleCount() const { return requestRules_.size(); }

 private:
  struct RequestRule {
    bool anyCommand = false;
    char command = 0;
    std::optional<std::string> payloadPattern;
    std::optional<uint32_t> remaining;  // none: unlimited
    RequestAction action;
  };
  struct AnnouncementRule {
    std::optional<uint32_t> remaining;
    AnnouncementAction action;
  };
  struct Setting {
    std::string name;
    std::string key;  // `set text KEY VALUE`
    std::string value;
  };

  std::vector<RequestRule> requestRules_;
  std::vector<AnnouncementRule> announcementRules_;
  std::vector<Setting> settings_;
};

// Glob match over bytes: "*" any run of bytes, "?" any one byte, every
// other byte itself.
bool GlobMatch(std::string_view pattern, std::string_view text);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIX_HOST_SCRIPT_H_
