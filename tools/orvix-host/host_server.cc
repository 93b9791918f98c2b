/*
 * Runs a loop that alternates between two phases: the device delivers window messages, whose
 * handlers put accepted announcements into pending_, and then those announcements are served in
 * order of arrival. Queue and file requests meet in Answer, which gets the request bytes and two
 * callbacks, one to send a reply and one to abandon the caller, so logging, script actions and
 * navigation state work alike for both. Open must succeed before a round can serve anything.
 * window_ and stop_ are atomic so that Stop may interrupt the loop from outside it; the pending
 * list and the handles have no lock and belong to the serving thread.
 */
#include "tools/orvix-host/host_server.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "channel/exchange.h"
#include "channel/host_contract.h"
#include "tools/common/process_self.h"
#include "tools/common/utf_convert.h"
#include "tools/orvix-host/output_files.h"
#include "tools/orvix-host/request_line.h"

namespace orvix::tools {
namespace {

using platform::DWORD;
using platform::HANDLE;

// Reads and writes a queue, and waits out scripted delays, in slices so
// that Stop() is noticed quickly.
constexpr DWORD kReadSliceMs = 100;
constexpr DWORD kPauseSliceMs = 50;
// Request files are not limited like queue messages; this is plenty.
constexpr DWORD kMaxRequestFileBytes = 1u << 20;

// Adds the separator only when it is missing, so "\Temp" and "\Temp\" lead to the same file; an
// empty directory yields a path in the root.
std::u16string FilePath(const std::u16string& directory, const char16_t* name) {
  std::u16string path = directory;
  if (path.empty() || path.back() != u'\\') path.push_back(u'\\');
  path += name;
  return path;
}

// Gives the word logged as "action". The switch has no default case, so a compiler can warn when a
// new ActionKind is not handled; "?" is left for values outside the enumeration.
const char* ActionName(ActionKind kind) {
  switch (kind) {
    case ActionKind::kDefault: return "default";
    case ActionKind::kRecorded: return "recorded";
    case ActionKind::kReply: return "reply";
    case ActionKind::kSilent: return "silent";
    case ActionKind::kClose: return "close";
    case ActionKind::kOversize: return "oversize";
    case ActionKind::kDie: return "die";
  }
  return "?";
}

}  // namespace

// Keeps references to the device, navigator, answer source and log, so all four must outlive the
// server.
HostServer::HostServer(platform::Device& device, Navigator& navigator, AnswerSource& script, HostLog& log,
                       HostServerOptions options)
    : device_(device), navigator_(navigator), script_(script), log_(log), options_(std::move(options)) {
  // Filled in here so that Answer can call die without testing it. std::_Exit runs no destructors
  // and flushes no streams, which makes the end as abrupt as a crash.
  if (!options_.die) options_.die = [] { std::_Exit(kDieExitCode); };
}

HostServer::~HostServer() { Close(); }

// On failure nothing stays open. `this` is handed to the device as the window's context and comes
// back in WindowProcedure, so the server must stay at its address while the window exists.
bool HostServer::Open(std::string* error) {
  platform::HWND window = device_.CreateHostWindow(channel::kHostWindowClass, &HostServer::WindowProcedure, this);
  if (window == nullptr) {
    const DWORD code = device_.GetLastError();
    if (error != nullptr) {
      *error = code == platform::ERROR_ALREADY_EXISTS
                   ? "a window of class ORVOPOCKETMAINW already exists on this device (another host is running)"
                   : "cannot register the main window (error " + std::to_string(code) + ")";
    }
    return false;
  }
  // Stored before the state file is tried, because Close() in the failure path below finds the
  // window to destroy through window_.
  window_.store(window);
  ResolveFileDirectory();
  if (!options_.stateFile.empty()) {
    // A state that cannot be written is found out now, not after serving;
    // and before "ready", so that whoever waits for it finds the state
    // file written.
    std::string stateError;
    if (!ReplaceFile(options_.stateFile, DumpJson(ToJson(navigator_.state())) + "\n", &stateError)) {
      if (error != nullptr) *error = stateError;
      Close();
      return false;
    }
  }
  // An empty fileDirectory is no error at this point; it matters only when a request comes over
  // files, and ServeFiles reports it then.
  log_.Write("ready", {{"pid", CurrentProcessId()},
                       {"windowClass", "ORVOPOCKETMAINW"},
                       {"fileDirectory", Utf16ToUtf8(options_.fileDirectory)}});
  return true;
}

// A directory given in the options wins over the registry. A missing key or value leaves the
// directory empty without a message, and queue requests work regardless.
void HostServer::ResolveFileDirectory() {
  if (!options_.fileDirectory.empty()) return;
  platform::HKEY key = nullptr;
  if (device_.RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, channel::kRegistryKey, 0, channel::kRegistryQueryAccess,
                            &key) != 0) {
    return;
  }
  char16_t value[256] = {};
  // Holds back one unit of the zeroed array: of its 512 bytes the query may fill 510, so the last
  // char16_t stays zero and ends the string even when the stored value has no terminator.
  DWORD bytes = sizeof value - sizeof(char16_t);
  const auto result = device_.RegQueryValueExW(key, channel::kRegistryPathValue, nullptr, nullptr,
                                               reinterpret_cast<uint8_t*>(value), &bytes);
  device_.RegCloseKey(key);
  if (result != 0) return;
  std::u16string path(value);
  const size_t slash = path.rfind(u'\\');
  // Drops the program's name: "\Program Files\Orvix\orvix.exe" becomes "\Program Files\Orvix". A
  // value without a backslash is taken whole as the directory.
  options_.fileDirectory = slash == std::u16string::npos ? path : path.substr(0, slash);
}

