// The host emulator's script: what each line means, which rule a request
// takes, and how bad lines are reported.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/orvix-host/navigator.h"
#include "tools/orvix-host/request_line.h"
#include "tools/orvix-host/script.h"

namespace orvix::tools {
namespace {

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. On a parse error it
// records the failure and returns an empty script, so the caller runs on and may fail again on its
// own checks.
Script MustParse(std::string_view text) {
  std::string error;
  std::optional<Script> script = Script::Parse(text, &error);
  EXPECT_TRUE(script.has_value()) << error;
  return script ? std::move(*script) : Script();
}

TEST(ScriptParse, ReportsTheLineAndWhatIsWrong) {
  struct Case {
    const char* text;
    int line;
    const char* fragment;
  };
  const Case cases[] = {
      {"bogus F reply \"A\"", 1, "unknown statement"},
      {"# comment\n\non F replyy \"A\"", 3, "unknown word"},
      {"on F reply A", 1, "quoted string"},
      {"on F reply \"A", 1, "unterminated"},
      {"on F reply \"A\\", 1, "unterminated"},
      {"on F reply \"\\q\"", 1, "unknown escape"},
      {"on F reply \"\\x4\"", 1, "two hexadecimal"},
      {"on F reply \"\\xg0\"", 1, "two hexadecimal"},
      {"on F re\"ply", 1, "quote inside a word"},
      {"on FF reply \"A\"", 1, "not a command letter"},
      {"on", 1, "command letter"},
      {"on \"F\" reply \"A\"", 1, "command letter"},
      {"on F", 1, "no action"},
      {"on F times 2", 1, "no action"},
      {"on F times 0 silent", 1, "times"},
      {"on F times -1 silent", 1, "times"},
      {"on F times x silent", 1, "times"},
      {"on F delay 600001 silent", 1, "delay"},
      {"on F silent close", 1, "after the action"},
      {"on F silent \"x\"", 1, "unexpected string"},
      {"on F oversize 1", 1, "oversize"},
      {"on F oversize 1048577", 1, "oversize"},
      {"on F refuse", 1, "on announce"},
      {"on announce", 1, "accept, refuse or a delay"},
      {"on announce payload \"x\" refuse", 1, "no payload"},
      {"on announce silent", 1, "accept or refuse"},
      {"set", 1, "needs a name"},
      {"set colour \"red\"", 1, "unknown setting"},
      {"set street", 1, "quoted string"},
      {"set street \"a\" \"b\"", 1, "after the value"},
      {"set text \"k\"", 1, "quoted string"},
      {"\"on\" F silent", 1, "not a string"},
      {"on F silent\r\non G nothing", 2, "unknown word"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(Script::Parse(c.text, &error).has_value());
    EXPECT_EQ(error.rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.fragment), std::string::npos) << error;
  }
  // A null error pointer is allowed.
  EXPECT_FALSE(Script::Parse("on", nullptr).has_value());
}

TEST(ScriptParse, ReadsEveryActionWithItsArguments) {
  struct Case {
    const char* text;
    ActionKind kind;
    std::string bytes;
    uint32_t size;
    uint32_t delayMs;
  };
  // The script has its own escapes inside the C++ ones: \\x34\\x32 reaches the parser as \x34\x32
  // and becomes "42". A # inside quotes is data, while one after the closing quote starts a
  // comment. A delay with no action after it gives the default action, 300 ms late. The row with a
  // zero byte needs its explicit length of 7, since a plain literal would end at the zero.
  const Case cases[] = {
      {"on F reply \"G|x\"", ActionKind::kReply, "G|x", 0, 0},
      {"on F reply \"\"", ActionKind::kReply, "", 0, 0},
      {"on F reply \"B|\\x34\\x32\\n\"", ActionKind::kReply, "B|42\n", 0, 0},
      {"on F reply \"a\\0b\\\\\\\"\\t\\r\"", ActionKind::kReply, std::string("a\0b\\\"\t\r", 7), 0, 0},
      {"on F reply \"# not a comment\"  # a comment", ActionKind::kReply, "# not a comment", 0, 0},
      {"on F silent", ActionKind::kSilent, "", 0, 0},
      {"on F close", ActionKind::kClose, "", 0, 0},
      {"on F die", ActionKind::kDie, "", 0, 0},
      {"on F oversize", ActionKind::kOversize, "", kDefaultOversize, 0},
      {"on F oversize 21", ActionKind::kOversize, "", 21, 0},
      {"on F default", ActionKind::kDefault, "", 0, 0},
      {"on F delay 300", ActionKind::kDefault, "", 0, 300},
      {"\ton\tF  delay 250\treply \"A\"", ActionKind::kReply, "A", 0, 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Script script = MustParse(c.text);
    // Parsing alone shows nothing of the stored rule, so the action is read back by taking one
    // request that the F rule in each row matches.
    const RequestAction action = script.TakeRequestAction(ParseRequestLine("F|0\n"));
    EXPECT_EQ(action.kind, c.kind);
    EXPECT_EQ(action.bytes, c.bytes);
    EXPECT_EQ(action.size, c.size);
    EXPECT_EQ(action.delayMs, c.delayMs);
    // The action carries the script line of its rule. These scripts have one line, so any other
    // number means that no rule was matched or the count is off.
    EXPECT_EQ(action.line, 1);
  }
}

TEST(ScriptParse, WarnsOfRepliesWithoutTheirLineFeed) {
  struct Case {
    const char* script;
    std::vector<std::string> warnings;  // their beginnings
  };
  // A warning doesn't make the parse fail. It concerns the bytes a reply would send, so an empty
  // coverage reply is warned of too, while "on e default" has no bytes of its own to check.
  const Case cases[] = {
      {"on D reply \"A\\n\"\nset coverage \"A\\n\"\non e default\n", {}},
      {"on D reply \"A\"\n", {"line 1: the reply has no line feed at its end"}},
      {"\non F reply \"G|x\"\n# c\nset coverage \"\"\n",
       {"line 2: the reply has no line feed", "line 4: the coverage reply has no line feed"}},
      {"on D reply \"\\n\"\n", {}},  // a line feed alone: the caller reads 1 byte, but it is what was asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(Script::Parse(c.script, &error, &warnings).has_value()) << error;
    // Must stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(warnings.size(), c.warnings.size());
    for (size_t i = 0; i < warnings.size(); ++i) EXPECT_EQ(warnings[i].rfind(c.warnings[i], 0), 0u) << warnings[i];
  }
  // The one-byte case says why it matters.
  std::vector<std::string> warnings;
  std::string error;
  // "A" is a single byte with no line feed, so one warning has to cover both the missing line feed
  // and the short length.
  ASSERT_TRUE(Script::Parse("on D reply \"A\"", &error, &warnings).has_value());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("shorter than 2 bytes"), std::string::npos) << warnings[0];
}

TEST(ScriptRules, FirstMatchingRuleThatIsNotUsedUpWins) {
  Script script = MustParse(
      "# comment line\n"
      "on D payload \"*.gpx\" times 1 reply \"B|7\"\n"
      "on D payload \"\\\\Storage\\\\?\" reply \"B|8\"\n"
      "on D times 2 silent\n"
      "on * reply \"B|9\"\n");
  struct Step {
    const char* request;
    ActionKind kind;
    std::string bytes;
    int line;
  };
  const Step steps[] = {
      {"D|route.gpx\n", ActionKind::kReply, "B|7", 2},     // pattern, first use
      {"D|route.gpx\n", ActionKind::kSilent, "", 4},       // pattern rule used up
      {"D|\\Storage\\a\n", ActionKind::kReply, "B|8", 3},  // "?" is one byte
      {"D|\\Storage\\ab\n", ActionKind::kSilent, "", 4},   // the last of two
      {"D|x\n", ActionKind::kReply, "B|9", 5},             // only "*" is left
      {"F|0\n", ActionKind::kReply, "B|9", 5},
      {"0\n", ActionKind::kReply, "B|9", 5},               // "*" also takes malformed lines
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.request);
    const RequestAction action = script.TakeRequestAction(ParseRequestLine(step.request));
    EXPECT_EQ(action.kind, step.kind);
    EXPECT_EQ(action.bytes, step.bytes);
    EXPECT_EQ(action.line, step.line);
  }
}

TEST(ScriptRules, UnmatchedRequestsGetTheDefaultAndPatternsNeedAWellFormedLine) {
  // An empty pattern matches an empty payload and nothing else: "F|\n" gets the reply, "F|0\n"
  // doesn't. The bare "F" also has an empty payload, but it isn't well formed, so the pattern is
  // not applied to it.
  Script script = MustParse("on F payload \"\" reply \"G|empty\"\non e times 1 close\n");
  EXPECT_EQ(script.TakeRequestAction(ParseRequestLine("F|\n")).kind, ActionKind::kReply);
  EXPECT_EQ(script.TakeRequestAction(ParseRequestLine("F|0\n")).kind, ActionKind::kDefault);
  EXPECT_EQ(script.TakeRequestAction(ParseRequestLine("F")).kind, ActionKind::kDefault);  // no payload at all
  EXPECT_EQ(script.TakeRequestAction(ParseRequestLine("e|0\n")).kind, ActionKind::kClose);
  const RequestAction after = script.TakeRequestAction(ParseRequestLine("e|0\n"));
  EXPECT_EQ(after.kind, ActionKind::kDefault);
  EXPECT_EQ(after.line, 0);
  // Letters are case-sensitive.
  EXPECT_EQ(script.TakeRequestAction(ParseRequestLine("f|\n")).kind, ActionKind::kDefault);
}

TEST(ScriptRules, AnnouncementRulesCountTheirUses) {
  Script script = MustParse("on announce times 2 refuse\non announce times 1 delay 40 accept\n");
  struct Expected {
    bool refuse;
    uint32_t delayMs;
    int line;
  };
  const Expected expected[] = {{true, 0, 1}, {true, 0, 1}, {false, 40, 2}, {false, 0, 0}, {false, 0, 0}};
  int index = 0;
  for (const Expected& e : expected) {
    SCOPED_TRACE(index++);
    const AnnouncementAction action = script.TakeAnnouncementAction();
    EXPECT_EQ(action.refuse, e.refuse);
    EXPECT_EQ(action.delayMs, e.delayMs);
    EXPECT_EQ(action.line, e.line);
  }
  // A delay alone accepts late.
  Script late = MustParse("on announce delay 70");
  const AnnouncementAction action = late.TakeAnnouncementAction();
  EXPECT_FALSE(action.refuse);
  EXPECT_EQ(action.delayMs, 70u);
}

TEST(ScriptSettings, ChangeTheNavigatorsAnswers) {
  // Settings are applied in script order, so "Rambla" replaces the street set before it. The
  // quoted values go through the same escapes as replies, which lets the script spell UTF-8 as
  // \xc3\xa7.
  Script script = MustParse(
      "set version \"5.0\"\n"
      "set street \"Pla\\xc3\\xa7a Reial\"\n"
      "set coverage \"B|3\"\n"
      "set text \"speed\" \"88\"\n"
      "set street \"Rambla\"  # the later one wins\n");
  NavigatorSettings settings;
  script.ApplySettings(settings);
  EXPECT_EQ(settings.versionText, "5.0");
  EXPECT_EQ(settings.street, "Rambla");
  EXPECT_EQ(settings.coverageReply, "B|3");
  EXPECT_EQ(settings.texts.at("speed"), "88");
  // "set" lines change settings and must not be counted as rules that could take a request.
  EXPECT_EQ(script.requestRuleCount(), 0u);
}

TEST(GlobMatch, MatchesBytesWithStarAndQuestionMark) {
  struct Case {
    const char* pattern;
    std::string text;
    bool matches;
  };
  const Case cases[] = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything|at,all", true},
      {"a*", "abc", true},
      {"*c", "abc", true},
      {"a*c", "ac", true},
      {"a*c", "abcbc", true},
      {"a*c", "abcb", false},
      {"?", "", false},
      {"?", "\xC3", true},
      {"??", "\xC3\xA9", true},
      {"*.gpx", "route.gpx.bak", false},
      {"*,*,*", "1,2,3", true},
      {"*,*,*", "1,2", false},
      {"**a", "ba", true},
      {"a", "A", false},
      {"a?c", std::string("a\0c", 3), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
    EXPECT_EQ(GlobMatch(c.pattern, c.text), c.matches);
  }
}

}  // namespace
}  // namespace orvix::tools
