// The status header's texts: each status means what fits the call that
// returned it, every status and call has a text, names match the enum, and
// C and C++ builds of the header agree.
#include <orvixport/status.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// These are defined in status_text_c.c, which is compiled as C; without C linkage here the linker
// would not find them.
extern "C" const char* status_text_from_c(int status, const char* call);
extern "C" const char* status_name_from_c(int status);

namespace {

// The null entry asks for a status's meaning without a call. The test of every status and call
// covers just the names listed here, so a new export needs an entry. OpenFile appears a second
// time with its parameter type, as a call name of its own.
const char* const kCalls[] = {
    nullptr, "OrvixPort_Version", "OrvixPort_Init", "OrvixPort_GetString", "OrvixPort_IsOpen", "OrvixPort_Show",
    "OrvixPort_Minimize", "OrvixPort_CloseOrvix", "OrvixPort_Cobertura", "OrvixPort_PositionStreet",
    "OrvixPort_PositionStreetA", "OrvixPort_MessageBox", "OrvixPort_MessageBoxA", "OrvixPort_OpenFile",
    "OrvixPort_OpenFile(const char*)", "OrvixPort_New_Waypoint", "OrvixPort_New_WaypointA",
    "OrvixPort_Delete_Waypoint", "OrvixPort_Delete_WaypointA", "OrvixPort_CenterCoordinate",
    "OrvixPort_ExecCommand", "OrvixPort_Goto", "OrvixPort_GotoA", "OrvixPort_NewPoint_nmea",
    "OrvixPort_NewPoint_nmeaA", "OrvixPort_GotoRuta", "OrvixPort_GotoRutaA", "OrvixPort_Mod_GPSini",
    "OrvixPort_Mod_GPSiniA"};

TEST(StatusText, FitsTheCallThatReturnedTheStatus) {
  // `contains` must occur in the text and `lacks` must not; a null `lacks` skips the second check.
  // Both are fragments, so the wording around them can change without breaking the test.
  struct Case {
    int status;
    const char* call;
    const char* contains;
    const char* lacks;  // another call's or another transport's meaning
  };
  // The same number is listed under several calls because its meaning depends on the call: 2 from
  // OrvixPort_Goto is a reply shorter than 2 bytes, but from OrvixPort_PositionStreet it is the
  // number the host sent. The last rows use a null call or an unknown name; for NoSuchCall, 1007
  // gives the general text without the 500 ms of OrvixPort_Goto.
  const Case cases[] = {
      {0, "OrvixPort_Goto", "success", nullptr},
      {1, "OrvixPort_Init", "no host window after starting", "PositionStreetA"},
      {1, "OrvixPort_PositionStreetA", "sends nothing", "starting"},
      {1, "OrvixPort_ExecCommand", "the number the host sent after B", "starting"},
      {2, "OrvixPort_Goto", "shorter than 2 bytes", "every command but"},
      {2, "OrvixPort_PositionStreet", "the number the host sent after B", "shorter"},
      {8, "OrvixPort_PositionStreet", "shorter than 2 bytes", "OrvixPort_PositionStreet"},
      {3, "OrvixPort_GetString", "empty reply to the text query", nullptr},
      {3, "OrvixPort_Init", "empty reply to the handshake", nullptr},
      {4, "OrvixPort_Init", "Path_EXE", nullptr},
      {4, "OrvixPort_Goto", "the number the host sent after B", "Path_EXE"},
      {6, "OrvixPort_IsOpen", "no host window exists", "shared-file"},
      {6, "OrvixPort_Show", "no host window is recorded", "shared-file"},
      {6, "OrvixPort_Goto", "the number the host sent after B", "window"},
      {9, "OrvixPort_Goto", "neither A nor B", "shared-file"},
      {9, "OrvixPort_GetString", "letter G", "shared-file"},
      {10, "OrvixPort_Delete_Waypoint", "could not be read", "GetString"},
      {10, "OrvixPort_GetString", "separator", "OrvixPort_GetString"},
      {12, "OrvixPort_Init", "answered the announcement with 0", "no host window is recorded"},
      {87, "OrvixPort_GetString", "null text buffer", "PositionStreet"},
      {87, "OrvixPort_PositionStreet", "null output", "GetString"},
      {87, "OrvixPort_Goto", "the number the host sent after B", "invalid"},
      {1007, "OrvixPort_Goto", "no reply within the read time-out (500 ms)", nullptr},
      {1007, "OrvixPort_Init", "handshake", nullptr},
      {5, "OrvixPort_Goto", "the number the host sent after B", "shared-file"},
      {183, "OrvixPort_Goto", "the number the host sent after B", nullptr},
      {183, "OrvixPort_Init", "platform error number of a failed queue write", "after B"},
      {-1460, "OrvixPort_Goto", "negated platform error number", nullptr},
      {12, "OrvixPort_IsOpen", "not a status this call returns", nullptr},
      {4, "OrvixPort_Version", "the interface version", nullptr},
      {183, nullptr, "platform error number", nullptr},
      {-5, nullptr, "negated", nullptr},
      {5, nullptr, "shared-file transport", nullptr},
      {1007, "NoSuchCall", "no reply within the read time-out", "500 ms"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message; the null call needs its own words, since a null pointer
    // cannot be appended to a string.
    SCOPED_TRACE(std::to_string(c.status) + " from " + (c.call != nullptr ? c.call : "any call"));
    const std::string text = orvixport_status_text(c.status, c.call);
    EXPECT_NE(text.find(c.contains), std::string::npos) << text;
    if (c.lacks != nullptr) {
      EXPECT_EQ(text.find(c.lacks), std::string::npos) << text;
    }
  }
}

TEST(StatusText, EveryStatusOfEveryCallHasATextAndCAgrees) {
  // Starts with numbers at and between the limits of int, negative ones included. The smallest int
  // is written as a subtraction because 2147483648 itself does not fit an int.
  std::vector<int> statuses = {-2147483647 - 1, -1460, -1, 2147483647, 7, 13, 183, 1460};
  for (int status = 0; status <= 2007; ++status) {
    // The named statuses come from the header itself, so a new one up to 2007 is tested without a
    // change here.
    if (orvixport_status_name(status) != nullptr) statuses.push_back(status);
  }
  for (const char* call : kCalls) {
    for (int status : statuses) {
      SCOPED_TRACE(std::to_string(status) + " from " + (call != nullptr ? call : "any call"));
      const char* text = orvixport_status_text(status, call);
      // Ends the test on null, because the lines below build a std::string from the pointer.
      ASSERT_NE(text, nullptr);
      EXPECT_NE(std::string(text), "");
      // Compares the characters, not the pointers: the two builds may each hold their own copy of
      // a text.
      EXPECT_EQ(std::string(text), status_text_from_c(status, call));
    }
  }
  for (const char* call : kCalls) {
    if (call == nullptr) continue;
    // A listed call that the header does not recognize would still get a general text and pass the
    // loop above; this check catches it.
    EXPECT_NE(orvixport_status_call_kind(call), ORVIXPORT_STATUS_CALL_ANY) << call;
  }
  // Near misses must count as unknown: the bare prefix, a known name with one letter more (GotoA
  // and B), and a name without its prefix. So a match on part of a name is not enough.
  EXPECT_EQ(orvixport_status_call_kind("OrvixPort_"), ORVIXPORT_STATUS_CALL_ANY);
  EXPECT_EQ(orvixport_status_call_kind("OrvixPort_GotoAB"), ORVIXPORT_STATUS_CALL_ANY);
  EXPECT_EQ(orvixport_status_call_kind("Goto"), ORVIXPORT_STATUS_CALL_ANY);
}

TEST(StatusName, NamesEachValueOfTheEnumAndNothingElse) {
  struct Case {
    int status;
    const char* name;
  };
  // A sample that ties constants to their spelling; the count below covers how many names there
  // are in total.
  const Case cases[] = {
      {ORVIXPORT_OK, "ORVIXPORT_OK"},
      {ORVIXPORT_NO_HOST_AFTER_START, "ORVIXPORT_NO_HOST_AFTER_START"},
      {ORVIXPORT_NOT_CONNECTED, "ORVIXPORT_NOT_CONNECTED"},
      {ORVIXPORT_INVALID_ARGUMENT, "ORVIXPORT_INVALID_ARGUMENT"},
      {ORVIXPORT_NO_REPLY, "ORVIXPORT_NO_REPLY"},
      {ORVIXPORT_NO_REPLY_EVENT, "ORVIXPORT_NO_REPLY_EVENT"},
  };
  for (const Case& c : cases) {
    ASSERT_NE(orvixport_status_name(c.status), nullptr);
    EXPECT_STREQ(orvixport_status_name(c.status), c.name);
    EXPECT_STREQ(status_name_from_c(c.status), c.name);
  }
  int named = 0;
  // Each number with a name adds one. A value added to the enum and named within this range makes
  // the count 19 and fails the test until the expected number is raised. The upper limit is the
  // one status_tables.cc scans to.
  for (int status = -100; status <= 100000; ++status) named += orvixport_status_name(status) != nullptr ? 1 : 0;
  EXPECT_EQ(named, 18);  // the values of enum OrvixPortStatus
  EXPECT_EQ(orvixport_status_name(7), nullptr);
  // A negative number does not take the name of its positive counterpart.
  EXPECT_EQ(orvixport_status_name(-1007), nullptr);
}

}  // namespace
