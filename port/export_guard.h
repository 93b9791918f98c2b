// The C boundary of every export: the body runs inside GuardExport, which
// turns std::bad_alloc and any other exception into ORVIXPORT_OUT_OF_MEMORY
// (14), so that no exception ever leaves the library. The library's own
// code reports failures by status; an exception can only come from the
// standard library failing to obtain memory, which is why every exception
// reads as "a block the call needed could not be obtained".
#ifndef ORVIXPORT_PORT_EXPORT_GUARD_H_
#define ORVIXPORT_PORT_EXPORT_GUARD_H_

#include <new>
#include <utility>

#include "orvixport/orvixport.h"

namespace orvix::port {

// Runs `body` (returning int) and returns its result, or 14 when it throws.
template <typename Body>
int GuardExport(Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    return ORVIXPORT_OUT_OF_MEMORY;
  } catch (...) {
    return ORVIXPORT_OUT_OF_MEMORY;
  }
}

}  // namespace orvix::port

#endif  // ORVIXPORT_PORT_EXPORT_GUARD_H_
