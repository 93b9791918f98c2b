// Tests of OpenMap's time-out handling on OrvixPort's simulated device:
// the host's replies are scripted, every wait passes on the device's
// virtual clock, and the whole run takes no real second. Linked with
// OrvixPort::sim in place of OrvixPort::orvixport; any test framework
// would do, this one needs none. Exits with 0 when every check holds.
#include <orvixport/orvixport.h>
#include <orvixport/sim.h>

#include <cstdint>
#include <cstddef>
#include <functional>
#include <iterator>
#include <iostream>
#include <string>
#include <vector>

#include "map_opener.h"

namespace {

using orvixport::sim::Reply;

int failures = 0;

template <typename T, typename U>
void Check(const char* testCase, const char* what, const T& actual, const U& expected) {
  if (actual == expected) return;
  ++failures;
  std::cerr << testCase << ": " << what << " is " << actual << ", expected " << expected << "\n";
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line;
  return out;
}

struct Case {
  const char* name;
  std::function<void(orvixport::sim::Device&)> script;  // after OrvixPort_Init
  bool opened;
  int sendings;
  int status;
  const char* message;
  uint64_t elapsedMs;     // virtual time OpenMap took
  const char* requests;   // what the host received during OpenMap
};

}  // namespace

int main() {
  const Case cases[] = {
      {"host answers at once", [](auto&) {}, true, 1, ORVIXPORT_OK, "map opened", 0, "D|/maps/city.map\n"},
      {"one reply lost", [](auto& sim) { sim.QueueReply(Reply::Lost()); }, true, 2, ORVIXPORT_OK, "map opened",
       500, "D|/maps/city.map\nD|/maps/city.map\n"},
      {"host too slow every time", [](auto& sim) { sim.SetDefaultReply(Reply::Bytes("A\n", 700)); }, false, 3,
       ORVIXPORT_NO_REPLY, "the navigation application is not responding", 3 * 500,
       "D|/maps/city.map\nD|/maps/city.map\nD|/maps/city.map\n"},
      {"host dies, is started again",
       [](auto& sim) {
         sim.QueueReply(Reply::HostDies());
         sim.HostStartsWhenLaunched(2);
       },
       true, 2, ORVIXPORT_OK, "map opened", 2 * 100 + 5000, "D|/maps/city.map\nF|0\nD|/maps/city.map\n"},
      {"host dies, cannot be started",
       [](auto& sim) {
         sim.QueueReply(Reply::HostDies());
         sim.LaunchFails();
       },
       false, 1, ORVIXPORT_NO_HOST_AFTER_START, "the navigation application could not be restarted", 0,
       "D|/maps/city.map\n"},
      {"host refuses the map", [](auto& sim) { sim.QueueReply(Reply::Bytes("B|5\n")); }, false, 1, 5,
       "the navigation application refused the map", 0, "D|/maps/city.map\n"},
  };
  for (const Case& c : cases) {
    orvixport::sim::Device sim;
    if (OrvixPort_Init() != ORVIXPORT_OK) {
      ++failures;
      std::cerr << c.name << ": OrvixPort_Init failed\n";
      continue;
    }
    c.script(sim);
    const size_t before = sim.Requests().size();
    const uint64_t start = sim.NowMs();
    const OpenResult result = OpenMap(u"/maps/city.map", 3);
    const std::vector<std::string> all = sim.Requests();
    Check(c.name, "opened", result.opened, c.opened);
    Check(c.name, "sendings", result.sendings, c.sendings);
    Check(c.name, "status", result.status, c.status);
    Check(c.name, "message", result.message, std::string(c.message));
    Check(c.name, "virtual time", sim.NowMs() - start, c.elapsedMs);
    Check(c.name, "requests", Joined({all.begin() + static_cast<std::ptrdiff_t>(before), all.end()}),
          std::string(c.requests));
  }
  if (failures == 0) std::cout << "map_opener_test: all " << std::size(cases) << " cases passed\n";
  return failures == 0 ? 0 : 1;
}
