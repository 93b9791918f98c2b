// Properties of the UTF-8 coder over random input, for both the coder the
// library uses and the plain rule path:
//  - well-formed UTF-16 encodes byte for byte as the C library's iconv
//    encodes it, and decodes back to itself;
//  - arbitrary bytes decode without a store past the capacity, and the
//    result follows the counting rule at every capacity (checked against a
//    small model written from the rules, independent of the coder);
//  - on any input (long ASCII runs, which the block paths take, mixed with
//    every kind of unit or byte, lone surrogates and broken sequences
//    included) and at any capacity, the two coders answer alike and leave
//    the output, guard places included, byte for byte alike.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include "platform/iconv_code_pages.h"  // Win32's converter on Windows
#else
#include <iconv.h>
#endif

#include <bit>
#include <cstring>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "text/utf8_coder.h"
#include "text/utf8_coder_reference.h"

namespace orvix::text {
namespace {

using Encoder = int (*)(const char16_t*, int, char*, int);
using Decoder = int (*)(const char*, int, char16_t*, int);

struct Coder {
  const char* name;
  Encoder encode;
  Decoder decode;
};

template <CoderPath kPath>
int EncodeOn(const char16_t* input, int count, char* output, int capacity) {
  return EncodeUtf8On(kPath, input, count, output, capacity);
}
template <CoderPath kPath>
int DecodeOn(const char* input, int count, char16_t* output, int capacity) {
  return DecodeUtf8On(kPath, input, count, output, capacity);
}

// The library coder and each of its paths this processor runs (the library
// takes only one of them here).
std::vector<Coder> FastCoders() {
  struct OnPath {
    CoderPath path;
    Coder coder;
  };
  const OnPath paths[] = {
      {CoderPath::kPortable, {"portable path", EncodeOn<CoderPath::kPortable>, DecodeOn<CoderPath::kPortable>}},
      {CoderPath::kAvx2, {"AVX2 path", EncodeOn<CoderPath::kAvx2>, DecodeOn<CoderPath::kAvx2>}},
      {CoderPath::kAvx2Pext, {"AVX2 path with pext", EncodeOn<CoderPath::kAvx2Pext>, DecodeOn<CoderPath::kAvx2Pext>}},
  };
  std::vector<Coder> coders = {{"library coder", EncodeUtf8, DecodeUtf8}};
  for (const OnPath& p : paths)
    if (CoderPathRuns(p.path)) coders.push_back(p.coder);
  return coders;
}

// The fast coders and the plain rule path.
std::vector<Coder> AllCoders() {
  std::vector<Coder> coders = FastCoders();
  coders.push_back({"plain rule path", EncodeUtf8Scalar, DecodeUtf8Scalar});
  return coders;
}

TEST(Utf8CoderProperties, ThePortablePathAlwaysRuns) {
  EXPECT_TRUE(CoderPathRuns(CoderPath::kPortable));
  EXPECT_TRUE(CoderPathRuns(BestCoderPath()));
  // pext is only ever taken where AVX2 is.
  if (CoderPathRuns(CoderPath::kAvx2Pext)) {
    EXPECT_TRUE(CoderPathRuns(CoderPath::kAvx2));
  }
}

// The portable path has the ASCII blocks this build asks for: the cross
// builds name them (ORVIXPORT_EXPECT_UTF8_BLOCKS, e.g. NEON for armhf, so a
// lost compiler flag shows), and a build whose compiler targets SSE2 (every
// x86-64 one, 32-bit x86 with -msse2) or NEON and does not opt out has
// them. A wrong flag or guard would otherwise leave the plain loop running
// and every other test passing.
TEST(Utf8CoderProperties, ThePortablePathHasTheBlocksThisBuildAsksFor) {
#if defined(ORVIXPORT_EXPECT_UTF8_BLOCKS)
  EXPECT_STREQ(PortableBlockSet(), ORVIXPORT_EXPECT_UTF8_BLOCKS);
#elif defined(ORVIXPORT_UTF8_NO_SIMD)
  EXPECT_STREQ(PortableBlockSet(), "none");
#elif defined(__SSE2__)
  EXPECT_STREQ(PortableBlockSet(), "SSE2");
#elif defined(__ARM_NEON)
  EXPECT_STREQ(PortableBlockSet(), "NEON");
#else
  GTEST_SKIP() << "this build names no block set; it has " << PortableBlockSet();
#endif
}

// Random well-formed UTF-16: ASCII, Latin, other BMP characters and pairs.
std::u16string RandomWellFormed(std::mt19937& rng, size_t units) {
  std::u16string text;
  std::uniform_int_distribution<int> kind(0, 10);
  while (text.size() < units) {
    switch (kind(rng)) {
      case 10: {  // a run of ASCII long enough for the block paths
        const int run = std::uniform_int_distribution<int>(16, 80)(rng);
        for (int k = 0; k < run; ++k)
          text.push_back(static_cast<char16_t>(std::uniform_int_distribution<int>(0x00, 0x7F)(rng)));
        break;
      }
      case 0:
      case 1:
      case 2:
        text.push_back(static_cast<char16_t>(std::uniform_int_distribution<int>(0x00, 0x7F)(rng)));
        break;
      case 3:
      case 4:
        text.push_back(static_cast<char16_t>(std::uniform_int_distribution<int>(0x80, 0x7FF)(rng)));
        break;
      case 5:
      case 6: {
        int unit = std::uniform_int_distribution<int>(0x800, 0xFFFF - 0x800)(rng);
        if (unit >= 0xD800) unit += 0x800;  // skip the surrogates
        text.push_back(static_cast<char16_t>(unit));
        break;
      }
      default: {
        const int cp = std::uniform_int_distribution<int>(0x10000, 0x10FFFF)(rng);
        text.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        text.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        break;
      }
    }
  }
  return text;
}

#if defined(_WIN32)
std::string IconvUtf8(const std::u16string& text) {
  if (text.empty()) return {};
  const int count = static_cast<int>(text.size());
  const int size = orvix::platform::IconvWideCharToMultiByte(65001, text.data(), count, nullptr, 0);
  EXPECT_GT(size, 0);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  EXPECT_EQ(orvix::platform::IconvWideCharToMultiByte(65001, text.data(), count, out.data(), size), size);
  return out;
}
#else
std::string IconvUtf8(const std::u16string& text) {
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out(text.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
  size_t inLeft = text.size() * 2;
  char* outPtr = out.data();
  size_t outLeft = out.size();
  const size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
  EXPECT_NE(r, static_cast<size_t>(-1));
  EXPECT_EQ(inLeft, 0u);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}
#endif

TEST(Utf8CoderProperties, WellFormedTextEncodesAsIconvAndDecodesBack) {
  static_assert(std::endian::native == std::endian::little, "the comparison reads UTF-16LE");
  for (const Coder& coder : AllCoders()) {
  SCOPED_TRACE(coder.name);
  const Encoder EncodeUtf8 = coder.encode;  // NOLINT: the coder under test
  const Decoder DecodeUtf8 = coder.decode;  // NOLINT
  std::mt19937 rng(20240611);
  const size_t lengths[] = {1, 2, 7, 16, 31, 64, 100, 1000, 5000};
  for (int round = 0; round < 60; ++round) {
    const std::u16string text = RandomWellFormed(rng, lengths[static_cast<size_t>(round) % std::size(lengths)]);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(text.size()) + " units");
    const int count = static_cast<int>(text.size());
    const std::string expected = IconvUtf8(text);

    std::string encoded(expected.size() + 1, 'x');
    const int encodedLength = EncodeUtf8(text.data(), count, encoded.data(), static_cast<int>(encoded.size()));
    ASSERT_EQ(encodedLength, static_cast<int>(expected.size()));
    EXPECT_EQ(encoded.back(), '\0');
    encoded.pop_back();
    EXPECT_EQ(encoded, expected);

    // The size query counts a pair as 7, so it is at least the length.
    EXPECT_GE(EncodeUtf8(text.data(), count, nullptr, 0), encodedLength);

    EXPECT_EQ(DecodeUtf8(expected.data(), encodedLength, nullptr, 0), count);
    std::u16string decoded(text.size() + 1, u'x');
    EXPECT_EQ(DecodeUtf8(expected.data(), encodedLength, decoded.data(), static_cast<int>(decoded.size())), count);
    EXPECT_EQ(decoded.back(), u'\0');
    decoded.pop_back();
    EXPECT_EQ(decoded, text);
  }
  }
}

// One sequence as a conversion with room takes it: where it starts, how
// much room it asks for, what it stores and how many bytes it consumes.
struct ModelSequence {
  size_t start;
  size_t room;
  std::u16string units;
  size_t length;
};

bool Continues(const std::vector<uint8_t>& bytes, size_t at) { return at < bytes.size() && (bytes[at] >> 6) == 2; }

std::vector<ModelSequence> ModelSequences(const std::vector<uint8_t>& bytes) {
  std::vector<ModelSequence> sequences;
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    const unsigned b = bytes[i];
    ModelSequence s{i, 1, u"\uFFFD", 1};
    if (b < 0x80) {
      s.units = std::u16string(1, static_cast<char16_t>(b));
    } else if (b >= 0xC0 && b < 0xE0) {
      if (Continues(bytes, i + 1)) s = {i, 1, std::u16string(1, static_cast<char16_t>(((b & 0x1F) << 6) | (bytes[i + 1] & 0x3F))), 2};
    } else if (b >= 0xE0 && b < 0xF0) {
      if (i + 2 < n && Continues(bytes, i + 1)) {
        if (Continues(bytes, i + 2)) {
          const unsigned unit = ((b & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F);
          s = {i, 1, std::u16string(1, static_cast<char16_t>(unit)), 3};
        } else {
          s.length = 2;
        }
      }
    } else if (b >= 0xF0 && b < 0xF8) {
      s.room = 2;
      if (Continues(bytes, i + 1) && Continues(bytes, i + 2) && Continues(bytes, i + 3)) {
        const long v = ((b & 0x07L) << 18) | ((bytes[i + 1] & 0x3FL) << 12) | ((bytes[i + 2] & 0x3FL) << 6) |
                       (bytes[i + 3] & 0x3FL);
        const long offset = v - 0x10000;
        s.units = {static_cast<char16_t>(0xD800 + ((offset >> 10) & 0x3FF)), static_cast<char16_t>(0xDC00 + (offset & 0x3FF))};
        s.length = 4;
      }
    }
    sequences.push_back(s);
    i += s.length;
  }
  return sequences;
}

struct ModelResult {
  std::u16string stored;
  long result;
};

// The conversion at a capacity: whole sequences while they have room; from
// the first one without room on, every byte counts 1 and a four-byte lead 2.
ModelResult ModelDecode(const std::vector<uint8_t>& bytes, size_t capacity) {
  ModelResult r{u"", 0};
  for (const ModelSequence& s : ModelSequences(bytes)) {
    if (r.stored.size() + s.room <= capacity) {
      r.stored += s.units;
      continue;
    }
    long rest = 0;
    for (size_t k = s.start; k < bytes.size(); ++k) rest += (bytes[k] >= 0xF0 && bytes[k] < 0xF8) ? 2 : 1;
    r.result = static_cast<long>(r.stored.size()) + rest;
    return r;
  }
  r.result = static_cast<long>(r.stored.size());
  if (r.stored.size() < capacity) r.stored.push_back(0);
  return r;
}

std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t length) {
  // Biased towards lead and continuation bytes so that sequences form.
  const uint8_t pool[] = {0x41, 0x7F, 0x00, 0x80, 0x9F, 0xBF, 0xC0, 0xC3, 0xDF, 0xE0,
                          0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF7, 0xF8, 0xFF, 0xA9, 0x82};
  std::vector<uint8_t> bytes(length);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(pool)) - 1 + 8);
  for (uint8_t& b : bytes) {
    const int k = pick(rng);
    b = k < static_cast<int>(std::size(pool)) ? pool[k] : static_cast<uint8_t>(rng());
  }
  return bytes;
}

