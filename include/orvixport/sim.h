// The simulated device, for unit tests of programs that call OrvixPort.
//
// A test that links OrvixPort::sim (liborvixport_sim.a) in place of
// OrvixPort::orvixport gets the whole library in its own executable,
// together with an in-process device and a scriptable host application.
// While an orvixport::sim::Device exists, every OrvixPort_ call of the
// process goes through it:
//
//   orvixport::sim::Device sim;                     // host running, answering
//   ASSERT_EQ(OrvixPort_Init(), ORVIXPORT_OK);      // the handshake, at once
//   sim.QueueReply(orvixport::sim::Reply::Lost());  // the next reply is lost
//   EXPECT_EQ(OrvixPort_Cobertura(), ORVIXPORT_NO_REPLY);
//   EXPECT_EQ(sim.NowMs(), 500u);                   // the read time-out, virtual
//   EXPECT_EQ(sim.Requests().back(), "a|0\n");
//
// Nothing waits for real: every wait and time-out of the library (the
// 500 ms reply read, OrvixPort_Init's polls and its 5000 ms after a start)
// passes on the device's virtual clock, and work the test schedules (a
// delayed reply, the host ending) runs when that clock reaches it.
//
// Promises:
//   - One Device at a time: constructing a second while one exists throws
//     std::logic_error. Its constructor puts the library's state back to
//     what it is when a process loads the library, and so does its
//     destructor, which also restores the device the library used before.
//   - Single-threaded: the Device, the host work it runs and the calls to
//     the library share one thread.
//   - A fresh Device has the host's executable registered
//     (\Program Files\Orvix\Orvix.exe), the host running, and the host
//     answering every text query (request "F|...") with "G|sim\n" and every
//     other request with "A\n"; starting the host again fails with the
//     platform error 2 (file not found).
//   - The constructor throws std::logic_error when the program's OrvixPort_
//     functions are not the ones this library contains (the test linked
//     liborvixport.so ahead of liborvixport_sim.a), instead of letting the
//     calls reach the real device.
//   - This header changes with the library's version (docs/versioning.md):
//     within a major version it only grows.
#ifndef ORVIXPORT_SIM_H_
#define ORVIXPORT_SIM_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvixport::sim {

// The library version this header belongs to.
inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 0;

// How the host answers one request.
class Reply {
 public:
  // The host sends `bytes` back (a reply line such as "A\n", "B|5\n" or
  // "G|text\n", or any other bytes) `delayMs` virtual milliseconds after the
  // request arrived. A reply later than the library's read time-out is not
  // seen by the call that waited for it.
  static Reply Bytes(std::string bytes, uint32_t delayMs = 0);
  // The host reads the request and never answers.
  static Reply Lost();
  // The host closes its end of the reply queue instead of answering.
  static Reply CloseReplyQueue();
  // The host ends `delayMs` after the request arrived, without answering:
  // its window disappears and its queue ends close (see Device::KillHost).
  static Reply HostDies(uint32_t delayMs = 0);

  enum class Kind { kBytes, kLost, kCloseReplyQueue, kHostDies };
  Kind kind() const { return kind_; }
  const std::string& bytes() const { return bytes_; }
  uint32_t delayMs() const { return delayMs_; }

 private:
  Reply(Kind kind, std::string bytes, uint32_t delayMs);
  Kind kind_;
  std::string bytes_;
  uint32_t delayMs_;
};

class Device {
 public:
  Device();
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // ---- the virtual clock ----
  // Virtual milliseconds since the Device was made.
  uint64_t NowMs() const;
  // Lets `ms` pass between library calls, running the work that falls due.
  void AdvanceMs(uint64_t ms);
  // Runs `action` once the clock reaches NowMs() + delayMs: during a wait of
  // the library that spans that time, or during AdvanceMs. Actions due at
  // the same time run in the order they were scheduled. An empty function
  // throws std::invalid_argument; `action` must not throw (one that does
  // ends the program, since it runs inside a library call).
  void After(uint64_t delayMs, std::function<void()> action);

  // ---- the host application ----
  // The host runs now: its window exists (no effect while it runs).
  void StartHost();
  // The host ends at once: its window disappears, its queue ends close; a
  // call waiting for its reply learns that the reply queue was closed.
  void KillHost();
  bool HostRunning() const;
  // When the library starts the host (OrvixPort_Init finding no window),
  // the start succeeds and the host's window appears at the library's
  // `pollsUntilWindow`-th search after the start (0: at the start itself;
  // < 0: never).
  void HostStartsWhenLaunched(int pollsUntilWindow = 1);
  // Starting the host fails with the platform error number `error`.
  void LaunchFails(uint32_t error = 2);
  // How often the library started the host.
  int Launches() const;
  // The registry value that names the host's executable: set to `path`, or
  // removed.
  void RegisterHost(std::u16string_view path);
  void UnregisterHost();
  // While on, the host's window answers the library's announcement of each
  // request with 0 (a refusal) and reads no request.
  void RefuseAnnouncements(bool refuse = true);

  // ---- replies ----
  // The next requests get these replies, in order; then the responder's
  // reply, if there is one; else the default reply.
  void QueueReply(Reply reply);
  // Chooses the reply for every request not answered by a queued reply; an
  // empty function removes it. It must not throw (a throwing responder ends
  // the program).
  void SetResponder(std::function<Reply(std::string_view request)> responder);
  // Replaces the built-in default (see the promises above).
  void SetDefaultReply(Reply reply);

  // ---- what the host received ----
  // Every request line the host read, exactly as it arrived, in order.
  std::vector<std::string> Requests() const;

  // ---- the device ----
  // The system ANSI code page that narrow system text is read in (1252 by
  // default).
  void SetSystemAnsiCodePage(uint32_t codePage);

  // ---- device faults ----
  // From now on, the nth call (1-based) that the library makes of the
  // platform service `service` fails with the platform error number
  // `error`, and so do the following `times` - 1 calls of it (times < 0:
  // every call from the nth on). ReadMsgQueue and WriteMsgQueue failing with
  // 1460 (time-out) first let their time-out pass. The services:
  // CreateMsgQueue, ReadMsgQueue, WriteMsgQueue, CloseMsgQueue, FindWindowW,
  // SendMessageW, ShowWindow, SetForegroundWindow, ShellExecuteEx,
  // RegOpenKeyExW, RegQueryValueExW, RegCloseKey, WideCharToMultiByte,
  // MultiByteToWideChar. Another name throws std::invalid_argument.
  void FailPlatformCall(std::string_view service, uint32_t error, int nth = 1, int times = 1);
  // From now on, the nth heap block (1-based) the library asks for is
  // refused.
  void RefuseAllocation(int nth);
  // Removes every fault rule.
  void ClearFaults();
  // How many injected faults have fired.
  int FaultsFired() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvixport::sim

#endif  // ORVIXPORT_SIM_H_
