// A scriptable stand-in for the navigation application, living on a
// simulated device (platform::SimDevice). It speaks the host's side of the
// contract in channel/host_contract.h, which is why it lives in the channel
// layer, above the device it runs on. It owns the host's main window; on an
// announcement it opens its ends of the queue pair named there (reads
// `_tx`, writes `_rx`), or, for the shared-file transport, reads the
// request file, writes the reply file and signals the reply event. Each request it receives gets the next
// scripted reply, else the responder's, else the default (silent).
//
// Everything it does runs as host code of the device, so the device's
// library trace, fault injection and handle counts see none of it.
// A SimHost must not outlive its device; destroying it ends the host.
#ifndef ORVIXPORT_CHANNEL_SIM_SIM_HOST_H_
#define ORVIXPORT_CHANNEL_SIM_SIM_HOST_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device.h"
#include "platform/sim/sim_device.h"

namespace orvix::channel {

class SimHost {
 public:
  // How the host answers one request.
  struct Reply {
    std::optional<std::string> bytes;  // nullopt: nothing is sent back
    uint64_t delayMs = 0;              // virtual time before the answer goes out
    bool closeReplyQueue = false;      // queues: close the `_rx` end instead of answering
    bool writeReplyFile = true;        // files: write the reply file (when there are bytes)
    bool signalEvent = true;           // files: signal the reply event

    static Reply Bytes(std::string bytes, uint64_t delayMs = 0);
    static Reply Silent();
    static Reply CloseReplyQueue();
    // Files: the event is signalled but no reply file is written.
    static Reply SignalOnly();
    // Files: the reply file is written but the event is not signalled.
    static Reply FileWithoutSignal(std::string bytes);
  };
  using Responder = std::function<Reply(std::string_view request)>;

  struct Request {
    std::string bytes;   // exactly what arrived
    int32_t generation;  // the queue pair it came over; 0 for the file transport
    uint64_t time;
  };
  struct Announcement {
    platform::WPARAM wParam;
    platform::LPARAM lParam;
    uint64_t time;
  };

  // installDir: the directory of the host executable, where the shared
  // files live (no trailing backslash).
  explicit SimHost(platform::SimDevice& device, std::u16string installDir = u"\\Program Files\\Orvix");
  ~SimHost();
  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;

  // The host runs now: its main window exists.
  platform::HWND Start();
  // The host is not running; the device's ShellExecuteEx starts it, and its
  // window appears at the findsUntilWindow-th FindWindowW after the start
  // (< 0: never; 0: at the start itself).
  void StartOnLaunch(int findsUntilWindow);
  // The host ends: window destroyed, its queue ends closed.
  void Exit();
  platform::HWND Window() const { return window_; }

  // What the window answers to announcements (default 1; 0 refuses, and a
  // refusing host opens no queues).
  void SetAnnouncementResult(platform::LRESULT result) { announcementResult_ = result; }
  // Whether requests are read from `_tx` as they arrive (default true).
  // Turning it back on reads what has queued up.
  void SetDraining(bool draining);

  void QueueReply(Reply reply) { script_.push_back(std::move(reply)); }
  void SetResponder(Responder responder) { responder_ = std::move(responder); }
  void SetDefaultReply(Reply reply) { defaultReply_ = std::move(reply); }

  // What the host has seen.
  const std::vector<Request>& RequestLog() const { return requests_; }
  std::vector<std::string> Requests() const;
  const std::vector<Announcement>& Announcements() const { return announcements_; }
  // ShowWindow and SetForegroundWindow deliveries: "show 5", "foreground".
  const std::vector<std::string>& WindowEvents() const { return windowEvents_; }
  // The generation of the queue pair the host holds now (0: none).
  int32_t CurrentGeneration() const { return generation_; }

  std::u16string RequestFilePath() const;
  std::u16string ReplyFilePath() const;

 private:
  static platform::LRESULT Procedure(void* context, platform::HWND window, platform::UINT message,
                                     platform::WPARAM wParam, platform::LPARAM lParam);
  platform::LRESULT OnMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);
  void OpenPair(int32_t generation);
  void ClosePair();
  void DrainRequests();
  void AnswerOverQueue(const Reply& reply);
  void AnswerOverFiles();
  void WriteReplyFileAndSignal(const Reply& reply);
  Reply NextReply(std::string_view request);

  platform::SimDevice& device_;
  std::u16string installDir_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  platform::HWND window_ = nullptr;
  bool launchInstalled_ = false;
  platform::LRESULT announcementResult_ = 1;
  bool draining_ = true;
  platform::HANDLE requestEnd_ = nullptr;  // read end of `_tx`
  platform::HANDLE replyEnd_ = nullptr;    // write end of `_rx`
  int32_t generation_ = 0;
  std::deque<Reply> script_;
  Responder responder_;
  Reply defaultReply_ = Reply::Silent();
  std::vector<Request> requests_;
  std::vector<Announcement> announcements_;
  std::vector<std::string> windowEvents_;
};

}  // namespace orvix::channel

#endif  // ORVIXPORT_CHANNEL_SIM_SIM_HOST_H_
