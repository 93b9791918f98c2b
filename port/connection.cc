// The connection exports: finding, starting, showing and minimising the
// host, the handshake and the text query, and the interface version.
//
// Promises beyond the plain sequence of calls:
//   - OrvixPort_GetString with a negative capacity returns 87 and touches
//     nothing: no connection, no request, no write. A null text buffer
//     changes nothing up to the copy of the value: the connection and the
//     query run as with a buffer, every failing step gives its own status,
//     and only a reply whose value would be copied gives 87.
//   - A reply buffer that cannot be obtained, and any exception, give 14.
//   - The executable path read from the registry is always zero-terminated
//     within its 100 units; a value that fills all 200 bytes without a zero
//     is a path of 100 characters and too long (4), and a value stored
//     without its terminating zero is ended after its last unit.
//   - handshakeActive is off again when OrvixPort_Init returns, whatever
//     happened during the handshake.
#include <cstring>
#include <memory>

#include "channel/connection_state.h"
#include "channel/exchange.h"
#include "channel/host_contract.h"
#include "orvixport/orvixport.h"
#include "platform/device.h"
#include "port/export_guard.h"
#include "port/port_state.h"
#include "text/default_code_page.h"

namespace orvix::port {

namespace {

using platform::Device;
using platform::DWORD;

constexpr int kInterfaceVersion = 4;
constexpr int kPolls = 100;
constexpr DWORD kPollIntervalMs = 100;
constexpr DWORD kSettleAfterStartMs = 5000;
constexpr int kHandshakeCapacity = 20;
constexpr size_t kHandshakeTextBytes = 32;
constexpr char kHandshakePayload[] = "0";
constexpr size_t kReplySlack = 10;  // the text query's reply buffer: capacity + 10 bytes

// Sets handshakeActive for one scope; it is off again however the scope ends.
class HandshakeScope {
 public:
  HandshakeScope() { channel::Connection().handshakeActive = true; }
  ~HandshakeScope() { channel::Connection().handshakeActive = false; }
  HandshakeScope(const HandshakeScope&) = delete;
  HandshakeScope& operator=(const HandshakeScope&) = delete;
};

struct FreeBlock {
  void operator()(char* block) const { platform::Free(block); }
};

// Reads Path_EXE into exePath and derives exeDir. Returns 0 or 4; on 4,
// exePath and exeDir are as before.
int ReadExecutablePath(Device& device) {
  PortState& state = State();
  channel::ConnectionState& connection = channel::Connection();
  platform::HKEY key = nullptr;
  if (device.RegOpenKeyExW(platform::HKEY_LOCAL_MACHINE, channel::kRegistryKey, 0, channel::kRegistryQueryAccess,
                           &key) != 0) {
    return ORVIXPORT_NO_EXECUTABLE_PATH;
  }
  char16_t path[kExePathUnits] = {};
  DWORD size = channel::kPathValueBytes;
  const platform::LONG read = device.RegQueryValueExW(key, channel::kRegistryPathValue, nullptr, nullptr,
                                                      reinterpret_cast<uint8_t*>(path), &size);
  device.RegCloseKey(key);
  if (read != 0) return ORVIXPORT_NO_EXECUTABLE_PATH;
  const size_t units = (size < channel::kPathValueBytes ? size : channel::kPathValueBytes) / sizeof(char16_t);
  size_t length = 0;
  while (length < units && path[length] != u'\0') ++length;
  if (length >= static_cast<size_t>(kExePathUnits)) return ORVIXPORT_NO_EXECUTABLE_PATH;  // no room for the zero
  path[length] = u'\0';

  std::memcpy(state.exePath, path, sizeof path);
  static_assert(sizeof path == sizeof connection.exeDir);
  std::memcpy(connection.exeDir, path, sizeof path);
  for (size_t i = length; i > 0; --i) {
    if (connection.exeDir[i - 1] == u'\\') {
      connection.exeDir[i - 1] = u'\0';  // the last backslash and what follows it go
      break;
    }
  }
  return 0;
}

// Starts exePath and waits for the host window: up to 100 polls 100 ms
// apart, then 5000 ms more. A failed start waits for nothing.
void StartHost(Device& device) {
  PortState& state = State();
  channel::ConnectionState& connection = channel::Connection();
  platform::SHELLEXECUTEINFO info{};
  info.cbSize = channel::kShellExecuteInfoSize;
  info.fMask = 0;
  info.hwnd = nullptr;
  info.lpVerb = channel::kLaunchVerb;
  info.lpFile = state.exePath;
  info.nShow = platform::SW_HIDE;
  if (!device.ShellExecuteEx(&info)) return;
  for (int poll = 0; poll < kPolls; ++poll) {
    device.Sleep(kPollIntervalMs);
    connection.hostWindow = device.FindWindowW(channel::kHostWindowClass, nullptr);
    if (connection.hostWindow != nullptr) break;
  }
  device.Sleep(kSettleAfterStartMs);
}

int QueryText(const char* payload, int capacity, char* text);

int Connect() {
  Device& device = *platform::CurrentDevice();
  channel::ConnectionState& connection = channel::Connection();
  text::SetDefaultCodePage(static_cast<int32_t>(platform::CP_UTF8));
  connection.queueTransport = true;
  if (const int status = ReadExecutablePath(device); status != 0) return status;
  connection.hostWindow = device.FindWindowW(channel::kHostWindowClass, nullptr);
  if (connection.hostWindow == nullptr) {
    StartHost(device);
    if (connection.hostWindow == nullptr) return ORVIXPORT_NO_HOST_AFTER_START;
  }
  connection.renewPerRequest = true;
  const HandshakeScope handshake;
  char discarded[kHandshakeTextBytes];
  return QueryText(kHandshakePayload, kHandshakeCapacity, discarded);
}

int QueryText(const char* payload, int capacity, char* text) {
  if (capacity < 0) return ORVIXPORT_INVALID_ARGUMENT;
  if (channel::Connection().hostWindow == nullptr) {
    if (const int status = Connect(); status != 0) return status;
  }
  Device& device = *platform::CurrentDevice();
  const std::unique_ptr<char, FreeBlock> reply(
      static_cast<char*>(device.Allocate(static_cast<size_t>(capacity) + kReplySlack)));
  if (!reply) return ORVIXPORT_OUT_OF_MEMORY;
  uint32_t received = 0;
  const int status = channel::ExchangeRequest(channel::kTextQueryCommand, payload, reply.get(), capacity, &received);
  if (status != 0) return status;
  if (received == 0) return ORVIXPORT_EMPTY_TEXT_REPLY;
  if (reply.get()[0] != channel::kReplyText) return ORVIXPORT_UNEXPECTED_REPLY;
  // The reply is zero-terminated right after its bytes; the search and the
  // copy both end at the first zero, so the value with its zero takes at most
  // received - 1 <= capacity - 1 bytes of the caller's buffer.
  const char* separator = std::strchr(reply.get(), channel::kTextSeparator);
  if (separator == nullptr) return ORVIXPORT_READ_FAILED;
  if (text == nullptr) return ORVIXPORT_INVALID_ARGUMENT;  // the one step a null buffer cannot take
  std::strcpy(text, separator + 1);
  return 0;
}

}  // namespace

}  // namespace orvix::port

