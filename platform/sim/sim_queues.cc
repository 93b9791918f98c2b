// Point-to-point message queues on the simulated device, and the hooks a
// test uses to watch them (listeners, queued counts, names).
#include "platform/sim/sim_device.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/sim/sim_objects.h"
#include "platform/sim/sim_text.h"

namespace orvix::platform {

using simtext::Printable;
using simtext::Escaped;
using simtext::Timeout;

// Handles share a queue, and each handle is either a read end or a write end. CreateMsgQueue finds
// or makes the queue and counts the new end; WriteMsgQueue appends messages and ReadMsgQueue takes
// them from the front, both waiting through WaitFor. CloseMsgQueue lowers the count, and those
// counts are how one side learns that the other is gone, so they must match the open handles.
// Names live in queuesByName_ as weak references.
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
  // The size must match exactly and no flags beyond these two are accepted. dwMaxMessages may be
  // 0, which means no limit.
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
      // The last handle is gone but the name was left behind, so the queue is made anew.
      if (!queue) queuesByName_.erase(it);
    }
  }
  if (queue) {
    existed = true;
  } else {
    // The first creator sets the limits; a later opener's dwMaxMessages and cbMaxMessage are
    // checked but not applied.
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
    // Never cleared again, so a reader can tell a queue that has lost its writers from one still
    // waiting for its first.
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
    // An injected timeout still lets the wait's time pass, unless the wait is INFINITE.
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
  // Keeps the queue alive through the wait, even if the handle is closed meanwhile.
  std::shared_ptr<Queue> queue = object->queue;
  auto broken = [&queue] { return queue->hadWriter && queue->writers == 0; };
  // The result is not needed, because the queue's state is tested again below. Waking on a broken
  // queue spares the reader a wait for writers that have closed.
  WaitFor(timeoutMs, [&] { return !queue->messages.empty() || broken(); });
  if (flags != nullptr) *flags = 0;
  // Messages come before the broken state: those left by a closed writer are still delivered, and
  // only then does ERROR_PIPE_NOT_CONNECTED appear.
  if (queue->messages.empty()) {
    *bytesRead = 0;
    Fail(call, broken() ? ERROR_PIPE_NOT_CONNECTED : ERROR_TIMEOUT);
    return FALSE_;
  }
  std::string message = std::move(queue->messages.front());
  // The message leaves the queue even if it does not fit. A 10-byte message read into 4 bytes
  // gives 4 bytes and ERROR_INSUFFICIENT_BUFFER, and the other 6 are gone.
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
  // The limit is the queue's own; a message of exactly that size is accepted.
  if (dataSize > queue->maxMessage) {
    Fail(call, ERROR_INSUFFICIENT_BUFFER);
    return FALSE_;
  }
  // With allowBroken, a writer may queue messages before there is a reader.
  if (queue->readers == 0 && !object->allowBroken) {
    Fail(call, ERROR_PIPE_NOT_CONNECTED);
    return FALSE_;
  }
  // With maxMessages at 2, the write goes ahead once 0 or 1 messages are queued.
  const bool room = WaitFor(timeoutMs, [&queue] {
    return queue->maxMessages == 0 || queue->messages.size() < queue->maxMessages;
  });
  if (!room) {
    Fail(call, ERROR_TIMEOUT);
    return FALSE_;
  }
  // The bytes are copied, so the caller may reuse its buffer. An empty message still takes a place
  // in the queue.
  queue->messages.emplace_back(static_cast<const char*>(data), dataSize);
  Succeed(call);
  if (queue->listener) {
    // The message is already queued and the call marked as done, so the listener can read it right
    // away. It runs from a copy because it may replace itself through SetQueueListener.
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
  // Keeps the queue alive past the erase for the name check below.
  std::shared_ptr<Queue> queue = it->second->queue;
  if (it->second->readAccess) {
    --queue->readers;
  } else {
    --queue->writers;
  }
  handles_.erase(it);
  // Only the last owner removes the name. If a running wait still holds the queue, the entry stays
  // and later expires.
  if (queue.use_count() == 1 && !queue->name.empty()) queuesByName_.erase(queue->name);
  Succeed(call);
  return TRUE_;
}

// The listener belongs to the queue, not the handle: there is one per queue, and a new one
// replaces it.
void SimDevice::SetQueueListener(HANDLE readHandle, std::function<void()> listener) {
  HandleObject* object = Lookup(readHandle);
  if (object != nullptr && object->kind == HandleObject::Kind::kQueue) object->queue->listener = std::move(listener);
}

// Gives -1 for a handle that is not a queue, which keeps it apart from an empty queue's 0.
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
  // The entry alone proves nothing, since it can outlast the queue.
  return it != queuesByName_.end() && !it->second.expired();
}

}  // namespace orvix::platform