// A round waits without a time limit; StopServing, called by Stop() and by an accepted
// announcement, is what brings it back.
int HostServer::Run() {
  bool ok = true;
  while (!stop_.load()) {
    if (!ServeOnce(platform::INFINITE)) {
      // ServeOnce returns false for a failure and for a finished host alike; stop_ tells them
      // apart.
      ok = stop_.load();
      break;
    }
  }
  // The first reason that applies is logged. An answered close request and a failed check both set
  // stop_ too, so they are tested before the plain "stopped".
  log_.Write("exit", {{"reason", navigator_.state().closed ? "close request"
                                 : !ok                      ? "serving failed"
                                 : failedWith_ != 0         ? "unexpected request"
                                                            : "stopped"}});
  Close();
  // The log and the state are what tests read as the truth: a host that
  // could not write them has failed, whatever it served.
  if (log_.failed() || stateFailed_ || !ok) return 1;
  // Reached only when nothing worse happened: a failed check alone gives its own code, 3, but
  // together with an unwritable log the result is the 1 above.
  return failedWith_;
}

// For 120 ms it sleeps 50, 50 and 20. The sum counts the time asked for, not the time measured, so
// a slow device can take longer. Zero milliseconds returns at once with the stop flag's answer.
bool HostServer::Pause(uint32_t milliseconds) {
  uint32_t waited = 0;
  while (waited < milliseconds && !stop_.load()) {
    const uint32_t slice = std::min<uint32_t>(kPauseSliceMs, milliseconds - waited);
    device_.Sleep(slice);
    waited += slice;
  }
  return !stop_.load();
}

// A negative result from ServeWindow is what counts as failure; a round that brought no
// announcement is normal and returns true unless the host is stopping.
bool HostServer::ServeOnce(DWORD timeoutMs) {
  platform::HWND window = window_.load();
  if (window == nullptr || stop_.load()) return false;
  if (device_.ServeWindow(window, timeoutMs) < 0) {
    if (!stop_.load()) log_.Write("error", {{"what", "serving the window failed"}, {"error", device_.GetLastError()}});
    return false;
  }
  while (!pending_.empty() && !stop_.load()) {
    // Taken off the list before it is served, since its queue handles now belong to the copy. Left
    // in pending_, they would be closed a second time by Close().
    const Announcement next = pending_.front();
    pending_.pop_front();
    Serve(next);
  }
  return !stop_.load();
}

