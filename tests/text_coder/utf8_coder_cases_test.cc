// The UTF-8 coder's counting, replacement and capacity rules, case by case.
// Every conversion writes into a buffer filled with a marker and followed by
// guard places, so each case checks exactly which places were stored.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "text/utf8_coder.h"
#include "text/utf8_coder_reference.h"

namespace orvix::text {
namespace {

// Runs two tables of fixed conversions, one from UTF-16 to UTF-8 and one back, through the library
// functions, the scalar ones and the instruction-set paths this processor can run. A runner takes
// one row, calls the coder it is given and compares the whole buffer with what the row lists, so a
// missing store and an extra one both fail. Size-query rows have no buffer and compare only the
// count. The tables are shared constants, so changing a row changes what is demanded of all those
// coders at once.
constexpr int kSizeQuery = -1;  // capacity column: no output at all
// Also keeps the buffer from being empty at capacity 0, so that such a row passes a real pointer
// and not a null one.
constexpr int kGuard = 8;

using Encoder = std::function<int(const char16_t*, int, char*, int)>;
using Decoder = std::function<int(const char*, int, char16_t*, int)>;

struct EncodeCase {
  const char* name;
  std::u16string input;
  int capacity;
  // Leaves out the terminator, and exceeds the capacity when the output ran out, because the rest
  // of the input is still counted.
  int result;
  std::vector<uint8_t> stored;  // the leading places the call must write
};

struct DecodeCase {
  const char* name;
  std::vector<uint8_t> input;
  int capacity;
  int result;
  // Includes the terminating zero when a place is left for it. A row that exactly fills its
  // capacity lists none.
  std::u16string stored;
};

std::u16string Units(std::initializer_list<char16_t> units) { return std::u16string(units); }

// A high surrogate asks for four free places before the next unit matters, and counts 4 once room
// is lacking; a low one then counts 3. With {0x41, 0xD800, 0x42}, capacity 5 leaves four places
// after the letter, so the lone high becomes one 0x3F and the result is 3. Capacity 4 leaves
// three, so storing stops and the result is 1 + 4 + 1 = 6. Nothing is stored after the first
// sequence without room, even a later letter that would fit.
const EncodeCase kEncodeCases[] = {
    {"one, two and three bytes", Units({0x41, 0xE9, 0x20AC}), 16, 6, {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0x00}},
    {"size query of the same", Units({0x41, 0xE9, 0x20AC}), kSizeQuery, 6, {}},
    {"range ends", Units({0x7F, 0x80, 0x7FF, 0x800}), 16, 8, {0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0}},
    {"top of the planes", Units({0xD7FF, 0xFFFF}), 16, 6, {0xED, 0x9F, 0xBF, 0xEF, 0xBF, 0xBF, 0}},
    {"zero unit is one byte", Units({0x0000, 0x41}), 8, 2, {0x00, 0x41, 0x00}},
    {"surrogate pair", Units({0xD83D, 0xDE00}), 16, 4, {0xF0, 0x9F, 0x98, 0x80, 0x00}},
    {"last pair", Units({0xDBFF, 0xDFFF}), 16, 4, {0xF4, 0x8F, 0xBF, 0xBF, 0x00}},
    {"pair size query counts 7", Units({0xD83D, 0xDE00}), kSizeQuery, 7, {}},
    {"pair into output of capacity 0 counts 7", Units({0xD83D, 0xDE00}), 0, 7, {}},
    {"unpaired high then letter", Units({0xD800, 0x41}), 16, 2, {0x3F, 0x41, 0x00}},
    {"unpaired high then pair", Units({0xD800, 0xD83D, 0xDE00}), 16, 5, {0x3F, 0xF0, 0x9F, 0x98, 0x80, 0x00}},
    {"high surrogate last", Units({0x41, 0xD800}), 16, 2, {0x41, 0x3F, 0x00}},
    {"high surrogate last, size query", Units({0xD800}), kSizeQuery, 4, {}},
    {"lone low surrogate", Units({0xDC00}), 16, 3, {0xED, 0xB0, 0x80, 0x00}},
    {"two ASCII into capacity 1", Units({0x41, 0x42}), 1, 2, {0x41}},
    {"two bytes fill capacity 2", Units({0xE9}), 2, 2, {0xC3, 0xA9}},
    {"two bytes and terminator in 3", Units({0xE9}), 3, 2, {0xC3, 0xA9, 0x00}},
    {"two bytes do not fit 1", Units({0xE9}), 1, 2, {}},
    {"three bytes do not fit 2", Units({0x20AC}), 2, 3, {}},
    {"pair fills capacity 4", Units({0xD83D, 0xDE00}), 4, 4, {0xF0, 0x9F, 0x98, 0x80}},
    {"pair without room counts 4 + 3", Units({0xD83D, 0xDE00}), 3, 7, {}},
    {"pair without room after a letter", Units({0x41, 0xD83D, 0xDE00}), 4, 8, {0x41}},
    {"unpaired high with room for four", Units({0x41, 0xD800, 0x42}), 5, 3, {0x41, 0x3F, 0x42, 0x00}},
    {"unpaired high without room for four", Units({0x41, 0xD800, 0x42}), 4, 6, {0x41}},
    {"prefix of whole sequences", Units({0x41, 0xE9, 0x42, 0x43}), 2, 5, {0x41}},
    {"count 0 stores the terminator", Units({}), 4, 0, {0x00}},
    {"count 0 size query", Units({}), kSizeQuery, 0, {}},
};

// Size queries and conversions count differently: F0 9F 98 41 queries as 2 + 0 + 0 + 1 = 3, since
// continuations count nothing, yet stores four units. A three-byte sequence broken at its third
// byte consumes two bytes for one replacement, but one cut by the end of input consumes only its
// lead. Overlong F0 80 80 80 has value 0; less 0x10000 and shifted right by 10 that is -64, whose
// low ten bits 0x3C0 give 0xDBC0.
const DecodeCase kDecodeCases[] = {
    {"one, two and three bytes", {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}, 16, 3, Units({0x41, 0xE9, 0x20AC, 0})},
    {"size query of the same", {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}, kSizeQuery, 3, Units({})},
    {"four bytes", {0xF0, 0x9F, 0x98, 0x80}, 16, 2, Units({0xD83D, 0xDE00, 0})},
    {"four bytes, size query", {0xF0, 0x9F, 0x98, 0x80}, kSizeQuery, 2, Units({})},
    {"three-byte broken at the third", {0xE2, 0x82, 0x41}, 16, 2, Units({0xFFFD, 0x41, 0})},
    {"three-byte broken at the second", {0xE2, 0x41}, 16, 2, Units({0xFFFD, 0x41, 0})},
    {"three-byte cut by the end", {0xE2, 0x82}, 16, 2, Units({0xFFFD, 0xFFFD, 0})},
    {"two-byte cut by the end", {0xC3}, 16, 1, Units({0xFFFD, 0})},
    {"two-byte broken", {0xC3, 0x41}, 16, 2, Units({0xFFFD, 0x41, 0})},
    {"four-byte broken resumes after the lead", {0xF0, 0x9F, 0x98, 0x41}, 16, 4,
     Units({0xFFFD, 0xFFFD, 0xFFFD, 0x41, 0})},
    {"four-byte broken, size query", {0xF0, 0x9F, 0x98, 0x41}, kSizeQuery, 3, Units({})},
    {"four-byte cut by the end", {0xF0, 0x9F, 0x98}, 16, 3, Units({0xFFFD, 0xFFFD, 0xFFFD, 0})},
    {"stray continuation", {0x80}, 16, 1, Units({0xFFFD, 0})},
    {"stray continuation, size query", {0x80}, kSizeQuery, 0, Units({})},
    {"continuations only, size query", {0x80, 0xBF, 0x9A}, kSizeQuery, 0, Units({})},
    {"byte FF", {0xFF}, 16, 1, Units({0xFFFD, 0})},
    {"byte FF, size query", {0xFF}, kSizeQuery, 1, Units({})},
    {"byte F8", {0xF8, 0x41}, 16, 2, Units({0xFFFD, 0x41, 0})},
    {"encoded replacement character", {0xEF, 0xBF, 0xBD}, 16, 1, Units({0xFFFD, 0})},
    {"overlong zero", {0xC0, 0x80}, 16, 1, Units({0x0000, 0})},
    {"encoded surrogate kept", {0xED, 0xA0, 0x80}, 16, 1, Units({0xD800, 0})},
    {"overlong four bytes, arithmetic shift", {0xF0, 0x80, 0x80, 0x80}, 16, 2, Units({0xDBC0, 0xDC00, 0})},
    {"largest four-byte value", {0xF7, 0xBF, 0xBF, 0xBF}, 16, 2, Units({0xDBBF, 0xDFFF, 0})},
    {"four bytes into capacity 1", {0xF0, 0x9F, 0x98, 0x80}, 1, 5, Units({})},
    {"four bytes into capacity 2", {0xF0, 0x9F, 0x98, 0x80}, 2, 2, Units({0xD83D, 0xDE00})},
    {"broken four-byte needs room for two", {0x41, 0xF0, 0x41}, 2, 4, Units({0x41})},
    {"full output counts every byte", {0x41, 0x42, 0xC3, 0xA9, 0x43}, 2, 5, Units({0x41, 0x42})},
    {"full output counts four-byte leads twice", {0x41, 0xF0, 0x9F, 0x98, 0x80}, 2, 6, Units({0x41})},
    {"two bytes fill the output", {0xC3, 0xA9}, 1, 1, Units({0xE9})},
    {"size query counts leads, not continuations", {0xE2, 0x82, 0x41, 0xF0}, kSizeQuery, 4, Units({})},
    {"count 0 stores the terminator", {}, 4, 0, Units({0})},
    {"count 0 size query", {}, kSizeQuery, 0, Units({})},
};

void RunEncodeCase(const Encoder& encode, const EncodeCase& c) {
  SCOPED_TRACE(c.name);
  constexpr uint8_t kMarker = 0xA5;
  const int count = static_cast<int>(c.input.size());
  // The marker value -1 is never handed to the coder; a null output with capacity 0 makes the
  // query.
  if (c.capacity == kSizeQuery) {
    EXPECT_EQ(encode(c.input.data(), count, nullptr, 0), c.result);
    return;
  }
  // Unsigned bytes let the buffer compare directly with table values above 0x7F, whatever the sign
  // of plain char.
  std::vector<uint8_t> buffer(static_cast<size_t>(c.capacity) + kGuard, kMarker);
  const int result = encode(c.input.data(), count, reinterpret_cast<char*>(buffer.data()), c.capacity);
  EXPECT_EQ(result, c.result);
  // Places not listed in the row must still hold the marker, both inside the capacity and in the
  // guard. For capacity 4 with only 0x41 stored, that is one byte followed by eleven markers.
  std::vector<uint8_t> expected(buffer.size(), kMarker);
  std::copy(c.stored.begin(), c.stored.end(), expected.begin());
  EXPECT_EQ(buffer, expected);
}

void RunDecodeCase(const Decoder& decode, const DecodeCase& c) {
  SCOPED_TRACE(c.name);
  // No row stores this value, so a place that still holds it was not written by an expected store.
  constexpr char16_t kMarker = 0xA5A5;
  const int count = static_cast<int>(c.input.size());
  const char* input = reinterpret_cast<const char*>(c.input.data());
  if (c.capacity == kSizeQuery) {
    EXPECT_EQ(decode(input, count, nullptr, 0), c.result);
    return;
  }
  // Capacity and guard are counted in 16-bit units here, not in bytes.
  std::u16string buffer(static_cast<size_t>(c.capacity) + kGuard, kMarker);
  EXPECT_EQ(decode(input, count, buffer.data(), c.capacity), c.result);
  std::u16string expected(buffer.size(), kMarker);
  std::copy(c.stored.begin(), c.stored.end(), expected.begin());
  EXPECT_EQ(buffer, expected);
}

TEST(Utf8CoderCases, EncodeFollowsTheRules) {
  for (const EncodeCase& c : kEncodeCases) RunEncodeCase(EncodeUtf8, c);
}

TEST(Utf8CoderCases, PlainEncodeFollowsTheRules) {
  // The same rows as for the library function, so the scalar coder is held to fixed answers and
  // not merely to agreement with the other.
  for (const EncodeCase& c : kEncodeCases) RunEncodeCase(EncodeUtf8Scalar, c);
}

// Every instruction-set path this processor runs, not only the one the
// library takes here.
TEST(Utf8CoderCases, EveryPathFollowsTheRules) {
  for (CoderPath path : {CoderPath::kPortable, CoderPath::kAvx2, CoderPath::kAvx2Pext}) {
    // Calling a path whose instructions the processor lacks could end the whole test program, so
    // it is passed over.
    if (!CoderPathRuns(path)) continue;
    SCOPED_TRACE("path " + std::to_string(static_cast<int>(path)));
    // Binds the path to give the four-argument shape the runners take.
    const Encoder encode = [path](const char16_t* in, int n, char* out, int cap) {
      return EncodeUtf8On(path, in, n, out, cap);
    };
    const Decoder decode = [path](const char* in, int n, char16_t* out, int cap) {
      return DecodeUtf8On(path, in, n, out, cap);
    };
    for (const EncodeCase& c : kEncodeCases) RunEncodeCase(encode, c);
    for (const DecodeCase& c : kDecodeCases) RunDecodeCase(decode, c);
  }
}

TEST(Utf8CoderCases, DecodeFollowsTheRules) {
  for (const DecodeCase& c : kDecodeCases) RunDecodeCase(DecodeUtf8, c);
}

TEST(Utf8CoderCases, PlainDecodeFollowsTheRules) {
  for (const DecodeCase& c : kDecodeCases) RunDecodeCase(DecodeUtf8Scalar, c);
}

// A negative count converts nothing; capacity 0 or a negative capacity with
// an output stores nothing and answers like a size query.
TEST(Utf8CoderCases, NegativeCountsAndCapacities) {
  // As a size query these units count 1 + 4 + 3 = 8, the surrogate pair taking 7 of them.
  const char16_t units[] = {0x41, 0xD83D, 0xDE00};
  // The query counts 1 for the letter, 0 for the continuation and 2 for the four-byte lead, making
  // 3. Counting as for a full output would give 4, so this input tells the two rules apart.
  const char bytes[] = {'\x41', '\x80', '\xF0'};
  char narrow[4] = {'x', 'x', 'x', 'x'};
  char16_t wide[4] = {u'x', u'x', u'x', u'x'};
  // The negative count acts as an empty input: the result is 0 and the terminator is still stored,
  // as there is room.
  EXPECT_EQ(EncodeUtf8(units, -5, narrow, 4), 0);
  EXPECT_EQ(narrow[0], '\0');
  EXPECT_EQ(DecodeUtf8(bytes, -1, wide, 4), 0);
  EXPECT_EQ(wide[0], u'\0');
  // The calls above left zeros here, so the marker is put back before checking that the next ones
  // store nothing.
  narrow[0] = 'x';
  wide[0] = u'x';
  EXPECT_EQ(EncodeUtf8(units, 3, narrow, 0), 8);
  EXPECT_EQ(EncodeUtf8(units, 3, narrow, -3), 8);
  EXPECT_EQ(narrow[0], 'x');
  EXPECT_EQ(DecodeUtf8(bytes, 3, wide, 0), 3);
  EXPECT_EQ(DecodeUtf8(bytes, 3, wide, -2), 3);
  // A null output decides the matter even though the capacity is positive.
  EXPECT_EQ(DecodeUtf8(bytes, 3, nullptr, 10), 3);  // no output: a size query
  EXPECT_EQ(wide[0], u'x');
}

}  // namespace
}  // namespace orvix::text
