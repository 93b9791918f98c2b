// The host emulator's side of the contract on a `Device`: registers the
// navigation application's main window, answers announcements, reads each
// request from the announced queue pair (or the request file), and replies
// as the navigator or the script decides.
//
// The library writes a request only after its announcement has been
// answered (SendMessageW returned), so the window procedure decides whether
// to accept, opens the host's ends of the announced queue pair (so that the
// caller's reply read always finds a writer attached), remembers the
// announcement and stops the serving loop; the request is read right after
// ServeWindow returns, on the same thread, with a time-out, before the next
// message is served. One request is served at a time, as the navigation
// application does.
//
// Promises: nothing a caller sends can crash the host; every request read
// is logged before it is answered, and the reply is logged before it is
// sent, so a caller whose call has returned finds the log complete. The
// state file is replaced right after the reply has gone (replacing a file
// may wait for the disk, and the caller reads for 500 ms only).
#ifndef ORVIXPORT_TOOLS_ORVIX_HOST_HOST_SERVER_H_
#define ORVIXPORT_TOOLS_ORVIX_HOST_HOST_SERVER_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/device.h"
#include "tools/orvix-host/host_log.h"
#include "tools/orvix-host/navigator.h"
#include "tools/orvix-host/script.h"

namespace orvix::tools {

// The exit code of a host that a script told to die mid-request.
inline constexpr int kDieExitCode = 70;
// The exit code of a host whose requests were not the ones expected (a
// strict replay, or --expect).
inline constexpr int kCheckFailedExitCode = 3;

struct HostServerOptions {
  // How long to wait for the request after accepting its announcement. The
  // library writes right away; a full queue makes it try again 3 s later.
  uint32_t requestTimeoutMs = 5000;
  uint32_t replyWriteTimeoutMs = 1000;
  // Device directory of PACKETTX.DAT / PACKETRX.DAT; empty: the directory of
  // the registry's Path_EXE, read when the server opens.
  std::u16string fileDirectory;
  // Written (replaced whole) after every change; empty: none.
  std::string stateFile;
  // How "die" ends the process; the default is std::_Exit(kDieExitCode).
  std::function<void()> die;
};

class HostServer {
 public:
  HostServer(platform::Device& device, Navigator& navigator, AnswerSource& script, HostLog& log,
             HostServerOptions options);
  ~HostServer();
  HostServer(const HostServer&) = delete;
  HostServer& operator=(const HostServer&) = delete;

  // Registers the main window. False with *error when it cannot (another
  // host already runs on this device, or the device has no windows).
  bool Open(std::string* error);

  // Serves until an `R` request has been answered or Stop() was called, then
  // closes everything. Returns 0, or 1 when serving failed or the log or
  // the state could not be written.
  int Run();

  // One round: serves window messages for up to timeoutMs (or until an
  // announcement stops it), then serves the requests announced meanwhile.
  // False when serving failed or the host is finished.
  bool ServeOnce(platform::DWORD timeoutMs);

  // Makes Run() return soon. Async-signal-safe.
  void Stop();
  bool finished() const { return stop_.load(); }

  // Closes the queues, the event and the window; also done by the destructor.
  void Close();

  platform::HWND window() const { return window_.load(); }

  // Every request read, as received, in order.
  const std::vector<std::string>& receivedRequests() const { return received_; }
  // Ends Run() with this exit code (when nothing worse happened).
  void FailWith(int exitCode) { failedWith_ = exitCode; }

 private:
  struct Announcement {
    bool files = false;
    int32_t generation = 0;
    platform::HANDLE requestQueue = nullptr;  // the host's read end of `_tx`
    platform::HANDLE replyQueue = nullptr;    // the host's write end of `_rx`
  };

  static platform::LRESULT WindowProcedure(void* context, platform::HWND window, platform::UINT message,
                                           platform::WPARAM wParam, platform::LPARAM lParam);
  platform::LRESULT OnMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);
  platform::LRESULT OnAnnouncement(platform::WPARAM wParam, platform::LPARAM lParam);

  void Serve(Announcement announcement);
  // Opens the host's ends of the pair of `generation` into `announcement`.
  bool OpenPair(Announcement& announcement);
  void ClosePair(Announcement& announcement);
  void ServeQueues(Announcement& announcement);
  void ServeFiles();
  // Decides and performs the answer to one request; `send` writes reply
  // bytes, `close` abandons the reply channel.
  enum class Outcome { kReplied, kSilent, kClosed, kNoReply };
  Outcome Answer(const std::string& request, const nlohmann::json& where,
                 const std::function<bool(const std::string&)>& send, const std::function<void()>& close);

  bool ReadRequestMessage(platform::HANDLE queue, int32_t generation, std::string& request);
  // Waits `milliseconds` in slices; false, at once, when Stop() was called.
  bool Pause(uint32_t milliseconds);
  void CloseLingeringPair();
  void WriteState();
  void ResolveFileDirectory();

  platform::Device& device_;
  Navigator& navigator_;
  AnswerSource& script_;
  HostLog& log_;
  HostServerOptions options_;

  std::atomic<platform::HWND> window_{nullptr};
  std::atomic<bool> stop_{false};
  std::deque<Announcement> pending_;
  int32_t lastGeneration_ = 0;  // of the last announced queue pair, for a reused pair
  // A pair kept open after a silent answer, so the caller sees a time-out
  // rather than a closed queue; closed when the next request comes.
  platform::HANDLE lingeringRequest_ = nullptr;
  platform::HANDLE lingeringReply_ = nullptr;
  platform::HANDLE replyEvent_ = nullptr;
  bool stateFailed_ = false;  // a state write failed: Run() ends nonzero
  int failedWith_ = 0;        // FailWith()
  std::vector<std::string> received_;
};

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIX_HOST_HOST_SERVER_H_
