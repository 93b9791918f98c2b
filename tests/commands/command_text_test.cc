// Text kinds, the street output and payloads beyond their fixed areas.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/commands/command_test_support.h"
#include "text/default_code_page.h"

namespace orvix::testing {
namespace {

using CommandTextTest = CommandTest;

// The table mixes two groups of commands. Once connected, the message box texts and the OpenFile
// path leave as UTF-8, so the ANSI byte E9 becomes C3 A9 and the narrow and wide MessageBox calls
// end in the same line. The remaining commands pass E9 through untouched, and recoding them would
// break their expected lines.
TEST_F(CommandTextTest, AnsiTextIsRecodedHostBytesAreNot) {
  // é is 0xE9 in the system ANSI code page 1252 and C3 A9 in UTF-8.
  Connect();
  struct Case {
    const char* label;
    int (*call)();
    std::string line;
  };
  const Case cases[] = {
      {"GotoA", [] { return OrvixPort_GotoA(1, 2, "caf\xE9"); }, "S|1.0000000,2.0000000,,,caf\xE9\n"},
      {"MessageBoxA", [] { return OrvixPort_MessageBoxA("caf\xE9", "\xE9", 0, 0); },
       "T|1|caf\xC3\xA9|\xC3\xA9|0|0\n"},
      {"narrow OpenFile", [] { return OrvixPort_OpenFile("\\\xE9t\xE9.gpx"); }, "D|\\\xC3\xA9t\xC3\xA9.gpx\n"},
      {"MessageBox", [] { return OrvixPort_MessageBox(u"caf\u00E9", u"\u00E9", 0, 0); },
       "T|1|caf\xC3\xA9|\xC3\xA9|0|0\n"},
      {"Delete_WaypointA", [] { return OrvixPort_Delete_WaypointA("\xE9"); }, "N|\xE9\n"},
      {"New_WaypointA", [] { return OrvixPort_New_WaypointA("\xE9", "", 0, 0, 0, ""); },
       "M|\xE9,,0.000000,0.000000,0.000000,\n"},
      {"Mod_GPSiniA", [] { return OrvixPort_Mod_GPSiniA("\xE9", "", ""); }, "c|\xE9,,\n"},
      {"NewPoint_nmeaA", [] { return OrvixPort_NewPoint_nmeaA("\xE9"); }, "E|\xE9\n"},
      {"GotoRutaA", [] { return OrvixPort_GotoRutaA("\xE9"); }, "f|\xE9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Reading NewRequests() does not use the requests up, as the repeated reads below show, so
    // Mark() has to restart the count on each pass for the expected size of one to hold.
    Mark();
    EXPECT_EQ(c.call(), 0);
    // This is an ASSERT because the next line indexes element 0, which must not happen on an empty
    // list.
    ASSERT_EQ(NewRequests().size(), 1u);
    EXPECT_EQ(NewRequests()[0], c.line) << Escaped(NewRequests()[0]);
  }
}

TEST_F(CommandTextTest, BeforeInitTextStaysInTheSystemAnsiCodePage) {
  // A window recorded by OrvixPort_IsOpen alone: no handshake, no UTF-8.
  ASSERT_EQ(OrvixPort_IsOpen(), 0);
  // The calls below depend on this zero: with 65001 as the default code page the wide é would
  // leave as C3 A9 instead of the single byte E9.
  ASSERT_EQ(text::DefaultCodePage(), 0);
  Mark();
  // Wide text is narrowed to one byte here and narrow text goes out as given, so both forms of a
  // command must produce identical lines, compared at the end in call order.
  EXPECT_EQ(OrvixPort_MessageBox(u"caf\u00E9", u"", 0, 0), 0);
  EXPECT_EQ(OrvixPort_MessageBoxA("caf\xE9", "", 0, 0), 0);
  EXPECT_EQ(OrvixPort_OpenFile(u"\u00E9"), 0);
  EXPECT_EQ(OrvixPort_OpenFile("\xE9"), 0);
  EXPECT_EQ(NewRequests(), (std::vector<std::string>{"T|1|caf\xE9||0|0\n", "T|1|caf\xE9||0|0\n", "D|\xE9\n",
                                                     "D|\xE9\n"}));
}

// The reply text is handed over even when the status reports an error: "B|3" returns 3 and still
// fills the output. The output ends up empty when no usable reply came (1007, 11), when it had no
// bytes (8) or when it was too long (10).
TEST_F(CommandTextTest, TheStreetReplyReachesTheCallerWhole) {
  struct Case {
    const char* label;
    Reply reply;
    int status;
    std::u16string output;
  };
  // "A|" plus 998 letters makes exactly 1000 bytes, the longest reply accepted. One more byte
  // gives status 10 and an empty output rather than a cut text.
  const std::string longest = "A|" + std::string(998, 's');
  const std::vector<Case> cases = {
      {"street", Reply::Bytes("A|Main Street\n"), 0, u"A|Main Street\n"},
      {"UTF-8 street", Reply::Bytes("A|Rua S\xC3\xA3o Jo\xC3\xA3o\n"), 0, u"A|Rua S\u00E3o Jo\u00E3o\n"},
      {"error number", Reply::Bytes("B|3"), 3, u"B|3"},
      {"short", Reply::Bytes("A"), 8, u"A"},
      {"empty", Reply::Bytes(""), 8, u""},
      {"other letter", Reply::Bytes("G|x\n"), 9, u"G|x\n"},
      {"zero inside", Reply::Bytes(std::string("A|ab\0cd\n", 8)), 0, u"A|ab"},
      {"1000 bytes", Reply::Bytes(longest), 0, std::u16string(longest.begin(), longest.end())},
      {"1001 bytes", Reply::Bytes(longest + "s"), 10, u""},
      {"no reply", Reply::Silent(), 1007, u""},
      {"reply queue closed", Reply::CloseReplyQueue(), 11, u""},
  };
  Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // 1001 units are the caller's; the guard units behind them must stay.
    std::vector<char16_t> output(1001 + 8, u'Z');
    host_.QueueReply(c.reply);
    Mark();
    EXPECT_EQ(OrvixPort_PositionStreet(output.data()), c.status);
    EXPECT_EQ(NewRequests(), std::vector<std::string>{"e|0\n"});
    // The conversion stops at the first zero unit, so the "zero inside" reply compares as "A|ab"
    // and whatever follows the zero goes unchecked.
    EXPECT_EQ(std::u16string(output.data()), c.output);
    for (size_t i = 1001; i < output.size(); ++i) ASSERT_EQ(output[i], u'Z') << "unit " << i << " written";
    device_.Advance(1000);
  }
}

// With no handshake the reply is read in the system ANSI code page, so the single byte E9 turns
// into é. A lone E9 before a line feed is not valid UTF-8, so reading it under 65001 could not
// give this text.
TEST_F(CommandTextTest, TheStreetReplyBeforeInitIsWidenedFromTheAnsiCodePage) {
  ASSERT_EQ(OrvixPort_IsOpen(), 0);
  host_.QueueReply(Reply::Bytes("A|Caf\xE9\n"));
  char16_t output[1001];
  EXPECT_EQ(OrvixPort_PositionStreet(output), 0);
  EXPECT_EQ(std::u16string(output), u"A|Caf\u00E9\n");
}

// Both the requests and the announcements must stay empty, so the pointer has to be checked before
// the exchange with the host begins, not when the reply is copied.
TEST_F(CommandTextTest, ANullStreetOutputIsRefusedBeforeSending) {
  Connect();
  EXPECT_EQ(OrvixPort_PositionStreet(nullptr), ORVIXPORT_INVALID_ARGUMENT);
  EXPECT_TRUE(NewRequests().empty());
  EXPECT_EQ(NewAnnouncements(), 0u);
}

TEST_F(CommandTextTest, ARefusedWideBufferLeavesTheStreetOutputEmpty) {
  Connect();
  host_.QueueReply(Reply::Bytes("A|Main Street\n"));
  device_.RefuseAllocation(2);  // the request line first, then the UTF-16 copy
  // The buffer starts with 'Z' so that the zero expected at the front proves the failing call
  // cleared the output.
  char16_t output[1001] = {u'Z', u'Z', 0};
  EXPECT_EQ(OrvixPort_PositionStreet(output), ORVIXPORT_OUT_OF_MEMORY);
  // Confirms that the refusal really happened, so the status above comes from the UTF-16 copy and
  // not from some other failure.
  EXPECT_EQ(device_.FaultsFired(), 1);
  EXPECT_EQ(output[0], u'\0');
}

// The centre and waypoint commands write six decimals and the go-to commands seven. The int edge
// cases would go wrong if the whole part passed through a 32-bit int: 2147483648.5 is already
// beyond INT_MAX. At 1e300 a double has no fraction left, so "%.0f" followed by seven zeros is its
// exact form.
TEST_F(CommandTextTest, NumbersArriveWholeWhateverTheirSize) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string huge = Printf("%f", 1e300);  // 301 digits and six decimals
  ASSERT_EQ(huge.size(), 308u);
  struct Case {
    const char* label;
    // A std::function rather than a plain function pointer, because some of the lambdas capture
    // inf and nan.
    std::function<int()> call;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"centre 1e300", [] { return OrvixPort_CenterCoordinate(1e300, -1e300, 0); },
       "O|" + huge + ",-" + huge + ",0.000000\n"},
      {"centre DBL_MAX", [] { return OrvixPort_CenterCoordinate(-DBL_MAX, DBL_MAX, -DBL_MAX); },
       "O|" + Printf("%f", -DBL_MAX) + "," + Printf("%f", DBL_MAX) + "," + Printf("%f", -DBL_MAX) + "\n"},
      {"centre specials", [=] { return OrvixPort_CenterCoordinate(nan, inf, -inf); },
       "O|" + Printf("%f", nan) + ",inf,-inf\n"},
      {"waypoint 1e300", [] { return OrvixPort_New_WaypointA("n", "d", 1e300, -1e300, DBL_MAX, "i"); },
       "M|n,d," + huge + ",-" + huge + "," + Printf("%f", DBL_MAX) + ",i\n"},
      {"waypoint UTF-16 specials", [=] { return OrvixPort_New_Waypoint(u"n", u"", -inf, nan, 1e300, u""); },
       "M|n,,-inf," + Printf("%f", nan) + "," + huge + ",\n"},
      {"go to 1e300", [] { return OrvixPort_GotoA(1e300, -1e300, "x"); },
       "S|" + Printf("%.0f", 1e300) + ".0000000,-" + Printf("%.0f", 1e300) + ".0000000,,,x\n"},
      {"go to beyond int", [] { return OrvixPort_Goto(2147483648.5, -4294967296.25, u""); },
       "S|2147483648.5000000,-4294967296.2500000,,,\n"},
      {"go to int edge", [] { return OrvixPort_GotoA(2147483647.5, -2147483648.0, ""); },
       "S|2147483647.5000000,-2147483648.0000000,,,\n"},
      {"go to specials", [=] { return OrvixPort_GotoA(nan, -inf, "x"); }, "S|nan,-inf,,,x\n"},
  };
  Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Mark();
    EXPECT_EQ(c.call(), 0);
    ASSERT_EQ(NewRequests().size(), 1u);
    EXPECT_EQ(NewRequests()[0], c.line) << Escaped(NewRequests()[0]);
  }
}

