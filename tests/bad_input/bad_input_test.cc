// Bad input at every export, on the simulated device with a connected
// simulated host: null pointers for every text, empty texts, texts of
// 1 MiB, lone surrogates, bytes above 0x7F in every narrow kind, NaN,
// infinities, +-1e300, INT_MIN and INT_MAX, the text query's capacity 0 and
// -1, the street query's null output.
//
// Each case says the status and exactly the request lines the host must
// receive (none, for a call that must send nothing). Caller texts are
// checked unchanged after the call, and output buffers are followed by
// guard units that must stay as they were.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "orvixport/orvixport.h"
#include "platform/sim/sim_device.h"
#include "tests/commands/command_test_support.h"

namespace orvix::testing {
namespace {

constexpr size_t kMessageBytes = 1024;
constexpr char kStreetReply[] = "A|Carrer de Proven\xC3\xA7" "a\n";

// What the host must see for a request line the library ought to send:
// the line itself, or nothing with 122 when it is longer than a message.
struct Outcome {
  int status;
  std::vector<std::string> requests;
};

Outcome Sent(const std::string& line) {
  if (line.size() > kMessageBytes) return {ORVIXPORT_LINE_TOO_LONG, {}};
  return {0, {line}};
}

Outcome Nothing(int status) { return {status, {}}; }

struct BadCase {
  std::string name;
  std::function<int()> call;
  Outcome expected;
};

// The command fixture, its host answering the handshake, the street query
// and everything else, and connected.
class BadInputTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    host_.SetResponder([](std::string_view request) {
      if (!request.empty() && request[0] == 'F') return Reply::Bytes("G|ok\n");
      if (!request.empty() && request[0] == 'e') return Reply::Bytes(kStreetReply);
      return Reply::Bytes("A\n");
    });
    ASSERT_EQ(OrvixPort_Init(), 0);
  }
  void TearDown() override {
    if (casesRun_ > 0) std::printf("bad input: %d cases\n", casesRun_);
    CommandTest::TearDown();
  }

  void Run(const std::vector<BadCase>& cases) {
    for (const BadCase& c : cases) {
      SCOPED_TRACE(c.name);
      Mark();
      EXPECT_EQ(c.call(), c.expected.status);
      const std::vector<std::string> received = NewRequests();
      ASSERT_EQ(received.size(), c.expected.requests.size());
      for (size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i], c.expected.requests[i]) << Escaped(received[i]);
      }
      const platform::SimHandleCounts open = device_.OpenHandles();
      EXPECT_LE(open.queues, 2);
      EXPECT_EQ(open.events + open.files + open.registryKeys, 0);
      ++casesRun_;
    }
  }

  int casesRun_ = 0;
};

TEST_F(BadInputTest, NullAndEmptyTextsLeaveTheirFieldsEmpty) {
  const char16_t* w = nullptr;
  const char* n = nullptr;
  std::vector<BadCase> cases;
  for (int empty = 0; empty < 2; ++empty) {
    const std::string kind = empty != 0 ? "empty " : "null ";
    if (empty != 0) {
      w = u"";
      n = "";
    }
    cases.insert(cases.end(), {
        {kind + "MessageBox", [=] { return OrvixPort_MessageBox(w, w, 0, 0); }, Sent("T|1|||0|0\n")},
        {kind + "MessageBoxA", [=] { return OrvixPort_MessageBoxA(n, n, 0, 0); }, Sent("T|1|||0|0\n")},
        {kind + "OpenFile", [=] { return OrvixPort_OpenFile(w); }, Sent("D|\n")},
        {kind + "narrow OpenFile", [=] { return OrvixPort_OpenFile(n); }, Sent("D|\n")},
        {kind + "New_Waypoint", [=] { return OrvixPort_New_Waypoint(w, w, 1, 2, 3, w); },
         Sent("M|,,1.000000,2.000000,3.000000,\n")},
        {kind + "New_WaypointA", [=] { return OrvixPort_New_WaypointA(n, n, 1, 2, 3, n); },
         Sent("M|,,1.000000,2.000000,3.000000,\n")},
        {kind + "Delete_Waypoint", [=] { return OrvixPort_Delete_Waypoint(w); }, Sent("N|\n")},
        {kind + "Delete_WaypointA", [=] { return OrvixPort_Delete_WaypointA(n); }, Sent("N|\n")},
        {kind + "Goto", [=] { return OrvixPort_Goto(1, 2, w); }, Sent("S|1.0000000,2.0000000,,,\n")},
        {kind + "GotoA", [=] { return OrvixPort_GotoA(1, 2, n); }, Sent("S|1.0000000,2.0000000,,,\n")},
        {kind + "NewPoint_nmea", [=] { return OrvixPort_NewPoint_nmea(w, w); }, Sent("E|\n")},
        {kind + "NewPoint_nmeaA", [=] { return OrvixPort_NewPoint_nmeaA(n); }, Sent("E|\n")},
        {kind + "GotoRuta", [=] { return OrvixPort_GotoRuta(w); }, Sent("f|\n")},
        {kind + "GotoRutaA", [=] { return OrvixPort_GotoRutaA(n); }, Sent("f|\n")},
        {kind + "Mod_GPSini", [=] { return OrvixPort_Mod_GPSini(w, w, w); }, Sent("c|,,\n")},
        {kind + "Mod_GPSiniA", [=] { return OrvixPort_Mod_GPSiniA(n, n, n); }, Sent("c|,,\n")},
        {kind + "GetString payload",
         [=] {
           char text[16];
           return OrvixPort_GetString(n, 16, text);
         },
         Sent("F|\n")},
    });
  }
  Run(cases);
}

