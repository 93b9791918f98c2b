/*
 * Plays the host's side of the channel on a simulated device: it takes announcements at a window,
 * reads requests and answers them. An announcement reaches OnMessage, which either handles one
 * request over files at once or opens a queue pair whose listener drains requests as they arrive.
 * Both paths take their answer from NextReply and send it immediately or later on the device's
 * virtual clock. The listener, timers and launch hook left with the device hold a weak reference
 * to alive_, so they do nothing once the host is destroyed.
 */
#include "channel/sim/sim_host.h"

#include <utility>

#include "channel/host_contract.h"

namespace orvix::channel {

using platform::CREATE_ALWAYS;
using platform::DWORD;
using platform::ERROR_FILE_NOT_FOUND;
using platform::EVENT_SET;
using platform::FALSE_;
using platform::FILE_ATTRIBUTE_NORMAL;
using platform::FILE_SHARE_READ;
using platform::GENERIC_READ;
using platform::GENERIC_WRITE;
using platform::HANDLE;
using platform::HWND;
using platform::INVALID_HANDLE_VALUE;
using platform::LPARAM;
using platform::LRESULT;
using platform::MSGQUEUEOPTIONS;
using platform::MSGQUEUE_ALLOW_BROKEN;
using platform::OPEN_EXISTING;
using platform::SimDevice;
using platform::UINT;
using platform::WPARAM;
using platform::kMessageForeground;
using platform::kMessageShowWindow;

namespace {

// The host's own ends: it reads the request queue and writes the reply queue.
constexpr MSGQUEUEOPTIONS kHostRequestEnd{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, kQueueMessages,
                                          kMaxMessageBytes, 1};
constexpr MSGQUEUEOPTIONS kHostReplyEnd{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, kQueueMessages,
                                        kMaxMessageBytes, 0};
// The request file is read with a single call, so a longer file would be cut to its first
// 1,048,576 bytes.
constexpr DWORD kRequestFileReadLimit = 1 << 20;

}  // namespace

SimHost::Reply SimHost::Reply::Bytes(std::string bytes, uint64_t delayMs) {
  Reply reply;
  reply.bytes = std::move(bytes);
  reply.delayMs = delayMs;
  return reply;
}

SimHost::Reply SimHost::Reply::Silent() {
  Reply reply;
  reply.signalEvent = false;
  return reply;
}

// Only the queue path looks at closeReplyQueue. Over files this reply has no bytes but still
// signals the event, just as SignalOnly does.
SimHost::Reply SimHost::Reply::CloseReplyQueue() {
  Reply reply;
  reply.closeReplyQueue = true;
  return reply;
}

SimHost::Reply SimHost::Reply::SignalOnly() {
  Reply reply;
  reply.writeReplyFile = false;
  return reply;
}

SimHost::Reply SimHost::Reply::FileWithoutSignal(std::string bytes) {
  Reply reply;
  reply.bytes = std::move(bytes);
  reply.signalEvent = false;
  return reply;
}

SimHost::SimHost(SimDevice& device, std::u16string installDir) : device_(device), installDir_(std::move(installDir)) {}

// Exit needs the device, which must still exist here. A launch hook that was installed is replaced
// by a failing launch, so the device no longer reports a successful start for a host that is gone.
SimHost::~SimHost() {
  Exit();
  if (launchInstalled_) device_.SetLaunchFails(ERROR_FILE_NOT_FOUND);
}

HWND SimHost::Start() {
  if (window_ != nullptr) return window_;
  SimDevice::HostScope scope(device_);
  window_ = device_.CreateHostWindow(kHostWindowClass, &SimHost::Procedure, this);
  return window_;
}

// The device keeps the callback, possibly longer than this object lives, so `this` is used only
// after the token proves the host still exists.
void SimHost::StartOnLaunch(int findsUntilWindow) {
  launchInstalled_ = true;
  std::weak_ptr<int> alive = alive_;
  device_.SetLaunchSucceeds(findsUntilWindow, [this, alive] {
    if (!alive.expired()) Start();
  });
}

// Logs, script and settings are kept, so a later Start continues with them. With nothing open this
// does nothing.
void SimHost::Exit() {
  SimDevice::HostScope scope(device_);
  ClosePair();
  if (window_ != nullptr) {
    device_.DestroyHostWindow(window_);
    window_ = nullptr;
  }
}

void SimHost::SetDraining(bool draining) {
  draining_ = draining;
  if (draining_ && requestEnd_ != nullptr) {
    SimDevice::HostScope scope(device_);
    DrainRequests();
  }
}

std::vector<std::string> SimHost::Requests() const {
  std::vector<std::string> out;
  out.reserve(requests_.size());
  for (const Request& request : requests_) out.push_back(request.bytes);
  return out;
}

std::u16string SimHost::RequestFilePath() const { return installDir_ + u"\\" + kRequestFileName; }
std::u16string SimHost::ReplyFilePath() const { return installDir_ + u"\\" + kReplyFileName; }

LRESULT SimHost::Procedure(void* context, HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  return static_cast<SimHost*>(context)->OnMessage(message, wParam, lParam);
}

LRESULT SimHost::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kPortNotifyMessage:
      // Logged before the checks below, so refused and unrecognised announcements appear in the
      // log too.
      announcements_.push_back(Announcement{wParam, lParam, device_.Now()});
      if (announcementResult_ == 0 || wParam != kPortNotifyFirstParameter) return announcementResult_;
      // A queue announcement carries its generation as an offset: kAnnounceQueueBase + 3 opens
      // generation 3. The base itself opens nothing, which leaves generation 0 free to mean "no
      // pair".
      if (lParam == kAnnounceFileTransport) {
        AnswerOverFiles();
      } else if (lParam > kAnnounceQueueBase) {
        OpenPair(static_cast<int32_t>(lParam - kAnnounceQueueBase));
      }
      return announcementResult_;
    case kMessageShowWindow:
      windowEvents_.push_back("show " + std::to_string(wParam));
      return 0;
    case kMessageForeground:
      windowEvents_.push_back("foreground");
      return 0;
    default:
      return 0;
  }
}

