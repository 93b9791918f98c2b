// The objects behind the simulated device's handles and windows. Internal
// to platform/sim: the service files share them, tests never see them.
#ifndef ORVIXPORT_PLATFORM_SIM_SIM_OBJECTS_H_
#define ORVIXPORT_PLATFORM_SIM_SIM_OBJECTS_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/sim_device.h"

namespace orvix::platform {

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

}  // namespace orvix::platform

#endif  // ORVIXPORT_PLATFORM_SIM_SIM_OBJECTS_H_
