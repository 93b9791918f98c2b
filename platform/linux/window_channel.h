// Delivering window messages between processes: one SOCK_SEQPACKET Unix
// socket per host window in the run folder.
//
// Protocol (native byte order): the sender connects, and for every message
// sends one 24-byte WindowRequest packet and reads one 16-byte WindowReply
// packet holding the window procedure's result. A connection carries any
// number of messages, one at a time; the sender keeps it for later messages
// to the same window. Both ends check the peer's uid (SO_PEERCRED) and drop
// a connection of another user before anything is read or written; a packet
// of another size or magic ends the connection.
//
// Promises:
//   - WindowClient::Send blocks until the procedure has returned, with no
//     time-out, but answers at once ERROR_INVALID_WINDOW_HANDLE when the
//     window is gone: no socket (a stale handle), nobody listening (its host
//     died), or the connection closed before the reply (the host died or
//     destroyed the window while the message was pending).
//   - WindowServer::Serve hands each message to `deliver` on the serving
//     thread and answers it; Stop() is async-signal-safe and makes the
//     running (or the next) Serve return once the current message is done.
#ifndef ORVIXPORT_PLATFORM_LINUX_WINDOW_CHANNEL_H_
#define ORVIXPORT_PLATFORM_LINUX_WINDOW_CHANNEL_H_

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device.h"

namespace orvix::platform::linuxdev {

inline constexpr uint32_t kWindowRequestMagic = 0x5157564Fu;  // bytes "OVWQ"
inline constexpr uint32_t kWindowReplyMagic = 0x4157564Fu;    // bytes "OVWA"

struct WindowRequest {
  uint32_t magic;
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
};
static_assert(sizeof(WindowRequest) == 24);

struct WindowReply {
  uint32_t magic;
  uint32_t reserved;
  int64_t result;
};
static_assert(sizeof(WindowReply) == 16);

// The address of a socket in the run folder: its full path when it fits in
// sun_path, else the same file reached through /proc/self/fd/<runFd>.
bool RunFolderAddress(int runFd, const std::string& runPath, const std::string& name, sockaddr_un* address,
                      socklen_t* length);

// Whether the process at the other end of a connected socket runs as this
// process's effective user.
bool PeerIsThisUser(int fd);

class WindowClient {
 public:
  WindowClient(int runFd, std::string runPath) : runFd_(runFd), runPath_(std::move(runPath)) {}
  ~WindowClient();
  WindowClient(const WindowClient&) = delete;
  WindowClient& operator=(const WindowClient&) = delete;

  // ERROR_SUCCESS with the procedure's result, ERROR_INVALID_WINDOW_HANDLE
  // (the window is gone) or ERROR_ACCESS_DENIED (another user listens).
  DWORD Send(uint32_t serial, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // Closes every kept connection (a message under way finishes first); a
  // later Send fails with ERROR_INVALID_WINDOW_HANDLE.
  void CloseAll();

 private:
  struct Connection {
    int fd = -1;
    std::mutex mutex;  // one message at a time per connection
    ~Connection();
  };
  DWORD Connect(uint32_t serial, int* fd);

  int runFd_;
  std::string runPath_;
  std::mutex mutex_;
  std::map<uint32_t, std::shared_ptr<Connection>> connections_;
  bool closed_ = false;
};

class WindowServer {
 public:
  using Deliver = std::function<LRESULT(UINT message, WPARAM wParam, LPARAM lParam)>;

  WindowServer();
  ~WindowServer();
  WindowServer(const WindowServer&) = delete;
  WindowServer& operator=(const WindowServer&) = delete;

  // Binds and listens on the socket `name` of the run folder (mode 0600).
  DWORD Listen(int runFd, const std::string& runPath, const std::string& name);
  // Serves for up to timeoutMs (INFINITE: until Stop). Returns the messages
  // handled, or -1 when polling failed. At the process's descriptor limit a
  // waiting connection is refused (accepted with a spare descriptor kept
  // for this and closed at once, so its caller's SendMessageW fails instead
  // of waiting forever); when even that is impossible, accepting pauses for
  // a moment instead of spinning on the waiting connection.
  int Serve(DWORD timeoutMs, const Deliver& deliver);
  void Stop();
  // Closes the listening socket and every connection; Listen may follow.
  void Shutdown();

 private:
  void Drop(size_t client);
  // Accepts one waiting connection (or refuses it at the descriptor limit).
  void AcceptOne();

  std::atomic<int> wakeFd_{-1};
  int spareFd_ = -1;                // kept free for refusing at the limit
  uint64_t acceptPausedUntilUs_ = 0;  // monotonic; 0: accepting
  std::atomic<bool> stop_{false};
  int listenFd_ = -1;
  std::vector<int> clients_;
};

}  // namespace orvix::platform::linuxdev

#endif  // ORVIXPORT_PLATFORM_LINUX_WINDOW_CHANNEL_H_
