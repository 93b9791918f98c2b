/*
 * Parses the script into settings, request rules and announcement rules, then picks an action for
 * each request or announcement. Parse cuts the text into lines, Tokenize cuts a line into tokens
 * and a Cursor hands them to the statement's grammar. The first error ends parsing and no script
 * is returned. At run time the rules are searched in script order, and a rule with a count loses
 * one at each use, so the Take methods change the script.
 */
#include "tools/orvix-host/script.h"

#include <cstdlib>

#include "tools/common/number_text.h"

namespace orvix::tools {
namespace {

// Text holds the decoded string without its quotes; quoted keeps a string such as "close" from
// being taken for a keyword.
struct Token {
  std::string text;
  bool quoted = false;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits one line into words and double-quoted strings (with the escapes
// \\ \" \n \r \t \0 and \xHH); "#" outside quotes starts a comment.
bool Tokenize(std::string_view line, std::vector<Token>& tokens, std::string& error) {
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    // A carriage return counts as a blank, so scripts with CRLF line ends parse the same.
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      return true;
    } else if (c == '"') {
      Token token{"", true};
      ++i;
      for (;;) {
        // Parse passes one line at a time, so a string cannot run on into the next line.
        if (i >= line.size()) {
          error = "unterminated string";
          return false;
        }
        const char s = line[i++];
        if (s == '"') break;
        if (s != '\\') {
          token.text.push_back(s);
          continue;
        }
        if (i >= line.size()) {
          error = "unterminated string";
          return false;
        }
        const char e = line[i++];
        switch (e) {
          case '\\': token.text.push_back('\\'); break;
          case '"': token.text.push_back('"'); break;
          case 'n': token.text.push_back('\n'); break;
          case 'r': token.text.push_back('\r'); break;
          case 't': token.text.push_back('\t'); break;
          // Takes a single digit: \012 is a zero byte followed by "12". The std::string keeps the
          // zero byte as content.
          case '0': token.text.push_back('\0'); break;
          case 'x': {
            // Each index is checked before it is read, as the line may end here. \x41 gives 4 * 16
            // + 1 = 65, "A"; a third digit would be ordinary text.
            const int high = i < line.size() ? HexValue(line[i]) : -1;
            const int low = i + 1 < line.size() ? HexValue(line[i + 1]) : -1;
            if (high < 0 || low < 0) {
              error = "\\x needs two hexadecimal digits";
              return false;
            }
            token.text.push_back(static_cast<char>(high * 16 + low));
            i += 2;
            break;
          }
          default:
            error = std::string("unknown escape \\") + e;
            return false;
        }
      }
      tokens.push_back(std::move(token));
    } else {
      Token token;
      // A "#" ends the word too, so close#note is the word close and a comment.
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#') {
        if (line[i] == '"') {
          error = "a quote inside a word";
          return false;
        }
        token.text.push_back(line[i++]);
      }
      tokens.push_back(std::move(token));
    }
  }
  return true;
}

// Reads the tokens of one statement front to back.
class Cursor {
 public:
  // Keeps a reference, and Peek and Take return pointers into the vector, so the tokens must
  // outlive the cursor and stay unchanged meanwhile.
  explicit Cursor(const std::vector<Token>& tokens) : tokens_(tokens) {}
  bool AtEnd() const { return next_ >= tokens_.size(); }
  const Token* Peek() const { return AtEnd() ? nullptr : &tokens_[next_]; }
  const Token* Take() { return AtEnd() ? nullptr : &tokens_[next_++]; }
  bool PeekWord(std::string_view word) const {
    const Token* t = Peek();
    return t != nullptr && !t->quoted && t->text == word;
  }

 private:
  const std::vector<Token>& tokens_;
  size_t next_ = 0;
};

// The token is consumed even when it is refused, and out is then left as it was; callers stop
// parsing on false.
bool TakeString(Cursor& cursor, std::string_view what, std::string& out, std::string& error) {
  const Token* t = cursor.Take();
  if (t == nullptr || !t->quoted) {
    error = std::string(what) + " needs a quoted string";
    return false;
  }
  out = t->text;
  return true;
}

bool TakeNumber(Cursor& cursor, std::string_view what, uint32_t minimum, uint32_t maximum, uint32_t& out,
                std::string& error) {
  const Token* t = cursor.Take();
  const auto value = t != nullptr && !t->quoted ? ParseInt32(t->text) : std::nullopt;
  // The sign is tested before the casts, which would turn -1 into 4294967295.
  if (!value || *value < 0 || static_cast<uint32_t>(*value) < minimum || static_cast<uint32_t>(*value) > maximum) {
    error = std::string(what) + " needs a whole number from " + std::to_string(minimum) + " to " +
            std::to_string(maximum);
    return false;
  }
  out = static_cast<uint32_t>(*value);
  return true;
}

}  // namespace