TEST(Utf8CoderProperties, RandomBytesNeverStorePastTheCapacity) {
  constexpr char16_t kMarker = 0x5A5A;
  constexpr size_t kGuard = 16;
  for (const Coder& coder : AllCoders()) {
  SCOPED_TRACE(coder.name);
  const Decoder DecodeUtf8 = coder.decode;  // NOLINT: the coder under test
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const std::vector<uint8_t> bytes = RandomBytes(rng, static_cast<size_t>(round % 40) + 1);
    SCOPED_TRACE("round " + std::to_string(round));
    const int count = static_cast<int>(bytes.size());
    const char* input = reinterpret_cast<const char*>(bytes.data());

    long continuations = 0, fourByteLeads = 0;
    for (uint8_t b : bytes) {
      continuations += (b >> 6) == 2 ? 1 : 0;
      fourByteLeads += (b >= 0xF0 && b < 0xF8) ? 1 : 0;
    }
    EXPECT_EQ(DecodeUtf8(input, count, nullptr, 0), count - continuations + fourByteLeads);

    for (size_t capacity = 1; capacity <= bytes.size() * 2 + 2; ++capacity) {
      SCOPED_TRACE("capacity " + std::to_string(capacity));
      std::u16string buffer(capacity + kGuard, kMarker);
      const int result = DecodeUtf8(input, count, buffer.data(), static_cast<int>(capacity));
      const ModelResult model = ModelDecode(bytes, capacity);
      EXPECT_EQ(result, model.result);
      EXPECT_EQ(buffer.substr(0, model.stored.size()), model.stored);
      EXPECT_EQ(buffer.substr(model.stored.size()), std::u16string(buffer.size() - model.stored.size(), kMarker));
    }
  }
  }
}