TEST_F(BadInputTest, TextsOfOneMebibyteAreRefusedWithoutSendingAnything) {
  // Every text parameter on its own at 1 MiB: the line cannot be one queue
  // message, so the write refuses it and the host receives nothing.
  static const std::u16string wide(size_t{1} << 20, u'w');
  static const std::string narrow(size_t{1} << 20, 'n');
  const char16_t* W = wide.c_str();
  const char* N = narrow.c_str();
  const Outcome refused = Nothing(ORVIXPORT_LINE_TOO_LONG);
  Run({
      {"MessageBox text", [=] { return OrvixPort_MessageBox(W, u"", 0, 0); }, refused},
      {"MessageBox caption", [=] { return OrvixPort_MessageBox(u"", W, 0, 0); }, refused},
      {"MessageBoxA text", [=] { return OrvixPort_MessageBoxA(N, "", 0, 0); }, refused},
      {"MessageBoxA caption", [=] { return OrvixPort_MessageBoxA("", N, 0, 0); }, refused},
      {"OpenFile", [=] { return OrvixPort_OpenFile(W); }, refused},
      {"narrow OpenFile", [=] { return OrvixPort_OpenFile(N); }, refused},
      {"New_Waypoint name", [=] { return OrvixPort_New_Waypoint(W, u"", 0, 0, 0, u""); }, refused},
      {"New_Waypoint description", [=] { return OrvixPort_New_Waypoint(u"", W, 0, 0, 0, u""); }, refused},
      {"New_Waypoint icon", [=] { return OrvixPort_New_Waypoint(u"", u"", 0, 0, 0, W); }, refused},
      {"New_WaypointA name", [=] { return OrvixPort_New_WaypointA(N, "", 0, 0, 0, ""); }, refused},
      {"New_WaypointA icon", [=] { return OrvixPort_New_WaypointA("", "", 0, 0, 0, N); }, refused},
      {"Delete_Waypoint", [=] { return OrvixPort_Delete_Waypoint(W); }, refused},
      {"Delete_WaypointA", [=] { return OrvixPort_Delete_WaypointA(N); }, refused},
      {"Goto", [=] { return OrvixPort_Goto(0, 0, W); }, refused},
      {"GotoA", [=] { return OrvixPort_GotoA(0, 0, N); }, refused},
      {"NewPoint_nmea", [=] { return OrvixPort_NewPoint_nmea(W, u""); }, refused},
      // The ignored text is never read into the payload, whatever its size.
      {"NewPoint_nmea ignored text", [=] { return OrvixPort_NewPoint_nmea(u"x", W); }, Sent("E|x\n")},
      {"NewPoint_nmeaA", [=] { return OrvixPort_NewPoint_nmeaA(N); }, refused},
      {"GotoRuta", [=] { return OrvixPort_GotoRuta(W); }, refused},
      {"GotoRutaA", [=] { return OrvixPort_GotoRutaA(N); }, refused},
      {"Mod_GPSini port", [=] { return OrvixPort_Mod_GPSini(W, u"", u""); }, refused},
      {"Mod_GPSini protocol", [=] { return OrvixPort_Mod_GPSini(u"", u"", W); }, refused},
      {"Mod_GPSiniA speed", [=] { return OrvixPort_Mod_GPSiniA("", N, ""); }, refused},
      {"GetString payload",
       [=] {
         char text[16];
         return OrvixPort_GetString(N, 16, text);
       },
       refused},
  });
  EXPECT_EQ(wide, std::u16string(size_t{1} << 20, u'w'));
  EXPECT_EQ(narrow, std::string(size_t{1} << 20, 'n'));
}

