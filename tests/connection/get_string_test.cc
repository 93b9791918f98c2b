// OrvixPort_GetString: the text query, its reply forms, its own connection
// when no host window is recorded, and the arguments it refuses.
#include <climits>
#include <string>
#include <vector>

#include "tests/connection/connection_test_support.h"
#include "text/default_code_page.h"

namespace orvix::testing {
namespace {

// The value is what follows the first bar, and the capacity limits the whole reply, not just the
// value: "G|12345678" is 10 bytes and fits a capacity of 10, one more byte gives status 10. A
// failing query leaves the caller's buffer as it was.
TEST_F(ConnectionTest, TextReplies) {
  struct Case {
    const char* name;
    Reply reply;
    int capacity;
    int status;
    std::string text;  // what the caller's buffer holds afterwards
  };
  const std::string untouched(40, '#');
  const Case cases[] = {
      {"value", Reply::Bytes("G|Main Street"), 30, 0, "Main Street"},
      {"empty value", Reply::Bytes("G|"), 30, 0, ""},
      {"further bars and the line feed belong to the value", Reply::Bytes("G|a|b\n"), 30, 0, "a|b\n"},
      {"text before the bar is skipped", Reply::Bytes("Gname|v"), 30, 0, "v"},
      {"G alone", Reply::Bytes("G"), 30, 10, untouched},
      {"G and text without a bar", Reply::Bytes("Gvalue"), 30, 10, untouched},
      {"status reply", Reply::Bytes("A|x"), 30, 9, untouched},
      {"lower-case g", Reply::Bytes("g|x"), 30, 9, untouched},
      {"no bytes", Reply::Bytes(""), 30, 3, untouched},
      {"silent host", Reply::Silent(), 30, 1007, untouched},
      {"host closes the reply queue", Reply::CloseReplyQueue(), 30, 11, untouched},
      {"exactly the capacity", Reply::Bytes("G|12345678"), 10, 0, "12345678"},
      {"one byte over the capacity", Reply::Bytes("G|123456789"), 10, 10, untouched},
      {"capacity 0, any reply", Reply::Bytes("G|"), 0, 10, untouched},
      {"capacity 0, no bytes", Reply::Bytes(""), 0, 3, untouched},
      {"capacity 2", Reply::Bytes("G|"), 2, 0, ""},
  };
  Connected();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.QueueReply(c.reply);
    // The caller's buffer is exactly capacity bytes (sanitizers see any
    // byte beyond it); the rest is checked through a copy.
    std::vector<char> text(static_cast<size_t>(c.capacity), '#');
    std::vector<char> spare(untouched.begin(), untouched.end());
    spare.push_back('\0');
    // With capacity 0 the vector is empty and its data() may be null, so the filled spare buffer
    // is passed instead; it then shows that nothing was written.
    const int status = OrvixPort_GetString("0", c.capacity, c.capacity > 0 ? text.data() : spare.data());
    EXPECT_EQ(status, c.status);
    if (c.capacity > 0) {
      // On success the text ends in a zero and is read as a C string. After a failure there is no
      // zero in the buffer, so its full range is compared instead.
      const std::string held = c.status == 0 ? std::string(text.data()) : std::string(text.begin(), text.end());
      EXPECT_EQ(held, c.status == 0 ? c.text : std::string(static_cast<size_t>(c.capacity), '#'));
    } else {
      EXPECT_EQ(std::string(spare.data()), untouched);
    }
    device_.Advance(1000);
  }
}

// The payload goes out byte for byte even though the default code page is UTF-8: E9 stays E9,
// unlike the message box texts. A null payload sends the same line as an empty one.
TEST_F(ConnectionTest, PayloadTravelsUnchanged) {
  Connected();
  host_.SetDefaultReply(Reply::Bytes("G|"));
  char text[8];
  struct Case {
    const char* payload;
    std::string line;
  };
  const Case cases[] = {
      {"version", "F|version\n"},
      {"caf\xE9", "F|caf\xE9\n"},  // no code page conversion
      {"", "F|\n"},
      {nullptr, "F|\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    ASSERT_EQ(OrvixPort_GetString(c.payload, 7, text), 0);
    EXPECT_EQ(host_.Requests().back(), c.line);
  }
  EXPECT_EQ(text::DefaultCodePage(), 65001);
}

// The first allocation is the reply buffer, 20 + 10 = 30 bytes, and it comes before anything is
// sent. If it is refused, the host sees no request and the caller's text is unchanged.
TEST_F(ConnectionTest, ReplyBufferIsCapacityPlusTenAndItsRefusalGives14) {
  Connected();
  host_.QueueReply(Reply::Bytes("G|x"));
  char text[21] = {};
  ASSERT_EQ(OrvixPort_GetString("0", 20, text), 0);
  // Stops the test before the next line indexes an empty list.
  ASSERT_GE(device_.CallsOf("Allocate").size(), 1u);
  EXPECT_EQ(device_.CallsOf("Allocate")[0].args, "30");

  device_.ClearTrace();
  device_.RefuseAllocation(1);
  // Copies all 21 bytes, not just the text up to the zero, so a write behind the old value would
  // be noticed as well.
  std::string before(text, sizeof text);
  EXPECT_EQ(OrvixPort_GetString("0", 20, text), 14);
  EXPECT_EQ(std::string(text, sizeof text), before);
  EXPECT_EQ(device_.TraceExcept({"Allocate"}), std::vector<std::string>{}) << "nothing is sent";

  device_.RefuseAllocation(2);  // the request line block
  EXPECT_EQ(OrvixPort_GetString("0", 20, text), 14);
}

// The capacity is checked before the connection, so even an unconnected call makes no device call
// and leaves the default code page at 0.
TEST_F(ConnectionTest, NegativeCapacityTouchesNothing) {
  struct Case {
    const char* name;
    int capacity;
    bool connected;
  };
  const Case cases[] = {
      {"capacity -1", -1, true},
      {"capacity INT_MIN, not connected", INT_MIN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case records a window and sets the code page, so the state is reset for the second
    // to start unconnected.
    port::ResetStateForTesting();
    if (c.connected) Connected();
    device_.ClearTrace();
    char text[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(OrvixPort_GetString("0", c.capacity, text), 87);
    EXPECT_EQ(std::string(text, 4), "####");
    EXPECT_TRUE(device_.Trace().empty());
    EXPECT_EQ(text::DefaultCodePage(), c.connected ? 65001 : 0);
  }
}

// A null text buffer changes nothing before the copy of a text reply: the
// implicit connection and the query run, a failing query gives its own
// status, and only a reply whose value would be copied gives 87.
TEST_F(ConnectionTest, NullBufferRefusesOnlyTheCopyOfTheValue) {
  struct Case {
    const char* name;
    bool connected;
    int capacity;
    // Queued in the order they are used up. The unconnected case needs two: "G|hs" answers the
    // handshake and "G|x" the caller's query. Both requests read "F|0" because the handshake's own
    // query looks the same as this payload.
    std::vector<Reply> replies;
    int status;
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      {"value reply", true, 20, {Reply::Bytes("G|x")}, 87, {"F|0\n"}},
      {"empty value", true, 20, {Reply::Bytes("G|")}, 87, {"F|0\n"}},
      {"no bar", true, 20, {Reply::Bytes("Gx")}, 10, {"F|0\n"}},
      {"status reply", true, 20, {Reply::Bytes("A|x")}, 9, {"F|0\n"}},
      {"no bytes", true, 20, {Reply::Bytes("")}, 3, {"F|0\n"}},
      {"silent host", true, 20, {Reply::Silent()}, 1007, {"F|0\n"}},
      {"capacity 0", true, 0, {Reply::Bytes("G|")}, 10, {"F|0\n"}},
      {"capacity 1", true, 1, {Reply::Bytes("G")}, 10, {"F|0\n"}},
      {"not connected: the handshake, then the query", false, 20, {Reply::Bytes("G|hs"), Reply::Bytes("G|x")}, 87,
       {"F|0\n", "F|0\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port::ResetStateForTesting();
    if (c.connected) {
      Connected();
    } else {
      host_.Start();  // running, but no window recorded yet
    }
    // The host lives through the whole loop and its request list keeps growing, so the count is
    // taken here and just the lines added after it are compared.
    const size_t seen = host_.Requests().size();
    for (const Reply& reply : c.replies) host_.QueueReply(reply);
    EXPECT_EQ(OrvixPort_GetString("0", c.capacity, nullptr), c.status);
    const std::vector<std::string> all = host_.Requests();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()), c.requests);
    EXPECT_EQ(text::DefaultCodePage(), 65001);
    device_.Advance(1000);
  }
}

// The handshake's reply must not reach the caller: "handshake" is read with its own capacity of 20
// and dropped, and "answer" is read with the caller's 15. The two queries use differently numbered
// reply queues, 2 and then 3.
TEST_F(ConnectionTest, WithoutAWindowItConnectsFirstAndSendsTwoQueries) {
  host_.Start();
  host_.QueueReply(Reply::Bytes("G|handshake"));
  host_.QueueReply(Reply::Bytes("G|answer"));
  char text[16] = {};
  EXPECT_EQ(OrvixPort_GetString("street", 15, text), 0);
  EXPECT_STREQ(text, "answer");
  EXPECT_EQ(host_.Requests(), (std::vector<std::string>{"F|0\n", "F|street\n"}));
  const auto reads = device_.CallsOf("ReadMsgQueue");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].args, "OrvoApiMsgQ2_rx cap=20 timeout=500");  // the handshake's own capacity
  EXPECT_EQ(reads[1].args, "OrvoApiMsgQ3_rx cap=15 timeout=500");
  EXPECT_EQ(text::DefaultCodePage(), 65001);
}

// The connection's own status comes back, 4 or 1, with the text left alone. The two counts at the
// end show that neither a window message nor a queue write took place.
TEST_F(ConnectionTest, WithoutAWindowAFailedConnectionSendsNothing) {
  struct Case {
    const char* name;
    bool removeValue;
    bool launch;
    int status;
  };
  const Case cases[] = {
      {"registry value missing", true, false, 4},
      {"host cannot be started", false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port::ResetStateForTesting();
    // The first case removes this value, so it is written again before each pass; otherwise the
    // second would fail with 4 instead of 1.
    device_.SetRegistryString(channel::kRegistryKey, channel::kRegistryPathValue, kExePath);
    if (c.removeValue) device_.RemoveRegistryValue(channel::kRegistryKey, channel::kRegistryPathValue);
    device_.ClearTrace();
    char text[8] = "#######";
    EXPECT_EQ(OrvixPort_GetString("0", 7, text), c.status);
    EXPECT_STREQ(text, "#######");
    EXPECT_EQ(device_.CountCalls("SendMessageW"), 0u);
    EXPECT_EQ(device_.CountCalls("WriteMsgQueue"), 0u);
  }
}

// The handshake needs a text reply, so "A" ends it with 9. The request list then holds the
// handshake's line alone: the query "mine" was not sent, and the caller's text is unchanged.
TEST_F(ConnectionTest, AFailedHandshakeIsReturnedWithoutTheCallersQuery) {
  host_.Start();
  host_.QueueReply(Reply::Bytes("A"));  // not a text reply
  char text[8] = "#######";
  EXPECT_EQ(OrvixPort_GetString("mine", 7, text), 9);
  EXPECT_EQ(host_.Requests(), std::vector<std::string>{"F|0\n"});
  EXPECT_STREQ(text, "#######");
}

}  // namespace
}  // namespace orvix::testing