// Any UTF-16: ASCII runs, Latin, other BMP units, pairs, lone high and low
// surrogates, and pairs in the wrong order.
std::u16string RandomUnits(std::mt19937& rng, size_t units) {
  std::u16string text;
  std::uniform_int_distribution<int> kind(0, 7);
  auto between = [&rng](int low, int high) {
    return static_cast<char16_t>(std::uniform_int_distribution<int>(low, high)(rng));
  };
  while (text.size() < units) {
    switch (kind(rng)) {
      case 0:
      case 1: {
        const int run = std::uniform_int_distribution<int>(1, 70)(rng);
        for (int k = 0; k < run; ++k) text.push_back(between(0x00, 0x7F));
        break;
      }
      case 2: text.push_back(between(0x80, 0x7FF)); break;
      case 3: text.push_back(between(0x800, 0xFFFF)); break;
      case 4: text += {between(0xD800, 0xDBFF), between(0xDC00, 0xDFFF)}; break;
      case 5: text.push_back(between(0xD800, 0xDBFF)); break;
      case 6: text.push_back(between(0xDC00, 0xDFFF)); break;
      default: text += {between(0xDC00, 0xDFFF), between(0xD800, 0xDBFF)}; break;
    }
  }
  return text;
}

// Bytes: ASCII runs, well-formed sequences of every length, and broken ones.
std::vector<uint8_t> RandomUtf8ish(std::mt19937& rng, size_t length) {
  std::vector<uint8_t> bytes;
  std::uniform_int_distribution<int> kind(0, 6);
  auto between = [&rng](int low, int high) {
    return static_cast<uint8_t>(std::uniform_int_distribution<int>(low, high)(rng));
  };
  while (bytes.size() < length) {
    switch (kind(rng)) {
      case 0:
      case 1: {
        const int run = std::uniform_int_distribution<int>(1, 70)(rng);
        for (int k = 0; k < run; ++k) bytes.push_back(between(0x00, 0x7F));
        break;
      }
      case 2: bytes.insert(bytes.end(), {between(0xC0, 0xDF), between(0x80, 0xBF)}); break;
      case 3: bytes.insert(bytes.end(), {between(0xE0, 0xEF), between(0x80, 0xBF), between(0x80, 0xBF)}); break;
      case 4:
        bytes.insert(bytes.end(), {between(0xF0, 0xF7), between(0x80, 0xBF), between(0x80, 0xBF), between(0x80, 0xBF)});
        break;
      case 5: bytes.push_back(between(0x80, 0xFF)); break;  // stray, or a lead that will be broken
      default: bytes.push_back(between(0xC0, 0xF7)); break;
    }
  }
  bytes.resize(length);
  return bytes;
}

