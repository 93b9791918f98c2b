// The number of a 'B' status reply: atoi's reading rule, with a defined
// result beyond the int range.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "channel/request_with_status.h"

namespace orvix::channel {
namespace {

// The text is a std::string so that a case can hold a zero byte: "5", zero, "9" must read as 5.
struct NumberCase {
  std::string text;
  int expected;
};

// Inputs whose value lies in the int range: the result is atoi's.
const NumberCase kInRange[] = {
    {"42\n", 42},
    {"-7", -7},
    {"+12", 12},
    {"", 0},
    {"x", 0},
    {"-", 0},
    {"+", 0},
    {"--5", 0},
    {"+-5", 0},
    {" \t\n\v\f\r19", 19},
    {"  -0031x", -31},
    {"12 34", 12},
    {"7|8", 7},
    {"- 5", 0},
    {"0", 0},
    {"-0", 0},
    {"000000000000000000000042", 42},
    {"2147483647", INT_MAX},
    {"-2147483648", INT_MIN},
    {"2147483646\n", INT_MAX - 1},
    {"-2147483647", INT_MIN + 1},
    {std::string("5\0" "9", 3), 5},
};

// Each input is checked against the table and against atoi itself. That second check is possible
// just for values in the int range, since atoi's result is undefined beyond it.
TEST(StatusNumber, ReadsInRangeNumbersAsAtoiDoes) {
  for (const NumberCase& c : kInRange) {
    SCOPED_TRACE("input \"" + c.text + "\"");
    EXPECT_EQ(ParseStatusNumber(c.text), c.expected);
    EXPECT_EQ(ParseStatusNumber(c.text), std::atoi(c.text.c_str()));
  }
}

// The inputs would expose wrapping at either width: 4294967338 is 2^32 + 42, and
// -18446744073709551658 is -(2^64 + 42), which would wrap to -42.
TEST(StatusNumber, ClampsNumbersBeyondTheIntRange) {
  const NumberCase cases[] = {
      {"2147483648", INT_MAX},
      {"-2147483649", INT_MIN},
      {"4294967296", INT_MAX},
      {"-4294967296", INT_MIN},
      {"4294967338", INT_MAX},  // wraps to 42 in 32 bits
      {"99999999999999999999999999999999999999", INT_MAX},
      {"-99999999999999999999999999999999999999", INT_MIN},
      {"  +9223372036854775808 tail", INT_MAX},
      {"-18446744073709551658", INT_MIN},
      {"0000000000002147483648", INT_MAX},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE("input \"" + c.text + "\"");
    EXPECT_EQ(ParseStatusNumber(c.text), c.expected);
  }
}

// Fewer than two bytes give the short status whatever the letter. 'A' then means 0, and 'B' takes
// its number from the third byte on without looking at the second, so "B?12" is 12. "B|" with
// nothing behind it gives 9, while "B|x" reads as 0.
TEST(StatusReply, InterpretsTheFirstByteAndTheNumber) {
  struct ReplyCase {
    std::string reply;
    int expected;
    int expectedInto;  // with the street query's short status
  };
  const ReplyCase cases[] = {
      {"A\n", 0, 0},
      {"A", 2, 8},
      {"A|anything at all", 0, 0},
      {"AB|5", 0, 0},
      {"B|42\n", 42, 42},
      {"B|-7", -7, -7},
      {"B|", 9, 9},
      {"B|x", 0, 0},
      {"B?12", 12, 12},
      {"BB12", 12, 12},
      {"B|0", 0, 0},
      {"B|99999999999", INT_MAX, INT_MAX},
      {"B", 2, 8},
      {"G|text\n", 9, 9},
      {"a\n", 9, 9},
      {"b|3", 9, 9},
      {"", 2, 8},
      {"\n", 2, 8},
      {std::string("\0\n", 2), 9, 9},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE("reply \"" + c.reply + "\"");
    // The added zero lies behind the reply and is left out of received, so "A" still counts as one
    // byte and is short.
    std::string buffer = c.reply + '\0';
    const auto received = static_cast<uint32_t>(c.reply.size());
    EXPECT_EQ(InterpretStatusReply(buffer.data(), received, kShortStatusReply), c.expected);
    EXPECT_EQ(InterpretStatusReply(buffer.data(), received, kShortStreetReply), c.expectedInto);
  }
}

}  // namespace
}  // namespace orvix::channel
