// The desktop message queues between two processes, for the Windows
// exchange benchmark: one process answers every message of `<name>_tx`
// with 8 bytes on `<name>_rx`, the other times a write and the read of the
// answer. Both ends go through the current device's queue operations (on
// Windows the device's emulation of the handheld's queues), with the
// library's own queue options.
#ifndef ORVIXPORT_BENCH_QUEUE_ECHO_H_
#define ORVIXPORT_BENCH_QUEUE_ECHO_H_

#include <string>

namespace orvix::bench {

// The peer: opens its ends and answers until the caller's end has gone
// (the read reports the queue broken). The process's exit code: 0, or 1
// when its ends cannot be opened or a write fails.
int ServeQueueEcho(const std::u16string& name);

class QueueCaller {
 public:
  QueueCaller() = default;
  ~QueueCaller();
  QueueCaller(const QueueCaller&) = delete;
  QueueCaller& operator=(const QueueCaller&) = delete;

  // Creates the caller's ends (writing `_tx`, reading `_rx`); false with
  // *error when it cannot.
  bool Open(const std::u16string& name, std::string* error);
  // A 64-byte message out and the 8-byte answer back; false when either
  // fails or takes longer than timeoutMs.
  bool RoundTrip(unsigned timeoutMs);
  // Closes both ends, which ends the peer.
  void Close();

 private:
  void* request_ = nullptr;
  void* reply_ = nullptr;
};

}  // namespace orvix::bench

#endif  // ORVIXPORT_BENCH_QUEUE_ECHO_H_
