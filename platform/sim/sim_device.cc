#include "platform/sim/sim_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/iconv_code_pages.h"

namespace orvix::platform {

namespace {

inline constexpr DWORD kErrorInvalidFlags = 1004;
inline constexpr DWORD kErrorFileExists = 80;
inline constexpr DWORD kErrorKeyDeleted = 1018;
inline constexpr DWORD kTruncateExisting = 5;

std::u16string FromPointer(const WCHAR* text) {
  return text == nullptr ? std::u16string() : std::u16string(text);
}

// ASCII case folding, the way the device compares names.
std::u16string Fold(std::u16string_view text) {
  std::u16string folded(text);
  for (char16_t& unit : folded) {
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
  }
  return folded;
}

// UTF-16 text for the trace: ASCII as is, anything else as \uXXXX.
std::string Printable(std::u16string_view text) {
  std::string out;
  for (char16_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F) {
      out.push_back(static_cast<char>(unit));
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(unit));
      out += code;
    }
  }
  return out;
}

std::string Printable(const WCHAR* text) { return text == nullptr ? "null" : Printable(std::u16string_view(text)); }

// Bytes for the trace: printable ASCII as is, \n, \\, \" and \xNN otherwise.
std::string Escaped(const void* data, DWORD size) {
  std::string out = "\"";
  if (data != nullptr) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (DWORD i = 0; i < size; ++i) {
      const unsigned char byte = bytes[i];
      if (byte == '\n') {
        out += "\\n";
      } else if (byte == '"' || byte == '\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(byte));
      } else if (byte >= 0x20 && byte < 0x7F) {
        out.push_back(static_cast<char>(byte));
      } else {
        char code[8];
        std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned>(byte));
        out += code;
      }
    }
  }
  out.push_back('"');
  return out;
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string Timeout(DWORD ms) { return ms == INFINITE ? "INFINITE" : std::to_string(ms); }

bool Listed(std::initializer_list<std::string_view> ops, std::string_view op) {
  return std::find(ops.begin(), ops.end(), op) != ops.end();
}

}  // namespace

// ---------------------------------------------------------------- objects

struct SimDevice::Queue {
  std::u16string name;  // empty: unnamed
  DWORD maxMessages = 0;
  DWORD maxMessage = 0;
  std::deque<std::string> messages;
  int readers = 0;
  int writers = 0;
  bool hadWriter = false;
  std::function<void()> listener;
};

struct SimDevice::Event {
  std::u16string name;
  bool manualReset = false;
  bool signalled = false;
};

struct SimDevice::FileNode {
  std::string bytes;
};

struct SimDevice::Window {
  uintptr_t id = 0;
  std::u16string className;
  WindowProc proc = nullptr;
  void* context = nullptr;
  std::vector<WindowMessage> messages;
  size_t served = 0;
  bool stopRequested = false;
};

struct SimDevice::HandleObject {
  enum class Kind { kQueue, kEvent, kFile, kRegistryKey } kind;
  bool host = false;
  // queues
  std::shared_ptr<Queue> queue;
  bool readAccess = false;
  bool allowBroken = false;
  // events
  std::shared_ptr<Event> event;
  // files
  std::shared_ptr<FileNode> file;
  std::u16string path;
  DWORD access = 0;
  size_t position = 0;
  // registry keys: path (folded)
};

// ---------------------------------------------------------------- trace

std::string SimCall::ToString() const {
  std::string text = op + "(" + args + ")";
  if (!ok) {
    text += " -> error " + std::to_string(error);
  } else if (!result.empty()) {
    text += " -> " + result;
  }
  return text;
}

SimDevice::SimDevice() = default;
SimDevice::~SimDevice() = default;

size_t SimDevice::Begin(std::string op, std::string args) {
  SimCall call;
  call.op = std::move(op);
  call.args = std::move(args);
  call.time = now_;
  call.fromHost = InHostCode();
  trace_.push_back(std::move(call));
  return trace_.size() - 1;
}

std::optional<DWORD> SimDevice::InjectedFault(size_t call) {
  if (trace_[call].fromHost) return std::nullopt;
  const std::string& op = trace_[call].op;
  const bool countsAsAny = op != "Sleep" && op != "Allocate" && op != "StopServing";
  std::optional<DWORD> fault;
  for (FaultRule& rule : faultRules_) {
    const bool matches = rule.op.empty() ? countsAsAny : rule.op == op;
    if (!matches) continue;
    ++rule.seen;
    const bool due = rule.seen >= rule.nth && (rule.times < 0 || rule.seen < rule.nth + rule.times);
    if (due && !fault) fault = rule.error;
  }
  if (fault) {
    trace_[call].injected = true;
    ++faultsFired_;
  }
  return fault;
}

void SimDevice::Succeed(size_t call) {
  trace_[call].ok = true;
  lastError_ = ERROR_SUCCESS;
}

void SimDevice::Fail(size_t call, DWORD error) {
  trace_[call].ok = false;
  trace_[call].error = error;
  lastError_ = error;
}

std::vector<std::string> SimDevice::Trace() const {
  std::vector<std::string> out;
  for (const SimCall& call : trace_) {
    if (!call.fromHost) out.push_back(call.ToString());
  }
  return out;
}

std::vector<std::string> SimDevice::Trace(std::initializer_list<std::string_view> ops) const {
  std::vector<std::string> out;
  for (const SimCall& call : trace_) {
    if (!call.fromHost && Listed(ops, call.op)) out.push_back(call.ToString());
  }
  return out;
}

