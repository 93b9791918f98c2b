// Code page conversion on glibc's iconv (see iconv_code_pages.h).
//
// Every conversion runs through a small stack buffer: iconv fills it, the
// filled part is copied to the caller's output while it fits, and the total
// is counted either way, so a size query and a conversion take the same pass
// and nothing is ever written past the caller's capacity.
//
// iconv descriptors are opened once per code page, direction and thread and
// kept in a thread-local cache (iconv_open reads the converter modules and
// costs microseconds per call; a descriptor carries conversion state, so it
// must not be shared between threads). Code pages iconv cannot open are
// remembered too, so an unknown code page is refused without a new attempt.
#include "platform/iconv_code_pages.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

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

const char* IconvNameOfCodePage(UINT codePage) {
  switch (codePage) {
    case 437: return "CP437";
    case 850: return "CP850";
    case 852: return "CP852";
    case 866: return "CP866";
    case 874: return "CP874";
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28593: return "ISO-8859-3";
    case 28594: return "ISO-8859-4";
    case 28595: return "ISO-8859-5";
    case 28596: return "ISO-8859-6";
    case 28597: return "ISO-8859-7";
    case 28598: return "ISO-8859-8";
    case 28599: return "ISO-8859-9";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case CP_UTF8: return "UTF-8";
    default: return nullptr;
  }
}

namespace {

// char16_t text in the machine's byte order.
constexpr const char* kWideName = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

enum class Direction : uint8_t { kNarrowing, kWidening };

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(static_cast<intptr_t>(-1));

class DescriptorCache {
 public:
  DescriptorCache() = default;
  DescriptorCache(const DescriptorCache&) = delete;
  DescriptorCache& operator=(const DescriptorCache&) = delete;
  ~DescriptorCache() {
    for (const Entry& entry : entries_) {
      if (entry.descriptor != kNoDescriptor) iconv_close(entry.descriptor);
    }
  }

  // The descriptor for the code page and direction, reset to its initial
  // state, or kNoDescriptor when iconv has no such conversion.
  iconv_t Get(UINT codePage, Direction direction) {
    for (const Entry& entry : entries_) {
      if (entry.codePage == codePage && entry.direction == direction) {
        if (entry.descriptor != kNoDescriptor) iconv(entry.descriptor, nullptr, nullptr, nullptr, nullptr);
        return entry.descriptor;
      }
    }
    iconv_t descriptor = kNoDescriptor;
    if (const char* name = IconvNameOfCodePage(codePage); name != nullptr) {
      descriptor = direction == Direction::kNarrowing ? iconv_open(name, kWideName) : iconv_open(kWideName, name);
    }
    entries_.push_back(Entry{codePage, direction, descriptor});
    return descriptor;
  }

 private:
  struct Entry {
    UINT codePage;
    Direction direction;
    iconv_t descriptor;
  };
  std::vector<Entry> entries_;
};

iconv_t DescriptorFor(UINT codePage, Direction direction) {
  thread_local DescriptorCache cache;
  return cache.Get(codePage, direction);
}

// Collects converted bytes in a stack buffer and hands them on to the
// caller's output while they fit. Counts every byte, stored or not.
class OutputSink {
 public:
  OutputSink(char* output, size_t capacityBytes) : output_(output), capacity_(output != nullptr ? capacityBytes : 0) {}

  char* chunk() { return chunk_ + used_; }
  size_t room() const { return sizeof(chunk_) - used_; }
  void Commit(size_t bytes) { used_ += bytes; }

  // Appends bytes that iconv did not produce (a replacement character).
  void Put(const char* bytes, size_t size) {
    if (room() < size) Flush();
    std::memcpy(chunk(), bytes, size);
    Commit(size);
  }

  // Moves the collected bytes to the caller's output, or only counts them
  // once they no longer fit.
  void Flush() {
    if (output_ != nullptr && !overflow_) {
      if (total_ + used_ <= capacity_) {
        std::memcpy(output_ + total_, chunk_, used_);
      } else {
        overflow_ = true;
      }
    }
    total_ += used_;
    used_ = 0;
  }

  uint64_t total() const { return total_; }
  bool overflow() const { return overflow_; }

