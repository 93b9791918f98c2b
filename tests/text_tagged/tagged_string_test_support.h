// Shared fixture of the TaggedString tests: a fresh port state and a device
// that converts like a handheld with system ANSI code page 1252.
#ifndef ORVIXPORT_TESTS_TEXT_TAGGED_TAGGED_STRING_TEST_SUPPORT_H_
#define ORVIXPORT_TESTS_TEXT_TAGGED_TAGGED_STRING_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <string>

#include "port/port_state.h"
#include "tests/text_conversion/conversion_test_devices.h"
#include "text/default_code_page.h"
#include "text/tagged_string.h"

namespace orvix::testing {

class TaggedStringTest : public ::testing::Test {
 protected:
  void SetUp() override { port::ResetStateForTesting(); }
  void TearDown() override { port::ResetStateForTesting(); }

  static void SetDefaultCodePage(int codePage) { text::SetDefaultCodePage(codePage); }

  IconvTestDevice device_;
  ScopedDevice scoped_{&device_};
  ScopedRegistry registry_;
};

// Everything observable about a string.
struct Observed {
  bool hasBlock;
  int capacity;
  std::string text;
  int tag;
  int decimals;
  bool operator==(const Observed&) const = default;
};

inline Observed Observe(const text::TaggedString& s) {
  return Observed{s.HasBlock(), s.CharCapacity(), s.Text(), s.CodePageTag(), s.DecimalCount()};
}

inline std::ostream& operator<<(std::ostream& out, const Observed& o) {
  return out << "{block " << o.hasBlock << ", capacity " << o.capacity << ", text "
             << ::testing::PrintToString(o.text) << ", tag " << o.tag << ", decimals " << o.decimals << "}";
}

}  // namespace orvix::testing

#endif  // ORVIXPORT_TESTS_TEXT_TAGGED_TAGGED_STRING_TEST_SUPPORT_H_