TEST_F(BadInputTest, LoneSurrogatesBecomeWhatTheCoderMakesOfThem) {
  // An unpaired high surrogate becomes "?"; a lone low surrogate is encoded
  // as any other unit of its range (ED B0 80 for U+DC00, ED BF BF for
  // U+DFFF). A pair split by another unit is two lone halves.
  Run({
      {"MessageBox", [] { return OrvixPort_MessageBox(u"\xD800", u"\xDFFF", 0, 0); },
       Sent("T|1|?|\xED\xBF\xBF|0|0\n")},
      {"OpenFile", [] { return OrvixPort_OpenFile(u"a\xD83D"); }, Sent("D|a?\n")},
      {"New_Waypoint", [] { return OrvixPort_New_Waypoint(u"\xDC00", u"\xD800x", 0, 0, 0, u"\xDBFF"); },
       Sent("M|\xED\xB0\x80,?x,0.000000,0.000000,0.000000,?\n")},
      {"Delete_Waypoint", [] { return OrvixPort_Delete_Waypoint(u"\xD83D-\xDE00"); },
       Sent("N|?-\xED\xB8\x80\n")},
      {"Goto", [] { return OrvixPort_Goto(0, 0, u"\xDE00\xD83D"); }, Sent("S|0.0000000,0.0000000,,,\xED\xB8\x80?\n")},
      {"NewPoint_nmea", [] { return OrvixPort_NewPoint_nmea(u"\xD800\xD800", u"\xD800"); }, Sent("E|??\n")},
      {"GotoRuta", [] { return OrvixPort_GotoRuta(u"\xDFFF\xDFFF"); }, Sent("f|\xED\xBF\xBF\xED\xBF\xBF\n")},
      {"Mod_GPSini", [] { return OrvixPort_Mod_GPSini(u"\xD800", u"\xDC00", u"\xD83D\xDE00"); },
       Sent("c|?,\xED\xB0\x80,\xF0\x9F\x98\x80\n")},
  });
}

TEST_F(BadInputTest, BytesAboveAsciiInEveryNarrowKind) {
  // Host bytes go through unchanged, whatever they are; ANSI text is read as
  // Windows-1252 and recoded to UTF-8 (0xE9 e-acute, 0x80 the euro sign).
  Run({
      {"MessageBoxA (ANSI)", [] { return OrvixPort_MessageBoxA("\xE9", "\x80\xFF", 0, 0); },
       Sent("T|1|\xC3\xA9|\xE2\x82\xAC\xC3\xBF|0|0\n")},
      {"narrow OpenFile (ANSI)", [] { return OrvixPort_OpenFile("\\\xE9\xFC"); }, Sent("D|\\\xC3\xA9\xC3\xBC\n")},
      {"New_WaypointA", [] { return OrvixPort_New_WaypointA("\xFF", "\x80", 0, 0, 0, "\xC3"); },
       Sent("M|\xFF,\x80,0.000000,0.000000,0.000000,\xC3\n")},
      {"Delete_WaypointA", [] { return OrvixPort_Delete_WaypointA("\xE9\xFF\x80"); }, Sent("N|\xE9\xFF\x80\n")},
      {"GotoA", [] { return OrvixPort_GotoA(0, 0, "\xF0\x9F"); }, Sent("S|0.0000000,0.0000000,,,\xF0\x9F\n")},
      {"NewPoint_nmeaA", [] { return OrvixPort_NewPoint_nmeaA("\x80\x81"); }, Sent("E|\x80\x81\n")},
      {"GotoRutaA", [] { return OrvixPort_GotoRutaA("\xFE\xFF"); }, Sent("f|\xFE\xFF\n")},
      {"Mod_GPSiniA", [] { return OrvixPort_Mod_GPSiniA("\xFF", "\x80", "\xE9"); }, Sent("c|\xFF,\x80,\xE9\n")},
      {"GetString payload (host bytes)",
       [] {
         char text[16];
         return OrvixPort_GetString("\xFF\xFE", 16, text);
       },
       Sent("F|\xFF\xFE\n")},
  });
}