using orvix::port::GuardExport;
using orvix::channel::Connection;

extern "C" {

int OrvixPort_Version(void) { return orvix::port::kInterfaceVersion; }

int OrvixPort_Init(void) {
  return GuardExport([] { return orvix::port::Connect(); });
}

int OrvixPort_GetString(const char* payload, int capacity, char* text) {
  return GuardExport([&] { return orvix::port::QueryText(payload, capacity, text); });
}

int OrvixPort_IsOpen(void) {
  return GuardExport([] {
    Connection().hostWindow = orvix::platform::CurrentDevice()->FindWindowW(orvix::channel::kHostWindowClass, nullptr);
    return Connection().hostWindow != nullptr ? ORVIXPORT_OK : ORVIXPORT_NO_WINDOW;
  });
}

int OrvixPort_Show(void) {
  return GuardExport([] {
    const orvix::platform::HWND window = Connection().hostWindow;
    if (window == nullptr) return static_cast<int>(ORVIXPORT_NO_WINDOW);
    orvix::platform::Device& device = *orvix::platform::CurrentDevice();
    device.ShowWindow(window, orvix::platform::SW_SHOW);
    device.ShowWindow(window, orvix::platform::SW_RESTORE);
    device.SetForegroundWindow(window);
    return static_cast<int>(ORVIXPORT_OK);
  });
}

int OrvixPort_Minimize(void) {
  return GuardExport([] {
    const orvix::platform::HWND window = Connection().hostWindow;
    if (window == nullptr) return static_cast<int>(ORVIXPORT_NO_WINDOW);
    orvix::platform::CurrentDevice()->ShowWindow(window, orvix::platform::SW_MINIMIZE);
    return static_cast<int>(ORVIXPORT_OK);
  });
}

}  // extern "C"
