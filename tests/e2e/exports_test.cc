// Every export end to end: orvixctl (the shared library, through the public
// header) calls the host emulator (a separate process) on a temporary
// device. For each call: the exact request bytes the host logged, and the
// status for the host's reply, default or scripted.
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/e2e_device.h"

namespace orvix::e2e {
namespace {

struct Row {
  std::vector<std::string> words;      // one orvixctl call
  std::string rule;                    // the script line that makes the reply, "" for the default
  std::optional<std::string> request;  // the exact request line, nullopt when nothing is sent
  int result;
  std::optional<std::string> text;     // getstring's text or street's reply
};

TEST_F(DeviceTest, EveryExportSendsItsRequestAndReadsTheReply) {
  const std::vector<Row> rows = {
      {{"version"}, "", std::nullopt, 4, std::nullopt},
      {{"init"}, "", "F|0\n", 0, std::nullopt},
      // text query: a G reply, no separator, a status reply, nothing, too long
      {{"getstring", "q1"}, "on F payload \"q1\" reply \"G|x|y\\n\"", "F|q1\n", 0, "x|y\n"},
      {{"getstring", "q2"}, "on F payload \"q2\" reply \"Gxy\"", "F|q2\n", 10, std::nullopt},
      {{"getstring", "q3"}, "on F payload \"q3\" reply \"A\"", "F|q3\n", 9, std::nullopt},
      {{"getstring", "q4"}, "on F payload \"q4\" reply \"\"", "F|q4\n", 3, std::nullopt},
      {{"getstring", "q5", "--capacity", "20"}, "on F payload \"q5\" oversize 21", "F|q5\n", 10, std::nullopt},
      {{"isopen"}, "", std::nullopt, 0, std::nullopt},
      {{"show"}, "", std::nullopt, 0, std::nullopt},
      {{"minimize"}, "", std::nullopt, 0, std::nullopt},
      {{"close"}, "on R times 1 reply \"B|5\"", "R|0\n", 5, std::nullopt},
      // status replies
      {{"coverage"}, "on a times 1 reply \"A\\n\"", "a|0\n", 0, std::nullopt},
      {{"coverage"}, "on a times 1 reply \"A\"", "a|0\n", 2, std::nullopt},
      {{"coverage"}, "on a times 1 reply \"B|\"", "a|0\n", 9, std::nullopt},
      {{"coverage"}, "on a times 1 reply \"B|x\"", "a|0\n", 0, std::nullopt},
      {{"coverage"}, "on a times 1 reply \"Bz12\\n\"", "a|0\n", 12, std::nullopt},
      {{"coverage"}, "on a times 1 reply \"G|1\"", "a|0\n", 9, std::nullopt},
      // street replies: the whole reply comes back whatever the status
      {{"street"}, "on e times 1 default", "e|0\n", 0, "A|Carrer de Mallorca\n"},
      {{"street"}, "on e times 1 reply \"B|3\\n\"", "e|0\n", 3, "B|3\n"},
      {{"street"}, "on e times 1 reply \"A\"", "e|0\n", 8, "A"},
      {{"street", "-A"}, "", std::nullopt, 1, std::nullopt},
      {{"messagebox", "Hi", "Note", "0", "5"}, "", "T|1|Hi|Note|0|5\n", 0, std::nullopt},
      {{"messagebox", "-A", "", "", "-1", "2"}, "", "T|1|||-1|2\n", 0, std::nullopt},
      {{"openfile", "\\My Documents\\r.gpx"}, "", "D|\\My Documents\\r.gpx\n", 0, std::nullopt},
      {{"openfile", "-A", "r2.gpx"}, "on D payload \"r2.gpx\" reply \"B|42\"", "D|r2.gpx\n", 42, std::nullopt},
      {{"waypoint-add", "Home", "my house", "41.38", "2.17", "12", "house"}, "",
       "M|Home,my house,41.380000,2.170000,12.000000,house\n", 0, std::nullopt},
      {{"waypoint-add", "-A", "", "b", "1", "2", "3", ""}, "", "M|,b,1.000000,2.000000,3.000000,\n", 0,
       std::nullopt},
      {{"waypoint-delete", "Home"}, "", "N|Home\n", 0, std::nullopt},
      {{"waypoint-delete", "-A", "Home"}, "", "N|Home\n", 4, std::nullopt},  // gone already: the host's B|4
      {{"center", "1.5", "-2.25", "0"}, "", "O|1.500000,-2.250000,0.000000\n", 0, std::nullopt},
      {{"exec", "-12"}, "", "I|-12\n", 0, std::nullopt},
      {{"exec", "7"}, "on I payload \"7\" reply \"B|-7\"", "I|7\n", -7, std::nullopt},
      {{"exec", "1001"}, "on I payload \"1001\" oversize", "I|1001\n", 10, std::nullopt},
      {{"goto", "2.5", "-0.25", "Home"}, "", "S|2.5000000,-0.2500000,,,Home\n", 0, std::nullopt},
      {{"goto", "-A", "2.3", "2.12345678", "x"}, "", "S|2.2999999,2.1234567,,,x\n", 0, std::nullopt},
      {{"nmea", "$GPRMC,1", "--second", "ignored"}, "", "E|$GPRMC,1\n", 0, std::nullopt},
      {{"nmea", "-A", "$GPRMC,2"}, "", "E|$GPRMC,2\n", 0, std::nullopt},
      {{"route", "Girona"}, "", "f|Girona\n", 0, std::nullopt},
      {{"route", "-A", "a|b,c"}, "", "f|a|b,c\n", 0, std::nullopt},
      {{"gps", "COM4", "4800", "NMEA"}, "", "c|COM4,4800,NMEA\n", 0, std::nullopt},
      {{"gps", "-A", "", "", ""}, "", "c|,,\n", 0, std::nullopt},
      {{"close"}, "", "R|0\n", 0, std::nullopt},
  };
  std::string script;
  std::vector<std::string> words = {"--keep-going"};
  for (const Row& row : rows) {
    if (!row.rule.empty()) script += row.rule + "\n";
    words.insert(words.end(), row.words.begin(), row.words.end());
  }
  WriteScript(script);
  StartHost();

  const CtlOutcome outcome = Ctl(words);
  ASSERT_EQ(outcome.calls.size(), rows.size()) << outcome.run.out << outcome.run.err;
  const std::vector<nlohmann::json> requests = HostLog("request");
  size_t nextRequest = 0;
  int32_t lastGeneration = 1;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const nlohmann::json& call = outcome.calls[i];
    SCOPED_TRACE(call.dump());
    EXPECT_EQ(call["result"], row.result);
    EXPECT_FALSE(call.value("implicit", true));
    if (row.text) {
      EXPECT_EQ(call.value("text", std::string("<none>")), *row.text);
    } else {
      EXPECT_FALSE(call.contains("text"));
    }
    if (!row.request) continue;
    // A handshake whose read timed out on a loaded machine is sent again on
    // the next pair; the init row takes all its copies.
    const bool handshake = row.words[0] == "init";
    do {
      ASSERT_LT(nextRequest, requests.size());
      const nlohmann::json& logged = requests[nextRequest++];
      EXPECT_EQ(logged["hex"], Hex(*row.request));
      EXPECT_EQ(logged["transport"], "queue");
      // Every request travels on a pair of its own, one generation on.
      EXPECT_EQ(logged["generation"], lastGeneration + 1);
      lastGeneration = logged.value("generation", 0);
    } while (handshake && nextRequest < requests.size() && IsHandshake(requests[nextRequest]));
  }
  EXPECT_EQ(nextRequest, requests.size());
  EXPECT_EQ(outcome.run.exitCode, 1);  // some statuses were not 0