std::optional<Script> Script::Parse(std::string_view text, std::string* error, std::vector<std::string>* warnings) {
  Script script;
  int lineNumber = 0;
  size_t start = 0;
  // With "<=" an empty text, or one ending in a line feed, yields one last empty line, which has
  // no tokens and does nothing.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Blank and comment lines are counted too, so the number in a message is the line's place in
    // the script, from 1.
    ++lineNumber;

    std::string problem;
    std::vector<Token> tokens;
    auto fail = [&](const std::string& what) {
      if (error != nullptr) *error = "line " + std::to_string(lineNumber) + ": " + what;
      return std::nullopt;
    };
    // Every reply of the application is one line closed by a line feed; a
    // reply of one byte without it is a failure for the library (2).
    auto checkLineEnd = [&](const std::string& what, const std::string& bytes) {
      // A warning does not stop the parse. An empty reply is warned about as well and, like a
      // reply of one byte, gets the longer wording.
      if (warnings == nullptr || (!bytes.empty() && bytes.back() == '\n')) return;
      warnings->push_back("line " + std::to_string(lineNumber) + ": " + what +
                          " has no line feed at its end (the application's replies end with \"\\n\"" +
                          (bytes.size() < 2 ? "; the library takes a reply shorter than 2 bytes as a failure, 2)"
                                            : ")"));
    };
    if (!Tokenize(line, tokens, problem)) return fail(problem);
    if (tokens.empty()) continue;

    Cursor cursor(tokens);
    // Not null, because a line without tokens was skipped above.
    const Token* keyword = cursor.Take();
    if (keyword->quoted) return fail("a line starts with \"on\" or \"set\", not a string");

    if (keyword->text == "set") {
      const Token* name = cursor.Take();
      if (name == nullptr || name->quoted) return fail("set needs a name: version, street, coverage or text");
      // The key stays empty except for text, which takes two strings: the query, then its value.
      Setting setting{name->text, "", ""};
      if (setting.name == "text") {
        if (!TakeString(cursor, "set text", setting.key, problem)) return fail(problem + " (the query)");
      } else if (setting.name != "version" && setting.name != "street" && setting.name != "coverage") {
        return fail("unknown setting \"" + setting.name + "\" (version, street, coverage or text)");
      }
      if (!TakeString(cursor, "set " + setting.name, setting.value, problem)) return fail(problem);
      if (setting.name == "coverage") checkLineEnd("the coverage reply", setting.value);
      if (!cursor.AtEnd()) return fail("unexpected \"" + cursor.Peek()->text + "\" after the value");
      script.settings_.push_back(std::move(setting));
      continue;
    }
    if (keyword->text != "on") return fail("unknown statement \"" + keyword->text + "\" (on or set)");

    const Token* selector = cursor.Take();
    if (selector == nullptr || selector->quoted) {
      return fail("on needs a command letter, \"*\" or \"announce\"");
    }
    const bool forAnnouncement = selector->text == "announce";
    RequestRule rule;
    AnnouncementRule announceRule;
    if (!forAnnouncement) {
      if (selector->text.size() != 1) {
        return fail("\"" + selector->text + "\" is not a command letter, \"*\" or \"announce\"");
      }
      // Any single byte is accepted, not just a letter, because RequestLine also keeps the first
      // byte of a malformed request.
      rule.anyCommand = selector->text == "*";
      rule.command = selector->text[0];
    }

    // Clauses, then exactly one action.
    uint32_t delay = 0;
    // Delay and times are held outside the rules because both kinds of rule take them; they are
    // copied in at the end. A clause given twice keeps the last value.
    std::optional<uint32_t> times;
    bool haveAction = false;
    while (!cursor.AtEnd()) {
      const Token* word = cursor.Take();
      if (word->quoted) return fail("unexpected string \"" + word->text + "\"");
      // Clauses must come before the action: "on F times 2 close" parses, "on F close times 2"
      // does not.
      if (haveAction) return fail("unexpected \"" + word->text + "\" after the action");
      const std::string& w = word->text;
      if (w == "times") {
        uint32_t n = 0;
        // The minimum of 1 means that a new rule can be used at least once.
        if (!TakeNumber(cursor, "times", 1, 1000000, n, problem)) return fail(problem);
        times = n;
      } else if (w == "delay") {
        if (!TakeNumber(cursor, "delay", 0, kMaxDelayMs, delay, problem)) return fail(problem);
      } else if (w == "payload") {
        if (forAnnouncement) return fail("an announcement carries no payload to match");
        std::string pattern;
        if (!TakeString(cursor, "payload", pattern, problem)) return fail(problem);
        // An empty pattern is still a pattern and matches just an empty payload, while a rule
        // without one takes any payload.
        rule.payloadPattern = std::move(pattern);
      } else if (forAnnouncement) {
        if (w == "refuse") {
          announceRule.action.refuse = true;
        } else if (w != "accept") {
          return fail("an announcement is answered with accept or refuse, not \"" + w + "\"");
        }
        // Accept needs no assignment, since refuse is false from the start.
        haveAction = true;
      } else {
        RequestAction& action = rule.action;
        if (w == "default") {
          action.kind = ActionKind::kDefault;
        } else if (w == "reply") {
          action.kind = ActionKind::kReply;
          if (!TakeString(cursor, "reply", action.bytes, problem)) return fail(problem);
          checkLineEnd("the reply", action.bytes);
        } else if (w == "silent") {
          action.kind = ActionKind::kSilent;
        } else if (w == "close") {
          action.kind = ActionKind::kClose;
        } else if (w == "die") {
          action.kind = ActionKind::kDie;
        } else if (w == "oversize") {
          action.kind = ActionKind::kOversize;
          action.size = kDefaultOversize;
          const Token* next = cursor.Peek();
          // The size is optional, so the next token is looked at before it is taken. "oversize"
          // alone gives 1001 and "oversize 5000" gives 5000. A token that is no number stays for
          // the loop, which refuses it as coming after the action.
          if (next != nullptr && !next->quoted && ParseInt32(next->text)) {
            if (!TakeNumber(cursor, "oversize", 2, kMaxOversize, action.size, problem)) return fail(problem);
          }
        } else if (w == "refuse" || w == "accept") {
          return fail("the host answers the announcement before it reads the request: use \"on announce " + w +
                      "\"");
        } else {
          return fail("unknown word \"" + w + "\"");
        }
        haveAction = true;
      }
    }
    if (!haveAction) {
      // "on X delay 300" means: the default reply, late.
      if (forAnnouncement && delay == 0) return fail("on announce needs accept, refuse or a delay");
      // A delay of 0 counts as none here, so "on F delay 0" is refused while "on F delay 300"
      // keeps the default action.
      if (!forAnnouncement && delay == 0) return fail("the rule has no action");
    }
    if (forAnnouncement) {
      announceRule.remaining = times;
      announceRule.action.delayMs = delay;
      announceRule.action.line = lineNumber;
      script.announcementRules_.push_back(std::move(announceRule));
    } else {
      rule.remaining = times;
      rule.action.delayMs = delay;
      // The action carries its line number along, so whoever receives it can tell which rule it
      // came from.
      rule.action.line = lineNumber;
      script.requestRules_.push_back(std::move(rule));
    }
    if (end == text.size()) break;
  }
  return script;
}