void SimHost::OpenPair(int32_t generation) {
  // Must come before generation_ is set, because ClosePair resets it to 0.
  ClosePair();
  generation_ = generation;
  const QueueName request = MakeQueueName(generation, QueueEnd::kRequest);
  const QueueName reply = MakeQueueName(generation, QueueEnd::kReply);
  requestEnd_ = device_.CreateMsgQueue(request.units, &kHostRequestEnd);
  replyEnd_ = device_.CreateMsgQueue(reply.units, &kHostReplyEnd);
  if (requestEnd_ != nullptr) {
    std::weak_ptr<int> alive = alive_;
    device_.SetQueueListener(requestEnd_, [this, alive] {
      if (!alive.expired()) DrainRequests();
    });
    DrainRequests();  // a request written before this announcement is read now
  }
}

void SimHost::ClosePair() {
  if (requestEnd_ != nullptr) {
    // The listener goes first, so it is not left attached to a closed handle.
    device_.SetQueueListener(requestEnd_, nullptr);
    device_.CloseMsgQueue(requestEnd_);
    requestEnd_ = nullptr;
  }
  if (replyEnd_ != nullptr) {
    device_.CloseMsgQueue(replyEnd_);
    replyEnd_ = nullptr;
  }
  generation_ = 0;
}

// Reads with a zero time-out until the queue is empty. Both conditions are tested again on every
// turn because a responder may stop draining or end the host while a request is being answered.
void SimHost::DrainRequests() {
  while (draining_ && requestEnd_ != nullptr) {
    std::string buffer(kMaxMessageBytes, '\0');
    DWORD received = 0;
    DWORD flags = 0;
    if (!device_.ReadMsgQueue(requestEnd_, buffer.data(), static_cast<DWORD>(buffer.size()), &received, 0, &flags)) {
      return;
    }
    buffer.resize(received);
    requests_.push_back(Request{buffer, generation_, device_.Now()});
    AnswerOverQueue(NextReply(buffer));
  }
}

// Scripted replies are used up in order before the responder is asked: with two queued, the third
// request is the first to reach it.
SimHost::Reply SimHost::NextReply(std::string_view request) {
  if (!script_.empty()) {
    Reply reply = std::move(script_.front());
    script_.pop_front();
    return reply;
  }
  if (responder_) return responder_(request);
  return defaultReply_;
}

void SimHost::AnswerOverQueue(const Reply& reply) {
  // Closes at once, whatever delayMs says. The request end stays open, so later requests are still
  // read and logged.
  if (reply.closeReplyQueue) {
    if (replyEnd_ != nullptr) {
      device_.CloseMsgQueue(replyEnd_);
      replyEnd_ = nullptr;
    }
    return;
  }
  if (!reply.bytes) return;
  // The handle and bytes are copied now: a delayed answer belongs to the pair its request came
  // over, not to one opened meanwhile, and `reply` may be gone by then.
  HANDLE end = replyEnd_;
  std::string bytes = *reply.bytes;
  auto send = [this, end, bytes] {
    device_.WriteMsgQueue(end, bytes.data(), static_cast<DWORD>(bytes.size()), 0, 0);
  };
  if (reply.delayMs == 0) {
    send();
  } else {
    std::weak_ptr<int> alive = alive_;
    device_.After(reply.delayMs, [send, alive] {
      if (!alive.expired()) send();  // a handle closed meanwhile fails cleanly
    });
  }
}

void SimHost::AnswerOverFiles() {
  std::string request;
  std::u16string path = RequestFilePath();
  HANDLE file = device_.CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    std::string buffer(kRequestFileReadLimit, '\0');
    DWORD received = 0;
    if (device_.ReadFile(file, buffer.data(), kRequestFileReadLimit, &received, nullptr)) {
      buffer.resize(received);
      request = buffer;
      requests_.push_back(Request{std::move(buffer), 0, device_.Now()});
    }
    device_.CloseHandle(file);
  }
  // A request file that cannot be opened or read is not logged, yet it still uses up a reply,
  // chosen for an empty request.
  const Reply reply = NextReply(request);
  if (reply.delayMs == 0) {
    WriteReplyFileAndSignal(reply);
  } else {
    std::weak_ptr<int> alive = alive_;
    device_.After(reply.delayMs, [this, alive, reply] {
      if (!alive.expired()) WriteReplyFileAndSignal(reply);
    });
  }
}

// The reply file is written and closed before the event is set, so a client woken by the event
// finds it complete. The file is opened without sharing, so signalling earlier could make the
// client's open fail.
void SimHost::WriteReplyFileAndSignal(const Reply& reply) {
  if (reply.bytes && reply.writeReplyFile) {
    std::u16string path = ReplyFilePath();
    HANDLE file = device_.CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      device_.WriteFile(file, reply.bytes->data(), static_cast<DWORD>(reply.bytes->size()), &written, nullptr);
      device_.CloseHandle(file);
    }
  }
  if (reply.signalEvent) {
    // Creating a named event that already exists gives a handle to that same event, so this
    // reaches a client already waiting on it.
    HANDLE event = device_.CreateEventW(nullptr, FALSE_, FALSE_, kReplyEventName);
    if (event != nullptr) {
      device_.EventModify(event, EVENT_SET);
      device_.CloseHandle(event);
    }
  }
}

}  // namespace orvix::channel