std::vector<std::string> SimDevice::TraceExcept(std::initializer_list<std::string_view> ops) const {
  std::vector<std::string> out;
  for (const SimCall& call : trace_) {
    if (!call.fromHost && !Listed(ops, call.op)) out.push_back(call.ToString());
  }
  return out;
}

std::vector<SimCall> SimDevice::CallsOf(std::string_view op) const {
  std::vector<SimCall> out;
  for (const SimCall& call : trace_) {
    if (!call.fromHost && call.op == op) out.push_back(call);
  }
  return out;
}

size_t SimDevice::CountCalls(std::string_view op) const {
  size_t count = 0;
  for (const SimCall& call : trace_) {
    if (!call.fromHost && call.op == op) ++count;
  }
  return count;
}

// ---------------------------------------------------------------- faults

void SimDevice::InjectFault(std::string op, DWORD error, int nth, int times) {
  faultRules_.push_back(FaultRule{std::move(op), nth, times, error});
}

void SimDevice::FailNthCall(int nth, DWORD error) { faultRules_.push_back(FaultRule{std::string(), nth, 1, error}); }

void SimDevice::RefuseAllocation(int nth) { refusedAllocations_.push_back(allocationsSeen_ + nth); }

void SimDevice::ClearFaults() {
  faultRules_.clear();
  refusedAllocations_.clear();
  allocationLimit_ = static_cast<size_t>(-1);
}

// ---------------------------------------------------------------- clock

SimDevice::HostScope::HostScope(SimDevice& device) : device_(device), savedError_(device.lastError_) {
  ++device_.hostDepth_;
}

SimDevice::HostScope::~HostScope() {
  --device_.hostDepth_;
  device_.lastError_ = savedError_;
}

void SimDevice::After(uint64_t delayMs, std::function<void()> action) {
  scheduled_.push_back(ScheduledAction{now_ + delayMs, scheduleOrder_++, std::move(action)});
}

