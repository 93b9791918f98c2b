#include "platform/linux/window_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/linux/futex.h"

namespace orvix::platform::linuxdev {

namespace {

ssize_t SendAll(int fd, const void* data, size_t size) {
  ssize_t sent;
  do {
    sent = send(fd, data, size, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

// How long accepting pauses when a connection can be neither taken nor
// refused (the descriptor limit reached and no spare descriptor).
constexpr uint64_t kAcceptPauseUs = 100 * 1000;

int OpenSpareDescriptor() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

ssize_t ReceivePacket(int fd, void* data, size_t size) {
  ssize_t got;
  do {
    got = recv(fd, data, size, 0);
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

bool RunFolderAddress(int runFd, const std::string& runPath, const std::string& name, sockaddr_un* address,
                      socklen_t* length) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  std::string path = runPath + "/" + name;
  if (path.size() >= sizeof address->sun_path) {
    char viaFd[64];
    std::snprintf(viaFd, sizeof viaFd, "/proc/self/fd/%d/", runFd);
    path = viaFd + name;
    if (path.size() >= sizeof address->sun_path) return false;
  }
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

bool PeerIsThisUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) return false;
  return credentials.uid == geteuid();
}

// ---------------------------------------------------------------- client

WindowClient::Connection::~Connection() {
  if (fd >= 0) close(fd);
}

WindowClient::~WindowClient() = default;

void WindowClient::CloseAll() {
  std::map<uint32_t, std::shared_ptr<Connection>> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    connections.swap(connections_);
  }
}

DWORD WindowClient::Connect(uint32_t serial, int* fd) {
  char name[32];
  std::snprintf(name, sizeof name, "w%08x.sock", serial);
  sockaddr_un address{};
  socklen_t length = 0;
  if (!RunFolderAddress(runFd_, runPath_, name, &address, &length)) return ERROR_INVALID_WINDOW_HANDLE;
  const int socketFd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (socketFd < 0) return ERROR_NOT_ENOUGH_MEMORY;
  int status;
  do {
    status = connect(socketFd, reinterpret_cast<const sockaddr*>(&address), length);
  } while (status != 0 && errno == EINTR);
  if (status != 0) {
    // ENOENT: a stale handle; ECONNREFUSED: a socket left by a dead host.
    close(socketFd);
    return ERROR_INVALID_WINDOW_HANDLE;
  }
  if (!PeerIsThisUser(socketFd)) {
    close(socketFd);
    return ERROR_ACCESS_DENIED;
  }
  *fd = socketFd;
  return ERROR_SUCCESS;
}

DWORD WindowClient::Send(uint32_t serial, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  *result = 0;
  const WindowRequest request{kWindowRequestMagic, message, static_cast<uint64_t>(wParam),
                              static_cast<int64_t>(lParam)};
  // A kept connection may have been closed by its host since; a fresh one
  // is tried once before the window counts as gone.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::shared_ptr<Connection> connection;
    bool fresh = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return ERROR_INVALID_WINDOW_HANDLE;
      auto it = connections_.find(serial);
      if (it != connections_.end()) {
        connection = it->second;
      } else {
        int fd = -1;
        const DWORD error = Connect(serial, &fd);
        if (error != ERROR_SUCCESS) return error;
        connection = std::make_shared<Connection>();
        connection->fd = fd;
        connections_[serial] = connection;
        fresh = true;
      }
    }
    std::lock_guard<std::mutex> exchange(connection->mutex);
    bool sent = SendAll(connection->fd, &request, sizeof request) == static_cast<ssize_t>(sizeof request);
    WindowReply reply{};
    ssize_t got = sent ? ReceivePacket(connection->fd, &reply, sizeof reply) : -1;
    if (got == static_cast<ssize_t>(sizeof reply) && reply.magic == kWindowReplyMagic) {
      *result = static_cast<LRESULT>(reply.result);
      return ERROR_SUCCESS;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = connections_.find(serial);
      if (it != connections_.end() && it->second == connection) connections_.erase(it);
    }
    // Only a kept connection that failed before its message went out is
    // worth a second try; a message that was delivered is never repeated.
    if (fresh || sent) break;
  }
  return ERROR_INVALID_WINDOW_HANDLE;
}

// ---------------------------------------------------------------- server

WindowServer::WindowServer() = default;

WindowServer::~WindowServer() {
  Shutdown();
  if (spareFd_ >= 0) close(spareFd_);
  const int wake = wakeFd_.exchange(-1);
  if (wake >= 0) close(wake);
}

DWORD WindowServer::Listen(int runFd, const std::string& runPath, const std::string& name) {
  Shutdown();
  // The wake-up descriptor lives as long as the object, so that Stop() from
  // a signal handler never writes to a descriptor that was closed.
  if (wakeFd_.load() < 0) wakeFd_.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wakeFd_.load() < 0) return ERROR_NOT_ENOUGH_MEMORY;
  if (spareFd_ < 0) spareFd_ = OpenSpareDescriptor();
  acceptPausedUntilUs_ = 0;
  stop_.store(false);
  sockaddr_un address{};
  socklen_t length = 0;
  if (!RunFolderAddress(runFd, runPath, name, &address, &length)) return ERROR_INVALID_PARAMETER;
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return ERROR_NOT_ENOUGH_MEMORY;
  unlinkat(runFd, name.c_str(), 0);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  // The run folder is private already; the socket is made so as well.
  if (fchmodat(runFd, name.c_str(), 0600, 0) != 0 || listen(fd, 64) != 0) {
    close(fd);
    unlinkat(runFd, name.c_str(), 0);
    return ERROR_ACCESS_DENIED;
  }
  listenFd_ = fd;
  return ERROR_SUCCESS;
}

void WindowServer::Stop() {
  stop_.store(true);
  const int wake = wakeFd_.load();
  if (wake >= 0) {
    const uint64_t one = 1;
    const ssize_t ignored = write(wake, &one, sizeof one);
    (void)ignored;
  }
}

void WindowServer::AcceptOne() {
  const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) {
    if (PeerIsThisUser(fd)) {
      clients_.push_back(fd);
    } else {
      close(fd);  // another user: dropped before a byte is read
    }
    return;
  }
  if (errno != EMFILE && errno != ENFILE) return;  // nothing waiting, or it went away
  // The connection stays in the backlog and poll would report it at once,
  // again and again. Refuse it with the spare descriptor, or pause.
  if (spareFd_ >= 0) {
    close(spareFd_);
    spareFd_ = -1;
    const int refused = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (refused >= 0) close(refused);
    spareFd_ = OpenSpareDescriptor();
    if (refused >= 0) return;
  }
  acceptPausedUntilUs_ = MonotonicUs() + kAcceptPauseUs;
}

