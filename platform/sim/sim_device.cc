// The simulated device's construction and its handle table: every queue,
// event, file and registry key handle names one HandleObject; library and
// host handles are counted apart for the leak checks. The services live in
// files of their own (sim_queues.cc, sim_events.cc, sim_windows.cc,
// sim_launch.cc, sim_registry.cc, sim_files.cc, sim_code_pages.cc), as do
// the virtual clock (sim_clock.cc), the trace (sim_trace.cc) and fault
// injection with the heap (sim_faults.cc).
#include "platform/sim/sim_device.h"

#include <memory>
#include <utility>

#include "platform/sim/sim_objects.h"
#include "platform/sim/sim_text.h"

namespace orvix::platform {

using simtext::Printable;

SimDevice::SimDevice() = default;
SimDevice::~SimDevice() = default;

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

}  // namespace orvix::platform
