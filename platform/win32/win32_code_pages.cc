// The code page conversions of platform/iconv_code_pages.h on Windows,
// which has no iconv: the Win32 converters, kept to the same promises (the
// simulated device and the text tests convert through these). Where Win32
// differs from them this file makes up the difference:
//   - a character a code page lacks becomes "?", not a look-alike (Win32's
//     best fit maps L-stroke to "L" under flags 0): WC_NO_BEST_FIT_CHARS;
//   - a surrogate pair is one character, one "?" (Win32 gives two);
//   - an invalid byte becomes one "?" (Win32 gives the code page's own
//     default character, U+30FB for 932, or a private-use character): bytes
//     are widened one character at a time with MB_ERR_INVALID_CHARS when
//     the whole text does not widen cleanly; UTF-8 keeps Win32's U+FFFD per
//     invalid sequence, which is the promise there;
//   - ASCII (20127) has no bytes from 0x80 on (Win32 drops their high bit);
//   - nothing is written into an output that is too small (Win32 writes as
//     much as fits before it fails): the whole result is made first.
// The Windows device itself calls the Win32 converters as the device does,
// flags 0 (win32_device.cc).
#include <string>

#include "platform/iconv_code_pages.h"
#include "platform/win32/win32_api.h"

namespace orvix::platform {

UINT ResolveCodePage(UINT codePage, UINT systemAnsiCodePage, UINT oemCodePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_THREAD_ACP:
      return systemAnsiCodePage;
    case CP_OEMCP:
      return oemCodePage;
    default:
      return codePage;
  }
}

// Windows knows more code pages than these promises cover: the symbolic
// ones (resolved before), UTF-16 (1200, 1201: not narrow text), UTF-7
// (65000) and the symbol code page (42) are refused like unknown ones.
const char* IconvNameOfCodePage(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_OEMCP:
    case 2:
    case CP_THREAD_ACP:
    case 42:
    case 1200:
    case 1201:
    case 65000:
      return nullptr;
    default:
      return win32::IsKnownCodePage(codePage) ? "Windows code page" : nullptr;
  }
}

namespace {

constexpr UINT kUsAscii = 20127;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Appends the narrow form of input[0, count); false when Win32 refuses it.
bool NarrowPart(UINT codePage, const WCHAR* input, int count, std::string& out) {
  if (count == 0) return true;
  const int size = win32::WideToMultiByteExact(codePage, input, count, nullptr, 0);
  if (size <= 0) return false;
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(size));
  return win32::WideToMultiByteExact(codePage, input, count, out.data() + at, size) == size;
}

bool Narrow(UINT codePage, const WCHAR* input, int count, std::string& out) {
  if (codePage == CP_UTF8) return NarrowPart(codePage, input, count, out);
  // Every surrogate pair is a character no narrow code page here has.
  int start = 0;
  for (int i = 0; i + 1 < count; ++i) {
    if (IsHighSurrogate(input[i]) && IsLowSurrogate(input[i + 1])) {
      if (!NarrowPart(codePage, input + start, i - start, out)) return false;
      out.push_back('?');
      start = i + 2;
      ++i;
    }
  }
  return NarrowPart(codePage, input + start, count - start, out);
}

bool WidenPart(UINT codePage, const char* input, int count, std::u16string& out, bool strict) {
  const int size = strict ? win32::MultiByteToWideStrict(codePage, input, count, nullptr, 0)
                          : win32::MultiByteToWide(codePage, input, count, nullptr, 0);
  if (size <= 0) return false;
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(size));
  const int done = strict ? win32::MultiByteToWideStrict(codePage, input, count, out.data() + at, size)
                          : win32::MultiByteToWide(codePage, input, count, out.data() + at, size);
  if (done != size) out.resize(at);
  return done == size;
}

bool Widen(UINT codePage, const char* input, int count, std::u16string& out) {
  if (codePage == CP_UTF8) return WidenPart(codePage, input, count, out, false);
  if (codePage == kUsAscii) {
    // Win32 takes bytes from 0x80 on as ASCII less the high bit.
    for (int i = 0; i < count; ++i) {
      const auto byte = static_cast<unsigned char>(input[i]);
      out.push_back(byte < 0x80 ? static_cast<char16_t>(byte) : u'?');
    }
    return true;
  }
  if (WidenPart(codePage, input, count, out, true)) return true;
  // Some byte is invalid: one character (one or two bytes) at a time.
  for (int i = 0; i < count;) {
    const int length = i + 1 < count && win32::IsLeadByte(codePage, input[i]) ? 2 : 1;
    if (WidenPart(codePage, input + i, length, out, true)) {
      i += length;
    } else {
      out.push_back(u'?');
      i += 1;
    }
  }
  return true;
}

}  // namespace

int IconvWideCharToMultiByte(UINT codePage, const WCHAR* input, int count, char* output, int capacity) {
  if (count <= 0 || input == nullptr || capacity < 0 || IconvNameOfCodePage(codePage) == nullptr) return 0;
  std::string result;
  if (!Narrow(codePage, input, count, result) || result.empty()) return 0;
  const int size = static_cast<int>(result.size());
  if (output == nullptr || capacity == 0) return size;
  if (size > capacity) return 0;
  result.copy(output, result.size());
  return size;
}

int IconvMultiByteToWideChar(UINT codePage, const char* input, int count, WCHAR* output, int capacity) {
  if (count <= 0 || input == nullptr || capacity < 0 || IconvNameOfCodePage(codePage) == nullptr) return 0;
  std::u16string result;
  if (!Widen(codePage, input, count, result) || result.empty()) return 0;
  const int size = static_cast<int>(result.size());
  if (output == nullptr || capacity == 0) return size;
  if (size > capacity) return 0;
  result.copy(output, result.size());
  return size;
}

}  // namespace orvix::platform