// Capacities worth trying for a result of `need`: every small one, the
// ones around the end, and a random sample in between.
std::vector<int> Capacities(std::mt19937& rng, int need) {
  std::vector<int> capacities;
  for (int c = 0; c <= need + 3 && c <= 70; ++c) capacities.push_back(c);
  for (int c = need - 3; c <= need + 3; ++c)
    if (c > 70) capacities.push_back(c);
  for (int k = 0; k < 30 && need > 70; ++k) capacities.push_back(std::uniform_int_distribution<int>(71, need)(rng));
  return capacities;
}

TEST(Utf8CoderProperties, TheLibraryCoderAndThePlainRulePathAgree) {
  constexpr size_t kGuard = 40;
  constexpr char kByteMarker = static_cast<char>(0xA5);
  constexpr char16_t kUnitMarker = 0xA5A5;
  for (const Coder& coder : FastCoders()) {
  SCOPED_TRACE(coder.name);
  const Encoder EncodeUtf8 = coder.encode;  // NOLINT: the coder under test
  const Decoder DecodeUtf8 = coder.decode;  // NOLINT
  std::mt19937 rng(424242);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const size_t length = static_cast<size_t>(std::uniform_int_distribution<int>(1, round < 100 ? 90 : 700)(rng));

    const std::u16string units = RandomUnits(rng, length);
    const int unitCount = static_cast<int>(units.size());
    const int encodeNeed = EncodeUtf8Scalar(units.data(), unitCount, nullptr, 0);
    ASSERT_EQ(EncodeUtf8(units.data(), unitCount, nullptr, 0), encodeNeed);
    for (int capacity : Capacities(rng, encodeNeed)) {
      SCOPED_TRACE("encode, capacity " + std::to_string(capacity));
      std::string fast(static_cast<size_t>(capacity) + kGuard, kByteMarker);
      std::string plain = fast;
      const int fastResult = EncodeUtf8(units.data(), unitCount, fast.data(), capacity);
      const int plainResult = EncodeUtf8Scalar(units.data(), unitCount, plain.data(), capacity);
      ASSERT_EQ(fastResult, plainResult);
      ASSERT_EQ(fast, plain);
      ASSERT_EQ(fast.substr(static_cast<size_t>(capacity)), std::string(kGuard, kByteMarker));
    }

    const std::vector<uint8_t> bytes = RandomUtf8ish(rng, length);
    const char* input = reinterpret_cast<const char*>(bytes.data());
    const int byteCount = static_cast<int>(bytes.size());
    ASSERT_EQ(DecodeUtf8(input, byteCount, nullptr, 0), DecodeUtf8Scalar(input, byteCount, nullptr, 0));
    for (int capacity : Capacities(rng, byteCount + 1)) {
      SCOPED_TRACE("decode, capacity " + std::to_string(capacity));
      std::u16string fast(static_cast<size_t>(capacity) + kGuard, kUnitMarker);
      std::u16string plain = fast;
      const int fastResult = DecodeUtf8(input, byteCount, fast.data(), capacity);
      const int plainResult = DecodeUtf8Scalar(input, byteCount, plain.data(), capacity);
      ASSERT_EQ(fastResult, plainResult);
      ASSERT_EQ(fast, plain);
      ASSERT_EQ(fast.substr(static_cast<size_t>(capacity)), std::u16string(kGuard, kUnitMarker));
    }
  }
  }
}

