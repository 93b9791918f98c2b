#include "channel/request_with_status.h"

#include <array>
#include <climits>

#include "channel/exchange.h"
#include "channel/host_contract.h"

namespace orvix::channel {

namespace {

bool IsAtoiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The reply's first byte is the status letter, its second a separator that
// is not looked at; a 'B' reply's number starts at the third byte.
constexpr uint32_t kNumberOffset = 2;

}  // namespace

int ParseStatusNumber(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && IsAtoiSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  // The magnitude is gathered in 64 bits and held at INT_MAX + 1 once it
  // gets there, which is enough to tell every out-of-range value apart.
  constexpr int64_t kLimit = static_cast<int64_t>(INT_MAX) + 1;
  int64_t magnitude = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    if (magnitude < kLimit) magnitude = magnitude * 10 + (text[at] - '0');
    if (magnitude > kLimit) magnitude = kLimit;
  }
  if (negative) return static_cast<int>(-magnitude);  // -kLimit is INT_MIN
  return magnitude >= kLimit ? INT_MAX : static_cast<int>(magnitude);
}

int InterpretStatusReply(const char* reply, uint32_t received, int shortStatus) {
  if (received < 2) return shortStatus;
  if (reply[0] == kReplySuccess) return 0;
  if (reply[0] == kReplyError && received > kNumberOffset) {
    return ParseStatusNumber(std::string_view(reply + kNumberOffset, received - kNumberOffset));
  }
  return kUnexpectedReply;
}

int RequestWithStatus(const char* command, const char* payload, int capacity) {
  if (capacity < 0 || capacity > kStatusReplyCapacity) return kInvalidRequestArgument;
  std::array<char, kStatusReplyCapacity + 1> reply{};
  uint32_t received = 0;
  const int status = ExchangeRequest(command, payload, reply.data(), capacity, &received);
  if (status != 0) return status;
  return InterpretStatusReply(reply.data(), received, kShortStatusReply);
}

int RequestWithStatusInto(const char* command, const char* payload, char* reply, int capacity) {
  if (reply == nullptr || capacity < 0) return kInvalidRequestArgument;
  uint32_t received = 0;
  const int status = ExchangeRequest(command, payload, reply, capacity, &received);
  if (status != 0) {
    reply[0] = '\0';
    return status;
  }
  return InterpretStatusReply(reply, received, kShortStreetReply);
}

}  // namespace orvix::channel
