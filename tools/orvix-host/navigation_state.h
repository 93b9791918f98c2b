// What the host emulator remembers of the calls it received: the small
// navigation state that a caller's commands change, and its JSON form
// (written by --state, described in docs/host-emulator.md).
#ifndef ORVIXPORT_TOOLS_ORVIX_HOST_NAVIGATION_STATE_H_
#define ORVIXPORT_TOOLS_ORVIX_HOST_NAVIGATION_STATE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvix::tools {

struct Waypoint {
  std::string name;
  std::string description;
  double latitude = 0;
  double longitude = 0;
  double altitude = 0;
  std::string icon;
};

struct Coordinate {
  double latitude = 0;
  double longitude = 0;
};

struct CenterView {
  Coordinate position;
  double zoom = 0;
};

struct Destination {
  Coordinate position;
  std::string name;
};

struct GpsSettings {
  std::string port;
  std::string speed;
  std::string protocol;
};

struct MessageBoxRequest {
  std::string text;
  std::string caption;
  int32_t type = 0;
  int32_t flags = 0;
};

struct WindowState {
  bool shown = true;
  bool minimized = false;
  bool foreground = false;
};

struct NavigationState {
  std::optional<std::string> openFile;
  std::vector<Waypoint> waypoints;
  std::vector<std::string> deletedWaypoints;
  std::optional<CenterView> center;
  std::optional<Destination> destination;
  std::optional<std::string> route;
  std::optional<GpsSettings> gps;
  std::optional<MessageBoxRequest> lastMessageBox;
  std::vector<int32_t> executedCommands;
  int nmeaPoints = 0;
  std::optional<std::string> lastNmea;
  int coverageQueries = 0;
  int streetQueries = 0;
  int textQueries = 0;
  WindowState window;
  bool closed = false;      // an R request was answered: the host is leaving
  int requests = 0;         // request lines read, scripted ones included
  int announcements = 0;    // announcements received, refused ones included
};

// Texts are request bytes; bytes that are not UTF-8 appear as U+FFFD when
// the JSON is dumped with DumpJson.
nlohmann::json ToJson(const NavigationState& state);

// One line of JSON (no line feed); invalid UTF-8 in strings is replaced.
std::string DumpJson(const nlohmann::json& value);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIX_HOST_NAVIGATION_STATE_H_
