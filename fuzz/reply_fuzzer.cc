// Fuzzing of reply parsing over the simulated device: a simulated host
// answers each request with reply bytes from the input (or stays silent,
// answers late, or closes its reply queue), and the library's status reply
// reader (RequestWithStatus, RequestWithStatusInto), text query
// (OrvixPort_GetString) and street query (OrvixPort_PositionStreet) must
// give what a plain reading of the reply gives:
//
//   status reply: fewer than 2 bytes 2 (8 for the street), 'A' 0, 'B' with
//     3 bytes or more the number after the second byte (white space skipped,
//     sign, digits up to the first other byte, clamped to int; no digit 0),
//     anything else 9;
//   text reply: no bytes 3, not 'G' 9, no '|' before the first zero byte
//     10, else everything after that '|' up to the first zero byte;
//   street: the whole reply widened from UTF-8 up to its first zero byte,
//     the empty text when the exchange failed;
//   a reply longer than the capacity 10, one the host cannot send (longer
//     than a queue message) or a late or missing one 1007, a closed reply
//     queue 11.
//
// Every caller buffer is exactly as large as the caller promises, so a store
// past it is caught; what the library must not write stays as it was; the
// host must receive exactly the request line; the library keeps at most one
// queue pair open and no event or file.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "channel/connection_state.h"
#include "channel/request_with_status.h"
#include "channel/sim/sim_host.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/plain_utf8.h"
#include "orvixport/orvixport.h"
#include "platform/sim/sim_device.h"
#include "port/port_state.h"
#include "text/default_code_page.h"