// Text made of one run of a single kind of character (pairs alone, or
// three-, two- or one-byte characters alone) behind a short prefix: the
// block paths that serve such runs must agree with the plain rule path at
// every capacity near the need, over output that already holds random
// bytes, so that a block that stores too much, or puts back the wrong
// bytes, is caught.
TEST(Utf8CoderProperties, RunsOfOneKindAgreeWithThePlainRulePath) {
  for (const Coder& coder : FastCoders()) {
  SCOPED_TRACE(coder.name);
  const Encoder EncodeUtf8 = coder.encode;  // NOLINT: the coder under test
  const Decoder DecodeUtf8 = coder.decode;  // NOLINT
  std::mt19937 rng(77031);
  auto between = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
  auto character = [&](int kind, std::u16string& text) {
    switch (kind) {
      case 0: {  // a pair
        const int cp = between(0x10000, 0x10FFFF);
        text += {static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)),
                 static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))};
        break;
      }
      case 1: {
        int unit = between(0x800, 0xFFFF - 0x800);
        if (unit >= 0xD800) unit += 0x800;
        text.push_back(static_cast<char16_t>(unit));
        break;
      }
      case 2: text.push_back(static_cast<char16_t>(between(0x80, 0x7FF))); break;
      default: text.push_back(static_cast<char16_t>(between(0x00, 0x7F))); break;
    }
  };
  auto randomFill = [&](size_t size) {
    std::string fill(size, '\0');
    for (char& c : fill) c = static_cast<char>(between(0, 255));
    return fill;
  };
  for (int kind = 0; kind < 4; ++kind) {
    for (int prefix = 0; prefix <= 3; ++prefix) {
      for (int run = 0; run <= 40; ++run) {
        SCOPED_TRACE("kind " + std::to_string(kind) + ", prefix " + std::to_string(prefix) + ", run " +
                     std::to_string(run));
        std::u16string text;
        for (int k = 0; k < prefix; ++k) character(between(0, 3), text);
        for (int k = 0; k < run; ++k) character(kind, text);
        const int unitCount = static_cast<int>(text.size());
        const int encodeNeed = EncodeUtf8Scalar(text.data(), unitCount, nullptr, 0);
        const std::string utf8 = IconvUtf8(text);
        const int utf8Length = static_cast<int>(utf8.size());
        for (int capacity : {utf8Length - 2, utf8Length - 1, utf8Length, utf8Length + 1, encodeNeed, encodeNeed + 90}) {
          if (capacity < 0) continue;
          SCOPED_TRACE("encode, capacity " + std::to_string(capacity));
          std::string fast = randomFill(static_cast<size_t>(capacity) + 40);
          std::string plain = fast;
          ASSERT_EQ(EncodeUtf8(text.data(), unitCount, fast.data(), capacity),
                    EncodeUtf8Scalar(text.data(), unitCount, plain.data(), capacity));
          ASSERT_EQ(fast, plain);
        }
        for (int capacity : {unitCount - 2, unitCount - 1, unitCount, unitCount + 1, unitCount + 90}) {
          if (capacity < 0) continue;
          SCOPED_TRACE("decode, capacity " + std::to_string(capacity));
          const std::string fill = randomFill((static_cast<size_t>(capacity) + 40) * 2);
          std::u16string fast((static_cast<size_t>(capacity) + 40), u'\0');
          std::memcpy(fast.data(), fill.data(), fill.size());
          std::u16string plain = fast;
          ASSERT_EQ(DecodeUtf8(utf8.data(), utf8Length, fast.data(), capacity),
                    DecodeUtf8Scalar(utf8.data(), utf8Length, plain.data(), capacity));
          ASSERT_EQ(fast, plain);
        }
      }
    }
  }
  }
}

