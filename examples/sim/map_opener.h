// The part of a small program that the example tests: opening a map in
// the navigation application, with its handling of a host that is slow,
// silent or gone.
//
// OpenMap asks the application to open `path` (UTF-16). A request that gets
// no reply in time is sent again, up to `attempts` sendings in all. A host
// that went away (its reply queue closed, or no host window) is started
// again once through OrvixPort_Init, and the request is sent again.
#ifndef ORVIXPORT_EXAMPLE_SIM_MAP_OPENER_H_
#define ORVIXPORT_EXAMPLE_SIM_MAP_OPENER_H_

#include <string>

struct OpenResult {
  bool opened = false;
  int sendings = 0;     // how many times OrvixPort_OpenFile was called
  int status = 0;       // the status of the last call
  std::string message;  // what the program tells its user
};

OpenResult OpenMap(const std::u16string& path, int attempts);

#endif  // ORVIXPORT_EXAMPLE_SIM_MAP_OPENER_H_
