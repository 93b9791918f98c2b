// Fuzzing of the host emulator's script parser and of what it does with
// the requests callers send.
//
// Input, in turn:
//   - a script of lines, each either a statement built from the script
//     grammar (with words, numbers and quoted strings with escapes drawn
//     from the input) or raw bytes;
//   - request lines as a caller might send them;
//   - glob patterns and texts.
// Checks:
//   - a parse fails with "line N: ..." for a line N of the script, or
//     succeeds; a script of grammar statements only always parses, with one
//     rule per request statement;
//   - for a grammar-only script, each request takes the rule a plain
//     statement of the choice gives (first rule in order whose letter and
//     payload pattern match and that is not used up), with its action,
//     delay and line;
//   - every action stays within the documented bounds;
//   - the navigator answers every request line, well formed or not, with a
//     reply (empty only where a script set an empty coverage reply);
//   - GlobMatch agrees with a plain recursive matcher.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/orvix-host/navigator.h"
#include "tools/orvix-host/request_line.h"
#include "tools/orvix-host/script.h"

namespace orvix::fuzz {
namespace {

using tools::ActionKind;

// A plain glob: "*" any run, "?" one byte, anything else itself.
ORVIX_FUZZ_NO_COVERAGE bool PlainGlob(std::string_view p, std::string_view t,
                                      std::vector<std::vector<int8_t>>& memo, size_t i, size_t j) {
  int8_t& cell = memo[i][j];
  if (cell >= 0) return cell != 0;
  bool result;
  if (i == p.size()) {
    result = j == t.size();
  } else if (p[i] == '*') {
    result = PlainGlob(p, t, memo, i + 1, j) || (j < t.size() && PlainGlob(p, t, memo, i, j + 1));
  } else {
    result = j < t.size() && (p[i] == '?' || p[i] == t[j]) && PlainGlob(p, t, memo, i + 1, j + 1);
  }
  cell = result ? 1 : 0;
  return result;
}

bool PlainGlob(std::string_view p, std::string_view t) {
  std::vector<std::vector<int8_t>> memo(p.size() + 1, std::vector<int8_t>(t.size() + 1, -1));
  return PlainGlob(p, t, memo, 0, 0);
}

// A rule as the grammar wrote it.
struct PlainRule {
  bool any = false;
  char letter = 0;
  std::optional<std::string> pattern;
  std::optional<uint32_t> remaining;
  ActionKind kind = ActionKind::kDefault;
  std::string bytes;
  uint32_t size = 0;
  uint32_t delay = 0;
  int line = 0;
};

// A quoted string whose escapes give `value`.
std::string Quote(const std::string& value) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          out += "\\x";
          out.push_back(kDigits[c >> 4]);
          out.push_back(kDigits[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

std::string Separator(FuzzedDataProvider& in) {
  static const char* const kSpaces[] = {" ", "  ", "\t", " \t "};
  return in.PickValueInArray(kSpaces);
}

// One statement from the grammar; a request rule goes to `rules`.
std::string Statement(FuzzedDataProvider& in, int line, std::vector<PlainRule>& rules) {
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: {
      static const char* const kNames[] = {"version", "street", "coverage"};
      return "set" + Separator(in) + in.PickValueInArray(kNames) + Separator(in) +
             Quote(in.ConsumeRandomLengthString(12));
    }
    case 1:
      return "set text " + Quote(in.ConsumeRandomLengthString(6)) + Separator(in) +
             Quote(in.ConsumeRandomLengthString(12));
    case 2: {
      std::string s = "on announce";
      if (in.ConsumeBool()) s += " times " + std::to_string(in.ConsumeIntegralInRange(1, 5));
      const bool delayed = in.ConsumeBool();
      if (delayed) s += " delay " + std::to_string(in.ConsumeIntegralInRange(1, 900));
      if (!delayed || in.ConsumeBool()) s += in.ConsumeBool() ? " accept" : " refuse";
      return s;
    }
    case 3: {
      if (in.ConsumeBool()) return "";
      std::string comment = in.ConsumeRandomLengthString(10);
      for (char& c : comment) {
        if (c == '\n') c = ' ';
      }
      return "   # " + comment;
    }
    default: {
      static const char kLetters[] = "DFMNOISTEcfReaT*";
      PlainRule rule;
      rule.line = line;
      const char letter = kLetters[in.ConsumeIntegralInRange<size_t>(0, sizeof kLetters - 2)];
      rule.any = letter == '*';
      rule.letter = letter;
      std::string s = "on" + Separator(in) + std::string(1, letter);
      if (in.ConsumeBool()) {
        static const char* const kPatterns[] = {"*", "?", "0", "1*", "*,*", "a?c", "**x", ""};
        rule.pattern = in.ConsumeBool() ? std::string(in.PickValueInArray(kPatterns)) : in.ConsumeRandomLengthString(6);
        s += " payload " + Quote(*rule.pattern);
      }
      if (in.ConsumeBool()) {
        rule.remaining = in.ConsumeIntegralInRange<uint32_t>(1, 3);
        s += " times " + std::to_string(*rule.remaining);
      }
      const bool delayed = in.ConsumeBool();
      if (delayed) {
        rule.delay = in.ConsumeIntegralInRange<uint32_t>(0, tools::kMaxDelayMs);
        s += " delay " + std::to_string(rule.delay);
      }
      switch (in.ConsumeIntegralInRange(0, rule.delay > 0 ? 6 : 5)) {
        case 0: s += " default"; break;
        case 1:
          rule.kind = ActionKind::kReply;
          rule.bytes = in.ConsumeRandomLengthString(16);
          s += " reply " + Quote(rule.bytes);
          break;
        case 2: rule.kind = ActionKind::kSilent; s += " silent"; break;
        case 3: rule.kind = ActionKind::kClose; s += " close"; break;
        case 4: rule.kind = ActionKind::kDie; s += " die"; break;
        case 5:
          rule.kind = ActionKind::kOversize;
          rule.size = tools::kDefaultOversize;
          s += " oversize";
          if (in.ConsumeBool()) {
            rule.size = in.ConsumeIntegralInRange<uint32_t>(2, tools::kMaxOversize);
            s += " " + std::to_string(rule.size);
          }
          break;
        default: break;  // a delay alone: the default reply, late
      }
      if (in.ConsumeBool()) s += " # note";
      rules.push_back(rule);
      return s;
    }
  }
}

void CheckAction(const tools::RequestAction& action, int lines, const std::string& context) {
  ORVIX_FUZZ_CHECK(action.delayMs <= tools::kMaxDelayMs, context + ": delay beyond its bound");
  ORVIX_FUZZ_CHECK(action.line >= 0 && action.line <= lines, context + ": rule line outside the script");
  if (action.kind == ActionKind::kOversize) {
    ORVIX_FUZZ_CHECK(action.size >= 2 && action.size <= tools::kMaxOversize, context + ": oversize beyond its bounds");
  }
}

}  // namespace
}  // namespace orvix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvix;
  using namespace orvix::fuzz;
  FuzzedDataProvider in(data, size);