// A run of one sequence length, of differing characters, whose block
// starts with continuation bytes that a sequence of the previous block
// takes (one to three of them): the run's first sequence then starts past
// the block's third byte. Every padding of ASCII before a three- or
// four-byte character puts its cut at every place of a block, near the end
// of a text and in the middle of a longer one.
TEST(Utf8CoderProperties, RunsBehindASequenceOfThePreviousBlockAgree) {
  const std::u16string cut[] = {u"\u20AC", u"\U0001F600"};  // three and four bytes
  std::mt19937 rng(5150);
  auto between = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
  auto character = [&](int bytes) -> std::u16string {
    if (bytes == 2) return std::u16string(1, static_cast<char16_t>(between(0x80, 0x7FF)));
    if (bytes == 3) return std::u16string(1, static_cast<char16_t>(between(0x4E00, 0x9FFF)));
    const int cp = between(0x10000, 0x10FFFF) - 0x10000;
    return {static_cast<char16_t>(0xD800 + (cp >> 10)), static_cast<char16_t>(0xDC00 + (cp & 0x3FF))};
  };
  for (const Coder& coder : FastCoders()) {
    SCOPED_TRACE(coder.name);
    for (const std::u16string& before : cut) {
      for (int bytes = 2; bytes <= 4; ++bytes) {
        for (size_t pad = 0; pad < 64; ++pad) {
          for (size_t run : {size_t{12}, size_t{40}}) {
            std::u16string text(pad, u'a');
            text += before;
            for (size_t k = 0; k < run; ++k) text += character(bytes);
            const std::string utf8 = IconvUtf8(text);
            const int length = static_cast<int>(utf8.size());
            const int units = static_cast<int>(text.size());
            SCOPED_TRACE(std::to_string(bytes) + "-byte run, pad " + std::to_string(pad) + ", " +
                         std::to_string(length) + " bytes");
            for (int capacity : {units - 1, units, units + 1, units + 90}) {
              std::u16string fast(static_cast<size_t>(capacity) + 40, u'\0');
              for (char16_t& unit : fast) unit = static_cast<char16_t>(rng());
              std::u16string plain = fast;
              ASSERT_EQ(coder.decode(utf8.data(), length, fast.data(), capacity),
                        DecodeUtf8Scalar(utf8.data(), length, plain.data(), capacity));
              ASSERT_EQ(fast, plain) << "capacity " << capacity;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace orvix::text
