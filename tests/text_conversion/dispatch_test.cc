// The order in which NarrowText and WidenText try their converters.
#include <gtest/gtest.h>

#include <string>

#include "port/port_state.h"
#include "tests/text_conversion/conversion_test_devices.h"
#include "text/code_page_conversion.h"

namespace orvix::text {
namespace {

using orvix::testing::IconvTestDevice;
using orvix::testing::PlainTable;
using orvix::testing::ScopedDevice;
using orvix::testing::ScopedRegistry;

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { port::ResetStateForTesting(); }
  void TearDown() override { port::ResetStateForTesting(); }

  // Narrows into a buffer of 16 bytes (filled with '#'), giving capacity.
  std::string NarrowInto(int codePage, const std::u16string& text, int capacity, int* answer) {
    std::string out(16, '#');
    *answer = NarrowText(codePage, text.data(), static_cast<int>(text.size()), out.data(), capacity);
    return out;
  }

  IconvTestDevice device_;
  ScopedDevice scoped_{&device_};
  ScopedRegistry registry_;
};

TEST_F(DispatchTest, EmptyInputWithAnOutputStoresAnEmptyTextAndAnswersOne) {
  for (int codePage : {0, 1, 1252, 65001, 12345}) {
    for (int count : {0, -1, -5}) {
      SCOPED_TRACE(::testing::Message() << "code page " << codePage << " count " << count);
      char bytes[4] = {'#', '#', '#', '#'};
      EXPECT_EQ(NarrowText(codePage, u"ab", count, bytes, 4), 1);
      EXPECT_EQ(std::string(bytes, 4), std::string("\0###", 4));
      char16_t units[4] = {u'#', u'#', u'#', u'#'};
      EXPECT_EQ(WidenText(codePage, "ab", count, units, 4), 1);
      EXPECT_EQ(std::u16string(units, 4), std::u16string(u"\0###", 4));
      // With capacity 0 nothing is stored.
      bytes[0] = '#';
      EXPECT_EQ(NarrowText(codePage, u"ab", count, bytes, 0), 1);
      EXPECT_EQ(bytes[0], '#');
    }
  }
  EXPECT_TRUE(device_.codePagesSeen.empty());
}

TEST_F(DispatchTest, EmptySizeQueryGoesThroughTheSequence) {
  // No table, the coder answers 0, the platform 0 for empty input, the
  // fallback count + 1.
  EXPECT_EQ(NarrowText(65001, u"", 0, nullptr, 0), 1);
  EXPECT_EQ(WidenText(1252, "", 0, nullptr, 0), 1);
  // Negative counts are taken as empty text.
  EXPECT_EQ(WidenText(1252, "abc", -1, nullptr, 0), 1);
  EXPECT_EQ(NarrowText(1252, u"abc", -1, nullptr, 0), 1);
  // A table answers 1 for empty text as well.
  CodePageTable table = PlainTable(1252, {});
  registry_.registry().InsertCopy(&table, -1);
  EXPECT_EQ(WidenText(1252, "", 0, nullptr, 0), 1);
}

TEST_F(DispatchTest, Utf8IsServedByTheCoderWhenNoTableIsRegistered) {
  EXPECT_EQ(NarrowText(65001, u"c\u00E9", 2, nullptr, 0), 3);
  EXPECT_EQ(WidenText(65001, "c\xC3\xA9", 3, nullptr, 0), 2);
  int answer = 0;
  EXPECT_EQ(NarrowInto(65001, u"c\u00E9", 16, &answer).substr(0, 4), std::string("c\xC3\xA9\0", 4));
  EXPECT_EQ(answer, 3);
  EXPECT_TRUE(device_.codePagesSeen.empty());
}

TEST_F(DispatchTest, ARegisteredTableComesFirst) {
  CodePageTable utf8Table = PlainTable(65001, {{0x69, u'\u00E9'}});
  CodePageTable ansiTable = PlainTable(1252, {{0x41, u'\u0416'}});
  registry_.registry().InsertCopy(&utf8Table, -1);
  registry_.registry().InsertCopy(&ansiTable, -1);

  int answer = 0;
  // The table beats the UTF-8 coder: one byte, answer count.
  EXPECT_EQ(NarrowInto(65001, u"\u00E9", 16, &answer).substr(0, 2), std::string("\xE9\0", 2));
  EXPECT_EQ(answer, 1);
  char16_t units[4] = {};
  EXPECT_EQ(WidenText(65001, "\xE9", 1, units, 4), 2);
  EXPECT_EQ(units[0], u'\u00E9');
  // The table beats the platform, which would write "?" for U+0416.
  EXPECT_EQ(NarrowInto(1252, u"\u0416", 16, &answer).substr(0, 1), "\xC1");
  // Code page 0 is looked up as 1252.
  EXPECT_EQ(NarrowInto(0, u"\u0416", 16, &answer).substr(0, 1), "\xC1");
  EXPECT_TRUE(device_.codePagesSeen.empty());
}

TEST_F(DispatchTest, AZeroFromOneConverterHandsTheTextOn) {
  {
    ScopedRegistry withTable;
    CodePageTable utf8Table = PlainTable(65001, {});
    withTable.registry().InsertCopy(&utf8Table, -1);
    int answer = 0;
    // The table answers 0 for two units into one byte; the coder stores
    // what fits and answers its length.
    EXPECT_EQ(NarrowInto(65001, u"AB", 1, &answer).substr(0, 2), "A#");
    EXPECT_EQ(answer, 2);
  }
  // The coder's size query answers 0 for a lone continuation byte; the
  // platform then answers (U+FFFD, 1 unit) before the fallback would (2).
  EXPECT_EQ(WidenText(65001, "\x80", 1, nullptr, 0), 1);
  ASSERT_EQ(device_.codePagesSeen.size(), 1u);
  EXPECT_EQ(device_.codePagesSeen[0], 65001u);
}

TEST_F(DispatchTest, OtherCodePagesGoToThePlatformUnchanged) {
  int answer = 0;
  EXPECT_EQ(NarrowInto(1252, u"caf\u00E9", 16, &answer).substr(0, 5), std::string("caf\xE9\0", 5));
  EXPECT_EQ(answer, 4);  // the platform's count, not the fallback's count + 1
  EXPECT_EQ(NarrowInto(0, u"\u20AC", 16, &answer).substr(0, 1), "\x80");
  EXPECT_EQ(NarrowInto(1, u"\u00E9", 16, &answer).substr(0, 1), "\x82");  // OEM 437
  char16_t units[4] = {};
  EXPECT_EQ(WidenText(850, "\x82", 1, units, 4), 1);
  EXPECT_EQ(units[0], u'\u00E9');
  const std::vector<platform::UINT> expected = {1252, 0, 1, 850};
  EXPECT_EQ(device_.codePagesSeen, expected);
}

TEST_F(DispatchTest, TheFallbackAnswersWhatThePlatformDoesNotKnow) {
  int answer = 0;
  EXPECT_EQ(NarrowInto(12345, u"\u00E9\u20AC", 16, &answer).substr(0, 3), std::string("\xE9\xAC\0", 3));
  EXPECT_EQ(answer, 3);
  char16_t units[4] = {};
  EXPECT_EQ(WidenText(12345, "\xE9", 1, units, 4), 2);
  EXPECT_EQ(units[0], u'\uFFE9');

  // A device that converts nothing leaves even 1252 to the fallback.
  platform::NullDevice null;
  ScopedDevice scoped(&null);
  EXPECT_EQ(NarrowInto(1252, u"\u0141", 16, &answer).substr(0, 2), std::string("A\0", 2));
  EXPECT_EQ(answer, 2);
  EXPECT_EQ(NarrowText(1252, u"ab", 2, nullptr, 0), 3);
}

TEST_F(DispatchTest, OutputTooSmallEvenForTheFallbackAnswersZero) {
  int answer = -1;
  // The platform's failure leaves an empty text; the fallback stores nothing.
  EXPECT_EQ(NarrowInto(12345, u"abc", 2, &answer), std::string(1, '\0') + std::string(15, '#'));
  EXPECT_EQ(answer, 0);
}

// A device that answers below 0 has failed like one that answers 0: the
// dispatchers go on to the fallback, and no caller sizes a buffer from a
// negative answer.
TEST_F(DispatchTest, ANegativeDeviceAnswerCountsAsAFailure) {
  class Negative : public IconvTestDevice {
   public:
    int WideCharToMultiByte(platform::UINT, platform::DWORD, const platform::WCHAR*, int, char*, int, const char*,
                            platform::BOOL*) override {
      return -5;
    }
    int MultiByteToWideChar(platform::UINT, platform::DWORD, const char*, int, platform::WCHAR*, int) override {
      return -5;
    }
  };
  Negative negative;
  ScopedDevice scoped(&negative);
  std::string bytes(4, '#');
  EXPECT_EQ(NarrowByPlatform(1252, u"ab", 2, bytes.data(), 4), 0);
  EXPECT_EQ(bytes, std::string("\0###", 4));  // as after any failure: an empty text
  std::u16string units(4, u'#');
  EXPECT_EQ(WidenByPlatform(1252, "ab", 2, units.data(), 4), 0);
  EXPECT_EQ(units, std::u16string(u"\0###", 4));
  EXPECT_EQ(NarrowText(1252, u"ab", 2, nullptr, 0), 3);
  EXPECT_EQ(NarrowText(1252, u"ab", 2, bytes.data(), 4), 3);
  EXPECT_EQ(bytes, std::string("ab\0#", 4));
  EXPECT_EQ(WidenText(1252, "ab", 2, nullptr, 0), 3);
}

TEST_F(DispatchTest, PlatformConvertersTerminateOnlyWhenThereIsRoom) {
  struct Case {
    int capacity;
    int expected;
    std::string stored;
  };
  const Case cases[] = {
      {3, 3, "abc#"},                       // exact fit: no terminator
      {4, 3, std::string("abc\0", 4)},
      {2, 0, std::string("\0###", 4)},      // the device fails; a zero at output[0]
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "capacity " << c.capacity);
    std::string bytes(4, '#');
    EXPECT_EQ(NarrowByPlatform(1252, u"abc", 3, bytes.data(), c.capacity), c.expected);
    EXPECT_EQ(bytes, c.stored);
    std::u16string units(4, u'#');
    EXPECT_EQ(WidenByPlatform(1252, "abc", 3, units.data(), c.capacity), c.expected);
    EXPECT_EQ(units, std::u16string(c.stored.begin(), c.stored.end()));
  }
  EXPECT_EQ(NarrowByPlatform(1252, u"abc", 3, nullptr, 0), 3);
  EXPECT_EQ(WidenByPlatform(1252, "", 0, nullptr, 0), 0);
}

}  // namespace
}  // namespace orvix::text
