// Differential fuzzing of EncodeUtf8 and DecodeUtf8 against the plain
// statement of their rules in plain_utf8.h.
//
// Input: one mode byte, then the text.
//   bit 0      0: encode (the text is UTF-16), 1: decode (the text is bytes)
//   bit 1      encode: each byte picks a unit from a palette of range edges
//              and surrogates instead of two bytes making one unit
//   bits 2-3   the coder's path: 0 the library's own choice, 1 portable,
//              2 AVX2, 3 AVX2 with pext (a path this processor does not run
//              gives the portable one)
// Built with ORVIX_UTF8_LONG_TEXTS (the target utf8_long), every text is
// repeated to a long input instead: 3,000 units, or about 70,000 when bit 7
// of the mode byte is set, so the coder's block paths and its counting after
// a full output (with the periodic flushes of its block counters) run; only
// a sample of capacities is tried then. Long texts are a target of their
// own because the fuzzer would otherwise spend nearly all its time on them.
// For each text: the size queries of both must agree; then a conversion at
// every capacity from 0 to past the need (a sample of them for long texts)
// into a buffer of exactly that capacity, whose every byte must match the
// plain coder's buffer; then the round trip of well-formed text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/plain_utf8.h"
#include "text/utf8_coder.h"
#include "text/utf8_coder_reference.h"

