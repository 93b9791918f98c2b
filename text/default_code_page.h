// The default code page: the code page that text tagged 0 (untagged) is in
// and that a conversion to "the default" targets. It is 0, the system ANSI
// code page, until the port sets it to 65001 on its first OrvixPort_Init,
// and stays as set for the life of the process. One value per process,
// unguarded: callers serialise, as for the rest of the port's state.
#ifndef ORVIXPORT_TEXT_DEFAULT_CODE_PAGE_H_
#define ORVIXPORT_TEXT_DEFAULT_CODE_PAGE_H_

#include <cstdint>

namespace orvix::text {

int32_t DefaultCodePage();
void SetDefaultCodePage(int32_t codePage);

// Back to the load-time value, 0. For tests, which run many "processes" in
// one.
void ResetDefaultCodePageForTesting();

}  // namespace orvix::text

#endif  // ORVIXPORT_TEXT_DEFAULT_CODE_PAGE_H_
