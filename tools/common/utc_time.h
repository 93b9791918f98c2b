// The calendar fields of a time in UTC, through the C library's reentrant
// form on each system (gmtime_r on POSIX, gmtime_s on Windows).
#ifndef ORVIXPORT_TOOLS_COMMON_UTC_TIME_H_
#define ORVIXPORT_TOOLS_COMMON_UTC_TIME_H_

#include <ctime>

namespace orvix::tools {

// False (and *parts untouched) when the time cannot be represented.
bool UtcCalendar(std::time_t seconds, std::tm* parts);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_COMMON_UTC_TIME_H_