 private:
  char* output_;
  size_t capacity_;
  uint64_t total_ = 0;
  bool overflow_ = false;
  size_t used_ = 0;
  alignas(char16_t) char chunk_[512];
};

// Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no character in 1252; the
// device passes them through as the C1 controls of the same value, where
// iconv refuses them. Both directions keep them so text round-trips.
bool IsCp1252PassThrough(unsigned value) {
  return value == 0x81 || value == 0x8D || value == 0x8F || value == 0x90 || value == 0x9D;
}

// Runs iconv over the input into the sink. `replace` is called for an
// input unit the conversion refuses and answers how many input bytes it
// consumed (it has put its replacement into the sink).
template <typename Replace>
bool Convert(iconv_t descriptor, const char* input, size_t inputBytes, OutputSink& sink, Replace replace) {
  char* in = const_cast<char*>(input);
  size_t inLeft = inputBytes;
  while (inLeft > 0) {
    char* out = sink.chunk();
    size_t outLeft = sink.room();
    size_t outStart = outLeft;
    size_t result = iconv(descriptor, &in, &inLeft, &out, &outLeft);
    sink.Commit(outStart - outLeft);
    if (result != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      sink.Flush();
    } else if (errno == EILSEQ || errno == EINVAL) {
      size_t consumed = replace(in, inLeft, sink);
      in += consumed;
      inLeft -= consumed;
    } else {
      return false;
    }
  }
  // Ends any pending state (a decoder holding back a base character).
  for (;;) {
    char* out = sink.chunk();
    size_t outLeft = sink.room();
    size_t outStart = outLeft;
    size_t result = iconv(descriptor, nullptr, nullptr, &out, &outLeft);
    sink.Commit(outStart - outLeft);
    if (result != static_cast<size_t>(-1)) break;
    if (errno != E2BIG) return false;
    sink.Flush();
  }
  sink.Flush();
  return true;
}

char16_t UnitAt(const char* bytes) {
  char16_t unit;
  std::memcpy(&unit, bytes, sizeof unit);
  return unit;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The result convention of the device calls: the length, 0 for output too
// small or a length that an int cannot hold.
int Answer(const OutputSink& sink, uint64_t unitSize) {
  if (sink.overflow()) return 0;
  uint64_t units = sink.total() / unitSize;
  return units > static_cast<uint64_t>(INT_MAX) ? 0 : static_cast<int>(units);
}

}  // namespace

int IconvWideCharToMultiByte(UINT codePage, const WCHAR* input, int count, char* output, int capacity) {
  if (input == nullptr || count <= 0 || capacity < 0) return 0;
  iconv_t descriptor = DescriptorFor(codePage, Direction::kNarrowing);
  if (descriptor == kNoDescriptor) return 0;
  // The default character: "?" in the legacy code pages, U+FFFD in UTF-8.
  const char* defaultChar = codePage == CP_UTF8 ? "\xEF\xBF\xBD" : "?";
  const size_t defaultSize = std::strlen(defaultChar);
  OutputSink sink(capacity > 0 ? output : nullptr, static_cast<size_t>(capacity));
  auto replace = [&](const char* at, size_t left, OutputSink& into) -> size_t {
    char16_t unit = UnitAt(at);
    if (codePage == 1252 && IsCp1252PassThrough(unit)) {
      char byte = static_cast<char>(unit);
      into.Put(&byte, 1);
      return sizeof(char16_t);
    }
    into.Put(defaultChar, defaultSize);
    // A whole surrogate pair is one character and gets one replacement.
    if (IsHighSurrogate(unit) && left >= 2 * sizeof(char16_t) && IsLowSurrogate(UnitAt(at + sizeof(char16_t)))) {
      return 2 * sizeof(char16_t);
    }
    return sizeof(char16_t);
  };
  if (!Convert(descriptor, reinterpret_cast<const char*>(input), static_cast<size_t>(count) * sizeof(char16_t), sink,
               replace)) {
    return 0;
  }
  return Answer(sink, 1);
}

int IconvMultiByteToWideChar(UINT codePage, const char* input, int count, WCHAR* output, int capacity) {
  if (input == nullptr || count <= 0 || capacity < 0) return 0;
  iconv_t descriptor = DescriptorFor(codePage, Direction::kWidening);
  if (descriptor == kNoDescriptor) return 0;
  // An invalid byte becomes the default character: U+FFFD in UTF-8, "?"
  // in the legacy code pages; one per byte, and the conversion goes on
  // with the next byte.
  const char16_t defaultUnit = codePage == CP_UTF8 ? u'\uFFFD' : u'?';
  // The sink works in bytes; the output is reached through memcpy only.
  OutputSink sink(capacity > 0 ? reinterpret_cast<char*>(output) : nullptr,
                  static_cast<size_t>(capacity) * sizeof(char16_t));
  auto replace = [&](const char* at, size_t, OutputSink& into) -> size_t {
    unsigned byte = static_cast<unsigned char>(*at);
    char16_t unit = codePage == 1252 && IsCp1252PassThrough(byte) ? static_cast<char16_t>(byte) : defaultUnit;
    char bytes[sizeof(char16_t)];
    std::memcpy(bytes, &unit, sizeof unit);
    into.Put(bytes, sizeof bytes);
    return 1;
  };
  if (!Convert(descriptor, input, static_cast<size_t>(count), sink, replace)) return 0;
  return Answer(sink, sizeof(char16_t));
}

}  // namespace orvix::platform
