// The pieces of the test kit that compare and replay: the unified diff of
// two request lists, the stable one-line form of each request, and the
// replay's choice of answer for each request it gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/common/request_transcript.h"
#include "tools/common/unified_diff.h"
#include "tools/orvix-host/replay.h"
#include "tools/orvix-host/request_line.h"

namespace orvix::tools {
namespace {

TEST(UnifiedDiff, PrintsHunksOfChangesWithThreeLinesAround) {
  struct Case {
    const char* name;
    std::vector<std::string> from, to;
    std::string diff;  // after the two name lines
  };
  const std::vector<std::string> ten = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
  auto with = [&](size_t index, const std::string& line) {
    std::vector<std::string> lines = ten;
    lines[index] = line;
    return lines;
  };
  std::vector<std::string> longer = ten;
  longer.push_back("11");
  std::vector<std::string> shorter(ten.begin() + 1, ten.end());
  const std::vector<std::string> twenty = [] {
    std::vector<std::string> lines;
    for (int i = 1; i <= 20; ++i) lines.push_back(std::to_string(i));
    return lines;
  }();
  std::vector<std::string> twentyChanged = twenty;
  twentyChanged[1] = "two";
  twentyChanged[17] = "eighteen";
  std::vector<std::string> nearChanges = twenty;
  nearChanges[4] = "five";
  nearChanges[10] = "eleven";  // 5 kept lines between: one hunk
  const Case cases[] = {
      {"equal", ten, ten, ""},
      {"one line changed", ten, with(4, "x"), "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+x\n 6\n 7\n 8\n"},
      {"first line changed", ten, with(0, "x"), "@@ -1,4 +1,4 @@\n-1\n+x\n 2\n 3\n 4\n"},
      {"a line added at the end", ten, longer, "@@ -8,3 +8,4 @@\n 8\n 9\n 10\n+11\n"},
      {"the first line removed", ten, shorter, "@@ -1,4 +1,3 @@\n-1\n 2\n 3\n 4\n"},
      {"from nothing", {}, {"a", "b"}, "@@ -0,0 +1,2 @@\n+a\n+b\n"},
      {"to nothing", {"a"}, {}, "@@ -1 +0,0 @@\n-a\n"},
      {"two far changes, two hunks", twenty, twentyChanged,
       "@@ -1,5 +1,5 @@\n 1\n-2\n+two\n 3\n 4\n 5\n@@ -15,6 +15,6 @@\n 15\n 16\n 17\n-18\n+eighteen\n 19\n 20\n"},
      {"two near changes, one hunk", twenty, nearChanges,
       "@@ -2,13 +2,13 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n 9\n 10\n-11\n+eleven\n 12\n 13\n 14\n"},
      // A shortest edit: the moved line is one removal and one addition.
      {"a line moved", {"a", "b", "c"}, {"b", "c", "a"}, "@@ -1,3 +1,3 @@\n-a\n b\n c\n+a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string diff = UnifiedDiff(c.from, c.to, "golden", "received");
    // Equal lists give an empty string without the two name lines, so a caller can test for a
    // difference with empty().
    if (c.diff.empty()) {
      EXPECT_EQ(diff, "");
    } else {
      EXPECT_EQ(diff, "--- golden\n+++ received\n" + c.diff);
    }
  }
}

TEST(UnifiedDiff, SplitLinesTakesAFinalLineFeedAsTheEndOfTheLastLine) {
  // Empty text has no lines, which differs from a text of one empty line. An empty line in the
  // middle is kept, as the last check shows.
  EXPECT_EQ(SplitLines(""), std::vector<std::string>{});
  // The extra parentheses keep the preprocessor from taking the comma inside the braces as one
  // between macro arguments.
  EXPECT_EQ(SplitLines("a\nb\n"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(SplitLines("a\nb"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(SplitLines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
}

TEST(RequestTranscript, EachRequestIsOneExactPrintableLine) {
  struct Case {
    std::string bytes;
    std::string line;
  };
  // The backslash is doubled so that a backslash and an n in a payload can't be confused with an
  // escaped line feed. In "N|\xff\xc3\n" the byte \xc3 could begin a two-byte character, but a
  // line feed follows, so it is written as a byte. Some literals are split before an "a" because
  // C++ would otherwise read that letter as another hex digit.
  const Case cases[] = {
      {"F|0\n", "F|0\\n"},
      {"S|41.38,2.17,,,Pla\xc3\xa7" "a\n", "S|41.38,2.17,,,Pla\xc3\xa7" "a\\n"},  // valid UTF-8 stays
      {"T|1|a\\b|c\r\n", "T|1|a\\\\b|c\\r\\n"},
      {std::string("D|\0x\t", 5), "D|\\x00x\\t"},
      {"N|\xff\xc3\n", "N|\\xff\\xc3\\n"},        // invalid UTF-8: bytes
      {"E|\xed\xa0\x80\n", "E|\\xed\\xa0\\x80\\n"},  // an encoded surrogate is not valid UTF-8
      {"E|\xc0\xaf", "E|\\xc0\\xaf"},               // nor an overlong form
      {"\x7f", "\\x7f"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(EscapeRequest(c.bytes), c.line);
  }
  // A handshake that repeats the one before it counts once.
  EXPECT_EQ(RequestTranscript({"F|0\n", "F|0\n", "F|0\n", "a|0\n", "F|0\n", "a|0\n", "a|0\n"}),
            (std::vector<std::string>{"F|0\\n", "a|0\\n", "F|0\\n", "a|0\\n", "a|0\\n"}));
}

TEST(RequestTranscript, RequestsOfALogSkipWhatIsNotARequestLine) {
  // A line is skipped if it isn't a JSON object, is another event, or has a hex field that isn't a
  // string of whole bytes, such as 42 or "4". One bad line doesn't spoil the rest, so the first
  // and last requests are still found.
  const std::string log =
      "{\"event\":\"ready\",\"pid\":7}\n"
      "not json\n"
      "{\"event\":\"request\",\"hex\":\"467c300a\",\"text\":\"F|0\\n\"}\n"
      "{\"event\":\"request\",\"hex\":42}\n"
      "{\"event\":\"request\",\"hex\":\"4\"}\n"
      "{\"event\":\"reply\",\"hex\":\"410a\"}\n"
      "[1,2]\n"
      "{\"event\":\"request\",\"hex\":\"617C300A\"}";  // upper case, no final line feed
  EXPECT_EQ(RequestsOfLog(log), (std::vector<std::string>{"F|0\n", "a|0\n"}));
  EXPECT_EQ(FromHex("zz"), std::nullopt);
  EXPECT_EQ(FromHex("abc"), std::nullopt);
}

// A recorded session: the handshake, a waypoint answered by default, a
// scripted late reply, a lost reply, a closed queue, a refused
// announcement.
const char kRecording[] =
    "{\"event\":\"ready\",\"pid\":1,\"elapsedMs\":0}\n"
    "{\"event\":\"announce\",\"answer\":1,\"elapsedMs\":1}\n"
    "{\"event\":\"request\",\"hex\":\"467c300a\",\"elapsedMs\":1}\n"
    "{\"event\":\"reply\",\"action\":\"default\",\"hex\":\"477c4f0a\",\"elapsedMs\":2}\n"
    "{\"event\":\"announce\",\"answer\":1,\"elapsedMs\":3}\n"
    "{\"event\":\"request\",\"hex\":\"4d7c610a\",\"elapsedMs\":3}\n"
    "{\"event\":\"reply\",\"action\":\"reply\",\"hex\":\"427c370a\",\"delayMs\":700,\"elapsedMs\":704}\n"
    "{\"event\":\"announce\",\"answer\":1,\"delayMs\":40,\"elapsedMs\":750}\n"
    "{\"event\":\"request\",\"hex\":\"617c300a\",\"elapsedMs\":750}\n"
    "{\"event\":\"no-reply\",\"action\":\"silent\",\"elapsedMs\":1100}\n"
    "{\"event\":\"announce\",\"answer\":0,\"problem\":\"the first parameter is not 15\"}\n"
    "{\"event\":\"announce\",\"answer\":1}\n"
    "{\"event\":\"request\",\"hex\":\"657c300a\"}\n"
    "{\"event\":\"no-reply\",\"action\":\"close\"}\n"
    "{\"event\":\"announce\",\"answer\":0}\n";

// Hands the replay both the parsed line and the bytes it came from, as TakeRequestAction wants the
// two together. They must belong to the same request.
RequestAction Take(Replay& replay, const std::string& bytes) {
  return replay.TakeRequestAction(ParseRequestLine(bytes), bytes);
}

TEST(Replay, AnswersEachRequestAsTheRecordingDid) {
  std::string error;
  // The empty options leave both timing and strict order off.
  auto replay = Replay::Load(kRecording, {}, &error);
  ASSERT_TRUE(replay.has_value()) << error;
  // Counts the request lines. The announcements, replies and no-reply lines around them add
  // nothing.
  EXPECT_EQ(replay->recordedRequests(), 4u);
  struct Case {
    std::string request;
    ActionKind kind;
    std::string bytes;
    std::string note;
  };
  // Out of order: each takes the first unused exchange of its bytes.
  const Case cases[] = {
      {"e|0\n", ActionKind::kClose, "", "recorded"},
      {"M|a\n", ActionKind::kReply, "B|7\n", "recorded"},  // scripted: the state does not follow
      {"F|0\n", ActionKind::kRecorded, "G|O\n", "recorded"},  // default: the state follows
      {"a|0\n", ActionKind::kSilent, "", "recorded"},
      {"a|0\n", ActionKind::kDefault, "", "unmatched"},  // used up
      {"Z|9\n", ActionKind::kDefault, "", "unmatched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const RequestAction action = Take(*replay, c.request);
    EXPECT_EQ(action.kind, c.kind);
    EXPECT_EQ(action.bytes, c.bytes);
    EXPECT_EQ(action.note, c.note);
    EXPECT_EQ(action.delayMs, 0u) << "no delay without timing";
    EXPECT_EQ(action.failure, "");
  }
  // Announcements in order; the one refused for its parameters is left out.
  EXPECT_FALSE(replay->TakeAnnouncementAction().refuse);
  EXPECT_FALSE(replay->TakeAnnouncementAction().refuse);
  // This announcement was recorded with a delay of 40 ms, which is dropped because timing is off.
  EXPECT_EQ(replay->TakeAnnouncementAction().delayMs, 0u);
  EXPECT_FALSE(replay->TakeAnnouncementAction().refuse);
  // The recording has six announcements. With the one that carries a problem left out, the refusal
  // at its end is the fifth call. Had that one been kept, the fourth call would have been refused.
  EXPECT_TRUE(replay->TakeAnnouncementAction().refuse);
  EXPECT_FALSE(replay->TakeAnnouncementAction().refuse);  // past the recording: accepted
  EXPECT_EQ(replay->MissingRequests(), "") << "only a strict replay counts what is missing";
}

TEST(Replay, TimingKeepsTheRecordedDelays) {
  auto replay = Replay::Load(kRecording, {.timing = true}, nullptr);
  ASSERT_TRUE(replay.has_value());
  EXPECT_EQ(Take(*replay, "F|0\n").delayMs, 1u);  // no delayMs field: the time between the lines
  // The logged delayMs wins over the time between the lines, which would give 704 - 3 = 701.
  EXPECT_EQ(Take(*replay, "M|a\n").delayMs, 700u);
  // An exchange without a reply has a delay as well: its no-reply line at 1100 less the request at
  // 750.
  EXPECT_EQ(Take(*replay, "a|0\n").delayMs, 350u);
  EXPECT_EQ(replay->TakeAnnouncementAction().delayMs, 0u);
  EXPECT_EQ(replay->TakeAnnouncementAction().delayMs, 0u);
  EXPECT_EQ(replay->TakeAnnouncementAction().delayMs, 40u);
}

TEST(Replay, StrictWantsTheRecordedRequestsInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> requests;
    std::string failure;  // of the last request; empty: none
    std::string missing;
  };
  // Requests are counted from 1 as they arrive. A handshake sent twice in a row is accepted
  // although it was recorded once, whereas a second e|0 is one request too many. When requests are
  // missing, the text quotes the next one expected and gives a number for those after it: after F
  // and M that is a|0 "and 1 more".
  const Case cases[] = {
      {"the same requests", {"F|0\n", "M|a\n", "a|0\n", "e|0\n"}, "", ""},
      {"the handshake sent again after a time-out", {"F|0\n", "F|0\n", "M|a\n", "a|0\n", "e|0\n"}, "", ""},
      {"another payload", {"F|0\n", "M|b\n"},
       "request 2 differs from the recording: expected \"M|a\\n\", received \"M|b\\n\"", ""},
      {"out of order", {"F|0\n", "a|0\n"},
       "request 2 differs from the recording: expected \"M|a\\n\", received \"a|0\\n\"", ""},
      {"one request more", {"F|0\n", "M|a\n", "a|0\n", "e|0\n", "e|0\n"},
       "request 5 differs from the recording: expected nothing (the recording ends), received \"e|0\\n\"", ""},
      {"two requests fewer", {"F|0\n", "M|a\n"}, "",
       "the program made fewer requests than the recording: expected \"a|0\\n\" and 1 more, received nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loaded afresh for each case, because taking requests moves the replay on.
    auto replay = Replay::Load(kRecording, {.strict = true}, nullptr);
    ASSERT_TRUE(replay.has_value());
    RequestAction last;
    for (const std::string& request : c.requests) {
      last = Take(*replay, request);
      // Stops at the first mismatch so that "last" keeps its failure text for the check below.
      if (!last.failure.empty()) break;
    }
    EXPECT_EQ(last.failure, c.failure);
    // After a mismatch nothing is reported as missing, although recorded requests are left over,
    // so one deviation gives one message.
    EXPECT_EQ(replay->MissingRequests(), c.missing);
  }
  // A recording whose handshake was sent twice, replayed with one.
  const std::string twice = std::string(kRecording) +
                            "{\"event\":\"request\",\"hex\":\"467c300a\"}\n"
                            "{\"event\":\"request\",\"hex\":\"467c300a\"}\n"
                            "{\"event\":\"request\",\"hex\":\"617c300a\"}\n";
  auto replay = Replay::Load(twice, {.strict = true}, nullptr);
  ASSERT_TRUE(replay.has_value());
  // The recording goes on after its first e|0 with two handshakes and an a|0. The pair counts as
  // one, so a single F|0 must lead straight on to a|0. The handshake at the start doesn't stand in
  // for this later one, since other requests lie between them.
  for (const char* request : {"F|0\n", "M|a\n", "a|0\n", "e|0\n", "F|0\n", "a|0\n"}) {
    EXPECT_EQ(Take(*replay, request).failure, "") << request;
  }
  EXPECT_EQ(replay->MissingRequests(), "");
}

TEST(Replay, ALogWithoutHostLinesIsRefused) {
  // The texts are an empty log, a line that isn't JSON, and JSON without an "event" key; in the
  // last one "event" is a value. Loading has to fail here and not yield a replay with no
  // exchanges.
  for (const char* text : {"", "hello\n", "[1]\n{\"no\":\"event\"}\n"}) {
    std::string error;
    EXPECT_FALSE(Replay::Load(text, {}, &error).has_value()) << text;
    EXPECT_EQ(error, "no host log line in it");
  }
}

}  // namespace
}  // namespace orvix::tools