  // The script.
  std::string script;
  std::vector<PlainRule> rules;
  bool grammarOnly = true;
  const int lines = in.ConsumeIntegralInRange(1, 12);
  for (int line = 1; line <= lines; ++line) {
    if (in.ConsumeIntegralInRange(0, 4) == 0) {
      grammarOnly = false;
      std::string raw = in.ConsumeRandomLengthString(40);
      for (char& c : raw) {
        if (c == '\n') c = ' ';
      }
      script += raw;
    } else {
      script += Statement(in, line, rules);
    }
    if (line < lines) script += in.ConsumeBool() ? "\n" : "\r\n";
  }

  std::string error;
  std::optional<tools::Script> parsed = tools::Script::Parse(script, &error);
  const std::string context = "script [" + Hex(script.data(), script.size()) + "]";
  if (!parsed) {
    ORVIX_FUZZ_CHECK(!grammarOnly, context + ": a script of grammar statements failed: " + error);
    ORVIX_FUZZ_CHECK(error.rfind("line ", 0) == 0, context + ": error without its line: " + error);
    const int number = std::atoi(error.c_str() + 5);
    ORVIX_FUZZ_CHECK(number >= 1 && number <= lines, context + ": error names line " + std::to_string(number));
  } else if (grammarOnly) {
    ORVIX_FUZZ_CHECK(parsed->requestRuleCount() == rules.size(), context + ": rule count");
  }

