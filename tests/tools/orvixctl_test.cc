// orvixctl's logic with a recording export table: how words become calls,
// which export each call reaches with which arguments, when the connection
// is set up implicitly, when a session stops, and what is printed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/common/utf_convert.h"
#include "tools/orvixctl/call_parser.h"
#include "tools/orvixctl/call_runner.h"
#include "tools/orvixctl/device_inspect.h"
#include "tools/orvixctl/host_log_follower.h"
#include "tools/orvixctl/line_runner.h"
#include "tools/orvixctl/session.h"

namespace orvix::tools {
namespace {

// Takes orvixctl from typed words to printed lines with lambdas in place of the library.
// SplitWords and ParseCalls turn a line into Call values, RunCall or a Session passes them to an
// ExportTable, and the recorded calls, results and captured streams are compared with what is
// expected. LineRunner adds the reading of lines on top of a Session, and HostLogFollower brings
// in lines that the tests append to a log file. A follower on an existing log starts at its end,
// so it has to be created before the lines it should deliver are written.
std::vector<std::string> Words(const std::string& line) {
  std::string error;
  auto words = SplitWords(line, &error);
  EXPECT_TRUE(words.has_value()) << error;
  // A line that does not split fails the expectation above, and the empty list lets the test carry
  // on without reading an empty optional.
  return words.value_or(std::vector<std::string>{});
}

// Quotes are resolved by SplitWords first; backslash escapes inside the resulting words are a
// second step that ParseCalls takes when asked. That is why tests with escapes put them in single
// quotes, which leave backslashes alone.
ParseOutcome Parse(const std::string& line, bool escapes = false) {
  const std::vector<std::string> words = Words(line);
  ParseOptions options;
  options.escapes = escapes;
  return ParseCalls(words, options);
}

// The overload follows the argument's type, so a recorded call reveals which form of text arrived:
// "Hi" for bytes, u"Hi" for UTF-16 and NULL for a null pointer of either.
std::string Show(const char* text) { return text == nullptr ? "NULL" : "\"" + std::string(text) + "\""; }
std::string Show(const char16_t* text) {
  return text == nullptr ? "NULL" : "u\"" + Utf16ToUtf8(std::u16string_view(text)) + "\"";
}
std::string Show(double value) { return ShowNumber(value); }
std::string Show(int value) { return std::to_string(value); }

// The fold over the comma operator runs from left to right, so arguments keep their order and just
// the first goes without a comma: Goto with 1.0, 2.0 and u"x" becomes Goto(1,2,u"x").
template <typename... Args>
std::string Record(const char* name, Args... args) {
  std::string out = std::string(name) + "(";
  bool first = true;
  ((out += (first ? "" : ",") + Show(args), first = false), ...);
  return out + ")";
}

// Records every call as "Name(arg,arg)" and answers what `results` says for
// that export (default 0).
class RecordingExports {
 public:
  // The lambdas capture this, so the object has to stay where it was built: the table of a copy
  // would go on recording into the first one.
  RecordingExports() {
    // Results are looked up when an export is called and not when the table is built, so a test
    // may change them between calls. Version answers 4 by default because its result is a version
    // and not a status.
    auto answer = [this](const char* name) {
      const auto found = results.find(name);
      return found != results.end() ? found->second : (std::string(name) == "Version" ? 4 : 0);
    };
// Stringizing the field name gives both the recorded name and the key into results, so the two
// cannot drift apart. The generic lambda fits whatever parameters the field has.
#define ORVIX_RECORD(field)                             \
  t.field = [this, answer](auto... args) {              \
    calls.push_back(Record(#field, args...));           \
    return answer(#field);                              \
  }
    ORVIX_RECORD(Version);
    ORVIX_RECORD(Init);
    ORVIX_RECORD(IsOpen);
    ORVIX_RECORD(Show);
    ORVIX_RECORD(Minimize);
    ORVIX_RECORD(CloseOrvix);
    ORVIX_RECORD(Cobertura);
    ORVIX_RECORD(PositionStreetA);
    ORVIX_RECORD(MessageBox);
    ORVIX_RECORD(MessageBoxA);
    ORVIX_RECORD(OpenFile);
    ORVIX_RECORD(OpenFileA);
    ORVIX_RECORD(New_Waypoint);
    ORVIX_RECORD(New_WaypointA);
    ORVIX_RECORD(Delete_Waypoint);
    ORVIX_RECORD(Delete_WaypointA);
    ORVIX_RECORD(CenterCoordinate);
    ORVIX_RECORD(ExecCommand);
    ORVIX_RECORD(Goto);
    ORVIX_RECORD(GotoA);
    ORVIX_RECORD(NewPoint_nmea);
    ORVIX_RECORD(NewPoint_nmeaA);
    ORVIX_RECORD(GotoRuta);
    ORVIX_RECORD(GotoRutaA);
    ORVIX_RECORD(Mod_GPSini);
    ORVIX_RECORD(Mod_GPSiniA);
#undef ORVIX_RECORD
    // GetString and PositionStreet are written out by hand because they have to fill the caller's
    // buffer. The pointer itself is left out of the record, since its address differs from run to
    // run.
    t.GetString = [this, answer](const char* payload, int capacity, char* text) {
      calls.push_back(Record("GetString", payload, capacity));
      const int status = answer("GetString");
      // On a failure status the buffer stays untouched, so a caller that reads it anyway would not
      // find this text.
      if (status == 0) {
        // One byte is kept for the closing zero: capacity 7 allows six bytes of text. The max
        // keeps a capacity of 0 or less from turning into a huge size_t; such a capacity gives an
        // empty text.
        const std::string value = getStringText.substr(0, static_cast<size_t>(std::max(capacity - 1, 0)));
        std::copy(value.begin(), value.end(), text);
        text[value.size()] = '\0';
      }
      return status;
    };
    // The text is written whatever status follows. No capacity is passed, so the caller's buffer
    // has to hold the text and its zero.
    t.PositionStreet = [this, answer](char16_t* output) {
      calls.push_back("PositionStreet()");
      std::copy(streetText.begin(), streetText.end(), output);
      output[streetText.size()] = u'\0';
      return answer("PositionStreet");
    };
  }

  // Single entries may be replaced after construction, which the wait-closed test does with
  // IsOpen; a replaced entry records nothing unless its lambda does so itself.
  ExportTable t;
  std::vector<std::string> calls;
  // Keys are field names such as OpenFileA, not the exported names with their OrvixPort_ prefix. A
  // key that matches no field has no effect.
  std::map<std::string, int> results;
  std::string getStringText = "OrvixHost 1.0";
  std::u16string streetText = u"A|Carrer de Mallorca\n";
};

// Nothing separates the calls: the number of arguments each one takes decides where the next
// begins. Here init takes none, goto takes three, and street and close take none.
TEST(OrvixctlParse, SplitsASequenceIntoCallsWithTheirArguments) {
  const ParseOutcome outcome = Parse("init goto 41.38 2.17 \"Pla\xC3\xA7" "a\" street close");
  ASSERT_TRUE(outcome.error.empty()) << outcome.error;
  ASSERT_EQ(outcome.calls.size(), 4u);
  const char* names[] = {"init", "goto", "street", "close"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(outcome.calls[i].info->name, names[i]);
  const Call& go = outcome.calls[1];
  EXPECT_FALSE(go.narrow);
  EXPECT_DOUBLE_EQ(go.args[0].number, 41.38);
  EXPECT_DOUBLE_EQ(go.args[1].number, 2.17);
  // A text is kept in both encodings, so the form of the call can be chosen without converting
  // later: U+00E7 is one UTF-16 unit and the two bytes C3 A7.
  EXPECT_EQ(go.args[2].text.units, u"Pla\u00E7a");
  EXPECT_EQ(go.args[2].text.bytes, "Pla\xC3\xA7" "a");
}

// The narrow form can be asked for with -A, with --narrow after the arguments, with a name ending
// in a, or with the export's own name. The number rows also show that a leading minus does not
// make an option, and that the hexadecimal 0x1p4 is 1 times 2 to the 4th, so 16.
TEST(OrvixctlParse, ReadsFormsNumbersAndOptions) {
  struct Case {
    const char* line;
    bool escapes;
    std::string exportName;  // of the first call
    std::vector<std::string> shownArgs;  // numbers as ShowNumber, texts as bytes
  };
  const Case cases[] = {
      {"goto 41.38 -2.17 Home", false, "OrvixPort_Goto", {"41.38", "-2.17", "Home"}},
      {"goto -A 1 2 Home", false, "OrvixPort_GotoA", {"1", "2", "Home"}},
      {"goto 1 2 Home --narrow", false, "OrvixPort_GotoA", {"1", "2", "Home"}},
      {"gotoa 1 2 Home", false, "OrvixPort_GotoA", {"1", "2", "Home"}},
      {"OrvixPort_GotoA 1 2 Home", false, "OrvixPort_GotoA", {"1", "2", "Home"}},
      {"Goto 1e3 0x1p4 -", false, "OrvixPort_Goto", {"1000", "16", "-"}},
      {"center .5 -0 inf", false, "OrvixPort_CenterCoordinate", {"0.5", "-0", "inf"}},
      {"exec -2147483648", false, "OrvixPort_ExecCommand", {"-2147483648"}},
      {"street -A", false, "OrvixPort_PositionStreetA", {}},
      {"OrvixPort_PositionStreetA", false, "OrvixPort_PositionStreetA", {}},
      {"openfile -A x.gpx", false, "OrvixPort_OpenFile(const char*)", {"x.gpx"}},
      {"openfilea x.gpx", false, "OrvixPort_OpenFile(const char*)", {"x.gpx"}},
      {"new_waypointa '' b 1 2 3 ''", false, "OrvixPort_New_WaypointA", {"", "b", "1", "2", "3", ""}},
      {"cobertura", false, "OrvixPort_Cobertura", {}},
      {"mod_gpsini COM1 4800 NMEA", false, "OrvixPort_Mod_GPSini", {"COM1", "4800", "NMEA"}},
      {"getstring 0", false, "OrvixPort_GetString", {"0"}},
      {"getstring caf\xE9", false, "OrvixPort_GetString", {"caf\xE9"}},  // bytes, not UTF-8: fine
      {"gotoa 1 2 'caf\\xe9'", true, "OrvixPort_GotoA", {"1", "2", "caf\xE9"}},
      {"gotoa 1 2 '\\u20ac\\\\'", true, "OrvixPort_GotoA", {"1", "2", "\xE2\x82\xAC\\"}},
      {"gotoa 1 2 'caf\\xe9'", false, "OrvixPort_GotoA", {"1", "2", "caf\\xe9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ParseOutcome outcome = Parse(c.line, c.escapes);
    ASSERT_TRUE(outcome.error.empty()) << outcome.error;
    ASSERT_EQ(outcome.calls.size(), 1u);
    const Call& call = outcome.calls[0];
    // The form is kept as a flag on the call, and the two export names sit side by side in the
    // shared call description.
    EXPECT_EQ(call.narrow ? call.info->narrowExport : call.info->wideExport, c.exportName);
    std::vector<std::string> shown;
    for (const ArgValue& value : call.args) {
      // The kind tells which member of the value was filled in. Reading another one would compare
      // a default and hide a wrong kind.
      shown.push_back(value.kind == ArgKind::kNumber    ? ShowNumber(value.number)
                      : value.kind == ArgKind::kInteger ? std::to_string(value.integer)
                                                        : value.text.bytes);
    }
    EXPECT_EQ(shown, c.shownArgs);
  }
}

// Parsing is all or nothing: one bad word empties the whole list. For "init frobnicate" this means
// that init is not handed over either, so no half of a sequence can run.
TEST(OrvixctlParse, RefusesBadWordsBeforeAnythingRuns) {
  struct Case {
    const char* line;
    bool escapes;
    const char* fragment;
  };
  const Case cases[] = {
      {"frobnicate", false, "is not a call"},
      {"init frobnicate", false, "\"frobnicate\" is not a call"},
      {"goto 1 2", false, "3 arguments, got 2"},
      {"goto 1 2 a b", false, "\"b\" is not a call"},
      {"center 1,5 2 3", false, "LATITUDE \"1,5\" is not a number"},
      {"center 1 2 3x", false, "ZOOM \"3x\" is not a number"},
      {"exec 2147483648", false, "not a 32-bit integer"},
      {"exec 1.5", false, "not a 32-bit integer"},
      {"messagebox a b c 0", false, "TYPE \"c\""},
      {"goto 1 2 'caf\xE9'", false, "is not UTF-8"},
      {"getstring 0 --capacity 1048577", false, "--capacity"},
      {"getstring 0 --output x", false, "--output takes only \\N"},
      {"street -A --output '\\N'", false, "narrow form has no output"},
      {"getstring 0 --capacity", false, "needs a value"},
      {"getstring 0 --capacity=x", false, "--capacity"},
      {"nmea -A x --second y", false, "no --second"},
      {"version -A", false, "\"-A\" is not a call"},
      {"gotoa 1 2 'x\\q'", true, "unknown escape"},
      {"gotoa 1 2 'x\\x4'", true, "2 hexadecimal"},
      {"gotoa 1 2 'x\\'", true, "backslash at the end"},
      {"gotoa 1 2 '\\ud83d'", true, "surrogate"},
      // The exports take zero-terminated texts: a zero inside would cut the
      // text the host gets, so it is refused in every form.
      {"gotoa 1 2 'a\\x00b'", true, "a zero"},
      {"goto 1 2 'a\\u0000b'", true, "a zero"},
      {"goto 1 2 'a\\x00'", true, "a zero"},
      {"getstring 'x\\x00'", true, "a zero"},
      {"nmea x --second 'y\\u0000'", true, "a zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ParseOutcome outcome = Parse(c.line, c.escapes);
    // Checking the calls as well as the message proves that the error did not leave a partial
    // sequence behind.
    EXPECT_TRUE(outcome.calls.empty());
    EXPECT_NE(outcome.error.find(c.fragment), std::string::npos) << outcome.error;
  }
}

TEST(OrvixctlParse, DoubleDashEndsACallsOptions) {
  struct Case {
    const char* line;
    std::vector<std::string> texts;  // the calls' last text arguments
    std::vector<bool> narrow;
  };
  // The first -- of a call ends its options, and a second one is an ordinary argument: in "goto 1
  // -- 2 -- openfile x" the name is --. The effect stops with the call, so in the fourth row the
  // second openfile reads -A as an option again.
  const Case cases[] = {
      {"goto 1 2 -- -A", {"-A"}, {false}},
      {"goto -A 1 2 -- --help", {"--help"}, {true}},
      {"goto 1 -- 2 -- openfile x", {"--", "x"}, {false, false}},
      {"openfile -- -A openfile -A x", {"-A", "x"}, {false, true}},
      {"nmea -- --second", {"--second"}, {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ParseOutcome outcome = Parse(c.line);
    ASSERT_TRUE(outcome.error.empty()) << outcome.error;
    ASSERT_EQ(outcome.calls.size(), c.texts.size());
    for (size_t i = 0; i < c.texts.size(); ++i) {
      // The last argument is compared as the typed word, so a text that looks like an option shows
      // up unchanged.
      EXPECT_EQ(outcome.calls[i].args.back().word, c.texts[i]);
      EXPECT_EQ(outcome.calls[i].narrow, c.narrow[i]);
    }
  }
  // "--" after the arguments is no call.
  EXPECT_NE(Parse("close --").error.find("\"--\" is not a call"), std::string::npos);
}

TEST(OrvixctlParse, EscapesGiveUnitsNullPointersAndHelp) {
  const ParseOutcome wide = Parse("goto 1 2 'caf\\xe9\\ud83d' openfile '\\N'", true);
  ASSERT_TRUE(wide.error.empty()) << wide.error;
  // A string literal cannot hold half a surrogate pair, so the unit D83D is appended by itself.
  // The wide form passes such units on unchanged.
  EXPECT_EQ(wide.calls[0].args[2].text.units, std::u16string(u"caf\u00E9") + char16_t{0xD83D});
  // With escapes on, \N stands for a null pointer, which is a different thing from the empty text
  // that '' gives.
  EXPECT_TRUE(wide.calls[1].args[0].text.null);
  // Without escapes the same word is text.
  EXPECT_FALSE(Parse("openfile '\\N'").calls[0].args[0].text.null);

  // Help anywhere in the sequence takes the place of running it: even the init in front is
  // dropped, and the help text describes the call it was asked for.
  const ParseOutcome help = Parse("init goto --help");
  EXPECT_TRUE(help.calls.empty());
  EXPECT_NE(help.help.find("LATITUDE"), std::string::npos) << help.help;
  EXPECT_NE(help.help.find("OrvixPort_GotoA"), std::string::npos) << help.help;
}

// Each line goes through the real parser and RunCall, so a swapped argument, a wrong form or a
// wrong table entry shows up in the recorded string. Numbers are chosen to differ within a call
// for that reason.
TEST(OrvixctlRun, EveryExportIsReachedWithItsArgumentsInOrder) {
  struct Case {
    const char* line;
    const char* recorded;
  };
  // Two defaults appear in the records: getstring passes a capacity of 1000 unless told otherwise,
  // and the wide nmea passes NULL when --second is not given. The narrow nmea has no second
  // parameter at all.
  const Case cases[] = {
      {"version", "Version()"},
      {"init", "Init()"},
      {"getstring 0", "GetString(\"0\",1000)"},
      {"getstring speed --capacity 20", "GetString(\"speed\",20)"},
      {"isopen", "IsOpen()"},
      {"show", "Show()"},
      {"minimize", "Minimize()"},
      {"close", "CloseOrvix()"},
      {"coverage", "Cobertura()"},
      {"street", "PositionStreet()"},
      {"street -A", "PositionStreetA()"},
      {"messagebox Hi Note 0 5", "MessageBox(u\"Hi\",u\"Note\",0,5)"},
      {"messagebox -A Hi Note -1 2147483647", "MessageBoxA(\"Hi\",\"Note\",-1,2147483647)"},
      {"openfile '\\My Documents\\r.gpx'", "OpenFile(u\"\\My Documents\\r.gpx\")"},
      {"openfile -A r.gpx", "OpenFileA(\"r.gpx\")"},
      {"waypoint-add Home 'my house' 41.38 2.17 12 house",
       "New_Waypoint(u\"Home\",u\"my house\",41.38,2.17,12,u\"house\")"},
      {"waypoint-add -A Home d 1 2 3 i", "New_WaypointA(\"Home\",\"d\",1,2,3,\"i\")"},
      {"waypoint-delete Home", "Delete_Waypoint(u\"Home\")"},
      {"waypoint-delete -A Home", "Delete_WaypointA(\"Home\")"},
      {"center 1.5 -2.25 0", "CenterCoordinate(1.5,-2.25,0)"},
      {"exec -12", "ExecCommand(-12)"},
      {"goto 2.5 -0.25 Home", "Goto(2.5,-0.25,u\"Home\")"},
      {"goto -A 2.5 -0.25 Home", "GotoA(2.5,-0.25,\"Home\")"},
      {"nmea '$GPRMC,1'", "NewPoint_nmea(u\"$GPRMC,1\",NULL)"},
      {"nmea '$GPRMC,1' --second x", "NewPoint_nmea(u\"$GPRMC,1\",u\"x\")"},
      {"nmea -A '$GPRMC,1'", "NewPoint_nmeaA(\"$GPRMC,1\")"},
      {"route Girona", "GotoRuta(u\"Girona\")"},
      {"route -A Girona", "GotoRutaA(\"Girona\")"},
      {"gps COM4 4800 NMEA", "Mod_GPSini(u\"COM4\",u\"4800\",u\"NMEA\")"},
      {"gps -A '' '' ''", "Mod_GPSiniA(\"\",\"\",\"\")"},
  };
  std::set<std::string> reached;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ParseOutcome outcome = Parse(c.line);
    ASSERT_TRUE(outcome.error.empty()) << outcome.error;
    // A new table for every line keeps the recorded list to the one call under test.
    RecordingExports exports;
    for (const Call& call : outcome.calls) RunCall(exports.t, call);
    ASSERT_EQ(exports.calls.size(), 1u);
    EXPECT_EQ(exports.calls[0], c.recorded);
    // Cutting at the parenthesis leaves the bare name, so lines that reach the same export with
    // different arguments count once.
    reached.insert(exports.calls[0].substr(0, exports.calls[0].find('(')));
  }
  // The table has 28 recorded entries: 26 set by the macro plus GetString and PositionStreet. The
  // thirty lines use GetString and NewPoint_nmea twice each, so 28 names remain. A new export
  // needs a line here and a higher number.
  EXPECT_EQ(reached.size(), 28u);
}

TEST(OrvixctlRun, NullBuffersAndNegativeCapacitiesReachTheLibrary) {
  struct Case {
    const char* line;
    const char* seen;   // what the export received
    const char* shown;  // the call as printed
  };
  // The expected pairs show that odd values are passed through and not corrected: capacity -1
  // arrives as -1, and \N for --output arrives as a null pointer, even though this line is parsed
  // without escapes.
  const Case cases[] = {
      {"getstring 0 --capacity -1", "GetString(\"0\",-1,buffer)", "OrvixPort_GetString(\"0\", -1, text)"},
      {"getstring 0 --capacity -2147483648", "GetString(\"0\",-2147483648,buffer)",
       "OrvixPort_GetString(\"0\", -2147483648, text)"},
      {"getstring 0 --output '\\N'", "GetString(\"0\",1000,NULL)", "OrvixPort_GetString(\"0\", 1000, NULL)"},
      {"getstring 0 --capacity 0 --output '\\N'", "GetString(\"0\",0,NULL)", "OrvixPort_GetString(\"0\", 0, NULL)"},
      {"street --output '\\N'", "PositionStreet(NULL)", "OrvixPort_PositionStreet(NULL)"},
      {"street", "PositionStreet(buffer)", "OrvixPort_PositionStreet(output)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ParseOutcome parsed = Parse(c.line);
    ASSERT_TRUE(parsed.error.empty()) << parsed.error;
    // A bare table is used because the recording one writes through the output pointer, which
    // would crash when it is null. Only the two exports called here are set.
    ExportTable t;
    std::string seen;
    t.GetString = [&](const char* payload, int capacity, char* text) {
      seen = "GetString(\"" + std::string(payload) + "\"," + std::to_string(capacity) + "," +
             (text == nullptr ? "NULL" : "buffer") + ")";
      // Bad arguments answer 87 and good ones 3, a failure as well, so neither case claims to have
      // filled the buffer.
      return text == nullptr || capacity < 0 ? 87 : 3;
    };
    t.PositionStreet = [&](char16_t* output) {
      seen = std::string("PositionStreet(") + (output == nullptr ? "NULL" : "buffer") + ")";
      return output == nullptr ? 87 : 8;
    };
    const CallResult result = RunCall(t, parsed.calls[0]);
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(result.shown, c.shown);
    // When the arguments were refused there is no text to report, and RunCall must not hand back
    // whatever its buffer holds.
    EXPECT_FALSE(result.text.has_value() && result.result == 87);
  }
}

TEST(OrvixctlRun, HandsBackTextsAndShowsTheCall) {
  RecordingExports exports;
  exports.getStringText = "a long value";
  const Call getString = Parse("getstring 0 --capacity 7").calls[0];
  CallResult r = RunCall(exports.t, getString);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.text, "a long");  // capacity 7: six bytes and the zero
  EXPECT_EQ(r.shown, "OrvixPort_GetString(\"0\", 7, text)");

  // With a failing status the export writes nothing, so the text has to be absent, not empty or
  // left over from the call before.
  exports.results["GetString"] = 10;
  r = RunCall(exports.t, getString);
  EXPECT_FALSE(r.text.has_value());
  EXPECT_FALSE(r.succeeded());

  // The street's text comes back whatever the status.
  exports.streetText = u"B|3";
  exports.results["PositionStreet"] = 3;
  r = RunCall(exports.t, Parse("street").calls[0]);
  EXPECT_EQ(r.result, 3);
  EXPECT_EQ(r.text, "B|3");
  // The last character lies outside the 16-bit range: two UTF-16 units, but four UTF-8 bytes.
  // Comparing both forms catches a conversion that treats the units one by one.
  exports.streetText = u"A|Pla\u00E7a \U0001F600";
  exports.results.clear();
  r = RunCall(exports.t, Parse("street").calls[0]);
  EXPECT_EQ(r.text, "A|Pla\xC3\xA7" "a \xF0\x9F\x98\x80");
  EXPECT_EQ(r.units, u"A|Pla\u00E7a \U0001F600");

  // Version's 4 is not zero, yet the call succeeded, because isStatus is false for it. Code that
  // decides by comparing the result with 0 would get this one wrong.
  r = RunCall(exports.t, Parse("version").calls[0]);
  EXPECT_EQ(r.result, 4);
  EXPECT_FALSE(r.isStatus);
  EXPECT_TRUE(r.succeeded());

  // Texts are shown as C literals, so a line feed becomes \n, a quote gets a backslash, and
  // readable characters such as the cedilla stay.
  r = RunCall(exports.t, Parse("goto 41.38 2.17 'Pla\xC3\xA7" "a\n\"'").calls[0]);
  EXPECT_EQ(r.shown, "OrvixPort_Goto(41.38, 2.17, u\"Pla\xC3\xA7" "a\\n\\\"\")");
  // The byte E9 is no UTF-8 by itself and is printed as \xe9, which keeps the shown call exact.
  r = RunCall(exports.t, Parse("gotoa 1 2 'caf\\xe9'", true).calls[0]);
  EXPECT_EQ(r.shown, "OrvixPort_GotoA(1, 2, \"caf\\xe9\")");
  // The escape for a lone unit has four digits, so the N after it is plainly the next character.
  r = RunCall(exports.t, Parse("goto 1 2 '\\ud83dN'", true).calls[0]);
  EXPECT_EQ(r.shown, "OrvixPort_Goto(1, 2, u\"\\ud83dN\")");
  r = RunCall(exports.t, Parse("openfile -A '\\N'", true).calls[0]);
  EXPECT_EQ(r.shown, "OrvixPort_OpenFile(NULL)");
}

TEST(OrvixctlSession, ConnectsFirstTheWayACallerWould) {
  struct Case {
    const char* name;
    const char* line;
    std::map<std::string, int> results;
    SessionOptions options;
    std::vector<std::string> expected;
    int exitCode;
  };
  // Named, not {}: GCC 12 at -O3 takes a std::function member of a braced
  // aggregate element for uninitialised.
  const SessionOptions plain;
  // Switching off the implicit init lets a call reach the library without a connection in front of
  // it.
  SessionOptions noInit;
  noInit.implicitInit = false;
  SessionOptions keepGoing;
  keepGoing.keepGoing = true;
  // Init is inserted once, before the first call that needs the host, unless an earlier call has
  // already settled the matter. A successful isopen or getstring counts as connected. An explicit
  // init is not repeated even when it failed, but after an isopen that found no window Init still
  // runs.
  const Case cases[] = {
      {"a lone command connects first", "goto 1 2 x", {}, plain, {"Init()", "Goto(1,2,u\"x\")"}, 0},
      {"once per invocation", "goto 1 2 x close", {}, plain, {"Init()", "Goto(1,2,u\"x\")", "CloseOrvix()"}, 0},
      {"an explicit init is not repeated", "init show", {}, plain, {"Init()", "Show()"}, 0},
      {"a failed explicit init is not repeated", "init show", {{"Init", 12}}, keepGoing, {"Init()", "Show()"}, 1},
      {"calls that need nothing", "version isopen street -A getstring 0", {{"PositionStreetA", 0}}, plain,
       {"Version()", "IsOpen()", "PositionStreetA()", "GetString(\"0\",1000)"}, 0},
      {"isopen found the window", "isopen minimize", {}, plain, {"IsOpen()", "Minimize()"}, 0},
      {"isopen found none", "isopen minimize", {{"IsOpen", 6}}, keepGoing, {"IsOpen()", "Init()", "Minimize()"}, 1},
      {"getstring connected", "getstring 0 coverage", {}, plain, {"GetString(\"0\",1000)", "Cobertura()"}, 0},
      {"no implicit init", "coverage", {}, noInit, {"Cobertura()"}, 0},
      {"a failed implicit init stops before the call", "coverage street", {{"Init", 1}}, plain, {"Init()"}, 1},
      {"keep going after a failed implicit init", "coverage", {{"Init", 1}}, keepGoing, {"Init()", "Cobertura()"},
       1},
      {"stops at the first failure", "init coverage street", {{"Cobertura", 12}}, plain,
       {"Init()", "Cobertura()"}, 1},
      {"a B number is a failure too", "init exec 0 exec 1", {{"ExecCommand", -7}}, plain,
       {"Init()", "ExecCommand(0)"}, 1},
      {"PositionStreetA's 1 is a failure", "street -A", {{"PositionStreetA", 1}}, plain, {"PositionStreetA()"}, 1},
      {"version's 4 is no failure", "version", {}, plain, {"Version()"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingExports exports;
    exports.results = c.results;
    // The printed text does not matter here; a temporary file takes it and disappears when it is
    // closed.
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    Session session(exports.t, c.options, sink);
    session.Run(Parse(c.line).calls);
    std::fclose(sink);
    // The whole list is compared, so an extra Init or a call made after the session should have
    // stopped fails the case too.
    EXPECT_EQ(exports.calls, c.expected);
    // One failed call is enough for exit code 1, even if keepGoing let later ones succeed: a
    // failed init followed by a good show still gives 1.
    EXPECT_EQ(session.ExitCode(), c.exitCode);
  }
}

// The connection and the stop both outlive a single Run. The first run adds Init, the second
// reuses that connection and fails with 1007, and the third is turned away, so CloseOrvix is
// missing from the recorded calls.
TEST(OrvixctlSession, ABatchOfSeveralRunsKeepsTheConnectionAndStopsForGood) {
  RecordingExports exports;
  exports.results["Goto"] = 1007;
  std::FILE* sink = std::tmpfile();
  Session session(exports.t, {}, sink);
  EXPECT_TRUE(session.Run(Parse("coverage").calls));
  EXPECT_FALSE(session.Run(Parse("goto 1 2 x").calls));
  EXPECT_FALSE(session.Run(Parse("close").calls));
  std::fclose(sink);
  EXPECT_EQ(exports.calls, (std::vector<std::string>{"Init()", "Cobertura()", "Goto(1,2,u\"x\")"}));
  EXPECT_TRUE(session.stopped());
}

TEST(OrvixctlOutput, PrintsStatusMeaningAndTextInBothForms) {
  RecordingExports exports;
  exports.results["PositionStreet"] = 0;
  const Call street = Parse("street").calls[0];
  const CallResult result = RunCall(exports.t, street);
  // The readable form puts the call, its status and the meaning on one line and the text on an
  // indented second line, with its line feed escaped.
  EXPECT_EQ(FormatResult(street, result, false),
            "OrvixPort_PositionStreet(output) = 0  success\n    text: \"A|Carrer de Mallorca\\n\"");
  // Parsing the line back first proves that it is valid JSON, and the fields are then compared by
  // value and not by layout.
  const nlohmann::json json = nlohmann::json::parse(FormatResult(street, result, true));
  EXPECT_EQ(json["call"], "OrvixPort_PositionStreet");
  EXPECT_EQ(json["status"], 0);
  EXPECT_EQ(json["meaning"], "success");
  EXPECT_EQ(json["text"], "A|Carrer de Mallorca\n");
  // The hexadecimal form has two digits per byte, from 41 for A to 0a for the line feed. The units
  // have four digits each, so the first twelve digits cover A, the bar and C.
  EXPECT_EQ(json["textHex"], "417c436172726572206465204d616c6c6f7263610a");
  EXPECT_EQ(json["unitsHex"].get<std::string>().substr(0, 12), "0041007c0043");
  EXPECT_TRUE(json["elapsedMs"].is_number_integer());
  EXPECT_EQ(json["implicit"], false);

  exports.results["GotoA"] = 1007;
  const Call go = Parse("gotoa 41.38 -2 'caf\\xe9'", true).calls[0];
  const CallResult failed = RunCall(exports.t, go);
  EXPECT_EQ(FormatResult(go, failed, false),
            "OrvixPort_GotoA(41.38, -2, \"caf\\xe9\") = 1007 (ORVIXPORT_NO_REPLY)  no reply within the read "
            "time-out (500 ms)");
  const nlohmann::json goJson = nlohmann::json::parse(FormatResult(go, failed, true));
  // JSON cannot carry the byte E9, so the readable argument has U+FFFD in its place.
  EXPECT_EQ(goJson["arguments"], nlohmann::json::parse(R"([41.38, -2.0, "caf\ufffd"])"));
  // The bytes as they were passed, also where they are no UTF-8.
  EXPECT_EQ(goJson["argumentsHex"], nlohmann::json::parse(R"([41.38, -2.0, "636166e9"])"));
  // A wide argument is listed by its units: a is 0061, followed by the lone D800. UTF-8 could not
  // express the second one.
  const Call lone = Parse("goto 1 2 'a\\ud800'", true).calls[0];
  const nlohmann::json loneJson = nlohmann::json::parse(FormatResult(lone, RunCall(exports.t, lone), true));
  EXPECT_EQ(loneJson["argumentsHex"][2], "0061d800");
  const Call none = Parse("openfile '\\N'", true).calls[0];
  // A null pointer becomes a JSON null, which keeps it apart from the empty string of an empty
  // text.
  EXPECT_EQ(nlohmann::json::parse(FormatResult(none, RunCall(exports.t, none), true))["argumentsHex"][0], nullptr);
  EXPECT_EQ(goJson["narrow"], true);

  // This is the call a session inserts on its own. The mark on it leads to the "(implicit)" prefix
  // in text and a true flag in JSON, so a reader can tell it from an init that was typed.
  Call init = ImplicitInit();
  const CallResult initResult = RunCall(exports.t, init);
  EXPECT_EQ(FormatResult(init, initResult, false), "(implicit) OrvixPort_Init() = 0  success");
  EXPECT_EQ(nlohmann::json::parse(FormatResult(init, initResult, true))["implicit"], true);

  const Call version = Parse("version").calls[0];
  const nlohmann::json versionJson = nlohmann::json::parse(FormatResult(version, RunCall(exports.t, version), true));
  EXPECT_EQ(versionJson["result"], 4);
  // A result that is no status goes under another name, so a script that tests status does not
  // take version 4 for an error.
  EXPECT_FALSE(versionJson.contains("status"));
}

TEST(OrvixctlStatusText, ShowsTheNameAndTheMeaningThatFitsTheCall) {
  struct Case {
    // The leading words --no-init, +alive and +gone are this test's own switches: the loop turns
    // them into session options and removes them before parsing.
    const char* line;          // the calls; the last one's output is checked
    std::map<std::string, int> results;
    const char* shown;         // the last call's text line
    const char* name;          // its JSON "name" (null: none)
  };
  // The same status 12 is explained in four ways, depending on what the session knows. Without an
  // init, or after close, no window is recorded. After an init the host refused or has gone, and
  // the answer of hostWindowAlive, where it is set, settles which.
  const Case cases[] = {
      {"--no-init exec 1", {{"ExecCommand", 12}},
       "OrvixPort_ExecCommand(1) = 12 (ORVIXPORT_NOT_CONNECTED)  no host window is recorded: OrvixPort_Init has not "
       "connected this process",
       "ORVIXPORT_NOT_CONNECTED"},
      {"init exec 1", {{"ExecCommand", 12}},
       "OrvixPort_ExecCommand(1) = 12 (ORVIXPORT_NOT_CONNECTED)  the host window answered the announcement with 0: "
       "the host refused the request, or it has gone (orvixctl device status tells)",
       "ORVIXPORT_NOT_CONNECTED"},
      {"+alive init exec 1", {{"ExecCommand", 12}},
       "OrvixPort_ExecCommand(1) = 12 (ORVIXPORT_NOT_CONNECTED)  the host window answered the announcement with 0: "
       "the host refused the request",
       "ORVIXPORT_NOT_CONNECTED"},
      {"+gone init exec 1", {{"ExecCommand", 12}},
       "OrvixPort_ExecCommand(1) = 12 (ORVIXPORT_NOT_CONNECTED)  the host window answered the announcement with 0: "
       "the host has gone (OrvixPort_Init starts it again)",
       "ORVIXPORT_NOT_CONNECTED"},
      {"init close exec 1", {{"ExecCommand", 12}},
       "OrvixPort_ExecCommand(1) = 12 (ORVIXPORT_NOT_CONNECTED)  no host window is recorded: OrvixPort_Init has not "
       "connected this process",
       "ORVIXPORT_NOT_CONNECTED"},
      {"--no-init isopen", {{"IsOpen", 6}}, "OrvixPort_IsOpen() = 6 (ORVIXPORT_NO_WINDOW)  no host window exists",
       "ORVIXPORT_NO_WINDOW"},
      {"init waypoint-delete x", {{"Delete_Waypoint", 10}},
       "OrvixPort_Delete_Waypoint(u\"x\") = 10 (ORVIXPORT_READ_FAILED)  the reply could not be read (one longer "
       "than 1000 bytes, for one)",
       "ORVIXPORT_READ_FAILED"},
      {"init goto 1 2 x", {{"Goto", 7}},
       "OrvixPort_Goto(1, 2, u\"x\") = 7  the number the host sent after B, or the platform error number of a "
       "failed queue write",
       nullptr},
      {"--no-init street -A", {{"PositionStreetA", 1}},
       "OrvixPort_PositionStreetA() = 1 (ORVIXPORT_NO_HOST_AFTER_START)  always: this narrow form sends nothing",
       "ORVIXPORT_NO_HOST_AFTER_START"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    for (bool json : {false, true}) {
      RecordingExports exports;
      exports.results = c.results;
      std::vector<std::string> words = Words(c.line);
      SessionOptions options;
      // Going on after a failure makes sure that the last call runs and is the one whose line is
      // examined.
      options.keepGoing = true;
      if (words[0] == "--no-init") {
        options.implicitInit = false;
        words.erase(words.begin());
      }
      if (words[0] == "+alive" || words[0] == "+gone") {
        const bool alive = words[0] == "+alive";
        // The answer is copied into the function object. A session without this function cannot
        // tell a refusal from a host that has gone, and the expected text then names both.
        options.hostWindowAlive = [alive]() -> std::optional<bool> { return alive; };
        words.erase(words.begin());
      }
      options.json = json;
      // open_memstream allocates the buffer and sets both variables when the stream is flushed or
      // closed. So the stream is closed before they are read, and the buffer is freed afterwards.
      char* buffer = nullptr;
      size_t size = 0;
      std::FILE* out = open_memstream(&buffer, &size);
      ASSERT_NE(out, nullptr);
      Session session(exports.t, options, out);
      session.Run(ParseCalls(words, ParseOptions{}).calls);
      std::fclose(out);
      std::string printed(buffer, size);
      std::free(buffer);
      printed.pop_back();  // the last line feed
      // With the final line feed removed, the last remaining one stands just before the last line.
      // If there is none, the output is a single line and is taken from position 0.
      const std::string last = printed.substr(printed.rfind('\n') == std::string::npos ? 0 : printed.rfind('\n') + 1);
      if (!json) {
        EXPECT_EQ(last, c.shown);
        continue;
      }
      const nlohmann::json line = nlohmann::json::parse(last);
      // A number without a constant, such as the 7 from goto, has to give a JSON null and not an
      // empty or made-up name.
      EXPECT_EQ(line["name"], c.name != nullptr ? nlohmann::json(c.name) : nlohmann::json(nullptr));
      const std::string shown = c.shown;
      // Two spaces separate the status from its meaning in the text form. Cutting after them lets
      // one expected string serve both outputs.
      EXPECT_EQ(line["meaning"], shown.substr(shown.find("  ") + 2));
    }
  }
}

TEST(OrvixctlSession, ExplainsAFailedConnectionOnceOnItsErrorStream) {
  RecordingExports exports;
  exports.results["Init"] = 1;
  SessionOptions options;
  std::vector<std::pair<int, double>> asked;
  // The callback keeps what it was asked, so the test can check how often the session wanted an
  // explanation as well as what it did with the answer.
  options.explainConnect = [&](int status, double elapsedMs) {
    asked.emplace_back(status, elapsedMs);
    return std::string("the host started and exited");
  };
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* errors = open_memstream(&buffer, &size);
  std::FILE* sink = std::tmpfile();
  Session session(exports.t, options, sink, nullptr, errors);
  // Init is inserted, fails with 1 and stops the run before goto. The explanation goes to the
  // error stream, which keeps the normal output for call results.
  EXPECT_FALSE(session.Run(Parse("goto 1 2 x").calls));
  std::fclose(errors);
  std::fclose(sink);
  EXPECT_EQ(std::string(buffer, size), "orvixctl: the host started and exited\n");
  std::free(buffer);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, 1);
  // A call that succeeds, or fails after connecting, is not explained.
  exports.results["Init"] = 0;
  exports.results["Goto"] = 1007;
  // The second session shares the callback. Its init succeeds and goto fails with 1007 on an
  // existing connection, so the list of questions has to stay at one.
  Session second(exports.t, options, sink = std::tmpfile(), nullptr, nullptr);
  second.Run(Parse("init goto 1 2 x").calls);
  std::fclose(sink);
  EXPECT_EQ(asked.size(), 1u);
}

TEST(OrvixctlHostLog, FollowsCompleteLinesWrittenSinceTheLastLook) {
  // The process number keeps test programs that run at the same time from writing to the same log.
  const std::string path = ::testing::TempDir() + "/orvixctl_follow_" + std::to_string(::getpid()) + ".log";
  std::remove(path.c_str());
  HostLogFollower missing(path);
  EXPECT_TRUE(missing.NewLines().empty());  // no file yet

  // The file is opened and closed for every piece, so what was appended is on disk before the
  // follower looks again.
  auto append = [&](const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  };
  append("{\"event\":\"old\"}\n");
  HostLogFollower follower(path);  // starts at the end: "old" is not shown
  EXPECT_TRUE(follower.NewLines().empty());
  // The text ends in the middle of a field name. The follower may deliver just the first, complete
  // line and has to keep the rest until its line feed arrives.
  append("{\"event\":\"announce\",\"wParam\":15,\"lParam\":5,\"transport\":\"queue\",\"generation\":2,"
         "\"reused\":false,\"answer\":1}\n{\"event\":\"request\",\"transport\":\"queue\",\"gener");
  std::vector<nlohmann::json> lines = follower.NewLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(SummarizeHostLine(lines[0]), "announcement 0x4522 (15, 5): queue pair 2, accepted");
  // This begins with the second half of the word generation, so the request can be parsed only if
  // the follower joined it to the part held back.
  append("ation\":2,\"text\":\"F|0\\n\",\"hex\":\"467c300a\"}\nnot json\n"
         "{\"event\":\"reply\",\"text\":\"G|1\",\"action\":\"reply\"}\n");
  lines = follower.NewLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(SummarizeHostLine(lines[0]), "request on queue pair 2: \"F|0\\n\" (467c300a)");
  // A line that is no JSON is passed on as its own text, so other output in the log is not lost.
  EXPECT_EQ(SummarizeHostLine(lines[1]), "not json");
  // An action other than default is named as the script's doing.
  EXPECT_EQ(SummarizeHostLine(lines[2]), "reply: \"G|1\" (script: reply)");
  EXPECT_TRUE(follower.NewLines().empty());

  const nlohmann::json refused = {{"event", "announce"}, {"wParam", 15}, {"lParam", 0}, {"transport", "files"},
                                  {"answer", 0}};
  // The summary follows the transport: shared files have no queue pair number, and answer 0 reads
  // as refused.
  EXPECT_EQ(SummarizeHostLine(refused), "announcement 0x4522 (15, 0): shared files, refused");
  std::remove(path.c_str());
}

TEST(OrvixctlHostLog, ReadsFieldsOfAnyTypeWithoutGivingUp) {
  // Another program's log: every field of every event with a type other
  // than the host writes. Each line is summarised, none stops orvixctl.
  struct Case {
    const char* line;
    const char* summary;
  };
  // Strings are shown without quotes and other values as JSON: "two" gives pair two and {} gives
  // pair {}. The answer "yes" counts as refused although true is accepted. An event that is no
  // known name falls back to the line itself, without its time.
  const Case cases[] = {
      {R"({"event":"request","text":17,"hex":["x"],"generation":"two"})", "request on queue pair two: \"17\" ([\"x\"])"},
      {R"({"event":"announce","wParam":"15","lParam":null,"answer":"yes","reused":"no","generation":{}})",
       "announcement 0x4522 (15, null): queue pair {}, refused"},
      {R"({"event":"announce","wParam":1,"lParam":2,"answer":true,"transport":5})",
       "announcement 0x4522 (1, 2), accepted"},
      {R"({"event":"reply","text":null,"action":3})", "reply: \"null\" (script: 3)"},
      {R"({"event":"window","message":1,"command":"x"})", "SetForegroundWindow"},
      {R"({"event":"exit","reason":[1,2]})", "exits ([1,2])"},
      {R"({"event":"error","what":false,"error":"EIO"})", "error: false (EIO)"},
      {R"({"event":42,"time":1})", "{\"event\":42}"},
      {R"({"event":"no-reply","action":{"a":1}})", "no reply (script: {\"a\":1})"},
      {R"([1,2])", "[1,2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string summary;
    // An exception is reported as a failure of its own row, and the table goes on to the next one.
    EXPECT_NO_THROW(summary = SummarizeHostLine(nlohmann::json::parse(c.line)));
    EXPECT_EQ(summary, c.summary);
  }
}

// Captures what a stream receives.
class Capture {
 public:
  Capture() : file_(open_memstream(&buffer_, &size_)) {}
  // The stream is closed first, because closing can still write to the buffer or move it; freeing
  // it earlier would leave the stream with a dead pointer.
  ~Capture() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(buffer_);
  }
  std::FILE* file() { return file_; }
  // The flush brings buffer_ and size_ up to date. The stream stays open, so the text can be read
  // several times while more is written.
  std::string text() {
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  size_t size_ = 0;
  // This member comes after the buffer and the size because members are initialised in the order
  // of declaration: the other two must be set before open_memstream receives their addresses.
  std::FILE* file_;
};

TEST(OrvixctlLines, BadLinesAreNumberedAndStopABatchUnlessItGoesOn) {
  struct Case {
    const char* name;
    const char* lines;
    bool keepGoing;
    bool interactive;
    std::map<std::string, int> results;
    std::vector<std::string> calls;   // the exports reached, in order
    const char* errors;               // the error stream
    bool finished;                    // Run's result
    int exitCode;                     // the session's
  };
  const Case cases[] = {
      {"a batch stops at a bad line", "init\ngoto 1\ncoverage\n", false, false, {}, {"Init()"},
       "orvixctl: b.txt line 2: goto: needs LATITUDE LONGITUDE NAME (3 arguments, got 1)\n", false, 0},
      {"-k goes on after it with the connection", "init\n'open\n\nframble\ncoverage\n", true, false, {},
       {"Init()", "Cobertura()"},
       "orvixctl: b.txt line 2: a ' quote is not closed\norvixctl: b.txt line 4: \"framble\" is not a call "
       "(orvixctl --help lists them)\n",
       true, 0},
      {"a failed call stops a batch", "init\ncoverage\nexec 1\n", false, false, {{"Cobertura", 1007}},
       {"Init()", "Cobertura()"}, "", true, 1},
      {"interactively a bad line and a failed call do not stop it", "coverage\nframble\nexec 2\n", false, true,
       {{"Cobertura", 1007}}, {"Init()", "Cobertura()", "ExecCommand(2)"},
       "orvixctl: b.txt line 2: \"framble\" is not a call (orvixctl --help lists them)\n", true, 1},
      {"quit ends the lines", "init\nquit\ncoverage\n", false, false, {}, {"Init()"}, "", true, 0},
      {"help is no call", "help\nhelp goto\nhelp framble\ncoverage\n", false, false, {}, {},
       "orvixctl: b.txt line 3: help: \"framble\" is not a call\n", false, 0},
      {"sleep takes milliseconds", "sleep 250\nsleep -1\n", false, false, {}, {},
       "orvixctl: b.txt line 2: usage: sleep MS (0 to 600000)\n", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingExports exports;
    exports.results = c.results;
    SessionOptions options;
    options.keepGoing = c.keepGoing;
    Capture out, errors;
    Session session(exports.t, options, out.file());
    LineOptions lineOptions;
    lineOptions.name = "b.txt";
    lineOptions.keepGoing = c.keepGoing;
    lineOptions.interactive = c.interactive;
    lineOptions.callList = "the calls\n";
    std::vector<int> slept;
    // The wait is recorded and not carried out, which keeps the test fast and shows which
    // durations were accepted.
    lineOptions.sleep = [&](int ms) { slept.push_back(ms); };
    LineRunner runner(session, exports.t, lineOptions, out.file(), errors.file());
    std::istringstream input(c.lines);
    // The runner asks for one line at a time, and an empty optional means that there are no more.
    // An empty string is a blank line and does not end the input.
    const bool finished = runner.Run([&]() -> std::optional<std::string> {
      std::string line;
      if (!std::getline(input, line)) return std::nullopt;
      return line;
    });
    EXPECT_EQ(finished, c.finished);
    EXPECT_EQ(exports.calls, c.calls);
    EXPECT_EQ(errors.text(), c.errors);
    EXPECT_EQ(session.ExitCode(), c.exitCode);
    // The extra checks pick their case by its name, so renaming the case without changing this
    // string would skip them silently.
    if (std::string(c.name) == "help is no call") {
      EXPECT_NE(out.text().find("the calls\nusage: orvixctl goto LATITUDE LONGITUDE NAME"), std::string::npos);
    }
    if (std::string(c.name) == "sleep takes milliseconds") {
      // The line "sleep -1" is refused before anything waits, which leaves 250 as the single
      // entry.
      EXPECT_EQ(slept, std::vector<int>{250});
    }
  }
}

TEST(OrvixctlLines, WaitClosedWaitsForTheWindowToGo) {
  struct Case {
    int openFor;   // IsOpen answers 0 this many times, then 6
    const char* line;
    const char* shown;
    int exitCode;
  };
  // The middle row answers 0 three times and then 6. Three pauses lie between those four looks, so
  // the 150 ms shown make 50 ms per pause. In the last row the window outlasts the limit of 200
  // ms, which sets exit code 1.
  const Case cases[] = {
      {0, "wait-closed", "wait-closed: the host window has gone (0 ms)\n", 0},
      {3, "wait-closed 1000", "wait-closed: the host window has gone (150 ms)\n", 0},
      {1000, "wait-closed 200", "wait-closed: the host window is still there after 200 ms\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RecordingExports exports;
    int asked = 0;
    exports.t.IsOpen = [&] { return asked++ < c.openFor ? 0 : 6; };
    Capture out, errors;
    Session session(exports.t, SessionOptions{}, out.file());
    LineOptions lineOptions;
    // Since this sleep returns at once, the times in the expected lines have to come from adding
    // up the requested pauses and not from a clock.
    lineOptions.sleep = [](int) {};
    LineRunner runner(session, exports.t, lineOptions, out.file(), errors.file());
    bool given = false;
    // The reader hands out a single line and then reports the end, so the runner works through
    // just the one command.
    runner.Run([&]() -> std::optional<std::string> {
      if (given) return std::nullopt;
      given = true;
      return std::string(c.line);
    });
    // The complete output is compared, which shows that the repeated IsOpen calls are not printed
    // as calls.
    EXPECT_EQ(out.text(), c.shown);
    EXPECT_EQ(session.ExitCode(), c.exitCode);
  }
}

TEST(OrvixctlHostLog, ALateLineIsShownForTheCallWhosePairItNames) {
  const std::string path = ::testing::TempDir() + "/orvixctl_late_" + std::to_string(::getpid()) + ".log";
  std::remove(path.c_str());
  auto append = [&](const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  };
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    std::remove(path.c_str());
    // An empty piece still creates the file, so the follower starts at position 0 of an existing
    // log.
    append("");
    RecordingExports exports;
    // coverage times out on pair 3; its reply is logged while goto runs on
    // pair 4; after goto the host logs a line of pair 4 and, last, one more
    // late line of pair 3.
    exports.results["Cobertura"] = 1007;
    // These lambdas write to the log while the call is running, as a host would, so the session
    // finds the lines when it looks after the call.
    exports.t.Cobertura = [&] {
      append(R"({"event":"request","generation":3,"text":"a|0\n","hex":"617c300a"})" "\n");
      return 1007;
    };
    exports.t.Goto = [&](double, double, const char16_t*) {
      append(R"({"event":"reply","generation":3,"text":"A\n","late":true,"waitedMs":700})" "\n");
      append(R"({"event":"request","generation":4,"text":"S|x\n","hex":"537c780a"})" "\n");
      return 0;
    };
    HostLogFollower follower(path);
    Capture out;
    SessionOptions options;
    options.keepGoing = true;
    // Without this an Init would come first and shift the numbering; coverage has to be call 0 for
    // the checks below.
    options.implicitInit = false;
    options.json = json;
    Session session(exports.t, options, out.file(), &follower);
    session.Run(Parse("coverage goto 1 2 x").calls);
    // This line arrives after the last call has been printed, so no further call would pick it up.
    // Finish makes the final look at the log and prints it.
    append(R"({"event":"error","what":"late write","generation":3,"error":6})" "\n");
    session.Finish();
    const std::string text = out.text();
    if (!json) {
      // The late reply is read after goto has run, but its generation 3 belongs to coverage. It is
      // therefore printed above goto's line with the name of the call it answers, while the
      // generation 4 request stays under goto.
      EXPECT_EQ(text,
                "OrvixPort_Cobertura() = 1007 (ORVIXPORT_NO_REPLY)  no reply within the read time-out (500 ms)\n"
                "    host: request on queue pair 3: \"a|0\\n\" (617c300a)\n"
                "    host, for OrvixPort_Cobertura() above: reply: \"A\\n\" - late, after 700 ms: the caller had given "
                "up\n"
                "OrvixPort_Goto(1, 2, u\"x\") = 0  success\n"
                "    host: request on queue pair 4: \"S|x\\n\" (537c780a)\n"
                "    host, for OrvixPort_Cobertura() above: error: late write (6)\n");
      continue;
    }
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    // Four lines are expected: coverage, the late reply, goto, and the late error from Finish.
    // Late lines get an object of their own, because coverage's line was already printed when they
    // came.
    ASSERT_EQ(lines.size(), 4u) << text;
    EXPECT_EQ(lines[1]["hostLate"][0]["callIndex"], 0);
    EXPECT_EQ(lines[1]["hostLate"][0]["call"], "OrvixPort_Cobertura");
    EXPECT_EQ(lines[1]["hostLate"][0]["line"]["late"], true);
    // Goto's own list holds just the pair 4 request, so the late reply was not counted twice.
    EXPECT_EQ(lines[2]["host"].size(), 1u);
    EXPECT_EQ(lines[3]["hostLate"][0]["line"]["event"], "error");
  }
  std::remove(path.c_str());
}

TEST(OrvixctlDeviceInspect, ReadsPathExeAsTheRegistryFileWritesIt) {
  struct Case {
    const char* name;
    const char* registry;
    std::optional<std::string> pathExe;
  };
  // Backslashes are doubled twice here, once for C++ and once for the registry file: four in the
  // source are two in the file and one in the value. In the rows without a value, the right name
  // sits under another key, the value is no string, or its quote is not closed.
  const Case cases[] = {
      {"as device init writes it",
       "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\General]\n\"Path_EXE\"=\"\\\\Program Files\\\\Orvix\\\\orvix.exe\"\n",
       "\\Program Files\\Orvix\\orvix.exe"},
      {"a byte order mark, CRLF, blanks and comments",
       "\xEF\xBB\xBFREGEDIT4\r\n; a comment\r\n  [HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\General]  \r\n"
       "  \"Path_EXE\" = \"\\\\a\\\\b.exe\"\r\n",
       "\\a\\b.exe"},
      {"the key and the value name in another case",
       "REGEDIT4\n[hkey_local_machine\\software\\orvix\\general]\n\"path_exe\"=\"\\\\x.exe\"\n", "\\x.exe"},
      {"an escaped quote", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\General]\n\"Path_EXE\"=\"\\\\a \\\"b\\\".exe\"\n",
       "\\a \"b\".exe"},
      {"under another key", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n\"Path_EXE\"=\"\\\\x.exe\"\n", std::nullopt},
      {"the key closed by the next one",
       "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\General]\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n"
       "\"Path_EXE\"=\"\\\\x.exe\"\n",
       std::nullopt},
      {"not a string", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\General]\n\"Path_EXE\"=dword:00000001\n",
       std::nullopt},
      {"an open quote", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\General]\n\"Path_EXE\"=\"\\\\x.exe\n",
       std::nullopt},
  };
  const char* saved = std::getenv("ORVIX_DEVICE");
  // The value is copied because setenv may invalidate the pointer; the pointer itself is later
  // used just to tell whether the variable was set.
  const std::string before = saved != nullptr ? saved : "";
  setenv("ORVIX_DEVICE", (::testing::TempDir() + "/orvixctl_inspect_" + std::to_string(::getpid())).c_str(), 1);
  std::string source;
  const std::string folder = DeviceFolder(&source);  // absolute, one slash between names
  EXPECT_EQ(source, "ORVIX_DEVICE");
  EXPECT_EQ(folder.find("//"), std::string::npos);
  std::filesystem::create_directories(folder + "/root/a");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The inner block ends the stream's life, so the new text is on disk before InspectDevice
      // reads it.
      std::ofstream out(folder + "/registry.reg", std::ios::binary | std::ios::trunc);
      out << c.registry;
    }
    const DeviceFacts facts = InspectDevice();
    EXPECT_EQ(facts.folderState, DeviceFacts::Folder::kFine);
    EXPECT_TRUE(facts.registryPresent);
    EXPECT_EQ(facts.pathExe, c.pathExe);
    if (c.pathExe) {
      // "/root/" has six characters, so this compares exactly the start of the path: device paths
      // begin below the root folder, as \x.exe does in root/x.exe.
      EXPECT_EQ(facts.program.substr(0, folder.size() + 6), folder + "/root/");
    }
  }
  // The program's output file is named as the device names it.
  std::ofstream(folder + "/registry.reg", std::ios::binary | std::ios::trunc)
      << "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\General]\n\"Path_EXE\"=\"\\\\a\\\\my prog(1).exe\"\n";
  const DeviceFacts named = InspectDevice();
  // The device path \a\my prog(1).exe turns into root/a/my prog(1).exe: the backslashes become
  // slashes, and the blank and parentheses stay.
  EXPECT_EQ(named.program, folder + "/root/a/my prog(1).exe");
  // For the output file the blank and both parentheses become underscores, while the dot stays: my
  // prog(1).exe gives my_prog_1_.exe, with .log added.
  EXPECT_EQ(named.hostOutput, folder + "/run/my_prog_1_.exe.log");
  EXPECT_FALSE(named.programExists);
  if (saved != nullptr) {
    setenv("ORVIX_DEVICE", before.c_str(), 1);
  } else {
    unsetenv("ORVIX_DEVICE");
  }
  std::filesystem::remove_all(folder);
}

TEST(OrvixctlBatch, SplitsLinesAsAShellWould) {
  struct Case {
    const char* line;
    // No value means that the line could not be split; an empty list is a good line without words,
    // such as a blank line or a comment.
    std::optional<std::vector<std::string>> words;
  };
  // A # starts a comment at the beginning of a word only, so c#d stays whole. Quoted parts join
  // their neighbours, which makes a'b c'd one word. Inside double quotes a backslash works before
  // a quote or another backslash, while \n keeps both characters, and a carriage return at the end
  // counts as a blank.
  const Case cases[] = {
      {"", std::vector<std::string>{}},
      {"   # only a comment", std::vector<std::string>{}},
      {"init goto 1 -2 Home # go", std::vector<std::string>{"init", "goto", "1", "-2", "Home"}},
      {"goto 1 2 \"Pla\xC3\xA7" "a Reial\"", std::vector<std::string>{"goto", "1", "2", "Pla\xC3\xA7" "a Reial"}},
      {"a'b c'd", std::vector<std::string>{"ab cd"}},
      {"'' \"\"", std::vector<std::string>{"", ""}},
      {"\"a \\\"q\\\" \\\\ \\n\"", std::vector<std::string>{"a \"q\" \\ \\n"}},
      {"'\\x41'", std::vector<std::string>{"\\x41"}},
      {"a\\ b c#d", std::vector<std::string>{"a b", "c#d"}},
      {"x\t\ty\r", std::vector<std::string>{"x", "y"}},
      {"'open", std::nullopt},
      {"\"open", std::nullopt},
      {"end\\", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string error;
    const auto words = SplitWords(c.line, &error);
    EXPECT_EQ(words, c.words);
    // A refused line has to come with a message, since the callers print it.
    if (!c.words) {
      EXPECT_FALSE(error.empty());
    }
  }
}

}  // namespace
}  // namespace orvix::tools
