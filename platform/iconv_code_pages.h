// Code page conversion on glibc's iconv, with the handheld's
// WideCharToMultiByte / MultiByteToWideChar conventions. The devices that
// run on Linux (the Linux device emulation and the simulated device) answer
// their conversion calls through these functions after resolving the
// symbolic code pages 0, 1 and 3 with their own settings.
//
// Promises:
//   - the result is the length of the output without a terminator;
//   - 0 for an empty input (count 0), a negative count, a code page that is
//     not known here, or an output too small for the whole result (then
//     nothing beyond the capacity is written);
//   - a null output or a capacity of 0 is a size query;
//   - a character the code page cannot represent becomes "?" and the
//     conversion goes on; an invalid byte sequence when widening becomes
//     U+003F "?" as well (one per invalid byte), like the device's
//     MultiByteToWideChar without flags;
//   - the count is exact: no terminator is looked for or added (a count of
//     -1 is not supported here: the callers always pass lengths).
#ifndef ORVIXPORT_PLATFORM_ICONV_CODE_PAGES_H_
#define ORVIXPORT_PLATFORM_ICONV_CODE_PAGES_H_

#include "platform/device.h"

namespace orvix::platform {

// Code page numbers 0 (system ANSI), 1 (OEM) and 3 (thread ANSI) resolved;
// any other number is returned unchanged.
UINT ResolveCodePage(UINT codePage, UINT systemAnsiCodePage, UINT oemCodePage);

// The iconv name of a resolved code page, or nullptr when none is known.
const char* IconvNameOfCodePage(UINT codePage);

// WideCharToMultiByte / MultiByteToWideChar semantics for a resolved code
// page, on iconv.
int IconvWideCharToMultiByte(UINT codePage, const WCHAR* input, int count, char* output, int capacity);
int IconvMultiByteToWideChar(UINT codePage, const char* input, int count, WCHAR* output, int capacity);

}  // namespace orvix::platform

#endif  // ORVIXPORT_PLATFORM_ICONV_CODE_PAGES_H_