void SimDevice::RunDueActions(uint64_t until) {
  for (;;) {
    auto next = std::min_element(scheduled_.begin(), scheduled_.end(), [](const auto& a, const auto& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (next == scheduled_.end() || next->due > until) break;
    now_ = std::max(now_, next->due);
    std::function<void()> action = std::move(next->action);
    scheduled_.erase(next);
    HostScope scope(*this);
    action();
  }
  now_ = std::max(now_, until);
}

void SimDevice::Advance(uint64_t ms) { RunDueActions(now_ + ms); }

bool SimDevice::WaitFor(DWORD timeoutMs, const std::function<bool()>& ready) {
  const bool infinite = timeoutMs == INFINITE;
  const uint64_t deadline = infinite ? UINT64_MAX : now_ + timeoutMs;
  for (;;) {
    if (ready()) return true;
    auto next = std::min_element(scheduled_.begin(), scheduled_.end(), [](const auto& a, const auto& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (next == scheduled_.end() || next->due > deadline) {
      if (infinite) {
        ++deadlocks_;
      } else {
        now_ = deadline;
      }
      return false;
    }
    now_ = std::max(now_, next->due);
    std::function<void()> action = std::move(next->action);
    scheduled_.erase(next);
    HostScope scope(*this);
    action();
  }
}

void SimDevice::Sleep(DWORD milliseconds) {
  Begin("Sleep", std::to_string(milliseconds));  // never fails, leaves the last error alone
  if (milliseconds == INFINITE) {
    ++deadlocks_;
    return;
  }
  RunDueActions(now_ + milliseconds);
}

// ---------------------------------------------------------------- handles

HANDLE SimDevice::NewHandle(std::shared_ptr<HandleObject> object) {
  object->host = InHostCode();
  const uintptr_t id = nextHandle_;
  nextHandle_ += 4;
  handles_[id] = std::move(object);
  return reinterpret_cast<HANDLE>(id);
}

SimDevice::HandleObject* SimDevice::Lookup(HANDLE handle) const {
  auto it = handles_.find(reinterpret_cast<uintptr_t>(handle));
  return it == handles_.end() ? nullptr : it->second.get();
}

std::string SimDevice::DescribeHandle(HANDLE handle) const {
  if (handle == nullptr) return "null";
  if (handle == INVALID_HANDLE_VALUE) return "invalid";
  const HandleObject* object = Lookup(handle);
  if (object == nullptr) return "stale";
  switch (object->kind) {
    case HandleObject::Kind::kQueue:
      return object->queue->name.empty() ? "unnamed-queue" : Printable(object->queue->name);
    case HandleObject::Kind::kEvent:
      return object->event->name.empty() ? "unnamed-event" : Printable(object->event->name);
    case HandleObject::Kind::kFile:
    case HandleObject::Kind::kRegistryKey:
      return Printable(object->path);
  }
  return "?";
}

SimHandleCounts SimDevice::CountHandles(bool host) const {
  SimHandleCounts counts;
  for (const auto& [id, object] : handles_) {
    if (object->host != host) continue;
    switch (object->kind) {
      case HandleObject::Kind::kQueue: ++counts.queues; break;
      case HandleObject::Kind::kEvent: ++counts.events; break;
      case HandleObject::Kind::kFile: ++counts.files; break;
      case HandleObject::Kind::kRegistryKey: ++counts.registryKeys; break;
    }
  }
  return counts;
}

SimHandleCounts SimDevice::OpenHandles() const { return CountHandles(false); }
SimHandleCounts SimDevice::OpenHostHandles() const { return CountHandles(true); }

// ---------------------------------------------------------------- queues

HANDLE SimDevice::CreateMsgQueue(const WCHAR* name, const MSGQUEUEOPTIONS* options) {
  std::string args = name == nullptr ? "unnamed" : Printable(name);
  if (options != nullptr) {
    args += " size=" + std::to_string(options->dwSize) + " flags=" + std::to_string(options->dwFlags) +
            " max=" + std::to_string(options->dwMaxMessages) + " cb=" + std::to_string(options->cbMaxMessage) +
            " read=" + std::to_string(options->bReadAccess);
  } else {
    args += " options=null";
  }
  size_t call = Begin("CreateMsgQueue", std::move(args));
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return nullptr;
  }
  if (options == nullptr || options->dwSize != sizeof(MSGQUEUEOPTIONS) ||
      (options->dwFlags & ~(MSGQUEUE_NOPRECOMMIT | MSGQUEUE_ALLOW_BROKEN)) != 0 || options->cbMaxMessage == 0) {
    Fail(call, ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<Queue> queue;
  bool existed = false;
  const std::u16string key = name == nullptr ? std::u16string() : std::u16string(name);
  if (!key.empty()) {
    auto it = queuesByName_.find(key);
    if (it != queuesByName_.end()) {
      queue = it->second.lock();
      if (!queue) queuesByName_.erase(it);
    }
  }
  if (queue) {
    existed = true;
  } else {
    queue = std::make_shared<Queue>();
    queue->name = key;
    queue->maxMessages = options->dwMaxMessages;
    queue->maxMessage = options->cbMaxMessage;
    if (!key.empty()) queuesByName_[key] = queue;
  }
  auto object = std::make_shared<HandleObject>();
  object->kind = HandleObject::Kind::kQueue;
  object->queue = queue;
  object->readAccess = options->bReadAccess != 0;
  object->allowBroken = (options->dwFlags & MSGQUEUE_ALLOW_BROKEN) != 0;
  if (object->readAccess) {
    ++queue->readers;
  } else {
    ++queue->writers;
    queue->hadWriter = true;
  }
  HANDLE handle = NewHandle(std::move(object));
  Succeed(call);
  if (existed) lastError_ = ERROR_ALREADY_EXISTS;
  return handle;
}

BOOL SimDevice::ReadMsgQueue(HANDLE handle, void* buffer, DWORD bufferSize, DWORD* bytesRead, DWORD timeoutMs,
                             DWORD* flags) {
  size_t call = Begin("ReadMsgQueue", DescribeHandle(handle) + " cap=" + std::to_string(bufferSize) +
                                          " timeout=" + Timeout(timeoutMs));
  if (auto fault = InjectedFault(call)) {
    if (*fault == ERROR_TIMEOUT && timeoutMs != INFINITE) RunDueActions(now_ + timeoutMs);
    Fail(call, *fault);
    return FALSE_;
  }
  HandleObject* object = Lookup(handle);
  if (object == nullptr || object->kind != HandleObject::Kind::kQueue || !object->readAccess) {
    Fail(call, ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  if ((buffer == nullptr && bufferSize > 0) || bytesRead == nullptr) {
    Fail(call, ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  std::shared_ptr<Queue> queue = object->queue;
  auto broken = [&queue] { return queue->hadWriter && queue->writers == 0; };
  WaitFor(timeoutMs, [&] { return !queue->messages.empty() || broken(); });
  if (flags != nullptr) *flags = 0;
  if (queue->messages.empty()) {
    *bytesRead = 0;
    Fail(call, broken() ? ERROR_PIPE_NOT_CONNECTED : ERROR_TIMEOUT);
    return FALSE_;
  }
  std::string message = std::move(queue->messages.front());
  queue->messages.pop_front();
  const DWORD copied = std::min<DWORD>(bufferSize, static_cast<DWORD>(message.size()));
  if (copied > 0) std::memcpy(buffer, message.data(), copied);
  *bytesRead = copied;
  if (message.size() > bufferSize) {
    Fail(call, ERROR_INSUFFICIENT_BUFFER);
    return FALSE_;
  }
  Succeed(call);
  return TRUE_;
}

BOOL SimDevice::WriteMsgQueue(HANDLE handle, const void* data, DWORD dataSize, DWORD timeoutMs, DWORD flags) {
  size_t call = Begin("WriteMsgQueue", DescribeHandle(handle) + " len=" + std::to_string(dataSize) +
                                           " timeout=" + Timeout(timeoutMs) + " flags=" + std::to_string(flags) +
                                           " data=" + Escaped(data, dataSize));
  if (auto fault = InjectedFault(call)) {
    if (*fault == ERROR_TIMEOUT && timeoutMs != INFINITE) RunDueActions(now_ + timeoutMs);
    Fail(call, *fault);
    return FALSE_;
  }
  HandleObject* object = Lookup(handle);
  if (object == nullptr || object->kind != HandleObject::Kind::kQueue || object->readAccess) {
    Fail(call, ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  if (data == nullptr && dataSize > 0) {
    Fail(call, ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  std::shared_ptr<Queue> queue = object->queue;
  if (dataSize > queue->maxMessage) {
    Fail(call, ERROR_INSUFFICIENT_BUFFER);
    return FALSE_;
  }
  if (queue->readers == 0 && !object->allowBroken) {
    Fail(call, ERROR_PIPE_NOT_CONNECTED);
    return FALSE_;
  }
  const bool room = WaitFor(timeoutMs, [&queue] {
    return queue->maxMessages == 0 || queue->messages.size() < queue->maxMessages;
  });
  if (!room) {
    Fail(call, ERROR_TIMEOUT);
    return FALSE_;
  }
  queue->messages.emplace_back(static_cast<const char*>(data), dataSize);
  Succeed(call);
  if (queue->listener) {
    std::function<void()> listener = queue->listener;
    HostScope scope(*this);
    listener();
  }
  return TRUE_;
}

BOOL SimDevice::CloseMsgQueue(HANDLE handle) {
  size_t call = Begin("CloseMsgQueue", DescribeHandle(handle));
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return FALSE_;
  }
  auto it = handles_.find(reinterpret_cast<uintptr_t>(handle));
  if (it == handles_.end() || it->second->kind != HandleObject::Kind::kQueue) {
    Fail(call, ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  std::shared_ptr<Queue> queue = it->second->queue;
  if (it->second->readAccess) {
    --queue->readers;
  } else {
    --queue->writers;
  }
  handles_.erase(it);
  if (queue.use_count() == 1 && !queue->name.empty()) queuesByName_.erase(queue->name);
  Succeed(call);
  return TRUE_;
}

void SimDevice::SetQueueListener(HANDLE readHandle, std::function<void()> listener) {
  HandleObject* object = Lookup(readHandle);
  if (object != nullptr && object->kind == HandleObject::Kind::kQueue) object->queue->listener = std::move(listener);
}

int SimDevice::QueuedMessages(HANDLE handle) const {
  const HandleObject* object = Lookup(handle);
  if (object == nullptr || object->kind != HandleObject::Kind::kQueue) return -1;
  return static_cast<int>(object->queue->messages.size());
}

std::string SimDevice::QueueNameOf(HANDLE handle) const {
  const HandleObject* object = Lookup(handle);
  if (object == nullptr || object->kind != HandleObject::Kind::kQueue) return std::string();
  return Printable(object->queue->name);
}

bool SimDevice::QueueExists(std::u16string_view name) const {
  auto it = queuesByName_.find(std::u16string(name));
  return it != queuesByName_.end() && !it->second.expired();
}

// ---------------------------------------------------------------- windows

SimDevice::Window* SimDevice::FindWindowObject(HWND window) const {
  auto it = windows_.find(reinterpret_cast<uintptr_t>(window));
  return it == windows_.end() ? nullptr : it->second.get();
}

std::string SimDevice::DescribeWindow(HWND window) const {
  if (window == nullptr) return "null";
  const Window* object = FindWindowObject(window);
  return object == nullptr ? "gone" : Printable(object->className);
}

bool SimDevice::WindowExists(HWND window) const { return FindWindowObject(window) != nullptr; }

std::vector<SimDevice::WindowMessage> SimDevice::MessagesTo(HWND window) const {
  const Window* object = FindWindowObject(window);
  return object == nullptr ? std::vector<WindowMessage>() : object->messages;
}

void SimDevice::Deliver(Window& window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  window.messages.push_back(WindowMessage{message, wParam, lParam, now_});
  WindowProc proc = window.proc;
  void* context = window.context;
  HWND handle = reinterpret_cast<HWND>(window.id);
  HostScope scope(*this);
  const LRESULT answer = proc(context, handle, message, wParam, lParam);  // may destroy the window
  if (result != nullptr) *result = answer;
}

HWND SimDevice::CreateHostWindow(const WCHAR* className, WindowProc proc, void* context) {
  size_t call = Begin("CreateHostWindow", Printable(className));
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return nullptr;
  }
  if (className == nullptr || *className == u'\0' || proc == nullptr) {
    Fail(call, ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto window = std::make_unique<Window>();
  window->id = nextHandle_;
  nextHandle_ += 4;
  window->className = className;
  window->proc = proc;
  window->context = context;
  const uintptr_t id = window->id;
  windows_[id] = std::move(window);
  Succeed(call);
  return reinterpret_cast<HWND>(id);
}

HWND SimDevice::FindWindowW(const WCHAR* className, const WCHAR* windowName) {
  size_t call = Begin("FindWindowW", Printable(className) + " title=" + Printable(windowName));
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return nullptr;
  }
  if (launchPending_ && !InHostCode()) {
    ++findsSinceLaunch_;
    if (findsSinceLaunch_ >= findsUntilWindow_) {
      launchPending_ = false;
      std::function<void()> onWindow = onLaunchWindow_;
      if (onWindow) {
        HostScope scope(*this);
        onWindow();
      }
    }
  }
  const std::u16string wanted = Fold(FromPointer(className));
  const bool titled = windowName != nullptr && *windowName != u'\0';
  for (const auto& [id, window] : windows_) {
    if (!titled && Fold(window->className) == wanted) {
      Succeed(call);
      return reinterpret_cast<HWND>(id);
    }
  }
  Succeed(call);
  trace_[call].result = "none";
  return nullptr;
}

LRESULT SimDevice::SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  size_t call = Begin("SendMessageW", DescribeWindow(window) + " msg=" + Hex(message) +
                                          " w=" + std::to_string(wParam) + " l=" + std::to_string(lParam));
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return 0;
  }
  Window* object = FindWindowObject(window);
  if (object == nullptr) {
    Fail(call, ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LRESULT result = 0;
  Deliver(*object, message, wParam, lParam, &result);
  Succeed(call);
  trace_[call].result = std::to_string(result);
  return result;
}

BOOL SimDevice::ShowWindow(HWND window, int command) {
  size_t call = Begin("ShowWindow", DescribeWindow(window) + " cmd=" + std::to_string(command));
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return FALSE_;
  }
  Window* object = FindWindowObject(window);
  if (object == nullptr) {
    Fail(call, ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  Deliver(*object, kMessageShowWindow, static_cast<WPARAM>(command), 0, nullptr);
  Succeed(call);
  return TRUE_;
}

BOOL SimDevice::SetForegroundWindow(HWND window) {
  size_t call = Begin("SetForegroundWindow", DescribeWindow(window));
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return FALSE_;
  }
  Window* object = FindWindowObject(window);
  if (object == nullptr) {
    Fail(call, ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  Deliver(*object, kMessageForeground, 0, 0, nullptr);
  Succeed(call);
  return TRUE_;
}

int SimDevice::ServeWindow(HWND window, DWORD timeoutMs) {
  size_t call = Begin("ServeWindow", DescribeWindow(window) + " timeout=" + Timeout(timeoutMs));
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return -1;
  }
  Window* object = FindWindowObject(window);
  if (object == nullptr) {
    Fail(call, ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  const uintptr_t id = object->id;
  if (object->stopRequested) {
    object->stopRequested = false;
  } else if (timeoutMs != INFINITE) {
    RunDueActions(now_ + timeoutMs);
  }
  object = FindWindowObject(reinterpret_cast<HWND>(id));
  Succeed(call);
  if (object == nullptr) return 0;
  const int handled = static_cast<int>(object->messages.size() - object->served);
  object->served = object->messages.size();
  return handled;
}

void SimDevice::StopServing(HWND window) {
  size_t call = Begin("StopServing", DescribeWindow(window));
  if (Window* object = FindWindowObject(window)) object->stopRequested = true;
  Succeed(call);
}

BOOL SimDevice::DestroyHostWindow(HWND window) {
  size_t call = Begin("DestroyHostWindow", DescribeWindow(window));
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return FALSE_;
  }
  if (windows_.erase(reinterpret_cast<uintptr_t>(window)) == 0) {
    Fail(call, ERROR_INVALID_WINDOW_HANDLE);
    return FALSE_;
  }
  Succeed(call);
  return TRUE_;
}

// ---------------------------------------------------------------- process start

void SimDevice::SetLaunchFails(DWORD error) {
  launchSucceeds_ = false;
  launchError_ = error;
  onLaunchWindow_ = nullptr;
}

void SimDevice::SetLaunchSucceeds(int findsUntilWindow, std::function<void()> onWindow) {
  launchSucceeds_ = true;
  findsUntilWindow_ = findsUntilWindow;
  onLaunchWindow_ = std::move(onWindow);
}

BOOL SimDevice::ShellExecuteEx(SHELLEXECUTEINFO* info) {
  std::string args = "null";
  if (info != nullptr) {
    args = "size=" + std::to_string(info->cbSize) + " mask=" + std::to_string(info->fMask) +
           " verb=" + Printable(info->lpVerb) + " file=" + Printable(info->lpFile) +
           " show=" + std::to_string(info->nShow);
  }
  size_t call = Begin("ShellExecuteEx", std::move(args));
  if (info != nullptr) {
    LaunchRecord record;
    record.cbSize = info->cbSize;
    record.fMask = info->fMask;
    record.hwnd = info->hwnd;
    record.verb = FromPointer(info->lpVerb);
    record.file = FromPointer(info->lpFile);
    record.parametersNull = info->lpParameters == nullptr;
    record.directoryNull = info->lpDirectory == nullptr;
    record.nShow = info->nShow;
    record.othersZero = info->hInstApp == nullptr && info->lpIDList == nullptr && info->lpClass == nullptr &&
                        info->hkeyClass == nullptr && info->dwHotKey == 0 && info->hIcon == nullptr &&
                        info->hProcess == nullptr;
    lastLaunch_ = record;
  }
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return FALSE_;
  }
  if (info == nullptr) {
    Fail(call, ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  if (!launchSucceeds_) {
    Fail(call, launchError_);
    return FALSE_;
  }
  ++launches_;
  findsSinceLaunch_ = 0;
  launchPending_ = findsUntilWindow_ > 0;
  if (findsUntilWindow_ == 0 && onLaunchWindow_) {
    std::function<void()> onWindow = onLaunchWindow_;
    HostScope scope(*this);
    onWindow();
  }
  Succeed(call);
  return TRUE_;
}

// ---------------------------------------------------------------- registry

void SimDevice::AddRegistryKey(std::u16string_view key) { registry_[Fold(key)]; }

void SimDevice::RemoveRegistryKey(std::u16string_view key) { registry_.erase(Fold(key)); }

void SimDevice::SetRegistryString(std::u16string_view key, std::u16string_view value, std::u16string_view text) {
  std::vector<uint8_t> bytes((text.size() + 1) * sizeof(char16_t), 0);
  if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size() * sizeof(char16_t));
  SetRegistryValue(key, value, REG_SZ, std::move(bytes));
}

void SimDevice::SetRegistryValue(std::u16string_view key, std::u16string_view value, DWORD type,
                                 std::vector<uint8_t> bytes) {
  registry_[Fold(key)][Fold(value)] = RegistryValue{type, std::move(bytes)};
}

void SimDevice::RemoveRegistryValue(std::u16string_view key, std::u16string_view value) {
  auto it = registry_.find(Fold(key));
  if (it != registry_.end()) it->second.erase(Fold(value));
}

LONG SimDevice::RegOpenKeyExW(HKEY root, const WCHAR* subKey, DWORD options, DWORD access, HKEY* result) {
  const std::string rootName = root == HKEY_LOCAL_MACHINE ? "HKLM" : Hex(reinterpret_cast<uintptr_t>(root));
  size_t call = Begin("RegOpenKeyExW", rootName + "\\" + Printable(subKey) + " options=" + std::to_string(options) +
                                           " access=" + std::to_string(access));
  auto fail = [&](DWORD error) {
    if (result != nullptr) *result = nullptr;
    trace_[call].ok = false;
    trace_[call].error = error;
    return static_cast<LONG>(error);
  };
  if (auto fault = InjectedFault(call)) return fail(*fault);
  if (result == nullptr) return fail(ERROR_INVALID_PARAMETER);
  if (root != HKEY_LOCAL_MACHINE) return fail(ERROR_INVALID_HANDLE);
  const std::u16string path = Fold(FromPointer(subKey));
  if (registry_.find(path) == registry_.end()) return fail(ERROR_FILE_NOT_FOUND);
  auto object = std::make_shared<HandleObject>();
  object->kind = HandleObject::Kind::kRegistryKey;
  object->path = path;
  *result = NewHandle(std::move(object));
  trace_[call].ok = true;
  return static_cast<LONG>(ERROR_SUCCESS);
}

LONG SimDevice::RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, uint8_t* data,
                                 DWORD* cbData) {
  size_t call = Begin("RegQueryValueExW", Printable(valueName) + " size=" +
                                              (cbData == nullptr ? std::string("null") : std::to_string(*cbData)) +
                                              (data == nullptr ? " data=null" : ""));
  auto fail = [&](DWORD error) {
    trace_[call].ok = false;
    trace_[call].error = error;
    return static_cast<LONG>(error);
  };
  if (auto fault = InjectedFault(call)) return fail(*fault);
  if (reserved != nullptr) return fail(ERROR_INVALID_PARAMETER);
  const HandleObject* object = Lookup(key);
  if (object == nullptr || object->kind != HandleObject::Kind::kRegistryKey) return fail(ERROR_INVALID_HANDLE);
  auto keyIt = registry_.find(object->path);
  if (keyIt == registry_.end()) return fail(kErrorKeyDeleted);
  auto valueIt = keyIt->second.find(Fold(FromPointer(valueName)));
  if (valueIt == keyIt->second.end()) return fail(ERROR_FILE_NOT_FOUND);
  const RegistryValue& value = valueIt->second;
  const DWORD size = static_cast<DWORD>(value.bytes.size());
  if (type != nullptr) *type = value.type;
  if (cbData == nullptr) {
    if (data != nullptr) return fail(ERROR_INVALID_PARAMETER);
    trace_[call].ok = true;
    return static_cast<LONG>(ERROR_SUCCESS);
  }
  if (data != nullptr && *cbData < size) {
    *cbData = size;
    return fail(ERROR_MORE_DATA);
  }
  if (data != nullptr && size > 0) std::memcpy(data, value.bytes.data(), size);
  *cbData = size;
  trace_[call].ok = true;
  return static_cast<LONG>(ERROR_SUCCESS);
}

LONG SimDevice::RegCloseKey(HKEY key) {
  size_t call = Begin("RegCloseKey", DescribeHandle(key));
  if (auto fault = InjectedFault(call)) {
    trace_[call].ok = false;
    trace_[call].error = *fault;
    return static_cast<LONG>(*fault);
  }
  auto it = handles_.find(reinterpret_cast<uintptr_t>(key));
  if (it == handles_.end() || it->second->kind != HandleObject::Kind::kRegistryKey) {
    trace_[call].ok = false;
    trace_[call].error = ERROR_INVALID_HANDLE;
    return static_cast<LONG>(ERROR_INVALID_HANDLE);
  }
  handles_.erase(it);
  trace_[call].ok = true;
  return static_cast<LONG>(ERROR_SUCCESS);
}

// ---------------------------------------------------------------- module

BOOL SimDevice::DisableThreadLibraryCalls(HMODULE module) {
  size_t call = Begin("DisableThreadLibraryCalls", module == nullptr ? "null" : "module");
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return FALSE_;
  }
  if (module == nullptr) {
    Fail(call, ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  Succeed(call);
  return TRUE_;
}

// ---------------------------------------------------------------- events

HANDLE SimDevice::CreateEventW(void* securityAttributes, BOOL manualReset, BOOL initialState, const WCHAR* name) {
  size_t call = Begin("CreateEventW", std::string(securityAttributes == nullptr ? "" : "security ") +
                                          "manual=" + std::to_string(manualReset) +
                                          " initial=" + std::to_string(initialState) + " name=" + Printable(name));
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return nullptr;
  }
  std::shared_ptr<Event> event;
  const std::u16string key = FromPointer(name);
  if (!key.empty()) {
    auto it = eventsByName_.find(key);
    if (it != eventsByName_.end()) {
      event = it->second.lock();
      if (!event) eventsByName_.erase(it);
    }
  }
  const bool existed = event != nullptr;
  if (!existed) {
    event = std::make_shared<Event>();
    event->name = key;
    event->manualReset = manualReset != 0;
    event->signalled = initialState != 0;
    if (!key.empty()) eventsByName_[key] = event;
  }
  auto object = std::make_shared<HandleObject>();
  object->kind = HandleObject::Kind::kEvent;
  object->event = event;
  HANDLE handle = NewHandle(std::move(object));
  Succeed(call);
  if (existed) lastError_ = ERROR_ALREADY_EXISTS;
  return handle;
}

BOOL SimDevice::EventModify(HANDLE handle, DWORD operation) {
  size_t call = Begin("EventModify", DescribeHandle(handle) + " op=" + std::to_string(operation));
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return FALSE_;
  }
  HandleObject* object = Lookup(handle);
  if (object == nullptr || object->kind != HandleObject::Kind::kEvent) {
    Fail(call, ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  switch (operation) {
    case EVENT_SET: object->event->signalled = true; break;
    case EVENT_RESET:
    case EVENT_PULSE:  // no thread waits here, so a pulse releases nobody
      object->event->signalled = false;
      break;
    default: Fail(call, ERROR_INVALID_PARAMETER); return FALSE_;
  }
  Succeed(call);
  return TRUE_;
}

DWORD SimDevice::WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  size_t call = Begin("WaitForSingleObject", DescribeHandle(handle) + " timeout=" + Timeout(milliseconds));
  if (auto fault = InjectedFault(call)) {
    if (*fault == WAIT_TIMEOUT) {
      if (milliseconds != INFINITE) RunDueActions(now_ + milliseconds);
      Fail(call, WAIT_TIMEOUT);
      return WAIT_TIMEOUT;
    }
    Fail(call, *fault);
    return WAIT_FAILED;
  }
  HandleObject* object = Lookup(handle);
  std::function<bool()> ready;
  if (object != nullptr && object->kind == HandleObject::Kind::kEvent) {
    std::shared_ptr<Event> event = object->event;
    ready = [event] { return event->signalled; };
    if (WaitFor(milliseconds, ready)) {
      if (!event->manualReset) event->signalled = false;
      Succeed(call);
      return WAIT_OBJECT_0;
    }
  } else if (object != nullptr && object->kind == HandleObject::Kind::kQueue && object->readAccess) {
    std::shared_ptr<Queue> queue = object->queue;
    ready = [queue] { return !queue->messages.empty(); };
    if (WaitFor(milliseconds, ready)) {
      Succeed(call);
      return WAIT_OBJECT_0;
    }
  } else {
    Fail(call, ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  trace_[call].ok = false;
  trace_[call].error = WAIT_TIMEOUT;
  return WAIT_TIMEOUT;
}

bool SimDevice::EventSignalled(std::u16string_view name) const {
  auto it = eventsByName_.find(std::u16string(name));
  if (it == eventsByName_.end()) return false;
  std::shared_ptr<Event> event = it->second.lock();
  return event != nullptr && event->signalled;
}

// ---------------------------------------------------------------- files

void SimDevice::SetFile(std::u16string_view path, std::string_view bytes) {
  auto& node = files_[Fold(path)];
  if (!node) node = std::make_shared<FileNode>();
  node->bytes.assign(bytes.data(), bytes.size());
}

std::optional<std::string> SimDevice::FileContents(std::u16string_view path) const {
  auto it = files_.find(Fold(path));
  if (it == files_.end()) return std::nullopt;
  return it->second->bytes;
}

void SimDevice::RemoveFile(std::u16string_view path) { files_.erase(Fold(path)); }

HANDLE SimDevice::CreateFileW(const WCHAR* path, DWORD access, DWORD shareMode, void* securityAttributes,
                              DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  std::string args = Printable(path) + " access=" + Hex(access) + " share=" + std::to_string(shareMode) +
                     " disposition=" + std::to_string(disposition) + " attrs=" + Hex(flagsAndAttributes);
  if (securityAttributes != nullptr) args += " security";
  if (templateFile != nullptr) args += " template";
  size_t call = Begin("CreateFileW", std::move(args));
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return INVALID_HANDLE_VALUE;
  }
  if (path == nullptr || *path == u'\0') {
    Fail(call, ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const std::u16string key = Fold(path);
  auto it = files_.find(key);
  const bool exists = it != files_.end();
  std::shared_ptr<FileNode> node;
  bool reportExisted = false;
  switch (disposition) {
    case CREATE_NEW:
      if (exists) {
        Fail(call, kErrorFileExists);
        return INVALID_HANDLE_VALUE;
      }
      break;
    case CREATE_ALWAYS:
      if (exists) {
        it->second->bytes.clear();
        reportExisted = true;
      }
      break;
    case OPEN_EXISTING:
      if (!exists) {
        Fail(call, ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
      }
      break;
    case OPEN_ALWAYS: reportExisted = exists; break;
    case kTruncateExisting:
      if (!exists) {
        Fail(call, ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
      }
      it->second->bytes.clear();
      break;
    default: Fail(call, ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  if (exists) {
    node = it->second;
  } else {
    node = std::make_shared<FileNode>();
    files_[key] = node;
  }
  auto object = std::make_shared<HandleObject>();
  object->kind = HandleObject::Kind::kFile;
  object->file = node;
  object->path = path;
  object->access = access;
  HANDLE handle = NewHandle(std::move(object));
  Succeed(call);
  if (reportExisted) lastError_ = ERROR_ALREADY_EXISTS;
  return handle;
}

BOOL SimDevice::ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* bytesRead, void* overlapped) {
  size_t call = Begin("ReadFile", DescribeHandle(file) + " toRead=" + std::to_string(toRead) +
                                      (overlapped != nullptr ? " overlapped" : ""));
  if (auto fault = InjectedFault(call)) {
    if (bytesRead != nullptr) *bytesRead = 0;
    Fail(call, *fault);
    return FALSE_;
  }
  HandleObject* object = Lookup(file);
  if (object == nullptr || object->kind != HandleObject::Kind::kFile) {
    Fail(call, ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  if (bytesRead == nullptr || (buffer == nullptr && toRead > 0) || overlapped != nullptr) {
    Fail(call, ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  if ((object->access & GENERIC_READ) == 0) {
    Fail(call, ERROR_ACCESS_DENIED);
    return FALSE_;
  }
  const std::string& bytes = object->file->bytes;
  const size_t available = object->position < bytes.size() ? bytes.size() - object->position : 0;
  const size_t count = std::min<size_t>(available, toRead);
  if (count > 0) std::memcpy(buffer, bytes.data() + object->position, count);
  object->position += count;
  *bytesRead = static_cast<DWORD>(count);
  Succeed(call);
  return TRUE_;
}

BOOL SimDevice::WriteFile(HANDLE file, const void* data, DWORD toWrite, DWORD* bytesWritten, void* overlapped) {
  size_t call = Begin("WriteFile", DescribeHandle(file) + " len=" + std::to_string(toWrite) +
                                       " data=" + Escaped(data, toWrite) +
                                       (overlapped != nullptr ? " overlapped" : ""));
  if (auto fault = InjectedFault(call)) {
    if (bytesWritten != nullptr) *bytesWritten = 0;
    Fail(call, *fault);
    return FALSE_;
  }
  HandleObject* object = Lookup(file);
  if (object == nullptr || object->kind != HandleObject::Kind::kFile) {
    Fail(call, ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  if (bytesWritten == nullptr || (data == nullptr && toWrite > 0) || overlapped != nullptr) {
    Fail(call, ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  if ((object->access & GENERIC_WRITE) == 0) {
    Fail(call, ERROR_ACCESS_DENIED);
    return FALSE_;
  }
  std::string& bytes = object->file->bytes;
  if (bytes.size() < object->position + toWrite) bytes.resize(object->position + toWrite);
  if (toWrite > 0) std::memcpy(bytes.data() + object->position, data, toWrite);
  object->position += toWrite;
  *bytesWritten = toWrite;
  Succeed(call);
  return TRUE_;
}

BOOL SimDevice::CloseHandle(HANDLE handle) {
  size_t call = Begin("CloseHandle", DescribeHandle(handle));
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return FALSE_;
  }
  auto it = handles_.find(reinterpret_cast<uintptr_t>(handle));
  if (it == handles_.end() || (it->second->kind != HandleObject::Kind::kFile &&
                               it->second->kind != HandleObject::Kind::kEvent)) {
    Fail(call, ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  std::shared_ptr<Event> event = it->second->event;
  handles_.erase(it);
  if (event && event.use_count() == 1 && !event->name.empty()) eventsByName_.erase(event->name);
  Succeed(call);
  return TRUE_;
}

// ---------------------------------------------------------------- code pages

void SimDevice::SetSystemCodePages(UINT ansi, UINT oem) {
  ansiCodePage_ = ansi;
  oemCodePage_ = oem;
}

int SimDevice::WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* input, int count, char* output,
                                   int capacity, const char* defaultChar, BOOL* usedDefaultChar) {
  size_t call = Begin("WideCharToMultiByte", "cp=" + std::to_string(codePage) + " count=" + std::to_string(count) +
                                                 " cap=" + std::to_string(capacity) +
                                                 (defaultChar != nullptr ? " default" : ""));
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return 0;
  }
  if (usedDefaultChar != nullptr) *usedDefaultChar = FALSE_;
  if (flags != 0) {
    Fail(call, kErrorInvalidFlags);
    return 0;
  }
  const UINT resolved = ResolveCodePage(codePage, ansiCodePage_, oemCodePage_);
  const int result = IconvWideCharToMultiByte(resolved, input, count, output, capacity);
  if (result == 0) {
    const bool tooSmall = IconvNameOfCodePage(resolved) != nullptr && count > 0 && output != nullptr && capacity > 0;
    Fail(call, tooSmall ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
    return 0;
  }
  Succeed(call);
  return result;
}

int SimDevice::MultiByteToWideChar(UINT codePage, DWORD flags, const char* input, int count, WCHAR* output,
                                   int capacity) {
  size_t call = Begin("MultiByteToWideChar", "cp=" + std::to_string(codePage) + " count=" + std::to_string(count) +
                                                 " cap=" + std::to_string(capacity));
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return 0;
  }
  if (flags != 0) {
    Fail(call, kErrorInvalidFlags);
    return 0;
  }
  const UINT resolved = ResolveCodePage(codePage, ansiCodePage_, oemCodePage_);
  const int result = IconvMultiByteToWideChar(resolved, input, count, output, capacity);
  if (result == 0) {
    const bool tooSmall = IconvNameOfCodePage(resolved) != nullptr && count > 0 && output != nullptr && capacity > 0;
    Fail(call, tooSmall ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
    return 0;
  }
  Succeed(call);
  return result;
}

// ---------------------------------------------------------------- memory

void* SimDevice::Allocate(size_t bytes) {
  size_t call = Begin("Allocate", std::to_string(bytes));
  if (!InHostCode()) {
    ++allocationsSeen_;
    auto refused = std::find(refusedAllocations_.begin(), refusedAllocations_.end(), allocationsSeen_);
    if (refused != refusedAllocations_.end()) {
      refusedAllocations_.erase(refused);
      trace_[call].injected = true;
      trace_[call].ok = false;
      trace_[call].error = ERROR_OUTOFMEMORY;
      ++faultsFired_;
      return nullptr;
    }
  }
  void* block = bytes > allocationLimit_ ? nullptr : Device::Allocate(bytes);
  if (block == nullptr) {
    trace_[call].ok = false;
    trace_[call].error = ERROR_OUTOFMEMORY;
  }
  return block;
}

}  // namespace orvix::platform
