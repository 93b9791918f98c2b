// The host emulator's default behaviour: answers each request line as the
// navigation application would and keeps the navigation state up to date.
//
// Every reply is one line closed by a line feed (so a success is the two
// bytes "A\n": a status reply shorter than 2 bytes is a failure for the
// library, and a text reply's value keeps its line feed, as the
// application's do). Errors are `B|<number>` replies:
//   1  the request line is not well formed
//   2  unknown command letter
//   3  the payload does not have the fields the command needs
//   4  no waypoint of that name (delete)
#ifndef ORVIXPORT_TOOLS_ORVIX_HOST_NAVIGATOR_H_
#define ORVIXPORT_TOOLS_ORVIX_HOST_NAVIGATOR_H_

#include <map>
#include <string>

#include "tools/orvix-host/navigation_state.h"
#include "tools/orvix-host/request_line.h"

namespace orvix::tools {

inline constexpr int kErrorMalformedRequest = 1;
inline constexpr int kErrorUnknownCommand = 2;
inline constexpr int kErrorBadPayload = 3;
inline constexpr int kErrorNoSuchWaypoint = 4;

struct NavigatorSettings {
  std::string versionText = "OrvixHost 1.0";  // the text query "0"
  std::string street = "Carrer de Mallorca";  // the street at the position
  std::string coverageReply = "A\n";          // the whole reply to `a`
  std::map<std::string, std::string> texts;   // further text queries: payload -> value
};

struct HostReply {
  std::string bytes;
  bool closeAfterReply = false;  // `R`: the host leaves once the reply is sent
};

class Navigator {
 public:
  explicit Navigator(NavigatorSettings settings = {}) : settings_(std::move(settings)) {}

  // The reply to one request; changes the state as the command asks.
  HostReply Handle(const RequestLine& request);

  // Window messages from the callers' ShowWindow and SetForegroundWindow.
  void OnShowWindow(int command);
  void OnForeground();

  NavigationState& state() { return state_; }
  const NavigationState& state() const { return state_; }
  NavigatorSettings& settings() { return settings_; }

 private:
  HostReply HandleCommand(char command, const std::string& payload);

  NavigatorSettings settings_;
  NavigationState state_;
};

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIX_HOST_NAVIGATOR_H_
