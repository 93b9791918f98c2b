// The other process of the Windows device's cross-process tests. It opens
// the Windows device with the test's name prefix and plays one part:
//   win32_queue_peer PREFIX write NAME COUNT   writes COUNT messages into the
//                                               existing queue NAME, closes
//   win32_queue_peer PREFIX hold-writer NAME    holds a write end, says "ready"
//   win32_queue_peer PREFIX fill NAME COUNT     writes COUNT messages into a
//                                               new queue, says "ready", holds
//   win32_queue_peer PREFIX drain-one NAME      holds a read end, says
//                                               "ready", reads one message on
//                                               "drain", says "ready" again
//   win32_queue_peer PREFIX hold-lock NAME      takes the queue arena's lock
//                                               (its first word: the holder's
//                                               process id) and says "ready"
// "ready" and "drain" are auto-reset events of the device. Every part but
// write holds on until it is killed. Exit codes: 0 done, 2 bad arguments,
// 3 and up the step that failed.
#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/device.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_device.h"

namespace {

using namespace orvix::platform;

std::u16string Wide(const char* text) {
  std::u16string result;
  for (const char* p = text; *p != 0; ++p) result.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
  return result;
}

MSGQUEUEOPTIONS Options(bool read, DWORD maxMessages, DWORD flags) {
  return MSGQUEUEOPTIONS{sizeof(MSGQUEUEOPTIONS), flags, maxMessages, 1024, read ? TRUE_ : FALSE_};
}

[[noreturn]] void HoldOn(Device& device) {
  for (;;) device.Sleep(1000);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  Win32DeviceOptions options;
  options.namePrefix = Wide(argv[1]);
  std::unique_ptr<Device> device = OpenWin32Device(options);
  const std::string part = argv[2];
  const std::u16string name = Wide(argv[3]);
  const int count = argc > 4 ? std::atoi(argv[4]) : 0;
  HANDLE ready = device->CreateEventW(nullptr, FALSE_, FALSE_, u"ready");
  HANDLE drain = device->CreateEventW(nullptr, FALSE_, FALSE_, u"drain");
  if (ready == nullptr || drain == nullptr) return 3;
  if (part == "write") {
    const MSGQUEUEOPTIONS writer = Options(false, 20, MSGQUEUE_ALLOW_BROKEN);
    HANDLE queue = device->CreateMsgQueue(name.c_str(), &writer);
    if (queue == nullptr || device->GetLastError() != ERROR_ALREADY_EXISTS) return 4;
    for (int i = 0; i < count; ++i) {
      const std::string message = "D|" + std::string(static_cast<size_t>(i) * 20, static_cast<char>('a' + i % 26));
      if (!device->WriteMsgQueue(queue, message.data(), static_cast<DWORD>(message.size()), 2000, 0)) return 5;
    }
    return device->CloseMsgQueue(queue) ? 0 : 6;
  }
  if (part == "hold-writer" || part == "fill") {
    const MSGQUEUEOPTIONS writer = Options(false, 20, MSGQUEUE_ALLOW_BROKEN);
    HANDLE queue = device->CreateMsgQueue(name.c_str(), &writer);
    if (queue == nullptr) return 4;
    for (int i = 0; i < count; ++i) {
      if (!device->WriteMsgQueue(queue, "stale", 5, 0, 0)) return 5;
    }
    device->EventModify(ready, EVENT_SET);
    HoldOn(*device);
  }
  if (part == "drain-one") {
    const MSGQUEUEOPTIONS reader = Options(true, 20, MSGQUEUE_ALLOW_BROKEN);
    HANDLE queue = device->CreateMsgQueue(name.c_str(), &reader);
    if (queue == nullptr) return 4;
    device->EventModify(ready, EVENT_SET);
    if (device->WaitForSingleObject(drain, 5000) != WAIT_OBJECT_0) return 5;
    char buffer[16];
    DWORD got = 0;
    if (!device->ReadMsgQueue(queue, buffer, sizeof buffer, &got, 0, nullptr)) return 6;
    device->EventModify(ready, EVENT_SET);
    HoldOn(*device);
  }
  if (part == "hold-lock") {
    // The arena exists (the test made a queue): take its lock and never
    // give it back.
    void* mapping = nullptr;
    bool created = false;
    const std::u16string arena = u"Local\\" + options.namePrefix + u"OrvixPort.Queues";
    void* view = win32::MapSharedMemory(arena.c_str(), 4096, &mapping, &created);
    if (view == nullptr || created) return 4;
    std::atomic_ref<uint32_t> word(*static_cast<uint32_t*>(view));
    for (uint32_t expected = 0; !word.compare_exchange_weak(expected, win32::CurrentProcessId()); expected = 0) {
      device->Sleep(0);
    }
    device->EventModify(ready, EVENT_SET);
    HoldOn(*device);
  }
  return 2;
}
