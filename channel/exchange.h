// One request to the host and its reply: the request line is assembled
// once, announced to the host window and written into the request queue
// (or the request file), and one reply is read back, with the transport's
// fixed time-outs and retries. Every failure becomes a status code:
//
//   0     success, the reply in the buffer followed by a zero byte
//   5, 6, 88, 9, 2007   shared-file transport (create, write, open, read, event)
//   10    queue read failed (a reply longer than the capacity included)
//   11    the host closed its side of the reply queue
//   12    the host window refused the announcement (or there is none)
//   14    the request line block could not be obtained
//   87    a null reply buffer or a negative capacity; nothing is sent
//   122   a request line too long to send (the queue write's own refusal)
//   1007  no reply within the read time-out
//   > 0   the platform error of a failed first queue write
//   < 0   the negated platform error of a failed second write
//
// State lives in Connection() (connection_state.h); nothing here is
// thread-safe.
#ifndef ORVIXPORT_CHANNEL_EXCHANGE_H_
#define ORVIXPORT_CHANNEL_EXCHANGE_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/device.h"

namespace orvix::channel {

// ---- timing ----
inline constexpr platform::DWORD kRenewedWriteTimeoutMs = 4000;  // after a renewal with renewPerRequest on
inline constexpr platform::DWORD kOtherWriteTimeoutMs = 300;     // reuse, or a forced renewal in reuse mode
inline constexpr platform::DWORD kSecondWritePauseMs = 3000;
inline constexpr platform::DWORD kReplyReadTimeoutMs = 500;
inline constexpr int kHandshakeReads = 5;
inline constexpr platform::DWORD kReplyEventWaitMs = 1000;
inline constexpr platform::DWORD kHandshakeReplyEventWaitMs = 10000;

// Closes the current queue pair (what is open of it) and creates the pair
// of generation Connection().queueGeneration. A failed creation leaves that
// handle 0; the write or read that follows reports the platform's error.
// A pair of which a queue already exists (another caller process is using
// that generation) is passed over: queueGeneration moves on to the next
// generation whose queues are new.
void RenewQueuePair();

// Renews the pair when renewPerRequest is on or `force` is set, announces
// the request and writes `length` bytes of `line` into the request queue,
// once more after a time-out. Returns 0, 12, the first write's error number
// or the second write's negated error number (a failed write that reports
// no error number counts as kUnreportedWriteError). A negative length or a
// null line with a positive length returns 87 without sending.
int SendRequest(const char* line, int length, bool force);

// Sends command '|' payload LF (payload LF when the command is null or
// empty; a null payload is empty) and reads one reply of at most `capacity` bytes
// into `reply`, which holds capacity + 1 bytes: a zero byte follows the
// reply. `received` (may be null) gets the reply's length, 0 on failure;
// a failed exchange leaves `reply` holding the empty text. A null `reply`
// or a negative capacity returns 87 without sending.
int ExchangeRequest(const char* command, const char* payload, char* reply, int capacity, uint32_t* received);

// The error reported for a failed queue write whose error number is 0, so
// that a failure never reads as success (the platform's ERROR_GEN_FAILURE).
inline constexpr platform::DWORD kUnreportedWriteError = 31;

// The size of the request line block for the given command and payload
// lengths (command + payload + 10), or nullopt when it does not fit size_t.
std::optional<size_t> RequestLineBlockSize(size_t commandLength, size_t payloadLength);

}  // namespace orvix::channel

#endif  // ORVIXPORT_CHANNEL_EXCHANGE_H_