// The flag is set before the wake-up, so that the loop finds it when ServeWindow returns. In the
// opposite order the loop could wake, see no stop and begin another endless wait.
void HostServer::Stop() {
  stop_.store(true);
  platform::HWND window = window_.load();
  if (window != nullptr) device_.StopServing(window);
}

// May be called repeatedly, as Run() and then the destructor do: each handle is cleared once
// closed, so a second call finds nothing left. Announcements accepted but not yet served lose
// their queues here.
void HostServer::Close() {
  CloseLingeringPair();
  for (Announcement& announcement : pending_) ClosePair(announcement);
  pending_.clear();
  if (replyEvent_ != nullptr) {
    device_.CloseHandle(replyEvent_);
    replyEvent_ = nullptr;
  }
  // Taking the handle and clearing it in one step keeps the window from being destroyed twice; an
  // answered close request has already emptied window_ in Answer.
  platform::HWND window = window_.exchange(nullptr);
  if (window != nullptr) device_.DestroyHostWindow(window);
}

// A plain function for the device to call; the context is the server that Open passed. The window
// handle is ignored because a server has just one window.
platform::LRESULT HostServer::WindowProcedure(void* context, platform::HWND, platform::UINT message,
                                              platform::WPARAM wParam, platform::LPARAM lParam) {
  return static_cast<HostServer*>(context)->OnMessage(message, wParam, lParam);
}

// The result goes back to the sender: 1 for a handled window message, 0 for an unknown one, which
// is logged with its raw parameters and changes no state.
platform::LRESULT HostServer::OnMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
  switch (message) {
    case channel::kPortNotifyMessage:
      return OnAnnouncement(wParam, lParam);
    case platform::kMessageShowWindow:
      navigator_.OnShowWindow(static_cast<int>(wParam));
      WriteState();
      log_.Write("window", {{"message", "show"}, {"command", wParam}});
      return 1;
    case platform::kMessageForeground:
      navigator_.OnForeground();
      WriteState();
      log_.Write("window", {{"message", "foreground"}});
      return 1;
    default:
      log_.Write("message", {{"message", message}, {"wParam", wParam}, {"lParam", lParam}});
      return 0;
  }
}

// Returns 1 to accept and 0 to refuse, which is what the sender's SendMessageW call yields. The
// announcement is counted before it is examined, so malformed and refused ones are in the total
// too.
platform::LRESULT HostServer::OnAnnouncement(platform::WPARAM wParam, platform::LPARAM lParam) {
  NavigationState& state = navigator_.state();
  ++state.announcements;
  nlohmann::json fields = {{"message", channel::kPortNotifyMessage}, {"wParam", wParam}, {"lParam", lParam}};
  Announcement announcement;
  if (wParam != channel::kPortNotifyFirstParameter) {
    fields["answer"] = 0;
    fields["problem"] = "the first parameter is not 15";
    log_.Write("announce", fields);
    return 0;
  }
  if (lParam == channel::kAnnounceFileTransport) {
    announcement.files = true;
    fields["transport"] = "files";
  } else if (lParam == channel::kAnnounceQueueBase) {
    // The bare base value carries no number, so the last announced generation is used. It is still
    // 0 if there was none, which is caught before a queue is opened.
    announcement.generation = lastGeneration_;
    fields["transport"] = "queue";
    fields["generation"] = lastGeneration_;
    fields["reused"] = true;
  } else if (lParam > channel::kAnnounceQueueBase && lParam - channel::kAnnounceQueueBase <= INT32_MAX) {
    // The generation is the distance from the base: base + 7 names generation 7. The test above
    // keeps it between 1 and INT32_MAX, so the cast loses nothing. It is remembered even if the
    // script then refuses the announcement.
    announcement.generation = static_cast<int32_t>(lParam - channel::kAnnounceQueueBase);
    lastGeneration_ = announcement.generation;
    fields["transport"] = "queue";
    fields["generation"] = announcement.generation;
    fields["reused"] = false;
  } else {
    fields["answer"] = 0;
    fields["problem"] = "the second parameter names no transport";
    log_.Write("announce", fields);
    return 0;
  }

  // Asked only after the parameters have passed, so a malformed announcement does not use up a
  // scripted action.
  const AnnouncementAction action = script_.TakeAnnouncementAction();
  if (action.line != 0) fields["scriptLine"] = action.line;
  if (action.delayMs > 0) fields["delayMs"] = action.delayMs;
  // The delay runs inside the window procedure, so the sender stays blocked in its call meanwhile.
  // If a stop cuts it short, no "announce" line is written.
  if (action.delayMs > 0 && !Pause(action.delayMs)) return 0;  // the host is leaving
  if (action.refuse) {
    fields["answer"] = 0;
    log_.Write("announce", fields);
    // No request follows a refusal, so the raised announcement count would otherwise not reach the
    // state file until some later change.
    WriteState();
    return 0;
  }
  fields["answer"] = 1;
  // Logged before the queues are opened. If opening fails, an "error" line follows and the sender
  // still gets the 1 recorded here.
  log_.Write("announce", fields);
  if (!announcement.files) {
    // Only a reused announcement can get here with generation 0. Nothing is opened or remembered
    // for it.
    if (announcement.generation <= 0) {
      log_.Write("error", {{"what", "a reused queue pair was announced before any pair"},
                           {"generation", announcement.generation}});
      return 1;
    }
    // A pair kept open for a silent answer ends when the next one is opened.
    CloseLingeringPair();
    if (!OpenPair(announcement)) return 1;
  }
  // From here the list owns the opened queues, until ServeOnce takes the entry out or Close()
  // closes them.
  pending_.push_back(announcement);
  // The request comes only after this procedure has returned: let
  // ServeWindow return so that it is read next.
  platform::HWND window = window_.load();
  if (window != nullptr) device_.StopServing(window);
  return 1;
}

