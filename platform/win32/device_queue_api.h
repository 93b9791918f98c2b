// The handheld's own message queue functions (coredll.dll), when the
// system running the library has them: always on the device (_WIN32_WCE,
// linked directly), and on any other Windows only when coredll.dll can be
// found at run time. Desktop Windows and Wine have none; the Windows device
// then uses its compatible queues (desktop_queues.h).
#ifndef ORVIXPORT_PLATFORM_WIN32_DEVICE_QUEUE_API_H_
#define ORVIXPORT_PLATFORM_WIN32_DEVICE_QUEUE_API_H_

#include <cstdint>

namespace orvix::platform::win32 {

// The calls, in the device's own types reduced to plain ones: handles are
// void*, BOOL results int, the options block the device's 20-byte
// MSGQUEUEOPTIONS.
struct DeviceQueueApi {
  void* (*create)(const char16_t* name, const void* options);
  int (*read)(void* queue, void* buffer, uint32_t bufferSize, uint32_t* bytesRead, uint32_t timeoutMs,
              uint32_t* flags);
  int (*write)(void* queue, const void* data, uint32_t dataSize, uint32_t timeoutMs, uint32_t flags);
  int (*close)(void* queue);
};

// The device's functions, or null where the system lacks them. Looked up
// once.
const DeviceQueueApi* DeviceQueues();

}  // namespace orvix::platform::win32

#endif  // ORVIXPORT_PLATFORM_WIN32_DEVICE_QUEUE_API_H_
