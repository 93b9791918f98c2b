/*
 * Builds one JSON object from a NavigationState, and turns JSON into text as a separate step. The
 * object has the same keys whatever the state holds: an optional part that was never set becomes
 * null, and an empty list stays an empty array. Strings are stored byte for byte, so bytes that
 * are not UTF-8 matter only at the dump, which is why callers should go through DumpJson.
 */
#include "tools/orvix-host/navigation_state.h"

namespace orvix::tools {
namespace {

using nlohmann::json;

json ToJson(const Coordinate& c) { return json{{"latitude", c.latitude}, {"longitude", c.longitude}}; }

// Calls `convert` only when a value is present, so the converters below may dereference freely.
// Each must return json, as the null branch does.
template <typename T, typename F>
json OptionalJson(const std::optional<T>& value, F convert) {
  return value ? convert(*value) : json(nullptr);
}

}  // namespace

nlohmann::json ToJson(const NavigationState& state) {
  // Starts as an explicit array, since a default json would be null and a state without waypoints
  // would then show null, not [].
  json waypoints = json::array();
  for (const Waypoint& w : state.waypoints) {
    waypoints.push_back({{"name", w.name},
                         {"description", w.description},
                         {"latitude", w.latitude},
                         {"longitude", w.longitude},
                         {"altitude", w.altitude},
                         {"icon", w.icon}});
  }
  auto text = [](const std::string& s) { return json(s); };
  return json{
      {"openFile", OptionalJson(state.openFile, text)},
      {"waypoints", waypoints},
      {"deletedWaypoints", state.deletedWaypoints},
      {"center", OptionalJson(state.center,
                              [](const CenterView& v) {
                                // Zoom joins the coordinate's own keys, giving a flat
                                // {"latitude":41.4,"longitude":2.2,"zoom":5} with no nested
                                // position.
                                json j = ToJson(v.position);
                                j["zoom"] = v.zoom;
                                return j;
                              })},
      {"destination", OptionalJson(state.destination,
                                   [](const Destination& d) {
                                     json j = ToJson(d.position);
                                     j["name"] = d.name;
                                     return j;
                                   })},
      {"route", OptionalJson(state.route, text)},
      {"gps", OptionalJson(state.gps,
                           [](const GpsSettings& g) {
                             return json{{"port", g.port}, {"speed", g.speed}, {"protocol", g.protocol}};
                           })},
      {"lastMessageBox", OptionalJson(state.lastMessageBox,
                                      [](const MessageBoxRequest& m) {
                                        return json{{"text", m.text},
                                                    {"caption", m.caption},
                                                    {"type", m.type},
                                                    {"flags", m.flags}};
                                      })},
      {"executedCommands", state.executedCommands},
      {"nmea", {{"points", state.nmeaPoints}, {"last", OptionalJson(state.lastNmea, text)}}},
      {"queries", {{"coverage", state.coverageQueries}, {"street", state.streetQueries}, {"text", state.textQueries}}},
      {"window",
       {{"shown", state.window.shown}, {"minimized", state.window.minimized}, {"foreground", state.window.foreground}}},
      {"closed", state.closed},
      {"requests", state.requests},
      {"announcements", state.announcements},
  };
}

std::string DumpJson(const nlohmann::json& value) {
  // Compact output escapes line feeds inside strings, which keeps the result on one line. The
  // library's default handler would throw on invalid UTF-8.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace orvix::tools