void HostServer::Serve(Announcement announcement) {
  if (announcement.files) {
    ServeFiles();
  } else {
    ServeQueues(announcement);
  }
}

void HostServer::CloseLingeringPair() {
  if (lingeringRequest_ != nullptr) device_.CloseMsgQueue(lingeringRequest_);
  if (lingeringReply_ != nullptr) device_.CloseMsgQueue(lingeringReply_);
  lingeringRequest_ = lingeringReply_ = nullptr;
}

// Returns true with the request's bytes, or false after logging why there are none. The caller
// keeps the queue and closes it in either case.
bool HostServer::ReadRequestMessage(HANDLE queue, int32_t generation, std::string& request) {
  std::vector<char> buffer(channel::kMaxMessageBytes);
  DWORD waited = 0;
  for (;;) {
    DWORD bytes = 0;
    DWORD flags = 0;
    // The last slice is cut to what remains: a time-out of 250 ms is waited as 100, 100 and 50.
    // `waited` adds up the slices, not the clock.
    const DWORD slice = std::min(kReadSliceMs, options_.requestTimeoutMs - waited);
    if (device_.ReadMsgQueue(queue, buffer.data(), static_cast<DWORD>(buffer.size()), &bytes, slice, &flags) != 0) {
      request.assign(buffer.data(), std::min<size_t>(bytes, buffer.size()));
      return true;
    }
    const DWORD error = device_.GetLastError();
    waited += slice;
    // A time-out of one slice just leads to the next; any other error ends the wait at once. A
    // stop during the wait is logged as "no request arrived" with the time waited so far.
    if (error != platform::ERROR_TIMEOUT || waited >= options_.requestTimeoutMs || stop_.load()) {
      log_.Write("error", {{"what", error == platform::ERROR_TIMEOUT ? "no request arrived" : "reading the request failed"},
                           {"error", error},
                           {"generation", generation},
                           {"waitedMs", waited}});
      return false;
    }
  }
}

