// The handheld's message queue functions (see device_queue_api.h). The
// declarations follow the functions' documented signatures (msgqueue.h of
// the device's SDK, which no Debian package ships):
//   HANDLE CreateMsgQueue(LPCWSTR lpszName, LPMSGQUEUEOPTIONS lpOptions);
//   BOOL ReadMsgQueue(HANDLE hMsgQ, LPVOID lpBuffer, DWORD cbBufferSize,
//                     LPDWORD lpNumberOfBytesRead, DWORD dwTimeout,
//                     DWORD* pdwFlags);
//   BOOL WriteMsgQueue(HANDLE hMsgQ, LPVOID lpBuffer, DWORD cbDataSize,
//                      DWORD dwTimeout, DWORD dwFlags);
//   BOOL CloseMsgQueue(HANDLE hMsgQ);
// all WINAPI, exported by coredll.dll under these names.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/win32/device_queue_api.h"

namespace {

// The device's options block (the platform layer's MSGQUEUEOPTIONS has the
// same layout; this file cannot include it next to <windows.h>).
struct DeviceQueueOptions {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwMaxMessages;
  DWORD cbMaxMessage;
  BOOL bReadAccess;
};
static_assert(sizeof(DeviceQueueOptions) == 20);

using CreateFunction = HANDLE(WINAPI*)(LPCWSTR, DeviceQueueOptions*);
using ReadFunction = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, DWORD, DWORD*);
using WriteFunction = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, DWORD, DWORD);
using CloseFunction = BOOL(WINAPI*)(HANDLE);

}  // namespace

#if defined(_WIN32_WCE)
extern "C" {
HANDLE WINAPI CreateMsgQueue(LPCWSTR lpszName, DeviceQueueOptions* lpOptions);
BOOL WINAPI ReadMsgQueue(HANDLE hMsgQ, LPVOID lpBuffer, DWORD cbBufferSize, LPDWORD lpNumberOfBytesRead,
                         DWORD dwTimeout, DWORD* pdwFlags);
BOOL WINAPI WriteMsgQueue(HANDLE hMsgQ, LPVOID lpBuffer, DWORD cbDataSize, DWORD dwTimeout, DWORD dwFlags);
BOOL WINAPI CloseMsgQueue(HANDLE hMsgQ);
}
#endif

namespace orvix::platform::win32 {

namespace {

CreateFunction g_create = nullptr;
ReadFunction g_read = nullptr;
WriteFunction g_write = nullptr;
CloseFunction g_close = nullptr;

void* Create(const char16_t* name, const void* options) {
  // The device does not write the options; its declaration is not const.
  DeviceQueueOptions copy = *static_cast<const DeviceQueueOptions*>(options);
  return g_create(reinterpret_cast<LPCWSTR>(name), &copy);
}
int Read(void* queue, void* buffer, uint32_t bufferSize, uint32_t* bytesRead, uint32_t timeoutMs, uint32_t* flags) {
  DWORD got = 0;
  DWORD messageFlags = 0;
  const BOOL ok = g_read(queue, buffer, bufferSize, &got, timeoutMs, &messageFlags);
  if (bytesRead != nullptr) *bytesRead = got;
  if (flags != nullptr) *flags = messageFlags;
  return ok;
}
int Write(void* queue, const void* data, uint32_t dataSize, uint32_t timeoutMs, uint32_t flags) {
  return g_write(queue, const_cast<void*>(data), dataSize, timeoutMs, flags);
}
int Close(void* queue) { return g_close(queue); }

const DeviceQueueApi* LookUp() {
#if defined(_WIN32_WCE)
  g_create = &::CreateMsgQueue;
  g_read = &::ReadMsgQueue;
  g_write = &::WriteMsgQueue;
  g_close = &::CloseMsgQueue;
#else
  HMODULE core = ::GetModuleHandleW(L"coredll.dll");
  if (core == nullptr) return nullptr;
  g_create = reinterpret_cast<CreateFunction>(reinterpret_cast<void*>(::GetProcAddress(core, "CreateMsgQueue")));
  g_read = reinterpret_cast<ReadFunction>(reinterpret_cast<void*>(::GetProcAddress(core, "ReadMsgQueue")));
  g_write = reinterpret_cast<WriteFunction>(reinterpret_cast<void*>(::GetProcAddress(core, "WriteMsgQueue")));
  g_close = reinterpret_cast<CloseFunction>(reinterpret_cast<void*>(::GetProcAddress(core, "CloseMsgQueue")));
  if (g_create == nullptr || g_read == nullptr || g_write == nullptr || g_close == nullptr) return nullptr;
#endif
  static const DeviceQueueApi api{&Create, &Read, &Write, &Close};
  return &api;
}

}  // namespace

const DeviceQueueApi* DeviceQueues() {
  static const DeviceQueueApi* const api = LookUp();
  return api;
}

}  // namespace orvix::platform::win32
