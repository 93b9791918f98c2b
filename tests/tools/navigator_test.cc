// The host emulator's default answers and the navigation state they leave.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/device.h"
#include "tools/orvix-host/navigation_state.h"
#include "tools/orvix-host/navigator.h"
#include "tools/orvix-host/request_line.h"

namespace orvix::tools {
namespace {

// Sends raw request lines through ParseRequestLine into Navigator::Handle, compares the reply
// bytes and then examines the NavigationState left behind. RunCases gives every case its own
// Navigator but passes all exchanges of that case to it in order, so effects add up within a case
// and do not reach the next one. Expected replies begin with A for an accepted request, G for a
// text and B for a refusal with its number. Tests that need settings, window messages, the close
// flag or JSON drive a Navigator directly.
struct Exchange {
  std::string request;
  std::string reply;
};

struct Case {
  const char* name;
  std::vector<Exchange> exchanges;
  std::function<void(const NavigationState&)> check;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Navigator navigator;
    for (const Exchange& e : c.exchanges) {
      SCOPED_TRACE(e.request);
      // A mismatch is recorded without leaving the loop, so later exchanges and the state check
      // still run and show what else changed.
      EXPECT_EQ(navigator.Handle(ParseRequestLine(e.request)).bytes, e.reply);
    }
    // A null check means that the replies are the whole expectation; calling an empty
    // std::function would throw.
    if (c.check) c.check(navigator.state());
  }
}

// F asks for a text by name. Name 0 gives the version, and an unknown name still counts as a text
// query and is answered with an empty text instead of a refusal.
TEST(Navigator, AnswersQueriesAsTheApplicationDoes) {
  RunCases({
      {"handshake answers the version", {{"F|0\n", "G|OrvixHost 1.0\n"}}, nullptr},
      {"unknown text query answers an empty text", {{"F|other\n", "G|\n"}},
       [](const NavigationState& s) { EXPECT_EQ(s.textQueries, 1); }},
      {"street", {{"e|0\n", "A|Carrer de Mallorca\n"}}, [](const NavigationState& s) { EXPECT_EQ(s.streetQueries, 1); }},
      {"coverage", {{"a|0\n", "A\n"}}, [](const NavigationState& s) { EXPECT_EQ(s.coverageQueries, 1); }},
  });
}

TEST(Navigator, SettingsChangeTheQueryAnswers) {
  NavigatorSettings settings;
  settings.versionText = "9.1";
  // The literal is split because a hexadecimal escape takes as many digits as follow: without the
  // break, the letter a would become part of \xA7.
  settings.street = "Pla\xC3\xA7" "a Reial";
  settings.coverageReply = "B|7";
  settings.texts["speed"] = "42";
  Navigator navigator(settings);
  EXPECT_EQ(navigator.Handle(ParseRequestLine("F|0\n")).bytes, "G|9.1\n");
  EXPECT_EQ(navigator.Handle(ParseRequestLine("F|speed\n")).bytes, "G|42\n");
  EXPECT_EQ(navigator.Handle(ParseRequestLine("e|0\n")).bytes, "A|Pla\xC3\xA7" "a Reial\n");
  // The configured coverage reply goes out exactly as given, with no line feed added, whereas the
  // version, texts and street are wrapped in a prefix and a line feed.
  EXPECT_EQ(navigator.Handle(ParseRequestLine("a|0\n")).bytes, "B|7");
}

TEST(Navigator, CommandsChangeTheState) {
  RunCases({
      {"open file", {{"D|\\My Documents\\route.gpx\n", "A\n"}},
       [](const NavigationState& s) { EXPECT_EQ(s.openFile, "\\My Documents\\route.gpx"); }},
      {"waypoint added then deleted",
       {{"M|Home,my house,41.380000,2.170000,12.000000,house\n", "A\n"}, {"N|Home\n", "A\n"}},
       [](const NavigationState& s) {
         // Deleting moves the name from one list to the other: Home leaves waypoints and is
         // remembered in deletedWaypoints.
         EXPECT_TRUE(s.waypoints.empty());
         EXPECT_EQ(s.deletedWaypoints, std::vector<std::string>{"Home"});
       }},
      {"waypoint fields, empty texts kept", {{"M|,b,1.000000,2.000000,3.000000,\n", "A\n"}},
       [](const NavigationState& s) {
         // The size is asserted first because indexing an empty vector is undefined; a failed
         // assertion leaves the lambda before the element is touched.
         ASSERT_EQ(s.waypoints.size(), 1u);
         EXPECT_EQ(s.waypoints[0].name, "");
         EXPECT_EQ(s.waypoints[0].description, "b");
         EXPECT_DOUBLE_EQ(s.waypoints[0].latitude, 1.0);
         EXPECT_DOUBLE_EQ(s.waypoints[0].longitude, 2.0);
         EXPECT_DOUBLE_EQ(s.waypoints[0].altitude, 3.0);
         EXPECT_EQ(s.waypoints[0].icon, "");
       }},
      {"waypoint description with commas", {{"M|W,a,b,c,-1.500000,2.000000,0.000000,i,j\n", "A\n"}},
       [](const NavigationState& s) {
         // Both the description and the icon may contain commas, so the three numbers between them
         // mark the border: W is the name, a,b,c the description, then -1.5, 2 and 0, and i,j is
         // left for the icon.
         ASSERT_EQ(s.waypoints.size(), 1u);
         EXPECT_EQ(s.waypoints[0].description, "a,b,c");
         EXPECT_DOUBLE_EQ(s.waypoints[0].latitude, -1.5);
         EXPECT_EQ(s.waypoints[0].icon, "i,j");
       }},
      {"centre", {{"O|1.500000,-2.250000,0.000000\n", "A\n"}},
       [](const NavigationState& s) {
         ASSERT_TRUE(s.center.has_value());
         EXPECT_DOUBLE_EQ(s.center->position.latitude, 1.5);
         EXPECT_DOUBLE_EQ(s.center->position.longitude, -2.25);
         EXPECT_DOUBLE_EQ(s.center->zoom, 0.0);
       }},
      {"numbered commands", {{"I|-12\n", "A\n"}, {"I|3\n", "A\n"}},
       [](const NavigationState& s) { EXPECT_EQ(s.executedCommands, (std::vector<int32_t>{-12, 3})); }},
      {"go to, name with commas", {{"S|2.5000000,-0.2500000,,,Home, sweet\n", "A\n"}},
       [](const NavigationState& s) {
         // The name starts after the fourth comma and takes the rest of the line, which is why the
         // comma in "Home, sweet" survives. The two fields between longitude and name are empty.
         ASSERT_TRUE(s.destination.has_value());
         EXPECT_DOUBLE_EQ(s.destination->position.latitude, 2.5);
         EXPECT_DOUBLE_EQ(s.destination->position.longitude, -0.25);
         EXPECT_EQ(s.destination->name, "Home, sweet");
       }},
      {"go to without a name", {{"S|1.0000000,2.0000000,,,\n", "A\n"}},
       [](const NavigationState& s) { EXPECT_EQ(s.destination->name, ""); }},
      {"nmea points", {{"E|$GPRMC,1\n", "A\n"}, {"E|$GPRMC,2\n", "A\n"}},
       [](const NavigationState& s) {
         // The payload is kept whole, comma included, and the last one replaces the one before it,
         // while the counter keeps both.
         EXPECT_EQ(s.nmeaPoints, 2);
         EXPECT_EQ(s.lastNmea, "$GPRMC,2");
       }},
      {"route", {{"f|Barcelona-Girona\n", "A\n"}},
       [](const NavigationState& s) { EXPECT_EQ(s.route, "Barcelona-Girona"); }},
      {"gps settings, protocol keeps further commas", {{"c|COM4,4800,NMEA,x\n", "A\n"}},
       [](const NavigationState& s) {
         // Just the first two commas separate fields, so COM4,4800,NMEA,x gives the protocol
         // NMEA,x.
         ASSERT_TRUE(s.gps.has_value());
         EXPECT_EQ(s.gps->port, "COM4");
         EXPECT_EQ(s.gps->speed, "4800");
         EXPECT_EQ(s.gps->protocol, "NMEA,x");
       }},
      {"empty gps fields", {{"c|,,\n", "A\n"}}, [](const NavigationState& s) { EXPECT_EQ(s.gps->port, ""); }},
      {"message box", {{"T|1|Hi|Note|0|5\n", "A\n"}},
       [](const NavigationState& s) {
         // The fields after T|1 are text, caption, type and flags, so Hi|Note|0|5 ends as type 0
         // and flags 5.
         ASSERT_TRUE(s.lastMessageBox.has_value());
         EXPECT_EQ(s.lastMessageBox->text, "Hi");
         EXPECT_EQ(s.lastMessageBox->caption, "Note");
         EXPECT_EQ(s.lastMessageBox->type, 0);
         EXPECT_EQ(s.lastMessageBox->flags, 5);
       }},
      {"message box with empty texts", {{"T|1|||0|0\n", "A\n"}},
       [](const NavigationState& s) { EXPECT_EQ(s.lastMessageBox->caption, ""); }},
  });
}

// The number after B tells the stage that failed: 1 for a line without the letter, bar and closing
// line feed, 2 for an unknown letter, 3 for a payload that does not parse, and 4 for a waypoint
// that is not there. F|0 without its line feed therefore gets 1 although the letter is known.
TEST(Navigator, RefusesWhatItCannotParseWithAnErrorNumber) {
  RunCases({
      {"not a request line", {{"0\n", "B|1\n"}, {"", "B|1\n"}, {"F|0", "B|1\n"}}, nullptr},
      {"unknown letter", {{"Z|1\n", "B|2\n"}, {"x|\n", "B|2\n"}}, nullptr},
      {"bad payloads leave the state alone",
       {{"D|\n", "B|3\n"},
        {"M|a,b,1,2\n", "B|3\n"},
        {"M|a,b,x,2,3,i\n", "B|3\n"},
        {"O|1,2\n", "B|3\n"},
        {"O|1,2,z\n", "B|3\n"},
        {"I|\n", "B|3\n"},
        {"I|99999999999\n", "B|3\n"},
        {"S|1,2\n", "B|3\n"},
        {"S|x,2,,,n\n", "B|3\n"},
        {"E|\n", "B|3\n"},
        {"c|COM1\n", "B|3\n"},
        {"T|1|a|b|c\n", "B|3\n"},
        {"T|1|a|0\n", "B|3\n"}},
       [](const NavigationState& s) {
         // The thirteen bad lines all went to one Navigator, so a single field stored before its
         // payload was refused would show here. M|a,b,x,2,3,i, for example, has a good name but a
         // bad latitude and must add no waypoint.
         EXPECT_FALSE(s.openFile.has_value());
         EXPECT_TRUE(s.waypoints.empty());
         EXPECT_FALSE(s.center.has_value());
         EXPECT_TRUE(s.executedCommands.empty());
         EXPECT_FALSE(s.destination.has_value());
         EXPECT_EQ(s.nmeaPoints, 0);
         EXPECT_FALSE(s.gps.has_value());
         EXPECT_FALSE(s.lastMessageBox.has_value());
       }},
      {"deleting an unknown waypoint", {{"N|nowhere\n", "B|4\n"}},
       [](const NavigationState& s) { EXPECT_TRUE(s.deletedWaypoints.empty()); }},
  });
}

TEST(Navigator, CloseRequestIsAnsweredThenEndsTheHost) {
  Navigator navigator;
  const HostReply reply = navigator.Handle(ParseRequestLine("R|0\n"));
  EXPECT_EQ(reply.bytes, "A\n");
  EXPECT_TRUE(reply.closeAfterReply);
  EXPECT_TRUE(navigator.state().closed);
  // The close flag belongs to the reply for R and does not stick: a later request to the same
  // Navigator gets a reply without it, although the state stays closed.
  EXPECT_FALSE(navigator.Handle(ParseRequestLine("a|0\n")).closeAfterReply);
}

TEST(Navigator, WindowMessagesTrackShownMinimisedAndForeground) {
  struct Step {
    bool foreground;  // SetForegroundWindow, else ShowWindow(command)
    int command;
    WindowState after;
  };
  // The steps build on each other. Minimising leaves the window shown, SW_SHOW clears minimised
  // again, hiding after the foreground step clears the foreground flag too, and the unknown
  // command 99 leaves the result of SW_RESTORE as it was.
  const Step steps[] = {
      {false, platform::SW_MINIMIZE, {true, true, false}},
      {false, platform::SW_SHOW, {true, false, false}},
      {true, 0, {true, false, true}},
      {false, platform::SW_HIDE, {false, false, false}},
      {false, platform::SW_RESTORE, {true, false, false}},
      {false, 99, {true, false, false}},
  };
  Navigator navigator;
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(index++);
    if (step.foreground) {
      navigator.OnForeground();
    } else {
      navigator.OnShowWindow(step.command);
    }
    const WindowState& w = navigator.state().window;
    EXPECT_EQ(w.shown, step.after.shown);
    EXPECT_EQ(w.minimized, step.after.minimized);
    EXPECT_EQ(w.foreground, step.after.foreground);
  }
}