void Script::ApplySettings(NavigatorSettings& settings) const {
  // Settings are applied in script order: a later line replaces an earlier one of the same name,
  // and for text one with the same query.
  for (const Setting& s : settings_) {
    if (s.name == "version") settings.versionText = s.value;
    if (s.name == "street") settings.street = s.value;
    if (s.name == "coverage") settings.coverageReply = s.value;
    if (s.name == "text") settings.texts[s.key] = s.value;
  }
}

RequestAction Script::TakeRequestAction(const RequestLine& request) {
  // Order decides: with "on F times 2 close" before "on F default", the first two F requests are
  // closed and the third gets the default. A general rule without a count hides the later rules it
  // covers.
  for (RequestRule& rule : requestRules_) {
    if (rule.remaining && *rule.remaining == 0) continue;
    if (!rule.anyCommand && rule.command != request.command) continue;
    // A malformed request has no payload to compare, so it fails even the pattern "*"; rules
    // without a pattern can still take it.
    if (rule.payloadPattern && (!request.wellFormed || !GlobMatch(*rule.payloadPattern, request.payload))) continue;
    // Counted down after every test has passed, so a request that does not match costs the rule
    // nothing. A count of 0 leaves the rule in the list but passed over.
    if (rule.remaining) --*rule.remaining;
    return rule.action;
  }
  return {};
}

AnnouncementAction Script::TakeAnnouncementAction() {
  for (AnnouncementRule& rule : announcementRules_) {
    if (rule.remaining && *rule.remaining == 0) continue;
    if (rule.remaining) --*rule.remaining;
    return rule.action;
  }
  // With no rule left, the announcement is accepted at once.
  return {};
}

bool GlobMatch(std::string_view pattern, std::string_view text) {
  // Iterative matching with one backtrack point for the last "*".
  size_t p = 0, t = 0;
  // Here starAt is the place of the last "*" and starText the place in the text where the bytes
  // after it are being tried.
  size_t starAt = std::string_view::npos, starText = 0;
  while (t < text.size()) {
    // Tested before the plain comparison, so a "*" in the pattern is a wildcard even where the
    // text has a "*" too. It first stands for no bytes.
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      starText = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p, ++t;
    } else if (starAt != std::string_view::npos) {
      // On a mismatch the last "*" takes one byte more and the rest is tried again. For "a*c" on
      // "abcc" the star grows from nothing to "b" and then "bc", where the final "c" ends both.
      // Earlier stars need no retry, as the last one can take up any extra bytes.
      p = starAt + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern bytes left over mean that the text ended too soon; trailing stars were passed because
  // they match nothing as well.
  return p == pattern.size();
}

}  // namespace orvix::tools
