// Non-ASCII text end to end: UTF-16 texts arrive at the host as UTF-8,
// narrow texts as the bytes given (system ANSI texts recoded), and a UTF-8
// street reply comes back to the caller as the right UTF-16.
#include <string>
#include <vector>

#include "tests/e2e/e2e_device.h"

namespace orvix::e2e {
namespace {

// é, €, and an emoji outside the basic plane (a surrogate pair in UTF-16).
const std::string kText = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";

TEST_F(DeviceTest, TextsReachTheHostAsUtf8) {
  struct Row {
    std::vector<std::string> words;
    std::string request;
  };
  const std::vector<Row> rows = {
      {{"goto", "41.5", "2", kText}, "S|41.5000000,2.0000000,,," + kText + "\n"},
      {{"openfile", kText}, "D|" + kText + "\n"},
      {{"messagebox", kText, "\xE2\x82\xAC", "0", "0"}, "T|1|" + kText + "|\xE2\x82\xAC|0|0\n"},
      {{"waypoint-add", kText, "", "1", "2", "3", kText}, "M|" + kText + ",,1.000000,2.000000,3.000000," + kText + "\n"},
      {{"waypoint-delete", kText}, "N|" + kText + "\n"},
      {{"route", kText}, "f|" + kText + "\n"},
      {{"gps", kText, "4800", kText}, "c|" + kText + ",4800," + kText + "\n"},
      {{"nmea", kText}, "E|" + kText + "\n"},
      // Narrow forms: host texts go byte for byte, system ANSI (1252) texts
      // are recoded, so the byte E9 arrives once as it is and once as é.
      {{"-e", "goto", "-A", "1", "2", "caf\\xe9"}, "S|1.0000000,2.0000000,,,caf\xE9\n"},
      {{"-e", "messagebox", "-A", "caf\\xe9", "x", "0", "0"}, "T|1|caf\xC3\xA9|x|0|0\n"},
      {{"-e", "openfile", "-A", "caf\\xe9"}, "D|caf\xC3\xA9\n"},
      {{"-e", "route", "-A", "caf\\xe9"}, "f|caf\xE9\n"},
  };
  StartHost();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    std::vector<std::string> words = row.words;
    // Global options first, then the call after an explicit init.
    auto call = words.begin();
    while (call != words.end() && *call == "-e") ++call;
    words.insert(call, "init");
    const size_t before = HostLog("request").size();
    const CtlOutcome outcome = Ctl(words);
    ASSERT_EQ(outcome.calls.size(), 2u) << outcome.run.out << outcome.run.err;
    EXPECT_EQ(outcome.calls[1]["status"], 0);
    // The handshake (once, or again after a read that timed out), then
    // the call's request.
    const std::vector<nlohmann::json> requests = HostLog("request");
    ASSERT_GE(requests.size(), before + 2);
    for (size_t i = before; i + 1 < requests.size(); ++i) EXPECT_TRUE(IsHandshake(requests[i]));
    EXPECT_EQ(requests.back()["hex"], Hex(row.request));
  }
}

TEST_F(DeviceTest, Utf8RepliesComeBackAsTheRightUtf16) {
  WriteScript("set street \"Pla\\xc3\\xa7a \\xe2\\x82\\xac\\xf0\\x9f\\x98\\x80\"\n"
              "on F payload \"name\" reply \"G|Pla\\xc3\\xa7a \\xf0\\x9f\\x98\\x80\"\n"
              "on e payload \"0\" times 1 default\n"
              "on e reply \"B|2 caf\\xe9\"\n");
  StartHost();
  const CtlOutcome outcome = Ctl({"--keep-going", "init", "street", "getstring", "name", "street"});
  ASSERT_EQ(outcome.calls.size(), 4u) << outcome.run.out << outcome.run.err;
  EXPECT_EQ(outcome.calls[1]["status"], 0);
  EXPECT_EQ(outcome.calls[1]["unitsHex"], UnitsHex(u"A|Pla\u00E7a \u20AC\U0001F600\n"));
  // The text query hands back bytes, unchanged.
  EXPECT_EQ(outcome.calls[2]["textHex"], Hex("Pla\xC3\xA7" "a \xF0\x9F\x98\x80"));
  // A street reply that is not UTF-8: its status still counts, and the
  // caller gets the text with the byte replaced, never cut short.
  EXPECT_EQ(outcome.calls[3]["status"], 2);
  EXPECT_EQ(outcome.calls[3]["unitsHex"], UnitsHex(u"B|2 caf\uFFFD"));
}

}  // namespace
}  // namespace orvix::e2e