namespace orvix::fuzz {
namespace {

using channel::SimHost;
using Reply = SimHost::Reply;

constexpr size_t kMaxMessage = 1024;
constexpr uint64_t kReadTimeoutMs = 500;

// The C runtime's atoi, defined for every input: clamped to int.
int PlainAtoi(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > int64_t{INT_MAX} + 1) value = int64_t{INT_MAX} + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// How the host answers one request.
struct Answer {
  enum class Kind { kBytes, kLate, kSilent, kClose } kind = Kind::kBytes;
  std::string bytes;
};

Answer AnswerFrom(FuzzedDataProvider& in) {
  Answer a;
  switch (in.ConsumeIntegralInRange(0, 15)) {
    case 0: a.kind = Answer::Kind::kSilent; return a;
    case 1: a.kind = Answer::Kind::kClose; return a;
    case 2: a.kind = Answer::Kind::kLate; break;
    default: break;
  }
  switch (in.ConsumeIntegralInRange(0, 9)) {
    case 0: a.bytes = std::string(in.ConsumeIntegralInRange<size_t>(995, 1030), 'x'); break;
    case 1: a.bytes = "B|" + in.ConsumeRandomLengthString(16); break;
    case 2: a.bytes = "G|" + in.ConsumeRandomLengthString(32); break;
    case 3: a.bytes = "A|" + in.ConsumeRandomLengthString(32); break;
    default: a.bytes = in.ConsumeRandomLengthString(40); break;
  }
  if (!a.bytes.empty() && in.ConsumeBool()) a.bytes[0] = in.PickValueInArray({'A', 'B', 'G', 'a', 'b'});
  return a;
}

Reply ToReply(const Answer& a) {
  switch (a.kind) {
    case Answer::Kind::kSilent: return Reply::Silent();
    case Answer::Kind::kClose: return Reply::CloseReplyQueue();
    case Answer::Kind::kLate: return Reply::Bytes(a.bytes, kReadTimeoutMs + 300);
    case Answer::Kind::kBytes: break;
  }
  return Reply::Bytes(a.bytes);
}

// The exchange's status for a reply read with `capacity`; 0 when the reply
// arrives whole.
int ExchangeStatus(const Answer& a, int capacity) {
  switch (a.kind) {
    case Answer::Kind::kSilent:
    case Answer::Kind::kLate: return 1007;
    case Answer::Kind::kClose: return 11;
    case Answer::Kind::kBytes: break;
  }
  if (a.bytes.size() > kMaxMessage) return 1007;  // the host cannot send it
  if (a.bytes.size() > static_cast<size_t>(capacity)) return 10;
  return 0;
}

int StatusOf(const std::string& reply, int shortStatus) {
  if (reply.size() < 2) return shortStatus;
  if (reply[0] == 'A') return 0;
  if (reply[0] == 'B' && reply.size() >= 3) return PlainAtoi(std::string(reply.c_str() + 2));
  return 9;
}

std::string Context(const char* what, const Answer& a) {
  return std::string(what) + " answered [" + Hex(a.bytes.data(), a.bytes.size()) + "] kind " +
         std::to_string(static_cast<int>(a.kind));
}

}  // namespace
}  // namespace orvix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvix;
  using namespace orvix::fuzz;
  FuzzedDataProvider in(data, size);
  port::ResetStateForTesting();
  platform::SimDevice device;
  platform::Device* previous = platform::SetCurrentDevice(&device);
  {
    SimHost host(device);
    channel::Connection().hostWindow = host.Start();
    text::SetDefaultCodePage(65001);

    for (int round = 0; round < 6 && in.remaining_bytes() > 0; ++round) {
      const int target = in.ConsumeIntegralInRange(0, 3);
      const Answer answer = AnswerFrom(in);
      host.QueueReply(ToReply(answer));
      const size_t seen = host.Requests().size();
      std::string expectedLine;

      switch (target) {
        case 0: {  // RequestWithStatus
          const int status = channel::RequestWithStatus("a", "0", channel::kStatusReplyCapacity);
          const int exchange = ExchangeStatus(answer, channel::kStatusReplyCapacity);
          const int want = exchange != 0 ? exchange : StatusOf(answer.bytes, 2);
          ORVIX_FUZZ_CHECK(status == want, Context("RequestWithStatus", answer) + ": " + std::to_string(status) +
                                               ", expected " + std::to_string(want));
          expectedLine = "a|0\n";
          break;
        }
        case 1: {  // RequestWithStatusInto
          const int capacity = channel::kStatusReplyCapacity;
          GuardedBuffer<char> reply(static_cast<size_t>(capacity) + 1, '\x5A');
          const int status = channel::RequestWithStatusInto("e", "0", reply.data(), capacity);
          const int exchange = ExchangeStatus(answer, capacity);
          const int want = exchange != 0 ? exchange : StatusOf(answer.bytes, 8);
          ORVIX_FUZZ_CHECK(status == want, Context("RequestWithStatusInto", answer) + ": " + std::to_string(status) +
                                               ", expected " + std::to_string(want));
          if (exchange != 0) {
            ORVIX_FUZZ_CHECK(reply[0] == 0, Context("RequestWithStatusInto", answer) + ": failed, buffer not empty");
          } else {
            const bool same = std::memcmp(reply.data(), answer.bytes.data(), answer.bytes.size()) == 0 &&
                              reply[answer.bytes.size()] == 0;
            ORVIX_FUZZ_CHECK(same, Context("RequestWithStatusInto", answer) + ": the buffer is not the reply");
          }
          expectedLine = "e|0\n";
          break;
        }
        case 2: {  // OrvixPort_GetString
          std::string payload = in.ConsumeRandomLengthString(24);
          payload = payload.c_str();
          const int capacity = in.ConsumeBool() ? in.ConsumeIntegralInRange(0, 1100) : in.ConsumeIntegralInRange(0, 60);
          GuardedBuffer<char> text(static_cast<size_t>(capacity), '\x5A');
          GuardedBuffer<char> untouched(static_cast<size_t>(capacity), '\x5A');
          const int status = OrvixPort_GetString(payload.c_str(), capacity, text.data());
          int want = ExchangeStatus(answer, capacity);
          std::string value;
          if (want == 0) {
            const std::string reply = answer.bytes.c_str();  // the search stops at the first zero byte
            const size_t bar = reply.find('|');
            if (answer.bytes.empty()) {
              want = 3;
            } else if (answer.bytes[0] != 'G') {
              want = 9;
            } else if (bar == std::string::npos) {
              want = 10;
            } else {
              value = reply.substr(bar + 1);
            }
          }
          ORVIX_FUZZ_CHECK(status == want, Context("OrvixPort_GetString", answer) + " capacity " +
                                               std::to_string(capacity) + ": " + std::to_string(status) +
                                               ", expected " + std::to_string(want));
          if (want == 0) {
            const bool same = std::memcmp(text.data(), value.c_str(), value.size() + 1) == 0 &&
                              std::memcmp(text.data() + value.size() + 1, untouched.data() + value.size() + 1,
                                          static_cast<size_t>(capacity) - value.size() - 1) == 0;
            ORVIX_FUZZ_CHECK(same, Context("OrvixPort_GetString", answer) + ": text [" +
                                       Hex(text.data(), text.size()) + "]");
          } else {
            ORVIX_FUZZ_CHECK(text.SameAs(untouched), Context("OrvixPort_GetString", answer) + ": failed, text written");
          }
          expectedLine = "F|" + payload + "\n";
          break;
        }
        default: {  // OrvixPort_PositionStreet
          constexpr size_t kUnits = 1001;
          GuardedBuffer<char16_t> output(kUnits, 0x5A5A);
          const int status = OrvixPort_PositionStreet(output.data());
          const int exchange = ExchangeStatus(answer, channel::kStatusReplyCapacity);
          const int want = exchange != 0 ? exchange : StatusOf(answer.bytes, 8);
          ORVIX_FUZZ_CHECK(status == want, Context("OrvixPort_PositionStreet", answer) + ": " +
                                               std::to_string(status) + ", expected " + std::to_string(want));
          std::u16string expected;
          if (exchange == 0) {
            const std::string reply = answer.bytes.c_str();
            std::u16string units(reply.size() + 20, u'\0');
            PlainDecodeUtf8(reply.data(), static_cast<int>(reply.size()), units.data(),
                            static_cast<int>(units.size()));
            expected = units.c_str();
          }
          const bool same =
              std::memcmp(output.data(), expected.c_str(), (expected.size() + 1) * sizeof(char16_t)) == 0;
          ORVIX_FUZZ_CHECK(same, Context("OrvixPort_PositionStreet", answer) + ": output [" +
                                     Hex(output.data(), (expected.size() + 2) * 2) + "]");
          expectedLine = "e|0\n";
          break;
        }
      }
      const std::vector<std::string> requests = host.Requests();
      ORVIX_FUZZ_CHECK(requests.size() == seen + 1 && requests.back() == expectedLine,
                       "the host did not receive exactly [" + Hex(expectedLine.data(), expectedLine.size()) + "]");
      const platform::SimHandleCounts open = device.OpenHandles();
      ORVIX_FUZZ_CHECK(open.queues <= 2 && open.events == 0 && open.files == 0 && open.registryKeys == 0,
                       "handles left open: queues " + std::to_string(open.queues));
      device.ClearTrace();
    }
  }
  platform::SetCurrentDevice(previous);
  port::ResetStateForTesting();
  return 0;
}