  // Every announcement named the pair the request then came on.
  for (const nlohmann::json& announcement : HostLog("announce")) {
    EXPECT_EQ(announcement["wParam"], 15);
    EXPECT_EQ(announcement["lParam"], announcement.value("generation", 0) + 3);
    EXPECT_EQ(announcement["answer"], 1);
  }
  // Show and minimise reached the window.
  std::vector<std::string> windowCalls;
  for (const nlohmann::json& line : HostLog("window")) {
    windowCalls.push_back(line.value("message", "") + (line.contains("command") ? line["command"].dump() : ""));
  }
  EXPECT_EQ(windowCalls, (std::vector<std::string>{"show5", "show13", "foreground", "show6"}));

  // The last close was answered and the host left.
  ASSERT_TRUE(host_.Wait(5000).has_value());
  EXPECT_EQ(*host_.Wait(0), 0);
  const nlohmann::json state = HostState();
  EXPECT_EQ(state["openFile"], "\\My Documents\\r.gpx");  // the scripted B|42 changed nothing
  EXPECT_EQ(state["deletedWaypoints"], nlohmann::json::array({"Home"}));
  ASSERT_EQ(state["waypoints"].size(), 1u);
  EXPECT_EQ(state["waypoints"][0]["description"], "b");
  EXPECT_EQ(state["destination"]["name"], "x");
  EXPECT_EQ(state["route"], "a|b,c");
  EXPECT_EQ(state["lastMessageBox"]["type"], -1);
  EXPECT_EQ(state["executedCommands"], nlohmann::json::array({-12}));
  EXPECT_EQ(state["window"]["minimized"], true);
  EXPECT_EQ(state["closed"], true);
}

}  // namespace
}  // namespace orvix::e2e
