/*
 * Answers parsed requests one at a time and records their effect in the state. Handle turns away
 * malformed lines, then HandleCommand picks a case by letter, checks the payload, changes the
 * state and builds the reply. Checks come before changes, so a request answered with an error
 * leaves the state as it was. Window messages take a separate path that touches only the window
 * flags. No lock is taken here, so callers on several threads must order their calls.
 */
#include "tools/orvix-host/navigator.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/device.h"
#include "tools/common/number_text.h"

namespace orvix::tools {
namespace {

// Every reply is one line, closed by a line feed as the request is.
HostReply Ok() { return {"A\n", false}; }
// Error(4) gives "B|4\n"; the false flag keeps the host running after a refused request.
HostReply Error(int number) { return {"B|" + std::to_string(number) + "\n", false}; }

// Splits at every separator; "a,,b" gives three fields.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      // Runs even for empty text, so the result has at least one field and callers may read
      // fields[0] without a check.
      fields.emplace_back(text.substr(start));
      return fields;
    }
    fields.emplace_back(text.substr(start, at - start));
    // After a trailing separator `start` equals the text's size, which substr accepts: "a," gives
    // "a" and an empty field.
    start = at + 1;
  }
}

// Splits into at most `count` fields: the last one keeps the separators
// that follow it.
std::vector<std::string> SplitFirst(std::string_view text, char separator, size_t count) {
  std::vector<std::string> fields;
  size_t start = 0;
  // Stops one field short of `count` to leave room for the remainder. With too few separators the
  // result is shorter than `count`, which callers test for.
  while (fields.size() + 1 < count) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) break;
    fields.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
  fields.emplace_back(text.substr(start));
  return fields;
}

// Joins the half-open range [from, to); an empty range gives an empty string.
std::string Join(const std::vector<std::string>& fields, size_t from, size_t to, char separator) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out.push_back(separator);
    out += fields[i];
  }
  return out;
}

// "name,description,latitude,longitude,altitude,icon". The name ends at the
// first comma; the description takes any further commas up to the three
// numbers, the icon whatever follows them.
std::optional<Waypoint> ParseWaypoint(const std::string& payload) {
  const std::vector<std::string> fields = Split(payload, ',');
  // Looks for the first three neighbouring fields that all parse as numbers. Starting at 2
  // reserves the name and one description field, and the bound reserves an icon field, which may
  // be empty, so six fields are the minimum. For "A,x,y,1,2,3,i" the try at 2 fails on "y" and the
  // one at 3 succeeds, giving the description "x,y" and the icon "i".
  for (size_t at = 2; at + 3 < fields.size(); ++at) {
    const auto lat = ParseCDouble(fields[at]);
    const auto lon = ParseCDouble(fields[at + 1]);
    const auto alt = ParseCDouble(fields[at + 2]);
    if (!lat || !lon || !alt) continue;
    Waypoint w;
    w.name = fields[0];
    w.description = Join(fields, 1, at, ',');
    w.latitude = *lat;
    w.longitude = *lon;
    w.altitude = *alt;
    w.icon = Join(fields, at + 3, fields.size(), ',');
    return w;
  }
  return std::nullopt;
}

}  // namespace

HostReply Navigator::Handle(const RequestLine& request) {
  if (!request.wellFormed) return Error(kErrorMalformedRequest);
  return HandleCommand(request.command, request.payload);
}