// Tries both ends before judging the result. On success the announcement owns two open queues, on
// failure none.
bool HostServer::OpenPair(Announcement& announcement) {
  const int32_t generation = announcement.generation;
  const channel::QueueName requestName = channel::MakeQueueName(generation, channel::QueueEnd::kRequest);
  const channel::QueueName replyName = channel::MakeQueueName(generation, channel::QueueEnd::kReply);
  // The host's ends: it reads the request queue and writes the reply queue.
  platform::MSGQUEUEOPTIONS readEnd = channel::kRequestQueueOptions;
  readEnd.bReadAccess = 1;
  platform::MSGQUEUEOPTIONS writeEnd = channel::kReplyQueueOptions;
  writeEnd.bReadAccess = 0;
  announcement.requestQueue = device_.CreateMsgQueue(requestName.units, &readEnd);
  // Fetched right after its own call, because creating the reply queue may replace the device's
  // last error.
  const DWORD requestError = announcement.requestQueue == nullptr ? device_.GetLastError() : 0;
  announcement.replyQueue = device_.CreateMsgQueue(replyName.units, &writeEnd);
  const DWORD replyError = announcement.replyQueue == nullptr ? device_.GetLastError() : 0;
  if (announcement.requestQueue != nullptr && announcement.replyQueue != nullptr) return true;
  log_.Write("error", {{"what", "cannot open the queue pair"},
                       {"generation", generation},
                       {"error", requestError != 0 ? requestError : replyError}});
  // One end may have opened although the other did not; ClosePair skips the null one.
  ClosePair(announcement);
  return false;
}

void HostServer::ClosePair(Announcement& announcement) {
  if (announcement.requestQueue != nullptr) device_.CloseMsgQueue(announcement.requestQueue);
  if (announcement.replyQueue != nullptr) device_.CloseMsgQueue(announcement.replyQueue);
  announcement.requestQueue = announcement.replyQueue = nullptr;
}

// Owns the pair until it returns: the queues are closed, or handed to the lingering handles after
// a silent answer.
void HostServer::ServeQueues(Announcement& announcement) {
  const int32_t generation = announcement.generation;
  std::string request;
  if (!ReadRequestMessage(announcement.requestQueue, generation, request)) {
    ClosePair(announcement);
    return;
  }
  const nlohmann::json where = {{"transport", "queue"}, {"generation", generation}};
  const Outcome outcome = Answer(
      request, where,
      [&](const std::string& reply) {
        if (device_.WriteMsgQueue(announcement.replyQueue, reply.data(), static_cast<DWORD>(reply.size()),
                                  options_.replyWriteTimeoutMs, 0) != 0) {
          return true;
        }
        log_.Write("error", {{"what", "writing the reply failed"}, {"error", device_.GetLastError()},
                             {"generation", generation}});
        return false;
      },
      [&] {
        // Closing only the reply end makes the caller's read fail now instead of running into its
        // time-out. The handle is cleared so that ClosePair below does not close it again.
        device_.CloseMsgQueue(announcement.replyQueue);
        announcement.replyQueue = nullptr;
      });
  if (outcome == Outcome::kSilent) {
    // Two announcements can be pending together and both be answered with silence; without this
    // the first pair's handles would be overwritten and stay open.
    CloseLingeringPair();
    lingeringRequest_ = announcement.requestQueue;
    lingeringReply_ = announcement.replyQueue;
    announcement.requestQueue = announcement.replyQueue = nullptr;
    return;
  }
  ClosePair(announcement);
}