TEST_F(CommandTextTest, TextsBeyondTheFixedAreasArriveWholeUpToTheQueueLimit) {
  // A queue message holds 1024 bytes: command, '|', payload and line feed.
  struct Case {
    const char* label;
    std::function<int()> call;
    std::string line;  // empty: refused by the queue
  };
  // These are static so that the lambdas below can use them without a capture. n1021 makes "N|" +
  // 1021 + line feed = 1024 bytes, which just fits; n1022 makes 1025, which is refused.
  static const std::string a300(300, 'a'), b400(400, 'b'), n1021(1021, 'n'), n1022(1022, 'n');
  static const std::u16string w300(300, u'a'), w341(341, u'\u00E9');  // 682 UTF-8 bytes
  const std::string e682 = [] {
    std::string s;
    for (int i = 0; i < 341; ++i) s += "\xC3\xA9";
    return s;
  }();
  // The first two rows sit on either side of the fixed area: 97 letters and two commas are 99
  // bytes, 98 letters make 100. The limit counts converted bytes, not UTF-16 units: two texts of
  // 341 é are 682 units but 1364 bytes in UTF-8, so that waypoint is refused.
  const std::vector<Case> cases = {
      {"gps 99 bytes", [] { return OrvixPort_Mod_GPSiniA(std::string(97, 'p').c_str(), "", ""); },
       "c|" + std::string(97, 'p') + ",,\n"},
      {"gps 100 bytes", [] { return OrvixPort_Mod_GPSiniA(std::string(98, 'p').c_str(), "", ""); },
       "c|" + std::string(98, 'p') + ",,\n"},
      {"gps 902 bytes", [] { return OrvixPort_Mod_GPSiniA(a300.c_str(), a300.c_str(), a300.c_str()); },
       "c|" + a300 + "," + a300 + "," + a300 + "\n"},
      {"gps UTF-16 long", [] { return OrvixPort_Mod_GPSini(w300.c_str(), w341.c_str(), u"x"); },
       "c|" + a300 + "," + e682 + ",x\n"},
      {"gps over the limit", [] { return OrvixPort_Mod_GPSiniA(b400.c_str(), b400.c_str(), b400.c_str()); }, ""},
      {"waypoint long texts", [] { return OrvixPort_New_WaypointA(a300.c_str(), a300.c_str(), 1, 2, 3, "i"); },
       "M|" + a300 + "," + a300 + ",1.000000,2.000000,3.000000,i\n"},
      {"waypoint over the limit",
       [] { return OrvixPort_New_Waypoint(w341.c_str(), w341.c_str(), 1, 2, 3, u"i"); }, ""},
      {"1024-byte line", [] { return OrvixPort_Delete_WaypointA(n1021.c_str()); }, "N|" + n1021 + "\n"},
      {"1025-byte line", [] { return OrvixPort_Delete_WaypointA(n1022.c_str()); }, ""},
      {"1025-byte UTF-16 line", [] { return OrvixPort_OpenFile(std::u16string(1022, u'n').c_str()); }, ""},
  };
  Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Mark();
    // An empty expectation can stand for a refusal because a line that is sent holds at least its
    // command, bar and line feed. A refused line must not reach the host even in part.
    if (c.line.empty()) {
      EXPECT_EQ(c.call(), ORVIXPORT_LINE_TOO_LONG);
      EXPECT_TRUE(NewRequests().empty());
    } else {
      EXPECT_EQ(c.call(), 0);
      ASSERT_EQ(NewRequests().size(), 1u);
      EXPECT_EQ(NewRequests()[0], c.line);
    }
  }
}

