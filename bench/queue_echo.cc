/*
 * Implements both ends of a round trip over the device's message queues. The caller writes a
 * request to the queue ending in _tx, and the server answers each one with a fixed message on the
 * queue ending in _rx. Both ends derive the queue names from the same base name and open them with
 * opposite access.
 */
#include "bench/queue_echo.h"

#include "channel/host_contract.h"
#include "platform/device.h"

namespace orvix::bench {
namespace {

using platform::DWORD;
using platform::HANDLE;

std::u16string EndName(const std::u16string& name, const char16_t* suffix) { return name + suffix; }

HANDLE OpenEnd(const std::u16string& name, const platform::MSGQUEUEOPTIONS& base, bool read) {
  // Works on a copy because the base options are shared and the two ends differ in the access
  // flag.
  platform::MSGQUEUEOPTIONS options = base;
  options.bReadAccess = read ? 1 : 0;
  return platform::CurrentDevice()->CreateMsgQueue(name.c_str(), &options);
}

}  // namespace

int ServeQueueEcho(const std::u16string& name) {
  platform::Device& device = *platform::CurrentDevice();
  HANDLE requests = OpenEnd(EndName(name, u"_tx"), channel::kRequestQueueOptions, true);
  HANDLE replies = OpenEnd(EndName(name, u"_rx"), channel::kReplyQueueOptions, false);
  int code = requests != nullptr && replies != nullptr ? 0 : 1;
  char message[channel::kMaxMessageBytes];
  // The remaining six bytes are zero; all eight are sent, and RoundTrip checks for that length.
  const char answer[8] = {'A', '\n'};
  while (code == 0) {
    DWORD bytes = 0;
    DWORD flags = 0;
    // A failed read ends the loop with code 0, whereas a failed write gives 1.
    if (device.ReadMsgQueue(requests, message, sizeof message, &bytes, platform::INFINITE, &flags) == 0) break;
    if (device.WriteMsgQueue(replies, answer, sizeof answer, 5000, 0) == 0) code = 1;
  }
  if (requests != nullptr) device.CloseMsgQueue(requests);
  if (replies != nullptr) device.CloseMsgQueue(replies);
  return code;
}

QueueCaller::~QueueCaller() { Close(); }

bool QueueCaller::Open(const std::u16string& name, std::string* error) {
  request_ = OpenEnd(EndName(name, u"_tx"), channel::kRequestQueueOptions, false);
  reply_ = OpenEnd(EndName(name, u"_rx"), channel::kReplyQueueOptions, true);
  if (request_ != nullptr && reply_ != nullptr) return true;
  if (error != nullptr) {
    *error = "cannot create the queues (error " + std::to_string(platform::CurrentDevice()->GetLastError()) + ")";
  }
  // Runs after GetLastError, whose value it could change, and releases a queue that did open.
  Close();
  return false;
}

bool QueueCaller::RoundTrip(unsigned timeoutMs) {
  platform::Device& device = *platform::CurrentDevice();
  char request[64] = "a|0\n";
  char reply[channel::kMaxMessageBytes];
  DWORD bytes = 0;
  DWORD flags = 0;
  // The timeout applies to the write and the read separately, so one call can wait about twice
  // timeoutMs.
  return device.WriteMsgQueue(request_, request, sizeof request, timeoutMs, 0) != 0 &&
         device.ReadMsgQueue(reply_, reply, sizeof reply, &bytes, timeoutMs, &flags) != 0 && bytes == 8;
}

void QueueCaller::Close() {
  platform::Device& device = *platform::CurrentDevice();
  if (request_ != nullptr) device.CloseMsgQueue(request_);
  if (reply_ != nullptr) device.CloseMsgQueue(reply_);
  // Clearing the handles lets the destructor call Close again without closing them twice.
  request_ = reply_ = nullptr;
}

}  // namespace orvix::bench
