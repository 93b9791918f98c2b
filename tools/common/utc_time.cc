/*
 * Converts into a local tm first, so that a failed conversion never reaches the caller's fields.
 */
#include "tools/common/utc_time.h"

namespace orvix::tools {

bool UtcCalendar(std::time_t seconds, std::tm* parts) {
  std::tm fields{};
#ifdef _WIN32
  if (gmtime_s(&fields, &seconds) != 0) return false;
#else
  if (gmtime_r(&seconds, &fields) == nullptr) return false;
#endif
  *parts = fields;
  return true;
}

}  // namespace orvix::tools