HostReply Navigator::HandleCommand(char command, const std::string& payload) {
  switch (command) {
    case 'F': {  // text query
      ++state_.textQueries;
      // Tested before the map, so an entry for "0" in `texts` is never used.
      if (payload == "0") return {"G|" + settings_.versionText + "\n", false};
      const auto found = settings_.texts.find(payload);
      // An unknown query is no error: it gets an empty value, "G|\n".
      return {"G|" + (found != settings_.texts.end() ? found->second : std::string()) + "\n", false};
    }
    case 'R':  // close the application
      // Only records the closing; later requests would still be answered, and it is the reply's
      // true flag that tells the host to leave.
      state_.closed = true;
      return {"A\n", true};
    case 'a':
      ++state_.coverageQueries;
      // Sent exactly as configured, so the setting must bring its own line feed, unlike `street`
      // below.
      return {settings_.coverageReply, false};
    case 'e':
      ++state_.streetQueries;
      return {"A|" + settings_.street + "\n", false};
    case 'T': {  // message box "1|text|caption|type|flags"
      const std::vector<std::string> fields = Split(payload, '|');
      if (fields.size() < 5) return Error(kErrorBadPayload);
      // Type and flags are taken from the end, so extra bars fall into the caption: "1|Hi|a|b|0|5"
      // gives text "Hi", caption "a|b", type 0 and flags 5. The first field is not examined.
      const auto type = ParseInt32(fields[fields.size() - 2]);
      const auto flags = ParseInt32(fields.back());
      if (!type || !flags) return Error(kErrorBadPayload);
      state_.lastMessageBox = MessageBoxRequest{fields[1], Join(fields, 2, fields.size() - 2, '|'), *type, *flags};
      return Ok();
    }
    case 'D':  // open a file
      if (payload.empty()) return Error(kErrorBadPayload);
      state_.openFile = payload;
      return Ok();
    case 'M': {  // new waypoint
      auto waypoint = ParseWaypoint(payload);
      if (!waypoint) return Error(kErrorBadPayload);
      // Names need not be unique; a repeated name adds a second entry.
      state_.waypoints.push_back(std::move(*waypoint));
      return Ok();
    }
    case 'N': {  // delete a waypoint
      // Matches the whole name exactly and finds the oldest entry, so each request deletes one of
      // several waypoints sharing a name.
      auto found = std::find_if(state_.waypoints.begin(), state_.waypoints.end(),
                                [&](const Waypoint& w) { return w.name == payload; });
      if (found == state_.waypoints.end()) return Error(kErrorNoSuchWaypoint);
      state_.waypoints.erase(found);
      state_.deletedWaypoints.push_back(payload);
      return Ok();
    }
    case 'O': {  // centre "latitude,longitude,zoom"
      const std::vector<std::string> fields = Split(payload, ',');
      // Split cuts at every comma, so a fourth field is refused as well as a missing one.
      if (fields.size() != 3) return Error(kErrorBadPayload);
      const auto lat = ParseCDouble(fields[0]);
      const auto lon = ParseCDouble(fields[1]);
      const auto zoom = ParseCDouble(fields[2]);
      if (!lat || !lon || !zoom) return Error(kErrorBadPayload);
      state_.center = CenterView{{*lat, *lon}, *zoom};
      return Ok();
    }
    case 'I': {  // numbered command
      const auto number = ParseInt32(payload);
      if (!number) return Error(kErrorBadPayload);
      state_.executedCommands.push_back(*number);
      return Ok();
    }
    case 'S': {  // go to "latitude,longitude,,,name"
      // Four cuts at most, so the name keeps its commas. The third and fourth fields must be
      // present, but their content is ignored.
      const std::vector<std::string> fields = SplitFirst(payload, ',', 5);
      if (fields.size() != 5) return Error(kErrorBadPayload);
      const auto lat = ParseCDouble(fields[0]);
      const auto lon = ParseCDouble(fields[1]);
      if (!lat || !lon) return Error(kErrorBadPayload);
      state_.destination = Destination{{*lat, *lon}, fields[4]};
      return Ok();
    }
    case 'E':  // a new position as an NMEA sentence
      if (payload.empty()) return Error(kErrorBadPayload);
      // Counted only once the payload is known not to be empty; the sentence itself is not
      // checked.
      ++state_.nmeaPoints;
      state_.lastNmea = payload;
      return Ok();
    case 'f':  // follow a route
      // An empty payload is accepted here, so the route becomes an empty string, distinct from
      // never set.
      state_.route = payload;
      return Ok();
    case 'c': {  // GPS settings "port,speed,protocol"
      const std::vector<std::string> fields = SplitFirst(payload, ',', 3);
      if (fields.size() != 3) return Error(kErrorBadPayload);
      // All three stay text with no number check, and commas after the second belong to the
      // protocol.
      state_.gps = GpsSettings{fields[0], fields[1], fields[2]};
      return Ok();
    }
    default:
      return Error(kErrorUnknownCommand);
  }
}

// Hiding leaves `minimized` alone and minimizing leaves `shown` alone, so the flags are
// independent. Showing or restoring does not claim the foreground; that takes OnForeground. Other
// commands change nothing.
void Navigator::OnShowWindow(int command) {
  switch (command) {
    case platform::SW_HIDE:
      state_.window.shown = false;
      state_.window.foreground = false;
      break;
    case platform::SW_MINIMIZE:
      state_.window.minimized = true;
      state_.window.foreground = false;
      break;
    case platform::SW_SHOW:
    case platform::SW_RESTORE:
      state_.window.shown = true;
      state_.window.minimized = false;
      break;
    default:
      break;
  }
}

void Navigator::OnForeground() {
  state_.window.foreground = true;
  state_.window.shown = true;
}

}  // namespace orvix::tools