  // Requests.
  tools::NavigatorSettings settings;
  if (parsed) parsed->ApplySettings(settings);
  tools::Navigator navigator(settings);
  const int requests = in.ConsumeIntegralInRange(0, 8);
  for (int r = 0; r < requests; ++r) {
    std::string bytes;
    if (in.ConsumeBool()) {
      static const char kLetters[] = "DFMNOISTEcfReaTG";
      bytes.push_back(kLetters[in.ConsumeIntegralInRange<size_t>(0, sizeof kLetters - 2)]);
      bytes += "|" + in.ConsumeRandomLengthString(24);
      if (in.ConsumeIntegralInRange(0, 5) != 0) bytes += "\n";
    } else {
      bytes = in.ConsumeRandomLengthString(32);
    }
    const tools::RequestLine request = tools::ParseRequestLine(bytes);
    ORVIX_FUZZ_CHECK(request.command == (bytes.empty() ? 0 : bytes[0]), "request command byte");
    if (request.wellFormed) {
      ORVIX_FUZZ_CHECK(bytes.size() >= 3 && bytes[1] == '|' && bytes.back() == '\n' &&
                           request.payload == bytes.substr(2, bytes.size() - 3),
                       "well-formed request [" + Hex(bytes.data(), bytes.size()) + "] payload");
    }
    if (parsed) {
      const tools::RequestAction action = parsed->TakeRequestAction(request);
      CheckAction(action, lines, context);
      if (grammarOnly) {
        PlainRule* chosen = nullptr;
        for (PlainRule& rule : rules) {
          if (rule.remaining && *rule.remaining == 0) continue;
          if (!rule.any && rule.letter != request.command) continue;
          if (rule.pattern && (!request.wellFormed || !PlainGlob(*rule.pattern, request.payload))) continue;
          chosen = &rule;
          break;
        }
        if (chosen != nullptr && chosen->remaining) --*chosen->remaining;
        const PlainRule expected = chosen != nullptr ? *chosen : PlainRule{};
        const bool same = action.kind == expected.kind && action.delayMs == expected.delay &&
                          action.line == expected.line &&
                          (action.kind != ActionKind::kReply || action.bytes == expected.bytes) &&
                          (action.kind != ActionKind::kOversize || action.size == expected.size);
        ORVIX_FUZZ_CHECK(same, context + ": request [" + Hex(bytes.data(), bytes.size()) + "] took the rule of line " +
                                   std::to_string(action.line) + ", expected line " + std::to_string(expected.line));
      }
    }
    const tools::HostReply reply = navigator.Handle(request);
    // Only a script's empty coverage reply gives an empty reply.
    const bool emptyAllowed = request.wellFormed && request.command == 'a' && navigator.settings().coverageReply.empty();
    ORVIX_FUZZ_CHECK(!reply.bytes.empty() || emptyAllowed,
                     "the navigator gave an empty reply to [" + Hex(bytes.data(), bytes.size()) + "]");
  }

  // Globs.
  while (in.remaining_bytes() > 0) {
    const std::string pattern = in.ConsumeRandomLengthString(12);
    const std::string text = in.ConsumeRandomLengthString(24);
    ORVIX_FUZZ_CHECK(tools::GlobMatch(pattern, text) == PlainGlob(pattern, text),
                     "GlobMatch of [" + Hex(pattern.data(), pattern.size()) + "] over [" + Hex(text.data(), text.size()) + "]");
  }
  return 0;
}
