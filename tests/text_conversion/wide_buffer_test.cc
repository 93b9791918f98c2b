/*
 * Checks the buffer that widens a narrow text on construction: its capacity, the code page it
 * picks, and the exception when memory is refused. Each test runs with an iconv device installed
 * and with the port state reset before and after, because the default code page is state that
 * outlives a single buffer.
 */
#include "text/default_code_page.h"
#include "text/wide_buffer.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "port/port_state.h"
#include "tests/text_conversion/conversion_test_devices.h"

namespace orvix::text {
namespace {

using orvix::testing::IconvTestDevice;
using orvix::testing::RationedDevice;
using orvix::testing::ScopedDevice;

class WideBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { port::ResetStateForTesting(); }
  void TearDown() override { port::ResetStateForTesting(); }

  IconvTestDevice device_;
  // Declared after device_, so it is destroyed first and puts the previous device back while
  // device_ still exists.
  ScopedDevice scoped_{&device_};
};

TEST_F(WideBufferTest, CapacityIsTheLengthPlusTwenty) {
  struct Case {
    const char* text;
    int count;
    std::u16string expected;
    int capacity;
  };
  // Count -1 measures the text up to its terminator, and a null text counts as empty.
  const Case cases[] = {
      {"", -1, u"", 20},
      {"abc", -1, u"abc", 23},
      {"abcdef", 2, u"ab", 22},
      {"abc", 0, u"", 20},
      {nullptr, -1, u"", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "text " << (c.text ? c.text : "(none)") << " count " << c.count);
    WideBuffer buffer(c.text, c.count, 1252);
    EXPECT_EQ(buffer.unitCapacity, c.capacity);
    EXPECT_EQ(std::u16string(buffer.units), c.expected);
  }
}

TEST_F(WideBufferTest, CodePageZeroMeansTheDefaultCodePage) {
  // defaultCodePage 0 reaches the device as its system ANSI code page.
  WideBuffer ansi("\xC3\xA9", -1, 0);
  EXPECT_EQ(std::u16string(ansi.units), u"\u00C3\u00A9");
  text::SetDefaultCodePage(65001);
  WideBuffer utf8("\xC3\xA9", -1, 0);
  EXPECT_EQ(std::u16string(utf8.units), u"\u00E9");
  // The 20 is added to the length in bytes, not in converted units: two UTF-8 bytes give one unit
  // but a capacity of 22.
  EXPECT_EQ(utf8.unitCapacity, 22);
  // A code page given outright is used even though the default is now 65001.
  WideBuffer explicitPage("\xE9", -1, 1252);
  EXPECT_EQ(std::u16string(explicitPage.units), u"\u00E9");
}

TEST_F(WideBufferTest, ARefusedBufferThrows) {
  RationedDevice refusing(0);
  ScopedDevice scoped(&refusing);
  EXPECT_THROW(WideBuffer("abc", -1, 1252), std::bad_alloc);
}

}  // namespace
}  // namespace orvix::text
