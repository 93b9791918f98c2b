// Events on the simulated device, and waiting on events and queue read
// ends with WaitForSingleObject.
#include "platform/sim/sim_device.h"

#include <memory>
#include <utility>

#include "platform/sim/sim_objects.h"
#include "platform/sim/sim_text.h"

namespace orvix::platform {

using simtext::FromPointer;
using simtext::Printable;
using simtext::Timeout;

// The three device calls here open a trace entry with Begin, let InjectedFault end the call early,
// and then do their work. A named event is shared between handles: CreateEventW finds it through
// eventsByName_, which holds weak references, so handles and running waits are what keep it alive.
// EventModify changes the signalled flag, and WaitForSingleObject passes WaitFor a predicate that
// reads it. Event names are matched exactly, including case.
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
      // A name can outlast its event here. A stale entry is erased and the name then counts as
      // new, so ERROR_ALREADY_EXISTS is not reported.
      event = it->second.lock();
      if (!event) eventsByName_.erase(it);
    }
  }
  const bool existed = event != nullptr;
  // manualReset and initialState matter only for a new event; opening an existing name leaves its
  // mode and state alone.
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
  // Set after Succeed so that this is the code left for the caller. The handle is valid all the
  // same.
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
    // An injected timeout also lets the time pass: with now_ at 100 and a 50 ms wait,
    // RunDueActions gets 150. An INFINITE wait has no end time to give it.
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
    // This copy keeps the event alive whatever happens to the handle during the wait; object is
    // not used again afterwards.
    std::shared_ptr<Event> event = object->event;
    ready = [event] { return event->signalled; };
    if (WaitFor(milliseconds, ready)) {
      // A successful wait consumes an auto-reset event. A manual-reset one stays signalled until
      // EventModify clears it.
      if (!event->manualReset) event->signalled = false;
      Succeed(call);
      return WAIT_OBJECT_0;
    }
  } else if (object != nullptr && object->kind == HandleObject::Kind::kQueue && object->readAccess) {
    std::shared_ptr<Queue> queue = object->queue;
    // The wait takes no message off the queue; ReadMsgQueue does that.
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

// Leaves no trace entry. Unknown names and expired events both give false.
bool SimDevice::EventSignalled(std::u16string_view name) const {
  auto it = eventsByName_.find(std::u16string(name));
  if (it == eventsByName_.end()) return false;
  std::shared_ptr<Event> event = it->second.lock();
  return event != nullptr && event->signalled;
}

}  // namespace orvix::platform