TEST(NavigationStateJson, NamesEveryFieldAndReplacesInvalidUtf8) {
  Navigator navigator;
  // A lone E9 byte is not valid UTF-8. It is stored as received, and the replacement is expected
  // when the text is dumped, where nlohmann's default dump would throw.
  navigator.Handle(ParseRequestLine("D|caf\xE9\n"));
  navigator.Handle(ParseRequestLine("M|Home,d,1.000000,2.000000,3.000000,i\n"));
  navigator.Handle(ParseRequestLine("S|2.0000000,3.0000000,,,Pla\xC3\xA7" "a\n"));
  const nlohmann::json json = ToJson(navigator.state());
  EXPECT_EQ(json["waypoints"][0]["name"], "Home");
  EXPECT_EQ(json["destination"]["name"], "Pla\xC3\xA7" "a");
  EXPECT_EQ(json["destination"]["latitude"], 2.0);
  // A value that was not set is written as null under its name, so a reader finds the same fields
  // whether or not a centre was chosen.
  EXPECT_TRUE(json["center"].is_null());
  EXPECT_EQ(json["window"]["shown"], true);
  const std::string text = DumpJson(json);
  EXPECT_NE(text.find("caf\xEF\xBF\xBD"), std::string::npos) << text;
  // The dump has to stay on one line.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(text)["openFile"], "caf\xEF\xBF\xBD");
}

}  // namespace
}  // namespace orvix::tools
