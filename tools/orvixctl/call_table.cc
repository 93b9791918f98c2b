/*
 * Keeps orvixctl's calls in one static list and resolves a typed word to an entry of it. CallTable
 * hands out a view of the list, and FindCall walks it in order, comparing the lower-cased word
 * with call names, aliases and the export names that ExportWord reduces to words. The list is
 * built on first use and lives until the program ends, so the spans and CallInfo pointers given
 * out stay valid. The first match wins, so a new entry whose word repeats an earlier one cannot be
 * reached by that word.
 */
#include "tools/orvixctl/call_table.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace orvix::tools {
namespace {

constexpr ArgKind kText = ArgKind::kText;
constexpr ArgKind kNumber = ArgKind::kNumber;
constexpr ArgKind kInteger = ArgKind::kInteger;
constexpr Connection kNone = Connection::kNone;
constexpr Connection kNeeded = Connection::kNeeded;

// A function-local static is built once, on the first call, so a static initialiser elsewhere
// cannot find the list still empty. The rows fill CallInfo by position: of the two adjacent
// Connection values the first is for the wide form and the second for the narrow one, and swapping
// them still compiles. They differ for the street, where the wide form needs a connection and the
// narrow form none.
const std::vector<CallInfo>& Table() {
  static const std::vector<CallInfo> table = {
      {CallId::kVersion, "version", {}, "OrvixPort_Version", "", {}, kNone, kNone,
       "the interface version (4); needs no connection"},
      {CallId::kInit, "init", {}, "OrvixPort_Init", "", {}, Connection::kOpens, Connection::kOpens,
       "find the host window, start the host from the registry's Path_EXE when it is missing, handshake"},
      {CallId::kGetString, "getstring", {"text", "query"}, "OrvixPort_GetString", "", {{"PAYLOAD", kText}},
       Connection::kConnects, Connection::kConnects,
       "text query F with PAYLOAD (bytes, unchanged); prints the text. --capacity BYTES (default 1000)"},
      {CallId::kIsOpen, "isopen", {}, "OrvixPort_IsOpen", "", {}, kNone, kNone,
       "whether the host window exists (0) or not (6); records it"},
      {CallId::kShow, "show", {}, "OrvixPort_Show", "", {}, kNeeded, kNeeded, "show and raise the host window"},
      {CallId::kMinimize, "minimize", {"minimise"}, "OrvixPort_Minimize", "", {}, kNeeded, kNeeded,
       "minimise the host window"},
      {CallId::kCloseOrvix, "close", {}, "OrvixPort_CloseOrvix", "", {}, kNeeded, kNeeded,
       "close the navigation application (R)"},
      {CallId::kCobertura, "coverage", {}, "OrvixPort_Cobertura", "", {}, kNeeded, kNeeded, "coverage query (a)"},
      {CallId::kPositionStreet, "street", {}, "OrvixPort_PositionStreet", "OrvixPort_PositionStreetA", {}, kNeeded,
       kNone, "the street at the position (e); prints the whole reply. The narrow form sends nothing"},
      {CallId::kMessageBox,
       "messagebox",
       {"message"},
       "OrvixPort_MessageBox",
       "OrvixPort_MessageBoxA",
       {{"TEXT", kText}, {"CAPTION", kText}, {"TYPE", kInteger}, {"FLAGS", kInteger}},
       kNeeded,
       kNeeded,
       "show a message box (T); the narrow form's texts are system ANSI text"},
      {CallId::kOpenFile, "openfile", {"open"}, "OrvixPort_OpenFile", "OrvixPort_OpenFile(const char*)",
       {{"PATH", kText}}, kNeeded, kNeeded, "open a file (D); the narrow form's path is system ANSI text"},
      {CallId::kNewWaypoint,
       "waypoint-add",
       {"waypoint", "new-waypoint"},
       "OrvixPort_New_Waypoint",
       "OrvixPort_New_WaypointA",
       {{"NAME", kText},
        {"DESCRIPTION", kText},
        {"LATITUDE", kNumber},
        {"LONGITUDE", kNumber},
        {"ALTITUDE", kNumber},
        {"ICON", kText}},
       kNeeded,
       kNeeded,
       "create a waypoint (M)"},
      {CallId::kDeleteWaypoint, "waypoint-delete", {"delete-waypoint"}, "OrvixPort_Delete_Waypoint",
       "OrvixPort_Delete_WaypointA", {{"NAME", kText}}, kNeeded, kNeeded, "delete a waypoint (N)"},
      {CallId::kCenterCoordinate, "center", {"centre"}, "OrvixPort_CenterCoordinate", "",
       {{"LATITUDE", kNumber}, {"LONGITUDE", kNumber}, {"ZOOM", kNumber}}, kNeeded, kNeeded,
       "centre the map on a coordinate (O)"},
      {CallId::kExecCommand, "exec", {"command"}, "OrvixPort_ExecCommand", "", {{"NUMBER", kInteger}}, kNeeded,
       kNeeded, "run a numbered command (I)"},
      {CallId::kGoto, "goto", {}, "OrvixPort_Goto", "OrvixPort_GotoA",
       {{"LATITUDE", kNumber}, {"LONGITUDE", kNumber}, {"NAME", kText}}, kNeeded, kNeeded,
       "go to a point (S)"},
      {CallId::kNewPointNmea, "nmea", {"newpoint"}, "OrvixPort_NewPoint_nmea", "OrvixPort_NewPoint_nmeaA",
       {{"SENTENCE", kText}}, kNeeded, kNeeded,
       "a new point as NMEA text (E); the plain form's second, ignored text is --second TEXT"},
      {CallId::kGotoRuta, "route", {}, "OrvixPort_GotoRuta", "OrvixPort_GotoRutaA", {{"ROUTE", kText}}, kNeeded,
       kNeeded, "go along a route (f)"},
      {CallId::kModGpsIni, "gps", {}, "OrvixPort_Mod_GPSini", "OrvixPort_Mod_GPSiniA",
       {{"PORT", kText}, {"SPEED", kText}, {"PROTOCOL", kText}}, kNeeded, kNeeded, "change the GPS settings (c)"},
  };
  return table;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // tolower accepts only EOF and the values of unsigned char, so a byte above 0x7F, negative where
  // char is signed, has to be converted first.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// "OrvixPort_GotoA" -> "gotoa"; "OrvixPort_OpenFile(const char*)" -> "openfilea".
std::string ExportWord(std::string_view exportName, bool narrow) {
  // Without a parenthesis find returns npos, and substr then keeps the whole name.
  std::string_view bare = exportName.substr(0, exportName.find('('));
  constexpr std::string_view kPrefix = "OrvixPort_";
  if (bare.substr(0, kPrefix.size()) == kPrefix) bare.remove_prefix(kPrefix.size());
  std::string word = Lower(bare);
  // The narrow OpenFile export differs from the wide one by its parameter only, so the added "a"
  // is what tells the two words apart. A name that ends in "A" already, such as GotoRutaA, stays
  // "gotorutaa". back() needs a non-empty word.
  if (narrow && word.back() != 'a') word.push_back('a');
  return word;
}

}  // namespace

std::span<const CallInfo> CallTable() { return Table(); }

// *narrow is written only when a call is found; after a null result it holds what the caller put
// there. A null `narrow` is allowed. A wide name that itself ends in "a" is no trap: "gotoruta" is
// the wide form and "gotorutaa" the narrow one.
const CallInfo* FindCall(std::string_view word, bool* narrow) {
  std::string lower = Lower(word);
  // A prefix test: rfind from position 0 can match only at the start, and 10 is the length of the
  // prefix. ExportWord cuts the same prefix from the table's names, so "OrvixPort_GotoA" and
  // "gotoa" meet as "gotoa". The prefix alone leaves an empty word, which matches no entry.
  if (lower.rfind("orvixport_", 0) == 0) lower.erase(0, 10);
  for (const CallInfo& info : Table()) {
    bool matches = lower == info.name || lower == ExportWord(info.wideExport, false);
    for (std::string_view alias : info.aliases) matches = matches || lower == alias;
    if (matches) {
      if (narrow != nullptr) *narrow = false;
      return &info;
    }
    // The empty test has to come first, since ExportWord would otherwise take the last letter of
    // an empty word for calls without a narrow form.
    if (!info.narrowExport.empty() && lower == ExportWord(info.narrowExport, true)) {
      if (narrow != nullptr) *narrow = true;
      return &info;
    }
  }
  return nullptr;
}

}  // namespace orvix::tools
