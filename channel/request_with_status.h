// One request whose reply is a status reply, turned into the command's
// integer status. Every command export reaches the host through these two.
//
// A status reply is read with room for kStatusReplyCapacity bytes and is
// interpreted by its first byte:
//   fewer than 2 bytes        2 (8 from RequestWithStatusInto)
//   'A' ...                   0; the rest is not looked at
//   'B', any byte, number     the number (see ParseStatusNumber); no digit: 0
//   anything else, or "B" and one byte only   9
// A failed exchange returns the exchange's status unchanged.
#ifndef ORVIXPORT_CHANNEL_REQUEST_WITH_STATUS_H_
#define ORVIXPORT_CHANNEL_REQUEST_WITH_STATUS_H_

#include <cstdint>
#include <string_view>

namespace orvix::channel {

// The reply capacity every command uses; reply buffers hold one byte more.
inline constexpr int kStatusReplyCapacity = 1000;

// Reply statuses of their own (besides the exchange's and the host's numbers).
inline constexpr int kShortStatusReply = 2;
inline constexpr int kShortStreetReply = 8;
inline constexpr int kUnexpectedReply = 9;
// A capacity outside [0, kStatusReplyCapacity] for RequestWithStatus, or a
// null reply buffer for RequestWithStatusInto: nothing is sent.
inline constexpr int kInvalidRequestArgument = 87;

// The number of a 'B' reply, read as the C runtime's atoi reads it: leading
// white space (space, \t, \n, \v, \f, \r) is skipped, then an optional sign
// and the decimal digits up to the first other byte; no digit gives 0.
// Unlike atoi the result is defined for every input: a number beyond the
// int range gives INT_MAX or INT_MIN, whichever side it lies on.
int ParseStatusNumber(std::string_view text);

// The status of a reply of `received` bytes at `reply` (a zero byte follows
// them). `shortStatus` is what a reply of fewer than 2 bytes gives.
int InterpretStatusReply(const char* reply, uint32_t received, int shortStatus);

// Sends command '|' payload and interprets the status reply, read into a
// buffer of its own with the given capacity (every caller passes
// kStatusReplyCapacity; a larger or negative one returns
// kInvalidRequestArgument without sending).
int RequestWithStatus(const char* command, const char* payload, int capacity);

// As RequestWithStatus, but the reply is read into `reply`, which holds
// capacity + 1 bytes, and stays there zero-terminated; a reply shorter than
// 2 bytes gives kShortStreetReply. When the exchange fails, reply[0] is 0 on
// return, so the buffer reads as the empty text.
int RequestWithStatusInto(const char* command, const char* payload, char* reply, int capacity);

}  // namespace orvix::channel

#endif  // ORVIXPORT_CHANNEL_REQUEST_WITH_STATUS_H_