namespace orvix::fuzz {
namespace {

constexpr char kByteFill = static_cast<char>(0xA5);

// The coder under test for this input: the library's own entry points, or
// one path.
bool gLibraryChoice = true;
text::CoderPath gPath = text::CoderPath::kPortable;

int Encode(const char16_t* input, int count, char* output, int capacity) {
  return gLibraryChoice ? text::EncodeUtf8(input, count, output, capacity)
                        : text::EncodeUtf8On(gPath, input, count, output, capacity);
}

int Decode(const char* input, int count, char16_t* output, int capacity) {
  return gLibraryChoice ? text::DecodeUtf8(input, count, output, capacity)
                        : text::DecodeUtf8On(gPath, input, count, output, capacity);
}
constexpr char16_t kUnitFill = 0xA5A5;

// Range edges of the encoder: every byte b gives kBase[b >> 4] + (b & 15).
constexpr char16_t kBase[16] = {0x0000, 0x0040, 0x0070, 0x00F0, 0x07F0, 0x0800, 0x3040, 0xD7F0,
                                0xD800, 0xDBF0, 0xDC00, 0xDFF0, 0xE000, 0xFEF0, 0xFFF0, 0xD830};

std::vector<int> CapacitiesFor(int need, bool longText) {
  std::vector<int> caps;
  const int past = need + 3;
  if (!longText && past <= 400) {
    for (int c = 0; c <= past; ++c) caps.push_back(c);
    return caps;
  }
  for (int c : {0, 1, 2, 5, need / 2 + 1, need - 2, need - 1, need + 1}) {
    if (c >= 0 && c <= past) caps.push_back(c);
  }
  return caps;
}

bool WellFormedUtf16(const std::u16string& units) {
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// Shortest-form UTF-8 of scalar values only: what EncodeUtf8 can produce.
bool StrictUtf8(const std::string& bytes) {
  size_t i = 0;
  const auto at = [&bytes](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < bytes.size()) {
    const unsigned char b = at(i);
    size_t length = 0;
    uint32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + length > bytes.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if (!PlainIsContinuation(at(i + k))) return false;
      cp = (cp << 6) | (at(i + k) & 0x3F);
    }
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += length;
  }
  return true;
}

std::string Describe(const char* what, const void* text, size_t bytes, int capacity, int got, int want) {
  return std::string(what) + " of [" + Hex(text, bytes) + "] capacity " + std::to_string(capacity) + ": result " +
         std::to_string(got) + ", plain coder " + std::to_string(want);
}

void CheckEncode(const std::u16string& text, bool longText) {
  const int count = static_cast<int>(text.size());
  GuardedBuffer<char16_t> input(text.size(), 0);
  for (size_t i = 0; i < text.size(); ++i) input[i] = text[i];
  const size_t inputBytes = text.size() * 2;

  const int need = PlainEncodeUtf8(input.data(), count, nullptr, 0);
  const int got = Encode(input.data(), count, nullptr, 0);
  ORVIX_FUZZ_CHECK(got == need, Describe("encode size query", input.data(), inputBytes, 0, got, need));
  for (int capacity : {0, -1}) {  // an output with no room is a size query too
    GuardedBuffer<char> none(0, kByteFill);
    const int r = Encode(input.data(), count, none.data(), capacity);
    ORVIX_FUZZ_CHECK(r == need, Describe("encode with no room", input.data(), inputBytes, capacity, r, need));
  }

  int storedWithRoom = -1;
  for (int capacity : CapacitiesFor(need, longText)) {
    if (capacity < 0) continue;
    GuardedBuffer<char> mine(static_cast<size_t>(capacity), kByteFill);
    GuardedBuffer<char> plain(static_cast<size_t>(capacity), kByteFill);
    const int r = Encode(input.data(), count, mine.data(), capacity);
    const int want = PlainEncodeUtf8(input.data(), count, plain.data(), capacity);
    ORVIX_FUZZ_CHECK(r == want, Describe("encode", input.data(), inputBytes, capacity, r, want));
    ORVIX_FUZZ_CHECK(mine.SameAs(plain), Describe("encode stores", input.data(), inputBytes, capacity, r, want) +
                                             "\nstored [" + Hex(mine.data(), mine.size()) + "]\nplain  [" +
                                             Hex(plain.data(), plain.size()) + "]");
    if (capacity == need + 1) storedWithRoom = r;
  }
  // The size query is never smaller than what a conversion with room stores.
  ORVIX_FUZZ_CHECK(storedWithRoom >= 0 && storedWithRoom <= need,
                   Describe("encode with room", input.data(), inputBytes, need + 1, storedWithRoom, need));

  if (WellFormedUtf16(text)) {
    GuardedBuffer<char> encoded(static_cast<size_t>(need) + 1, kByteFill);
    const int length = Encode(input.data(), count, encoded.data(), need + 1);
    GuardedBuffer<char16_t> back(text.size() + 1, kUnitFill);
    const int units = Decode(encoded.data(), length, back.data(), count + 1);
    const int sized = Decode(encoded.data(), length, nullptr, 0);
    const bool same = units == count && sized == count &&
                      (count == 0 || std::memcmp(back.data(), input.data(), inputBytes) == 0) && back[text.size()] == 0;
    ORVIX_FUZZ_CHECK(same, Describe("round trip", input.data(), inputBytes, count + 1, units, count) +
                               " (size query " + std::to_string(sized) + ")");
  }
}

void CheckDecode(const std::string& text, bool longText) {
  const int count = static_cast<int>(text.size());
  GuardedBuffer<char> input(text.size(), 0);
  if (!text.empty()) std::memcpy(input.data(), text.data(), text.size());

  const int need = PlainDecodeUtf8(input.data(), count, nullptr, 0);
  const int got = Decode(input.data(), count, nullptr, 0);
  ORVIX_FUZZ_CHECK(got == need, Describe("decode size query", input.data(), text.size(), 0, got, need));
  for (int capacity : {0, -1}) {
    GuardedBuffer<char16_t> none(0, kUnitFill);
    const int r = Decode(input.data(), count, none.data(), capacity);
    ORVIX_FUZZ_CHECK(r == need, Describe("decode with no room", input.data(), text.size(), capacity, r, need));
  }

  // A conversion stores at most one unit per byte, so count + 1 has room.
  const int roomy = count + 1;
  std::vector<int> capacities = CapacitiesFor(roomy, longText);
  capacities.push_back(need);
  capacities.push_back(need + 1);
  for (int capacity : capacities) {
    if (capacity < 0) continue;
    GuardedBuffer<char16_t> mine(static_cast<size_t>(capacity), kUnitFill);
    GuardedBuffer<char16_t> plain(static_cast<size_t>(capacity), kUnitFill);
    const int r = Decode(input.data(), count, mine.data(), capacity);
    const int want = PlainDecodeUtf8(input.data(), count, plain.data(), capacity);
    ORVIX_FUZZ_CHECK(r == want, Describe("decode", input.data(), text.size(), capacity, r, want));
    ORVIX_FUZZ_CHECK(mine.SameAs(plain), Describe("decode stores", input.data(), text.size(), capacity, r, want) +
                                             "\nstored [" + Hex(mine.data(), mine.size() * 2) + "]\nplain  [" +
                                             Hex(plain.data(), plain.size() * 2) + "]");
  }

  if (StrictUtf8(text)) {
    GuardedBuffer<char16_t> units(text.size() + 1, kUnitFill);
    const int decoded = Decode(input.data(), count, units.data(), count + 1);
    ORVIX_FUZZ_CHECK(decoded == need, Describe("decode of well-formed text", input.data(), text.size(), count + 1,
                                               decoded, need));
    GuardedBuffer<char> back(text.size() + 1, kByteFill);
    const int bytes = Encode(units.data(), decoded, back.data(), count + 1);
    const bool same = bytes == count && (count == 0 || std::memcmp(back.data(), input.data(), text.size()) == 0);
    ORVIX_FUZZ_CHECK(same, Describe("round trip", input.data(), text.size(), count + 1, bytes, count));
  }
}

}  // namespace
}  // namespace orvix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvix::fuzz;
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const bool decode = (mode & 1) != 0;
  const bool palette = (mode & 2) != 0;
  const int path = (mode >> 2) & 3;
  gLibraryChoice = path == 0;
  gPath = path == 1 ? orvix::text::CoderPath::kPortable
          : path == 2 ? orvix::text::CoderPath::kAvx2
                      : orvix::text::CoderPath::kAvx2Pext;
  ++data;
  --size;
#if defined(ORVIX_UTF8_LONG_TEXTS)
  const bool longText = size > 0;
  const size_t target = (mode & 0x80) != 0 ? 70000 : 3000;
  const size_t repeat = longText ? target / size + 1 : 1;
#else
  const bool longText = false;
  const size_t repeat = 1;
#endif

  if (decode) {
    std::string one(reinterpret_cast<const char*>(data), size);
    std::string text;
    for (size_t r = 0; r < repeat; ++r) text += one;
    CheckDecode(text, longText);
  } else {
    std::u16string one;
    if (palette) {
      for (size_t i = 0; i < size; ++i) one.push_back(static_cast<char16_t>(kBase[data[i] >> 4] + (data[i] & 15)));
    } else {
      for (size_t i = 0; i + 1 < size; i += 2) one.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    std::u16string text;
    for (size_t r = 0; r < repeat; ++r) text += one;
    CheckEncode(text, longText);
  }
  return 0;
}