void WindowServer::Drop(size_t client) {
  close(clients_[client]);
  clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(client));
}

void WindowServer::Shutdown() {
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
  for (int fd : clients_) close(fd);
  clients_.clear();
}

int WindowServer::Serve(DWORD timeoutMs, const Deliver& deliver) {
  const bool infinite = timeoutMs == INFINITE;
  const uint64_t end = MonotonicUs() + uint64_t{timeoutMs} * 1000u;
  int handled = 0;
  std::vector<pollfd> fds;
  for (;;) {
    if (stop_.exchange(false)) return handled;
    int waitMs = -1;
    if (!infinite) {
      const uint64_t now = MonotonicUs();
      if (now >= end && timeoutMs != 0) return handled;
      waitMs = now >= end ? 0 : static_cast<int>((end - now + 999) / 1000);
    }
    if (acceptPausedUntilUs_ != 0) {
      const uint64_t now = MonotonicUs();
      if (now >= acceptPausedUntilUs_) {
        acceptPausedUntilUs_ = 0;
      } else {
        const int pauseMs = static_cast<int>((acceptPausedUntilUs_ - now + 999) / 1000);
        waitMs = waitMs < 0 ? pauseMs : std::min(waitMs, pauseMs);
      }
    }
    const bool accepting = acceptPausedUntilUs_ == 0;
    fds.clear();
    fds.push_back(pollfd{wakeFd_.load(), POLLIN, 0});
    // A paused listener is left out (fd -1 is ignored by poll).
    fds.push_back(pollfd{accepting ? listenFd_ : -1, POLLIN, 0});
    for (int fd : clients_) fds.push_back(pollfd{fd, POLLIN, 0});
    const int ready = poll(fds.data(), fds.size(), waitMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (ready == 0) {
      if (timeoutMs == 0) return handled;
      // A pause may have cut the wait short; the loop's head ends a finite one.
      if (infinite || acceptPausedUntilUs_ != 0) continue;
      return handled;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      uint64_t count = 0;
      const ssize_t ignored = read(wakeFd_.load(), &count, sizeof count);
      (void)ignored;
      continue;  // the loop's head looks at stop_
    }
    if ((fds[1].revents & POLLIN) != 0) AcceptOne();
    // Clients in the order polled; fds[2 + i] matches clients_[i] until a
    // client is dropped, so drops are done afterwards.
    std::vector<size_t> dropped;
    const size_t polled = fds.size() - 2;
    for (size_t i = 0; i < polled && !stop_.load(); ++i) {
      if ((fds[2 + i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const int fd = clients_[i];
      WindowRequest request{};
      const ssize_t got = ReceivePacket(fd, &request, sizeof request);
      if (got != static_cast<ssize_t>(sizeof request) || request.magic != kWindowRequestMagic) {
        dropped.push_back(i);
        continue;
      }
      const LRESULT result =
          deliver(request.message, static_cast<WPARAM>(request.wParam), static_cast<LPARAM>(request.lParam));
      ++handled;
      const WindowReply reply{kWindowReplyMagic, 0, static_cast<int64_t>(result)};
      if (SendAll(fd, &reply, sizeof reply) != static_cast<ssize_t>(sizeof reply)) dropped.push_back(i);
    }
    for (size_t k = dropped.size(); k-- > 0;) Drop(dropped[k]);
    if (timeoutMs == 0) return handled;
  }
}

}  // namespace orvix::platform::linuxdev