// The block takes the larger of two sizes. For the small waypoint the texts are 2 + 1 + 3 = 6
// bytes, plus 200 gives 206, while its payload with the zero needs just 36. With 1e300 three times
// the payload needs 5 + 924 + 3 + 3 + 1 = 936, which wins.
TEST_F(CommandTextTest, TheWaypointBlockHoldsTheTextsAndTwoHundredBytesOrWhatTheNumbersNeed) {
  Connect();
  // Collects the sizes of the allocations since the last ClearTrace(). The checks search the list
  // instead of comparing it whole, because sending the command allocates other blocks too, such as
  // the request line.
  const auto blockSizes = [this] {
    std::vector<std::string> sizes;
    for (const platform::SimCall& call : device_.CallsOf("Allocate")) sizes.push_back(call.args);
    return sizes;
  };
  device_.ClearTrace();
  ASSERT_EQ(OrvixPort_New_WaypointA("ab", "c", 1, 2, 3, "def"), 0);
  const std::vector<std::string> small = blockSizes();
  EXPECT_NE(std::find(small.begin(), small.end(), "206"), small.end());
  device_.ClearTrace();
  ASSERT_EQ(OrvixPort_New_WaypointA("ab", "c", 1e300, 1e300, 1e300, "def"), 0);
  // "ab,c," 3 x 308 digits, 3 commas, "def" and the zero.
  const std::vector<std::string> large = blockSizes();
  EXPECT_NE(std::find(large.begin(), large.end(), std::to_string(5 + 3 * 308 + 3 + 3 + 1)), large.end());
}

}  // namespace
}  // namespace orvix::testing