// Needs no announcement data, because the file names are fixed and the directory was settled in
// Open. If the request file cannot be opened, the caller gets no signal and waits out its own time
// limit.
void HostServer::ServeFiles() {
  const nlohmann::json where = {{"transport", "files"}};
  if (options_.fileDirectory.empty()) {
    log_.Write("error", {{"what", "no directory for the request file (no Path_EXE in the registry)"}});
    return;
  }
  const std::u16string requestPath = FilePath(options_.fileDirectory, channel::kRequestFileName);
  const std::u16string replyPath = FilePath(options_.fileDirectory, channel::kReplyFileName);
  HANDLE file = device_.CreateFileW(requestPath.c_str(), platform::GENERIC_READ, platform::FILE_SHARE_READ, nullptr,
                                    platform::OPEN_EXISTING, platform::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == platform::INVALID_HANDLE_VALUE) {
    log_.Write("error", {{"what", "cannot open the request file"}, {"path", Utf16ToUtf8(requestPath)},
                         {"error", device_.GetLastError()}});
    return;
  }
  std::string request;
  char chunk[4096];
  for (;;) {
    DWORD got = 0;
    // A failed read ends the loop like the end of the file does, and what was read so far is
    // answered.
    if (device_.ReadFile(file, chunk, sizeof chunk, &got, nullptr) == 0 || got == 0) break;
    request.append(chunk, std::min<size_t>(got, sizeof chunk));
    // Full chunks of 4096 bytes reach the 1 MiB limit after 256 reads. The rest of a longer file
    // is ignored, and the request is answered from its beginning.
    if (request.size() >= kMaxRequestFileBytes) break;
  }
  // Closed before the answer is worked out, so a scripted delay does not keep the request file
  // open.
  device_.CloseHandle(file);

  // The order is write, close, signal: a caller woken by the event must find the reply complete
  // and no longer held open for writing. CREATE_ALWAYS empties an earlier reply first.
  auto writeReplyFile = [&](const std::string& reply) {
    HANDLE out = device_.CreateFileW(replyPath.c_str(), platform::GENERIC_READ | platform::GENERIC_WRITE,
                                     platform::FILE_SHARE_READ, nullptr, platform::CREATE_ALWAYS,
                                     platform::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == platform::INVALID_HANDLE_VALUE) {
      log_.Write("error", {{"what", "cannot create the reply file"}, {"error", device_.GetLastError()}});
      return false;
    }
    DWORD written = 0;
    const bool ok = device_.WriteFile(out, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr) != 0;
    device_.CloseHandle(out);
    if (!ok) {
      log_.Write("error", {{"what", "writing the reply file failed"}, {"error", device_.GetLastError()}});
      return false;
    }
    // Created at the first reply and kept until Close(). It is an auto-reset event, initially not
    // signalled, and CreateEventW opens an existing one of that name, so it does not matter which
    // side made it first.
    if (replyEvent_ == nullptr) replyEvent_ = device_.CreateEventW(nullptr, 0, 0, channel::kReplyEventName);
    if (replyEvent_ == nullptr || device_.EventModify(replyEvent_, platform::EVENT_SET) == 0) {
      log_.Write("error", {{"what", "cannot signal EventOrvoAPI"}, {"error", device_.GetLastError()}});
      return false;
    }
    return true;
  };
  // Over files "close" leaves an empty reply file behind and signals.
  Answer(request, where, writeReplyFile, [&] { writeReplyFile(std::string()); });
}

