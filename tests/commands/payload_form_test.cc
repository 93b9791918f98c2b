// The number forms and the payload area of the formatted commands.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <random>
#include <string>

#include "platform/device.h"
#include "platform/sim/sim_device.h"
#include "port/command_payload.h"

namespace orvix::port {
namespace {

std::string PrintfFixed(double value) {
#if defined(_WIN32)
  // MinGW's printf drops the sign of a NaN; the library writes it the way
  // the C library of the other systems does.
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
#endif
  // The longest text is that of -DBL_MAX: a sign, 309 digits, the point and six decimals, 317
  // characters and a zero, so 400 is enough and n is the full length.
  char buffer[400];
  const int n = std::snprintf(buffer, sizeof buffer, "%f", value);
  return std::string(buffer, static_cast<size_t>(n));
}

// snprintf is the reference, so sign, rounding and the special values must match it to the
// character. Values such as 0.0000005 have no exact binary form, so the rounding has to follow the
// stored double and not the decimal tie as written.
TEST(SixDecimals, WritesWhatPrintfWrites) {
  const double cases[] = {0.0,
                          -0.0,
                          1.5,
                          -2.25,
                          2.3,
                          0.0000005,   // the tie below the sixth decimal
                          0.0000015,
                          0.0000025,
                          -0.0000004,  // rounds to -0.000000, sign kept
                          123456.7890125,
                          1e15 + 0.3,
                          2147483648.5,
                          -2147483649.25,
                          1e300,
                          -1e300,
                          DBL_MAX,
                          -DBL_MAX,
                          DBL_MIN,
                          std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(),
                          -std::numeric_limits<double>::quiet_NaN()};
  for (double value : cases) {
    SCOPED_TRACE(PrintfFixed(value));
    // The text is copied into a std::string while the temporary SixDecimals still exists.
    EXPECT_EQ(std::string(SixDecimals(value).View()), PrintfFixed(value));
  }
}

TEST(SixDecimals, AgreesWithPrintfOnRandomValues) {
  // A fixed seed keeps the values the same from run to run, so a failure can be repeated.
  std::mt19937_64 random(20240611);
  // These exponents reach magnitudes near 1e41, far beyond a 64-bit integer, and go down to values
  // that round to 0.000000 or -0.000000.
  std::uniform_int_distribution<int> exponent(-30, 40);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  for (int i = 0; i < 20000; ++i) {
    const double value = mantissa(random) * std::pow(10.0, exponent(random));
    ASSERT_EQ(std::string(SixDecimals(value).View()), PrintfFixed(value)) << "value " << value;
  }
}

// Literal results that do not rely on snprintf, so an error shared with the reference would still
// show. The 7 is the point and six decimals: 1e300 has 301 digits before it, and -DBL_MAX has a
// sign and 309 digits.
TEST(SixDecimals, KnownForms) {
  EXPECT_EQ(SixDecimals(1.5).View(), "1.500000");
  EXPECT_EQ(SixDecimals(-2.25).View(), "-2.250000");
  EXPECT_EQ(SixDecimals(0.0).View(), "0.000000");
  EXPECT_EQ(SixDecimals(1e300).View().size(), 301u + 7u);
  EXPECT_EQ(SixDecimals(-DBL_MAX).View().size(), 1u + 309u + 7u);
}

TEST(Decimal, WritesWhatPrintfWrites) {
  // INT_MIN is the critical value: its magnitude does not fit in an int, so a conversion that
  // simply negates the number would overflow.
  const int cases[] = {0, 1, -1, -12, 42, INT_MAX, INT_MIN, 1000000, -999999};
  for (int value : cases) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "%d", value);
    EXPECT_EQ(std::string(Decimal(value).View()), expected);
  }
}

// Installs a simulated device so that block allocations show up in its trace. TearDown() takes the
// device out again before device_ is destroyed with the fixture.
class PayloadAreaTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetCurrentDevice(&device_); }
  void TearDown() override { platform::SetCurrentDevice(nullptr); }
  std::vector<std::string> Allocations() const { return device_.Trace({"Allocate"}); }

  platform::SimDevice device_;
};

// 99 bytes and the closing zero fill 100 bytes, the most that stays in the area. A payload of 100
// bytes moves to a block of 101, its length plus the zero.
TEST_F(PayloadAreaTest, UsesTheAreaUpToNinetyNineBytesAndABlockOfExactSizeBeyond) {
  struct Case {
    size_t length;
    bool inBlock;
  };
  const Case cases[] = {{0, false}, {1, false}, {98, false}, {99, false}, {100, true}, {101, true}, {5000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    device_.ClearTrace();
    // Splitting the text in two also tests the joining of parts: length 101 gives 50 and 51 bytes,
    // and length 1 gives an empty head.
    const std::string head(c.length / 2, 'h');
    const std::string tail(c.length - head.size(), 't');
    const PayloadArea payload({head, tail});
    EXPECT_EQ(payload.InBlock(), c.inBlock);
    EXPECT_EQ(payload.Length(), c.length);
    EXPECT_EQ(std::string(payload.Text()), head + tail);
    if (c.inBlock) {
      EXPECT_EQ(Allocations(), std::vector<std::string>{"Allocate(" + std::to_string(c.length + 1) + ")"});
    } else {
      EXPECT_TRUE(Allocations().empty());
    }
  }
}

// Passing a minimum forces a block even for text that would fit the area. "ab,c" needs 5 bytes and
// gets 210; the large text needs 300 + 1 + 300 + 1 = 602 and gets exactly that.
TEST_F(PayloadAreaTest, ABlockPayloadGetsAtLeastItsMinimum) {
  {
    const PayloadArea small(210, {"ab", ",", "c"});
    EXPECT_TRUE(small.InBlock());
    EXPECT_EQ(std::string(small.Text()), "ab,c");
  }
  const std::string big(300, 'x');
  {
    const PayloadArea large(210, {big, ",", big});
    EXPECT_EQ(std::string(large.Text()), big + "," + big);
  }
  EXPECT_EQ(Allocations(), (std::vector<std::string>{"Allocate(210)", "Allocate(602)"}));
}

TEST_F(PayloadAreaTest, ARefusedBlockThrowsAndTheAreaNeedsNone) {
  device_.RefuseAllocation(1);
  const std::string big(100, 'x');
  EXPECT_THROW(PayloadArea({big}), std::bad_alloc);
  device_.RefuseAllocation(1);
  const std::string fits(99, 'x');
  EXPECT_EQ(std::string(PayloadArea({fits}).Text()), fits);  // the refusal is still pending
  // The minimum of 1 forces a block for a single letter, so this allocation meets the refusal that
  // the 99-byte payload left unused.
  EXPECT_THROW(PayloadArea(1, {"a"}), std::bad_alloc);
}

}  // namespace
}  // namespace orvix::port