TEST_F(BadInputTest, ExtremeNumbersAreWrittenInFull) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The "%f" payloads read as the C runtime writes them; the go-to payload
  // writes NaN and the infinities by name and every integral digit of
  // +-1e300, with seven zero decimals.
  char digits[400];
  std::snprintf(digits, sizeof digits, "%.0f", 1e300);
  const std::string big = std::string(digits) + ".0000000";
  Run({
      {"CenterCoordinate NaN and infinities", [=] { return OrvixPort_CenterCoordinate(nan, inf, -inf); },
       Sent("O|" + Printf("%f", nan) + "," + Printf("%f", inf) + "," + Printf("%f", -inf) + "\n")},
      {"CenterCoordinate 1e300", [] { return OrvixPort_CenterCoordinate(1e300, -1e300, 1e300); },
       Sent("O|" + Printf("%f", 1e300) + "," + Printf("%f", -1e300) + "," + Printf("%f", 1e300) + "\n")},
      {"New_Waypoint NaN and infinities", [=] { return OrvixPort_New_Waypoint(u"a", u"b", nan, -inf, inf, u"c"); },
       Sent("M|a,b," + Printf("%f", nan) + "," + Printf("%f", -inf) + "," + Printf("%f", inf) + ",c\n")},
      {"New_WaypointA 1e300", [] { return OrvixPort_New_WaypointA("a", "b", -1e300, 1e300, -1e300, "c"); },
       Sent("M|a,b," + Printf("%f", -1e300) + "," + Printf("%f", 1e300) + "," + Printf("%f", -1e300) + ",c\n")},
      {"Goto NaN and infinity", [=] { return OrvixPort_Goto(nan, -inf, u"x"); }, Sent("S|nan,-inf,,,x\n")},
      {"GotoA 1e300", [=] { return OrvixPort_GotoA(1e300, -1e300, "x"); }, Sent("S|" + big + ",-" + big + ",,,x\n")},
      {"ExecCommand INT_MIN", [] { return OrvixPort_ExecCommand(INT_MIN); }, Sent("I|-2147483648\n")},
      {"ExecCommand INT_MAX", [] { return OrvixPort_ExecCommand(INT_MAX); }, Sent("I|2147483647\n")},
      {"MessageBox INT_MIN, INT_MAX", [] { return OrvixPort_MessageBox(u"", u"", INT_MIN, INT_MAX); },
       Sent("T|1|||-2147483648|2147483647\n")},
      {"MessageBoxA INT_MAX, INT_MIN", [] { return OrvixPort_MessageBoxA("", "", INT_MAX, INT_MIN); },
       Sent("T|1|||2147483647|-2147483648\n")},
  });
}

TEST_F(BadInputTest, TextQueryCapacityAndBufferEdges) {
  // The buffer is exactly `capacity` bytes, followed by guard bytes that
  // must stay as they were; so must the bytes after the answer's zero.
  struct Case {
    const char* name;
    int capacity;
    bool nullText;
    Outcome expected;
    std::string text;  // the buffer's leading bytes on success
  };
  const Case cases[] = {
      {"capacity -1", -1, false, Nothing(ORVIXPORT_INVALID_ARGUMENT), ""},
      {"capacity INT_MIN", INT_MIN, false, Nothing(ORVIXPORT_INVALID_ARGUMENT), ""},
      {"null text: the query runs, only the copy is refused", 16, true, {ORVIXPORT_INVALID_ARGUMENT, {"F|q\n"}},
       ""},
      {"null text, capacity 0: the reply does not fit", 0, true, {ORVIXPORT_READ_FAILED, {"F|q\n"}}, ""},
      {"capacity 0: the reply does not fit", 0, false, {ORVIXPORT_READ_FAILED, {"F|q\n"}}, ""},
      {"capacity 4: the reply does not fit", 4, false, {ORVIXPORT_READ_FAILED, {"F|q\n"}}, ""},
      {"capacity 5: the reply just fits", 5, false, {0, {"F|q\n"}}, std::string("ok\n\0", 4)},
      {"capacity 1000", 1000, false, {0, {"F|q\n"}}, std::string("ok\n\0", 4)},
  };
  constexpr size_t kGuard = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t size = c.capacity > 0 ? static_cast<size_t>(c.capacity) : 0;
    std::vector<char> buffer(size + kGuard, '\x5A');
    const size_t seen = host_.Requests().size();
    EXPECT_EQ(OrvixPort_GetString("q", c.capacity, c.nullText ? nullptr : buffer.data()), c.expected.status);
    const std::vector<std::string> all = host_.Requests();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()),
              c.expected.requests);
    for (size_t i = 0; i < buffer.size(); ++i) {
      const char want = i < c.text.size() ? c.text[i] : '\x5A';
      ASSERT_EQ(buffer[i], want) << "byte " << i;
    }
    ++casesRun_;
  }
}

TEST_F(BadInputTest, StreetQueryWritesTheReplyAndNoMore) {
  const size_t seen = host_.Requests().size();
  EXPECT_EQ(OrvixPort_PositionStreet(nullptr), ORVIXPORT_INVALID_ARGUMENT);
  EXPECT_EQ(host_.Requests().size(), seen) << "a null output must send nothing";

  constexpr size_t kUnits = 1001;
  constexpr size_t kGuard = 16;
  std::vector<char16_t> output(kUnits + kGuard, 0x5A5A);
  EXPECT_EQ(OrvixPort_PositionStreet(output.data()), 0);
  const std::u16string reply = u"A|Carrer de Proven\u00E7a\n";
  for (size_t i = 0; i < output.size(); ++i) {
    const char16_t want = i < reply.size() ? reply[i] : i == reply.size() ? u'\0' : char16_t{0x5A5A};
    ASSERT_EQ(output[i], want) << "unit " << i;
  }
  casesRun_ += 2;
}

}  // namespace
}  // namespace orvix::testing