// The request is counted, logged and kept in received_ before an action is chosen. A malformed one
// takes the same path, with "problem" in place of "command" and "payload". Each way out writes the
// state, as the request count has changed.
HostServer::Outcome HostServer::Answer(const std::string& request, const nlohmann::json& where,
                                       const std::function<bool(const std::string&)>& send,
                                       const std::function<void()>& close) {
  const RequestLine line = ParseRequestLine(request);
  NavigationState& state = navigator_.state();
  ++state.requests;
  nlohmann::json fields = where;
  fields.update(BytesJson(request));
  if (line.wellFormed) {
    fields["command"] = std::string(1, line.command);
    fields["payload"] = line.payload;
  } else {
    fields["problem"] = line.problem;
  }
  log_.Write("request", fields);
  // Start of the lateness measurement further down; it is taken before the script's delay so that
  // the delay counts.
  const uint64_t readAt = device_.TickCount();

  received_.push_back(request);
  const RequestAction action = script_.TakeRequestAction(line, request);
  if (!action.failure.empty()) {
    // Not the request expected: the caller's call fails at once (its reply
    // queue closes) and the host leaves.
    std::fprintf(stderr, "orvix-host: %s\n", action.failure.c_str());
    nlohmann::json failure = where;
    failure["what"] = action.failure;
    log_.Write("error", failure);
    close();
    // Run() then ends with "unexpected request" and this code, unless an unwritable log or state
    // turns it into 1.
    FailWith(kCheckFailedExitCode);
    Stop();
    WriteState();
    return Outcome::kClosed;
  }
  if (action.delayMs > 0 && !Pause(action.delayMs)) {
    // Stopped in the middle of a delay: the host leaves at once, unanswered.
    WriteState();
    return Outcome::kNoReply;
  }

  nlohmann::json replyFields = where;
  replyFields["action"] = ActionName(action.kind);
  if (action.line != 0) replyFields["scriptLine"] = action.line;
  if (action.delayMs > 0) replyFields["delayMs"] = action.delayMs;
  if (!action.note.empty()) replyFields["replay"] = action.note;
  std::string reply;
  bool closeAfter = false;
  switch (action.kind) {
    case ActionKind::kDefault: {
      // Handling the request also moves the navigation state on, and says whether the application
      // would close after this answer.
      HostReply answer = navigator_.Handle(line);
      reply = std::move(answer.bytes);
      closeAfter = answer.closeAfterReply;
      break;
    }
    case ActionKind::kRecorded: {
      // The state and a close follow the request as by default; the bytes
      // are the recorded ones.
      HostReply answer = navigator_.Handle(line);
      reply = action.bytes;
      closeAfter = answer.closeAfterReply;
      break;
    }
    // The navigator is not asked, so a scripted reply leaves the navigation state unchanged apart
    // from the request count, and the host does not close after it.
    case ActionKind::kReply:
      reply = action.bytes;
      break;
    case ActionKind::kOversize:
      // The size includes the leading "A": 5 gives "Axxxx".
      reply = "A" + std::string(action.size - 1, 'x');
      break;
    // Over queues this outcome makes ServeQueues keep the pair open; over files, no reply file is
    // written and no event is set.
    case ActionKind::kSilent:
      log_.Write("no-reply", replyFields);
      WriteState();
      return Outcome::kSilent;
    case ActionKind::kClose:
      log_.Write("no-reply", replyFields);
      close();
      WriteState();
      return Outcome::kClosed;
    case ActionKind::kDie:
      // State and log are written first because die() normally does not return.
      WriteState();
      log_.Write("die", replyFields);
      options_.die();
      return Outcome::kNoReply;  // only when a test keeps the process alive
  }
  replyFields.update(BytesJson(reply));
  // The caller reads its reply for a fixed time from its write on; a reply
  // that leaves later finds the caller gone (it returned 1007, or 2007
  // over the files), and the log says so.
  const uint64_t waited = device_.TickCount() - readAt;
  // Each transport has its own limit. With the 500 ms of a queue read, a scripted delay of 600 ms
  // marks the reply "late"; it is sent all the same.
  const uint64_t callerWait =
      where.value("transport", "") == "files" ? channel::kReplyEventWaitMs : channel::kReplyReadTimeoutMs;
  if (waited >= callerWait) {
    replyFields["late"] = true;
    replyFields["waitedMs"] = waited;
  }
  log_.Write("reply", replyFields);
  if (closeAfter) {
    // The application's window goes before its answer: a caller that has
    // the answer finds no window any more, so an OrvixPort_Init right after
    // starts a new host instead of announcing to this one while it leaves.
    platform::HWND window = window_.exchange(nullptr);
    if (window != nullptr) device_.DestroyHostWindow(window);
  }
  // The result is not used: the callback has logged its own failure, and the request counts as
  // replied either way.
  send(reply);
  // After the reply: replacing the state file may wait for the disk, and
  // the caller reads for 500 ms only.
  WriteState();
  // Setting the flag is enough here: this code runs after ServeWindow has returned and the window
  // is already gone, so there is no wait to interrupt.
  if (closeAfter) {
    // The application closes its window and ends once it has answered.
    stop_.store(true);
  }
  return Outcome::kReplied;
}

// Standard error gets only the first failure, the log gets each one. stateFailed_ is not cleared
// by a later success, so Run() still ends with 1.
void HostServer::WriteState() {
  if (options_.stateFile.empty()) return;
  std::string error;
  if (ReplaceFile(options_.stateFile, DumpJson(ToJson(navigator_.state())) + "\n", &error)) return;
  if (!stateFailed_) std::fprintf(stderr, "orvix-host: %s\n", error.c_str());
  stateFailed_ = true;
  log_.Write("error", {{"what", "writing the state failed"}, {"path", options_.stateFile}, {"reason", error}});
}

}  // namespace orvix::tools
