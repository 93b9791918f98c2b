// The exact request line every command export sends, UTF-16 and narrow
// forms side by side, after OrvixPort_Init (UTF-8 host).
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "channel/connection_state.h"
#include "tests/commands/command_test_support.h"

namespace orvix::testing {
namespace {

// Runs each command export against a simulated host and compares the bytes the host receives with
// a literal request line. A table pairs the UTF-16 call with its narrow counterpart and one
// expected line, so both forms are held to the same bytes. The calls are stored as functions and
// run later by the fixture, which counts only requests made since its last mark. Closing the host
// and the narrow street query have tests of their own, because the first ends the connection and
// the second sends nothing.
struct LineCase {
  const char* label;
  std::function<int()> wide;    // the UTF-16 form, or the only form
  std::function<int()> narrow;  // the narrow form, when there is one
  std::string line;             // what the host receives from either
};

// Typed nulls pick the character type of the call. OrvixPort_OpenFile accepts both types under one
// name, so a bare nullptr would not say which is meant.
constexpr const char16_t* kNoWide = nullptr;
constexpr const char* kNoNarrow = nullptr;

std::vector<LineCase> LineCases() {
  // Static because the lambda that uses it captures nothing and runs after this function has
  // returned.
  static char16_t street[1001];
  // Null and empty texts give the same empty field, and separators inside a text go out unescaped.
  // Waypoint and centre numbers follow "%f", rounding to six places: 2.9999999 becomes 3.000000
  // and -0.0 keeps its sign. Go-to numbers are cut to seven places instead: 2.3 is stored slightly
  // below 2.3 and gives 2.2999999, while -0.0 loses its sign. The inputs 0.0000005 and 0.1234565
  // sit at a rounding midpoint in decimal, so their expected text comes from Printf.
  return {
      {"coverage", [] { return OrvixPort_Cobertura(); }, nullptr, "a|0\n"},
      {"street", [] { return OrvixPort_PositionStreet(street); }, nullptr, "e|0\n"},
      {"message box", [] { return OrvixPort_MessageBox(u"Hi", u"Note", 0, 5); },
       [] { return OrvixPort_MessageBoxA("Hi", "Note", 0, 5); }, "T|1|Hi|Note|0|5\n"},
      {"message box, null texts", [] { return OrvixPort_MessageBox(kNoWide, kNoWide, 0, 0); },
       [] { return OrvixPort_MessageBoxA(kNoNarrow, kNoNarrow, 0, 0); }, "T|1|||0|0\n"},
      {"message box, empty texts", [] { return OrvixPort_MessageBox(u"", u"", 0, 0); },
       [] { return OrvixPort_MessageBoxA("", "", 0, 0); }, "T|1|||0|0\n"},
      {"message box, extreme integers", [] { return OrvixPort_MessageBox(u"t", kNoWide, INT_MIN, INT_MAX); },
       [] { return OrvixPort_MessageBoxA("t", kNoNarrow, INT_MIN, INT_MAX); }, "T|1|t||-2147483648|2147483647\n"},
      {"message box, unescaped separators",
       [] { return OrvixPort_MessageBox(u"a,b|c\nd", u"|", -1, 1); },
       [] { return OrvixPort_MessageBoxA("a,b|c\nd", "|", -1, 1); }, "T|1|a,b|c\nd|||-1|1\n"},
      {"open file", [] { return OrvixPort_OpenFile(u"\\Maps\\Lisboa.map"); },
       [] { return OrvixPort_OpenFile("\\Maps\\Lisboa.map"); }, "D|\\Maps\\Lisboa.map\n"},
      {"open file, empty path", [] { return OrvixPort_OpenFile(u""); }, [] { return OrvixPort_OpenFile(""); },
       "D|\n"},
      {"open file, null path", [] { return OrvixPort_OpenFile(kNoWide); },
       [] { return OrvixPort_OpenFile(kNoNarrow); }, "D|\n"},
      {"open file, comma bar line feed", [] { return OrvixPort_OpenFile(u"a,b|c\n"); },
       [] { return OrvixPort_OpenFile("a,b|c\n"); }, "D|a,b|c\n\n"},
      {"waypoint", [] { return OrvixPort_New_Waypoint(u"Home", u"my house", 41.5, -8.25, 100, u"flag"); },
       [] { return OrvixPort_New_WaypointA("Home", "my house", 41.5, -8.25, 100, "flag"); },
       "M|Home,my house,41.500000,-8.250000,100.000000,flag\n"},
      {"waypoint, null first and last",
       [] { return OrvixPort_New_Waypoint(kNoWide, u"b", 1, 2, 3, kNoWide); },
       [] { return OrvixPort_New_WaypointA(kNoNarrow, "b", 1, 2, 3, kNoNarrow); },
       "M|,b,1.000000,2.000000,3.000000,\n"},
      {"waypoint, empty texts", [] { return OrvixPort_New_Waypoint(u"", u"", 0, -0.0, 0.0000005, u""); },
       [] { return OrvixPort_New_WaypointA("", "", 0, -0.0, 0.0000005, ""); },
       "M|,,0.000000,-0.000000," + Printf("%f", 0.0000005) + ",\n"},
      {"waypoint, unescaped separators",
       [] { return OrvixPort_New_Waypoint(u"a,b", u"c|d", 1.25, 2, 3, u"e\nf"); },
       [] { return OrvixPort_New_WaypointA("a,b", "c|d", 1.25, 2, 3, "e\nf"); },
       "M|a,b,c|d,1.250000,2.000000,3.000000,e\nf\n"},
      {"delete waypoint", [] { return OrvixPort_Delete_Waypoint(u"Home"); },
       [] { return OrvixPort_Delete_WaypointA("Home"); }, "N|Home\n"},
      {"delete waypoint, null", [] { return OrvixPort_Delete_Waypoint(kNoWide); },
       [] { return OrvixPort_Delete_WaypointA(kNoNarrow); }, "N|\n"},
      {"delete waypoint, separators", [] { return OrvixPort_Delete_Waypoint(u"x|y,z\n"); },
       [] { return OrvixPort_Delete_WaypointA("x|y,z\n"); }, "N|x|y,z\n\n"},
      {"centre", [] { return OrvixPort_CenterCoordinate(1.5, -2.25, 0); }, nullptr,
       "O|1.500000,-2.250000,0.000000\n"},
      {"centre, rounding", [] { return OrvixPort_CenterCoordinate(0.1234565, 2.9999999, -0.0000004); }, nullptr,
       "O|" + Printf("%f", 0.1234565) + ",3.000000,-0.000000\n"},
      {"numbered command", [] { return OrvixPort_ExecCommand(-12); }, nullptr, "I|-12\n"},
      {"numbered command, INT_MIN", [] { return OrvixPort_ExecCommand(INT_MIN); }, nullptr, "I|-2147483648\n"},
      {"numbered command, INT_MAX", [] { return OrvixPort_ExecCommand(INT_MAX); }, nullptr, "I|2147483647\n"},
      {"go to", [] { return OrvixPort_Goto(2.5, -0.25, u"Home"); },
       [] { return OrvixPort_GotoA(2.5, -0.25, "Home"); }, "S|2.5000000,-0.2500000,,,Home\n"},
      {"go to, truncated digits", [] { return OrvixPort_Goto(2.3, 2.12345678, u"x"); },
       [] { return OrvixPort_GotoA(2.3, 2.12345678, "x"); }, "S|2.2999999,2.1234567,,,x\n"},
      {"go to, negative", [] { return OrvixPort_Goto(-3.999999999, -0.0, kNoWide); },
       [] { return OrvixPort_GotoA(-3.999999999, -0.0, kNoNarrow); }, "S|-3.9999999,0.0000000,,,\n"},
      {"go to, empty name", [] { return OrvixPort_Goto(1, 2, u""); }, [] { return OrvixPort_GotoA(1, 2, ""); },
       "S|1.0000000,2.0000000,,,\n"},
      {"go to, separators in the name", [] { return OrvixPort_Goto(0, 0, u"a,b|c\n"); },
       [] { return OrvixPort_GotoA(0, 0, "a,b|c\n"); }, "S|0.0000000,0.0000000,,,a,b|c\n\n"},
      {"go to, UTF-8 name", [] { return OrvixPort_Goto(0, 0, u"Caf\u00E9"); },
       [] { return OrvixPort_GotoA(0, 0, "Caf\xC3\xA9"); }, "S|0.0000000,0.0000000,,,Caf\xC3\xA9\n"},
      {"nmea", [] { return OrvixPort_NewPoint_nmea(u"$GPGGA,1,2*47", u"ignored"); },
       [] { return OrvixPort_NewPoint_nmeaA("$GPGGA,1,2*47"); }, "E|$GPGGA,1,2*47\n"},
      {"nmea, null second text", [] { return OrvixPort_NewPoint_nmea(u"$GPRMC,x", kNoWide); },
       [] { return OrvixPort_NewPoint_nmeaA("$GPRMC,x"); }, "E|$GPRMC,x\n"},
      {"nmea, null", [] { return OrvixPort_NewPoint_nmea(kNoWide, u"not sent"); },
       [] { return OrvixPort_NewPoint_nmeaA(kNoNarrow); }, "E|\n"},
      {"route", [] { return OrvixPort_GotoRuta(u"Route 1"); }, [] { return OrvixPort_GotoRutaA("Route 1"); },
       "f|Route 1\n"},
      {"route, empty", [] { return OrvixPort_GotoRuta(u""); }, [] { return OrvixPort_GotoRutaA(""); }, "f|\n"},
      {"route, null", [] { return OrvixPort_GotoRuta(kNoWide); }, [] { return OrvixPort_GotoRutaA(kNoNarrow); },
       "f|\n"},
      {"route, UTF-8", [] { return OrvixPort_GotoRuta(u"\u00C1gua \u20AC"); },
       [] { return OrvixPort_GotoRutaA("\xC3\x81gua \xE2\x82\xAC"); }, "f|\xC3\x81gua \xE2\x82\xAC\n"},
      {"gps settings", [] { return OrvixPort_Mod_GPSini(u"COM1", u"4800", u"NMEA"); },
       [] { return OrvixPort_Mod_GPSiniA("COM1", "4800", "NMEA"); }, "c|COM1,4800,NMEA\n"},
      {"gps settings, null and empty", [] { return OrvixPort_Mod_GPSini(kNoWide, u"", kNoWide); },
       [] { return OrvixPort_Mod_GPSiniA(kNoNarrow, "", kNoNarrow); }, "c|,,\n"},
      {"gps settings, separators", [] { return OrvixPort_Mod_GPSini(u"a|b", u"c,d", u"e\n"); },
       [] { return OrvixPort_Mod_GPSiniA("a|b", "c,d", "e\n"); }, "c|a|b,c,d,e\n\n"},
  };
}

// Adds the single-call check to CommandTest. Connect() must have run first, since without a host
// window the commands return 12 and send nothing.
class CommandRequestTest : public CommandTest {
 protected:
  // Runs one form and checks that exactly `line` reached the host and the
  // host's "A" reply gave 0.
  void ExpectLine(const std::function<int()>& call, const std::string& line, const char* form) {
    SCOPED_TRACE(form);
    // Drops earlier requests from the count, so the handshake and previous table rows cannot be
    // mistaken for this call's line.
    Mark();
    EXPECT_EQ(call(), 0);
    const std::vector<std::string> requests = NewRequests();
    // Fatal, because the next check indexes the first element. It leaves only this helper, so the
    // remaining table rows still run.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], line) << "got \"" << Escaped(requests[0]) << "\" want \"" << Escaped(line) << "\"";
  }
};

TEST_F(CommandRequestTest, EveryExportSendsItsLine) {
  // Also switches the default code page to UTF-8, which the accented rows rely on: U+00E9 must
  // arrive as the bytes C3 A9. One connection serves the whole table.
  Connect();
  for (const LineCase& c : LineCases()) {
    SCOPED_TRACE(c.label);
    ExpectLine(c.wide, c.line, "UTF-16 form");
    // A row with nullptr here holds an empty std::function, which tests false; calling it would
    // throw.
    if (c.narrow) ExpectLine(c.narrow, c.line, "narrow form");
  }
}

TEST_F(CommandRequestTest, CloseSendsItsLine) {
  Connect();
  // Kept out of the table because a close the host agrees to clears the stored host window, and
  // every later row would then return 12.
  EXPECT_EQ(OrvixPort_CloseOrvix(), 0);
  EXPECT_EQ(NewRequests(), std::vector<std::string>{"R|0\n"});
}

TEST_F(CommandRequestTest, TheStreetQueryOfTheNarrowNameSendsNothing) {
  Connect();
  EXPECT_EQ(OrvixPort_PositionStreetA(), 1);
  EXPECT_TRUE(NewRequests().empty());
  // Announcements are counted as well as requests, since a queue pair could be announced without
  // any request being read from it.
  EXPECT_EQ(NewAnnouncements(), 0u);
  // Without a window the sending commands return 12. This one still returns 1, so its result does
  // not depend on the connection.
  channel::Connection().hostWindow = nullptr;
  EXPECT_EQ(OrvixPort_PositionStreetA(), 1);
  EXPECT_EQ(NewAnnouncements(), 0u);
}

}  // namespace
}  // namespace orvix::testing
