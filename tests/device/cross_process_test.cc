// The Linux device across processes: each test forks the peers it needs on
// a device folder of its own. Waits are short; a peer that fails to show up
// fails the test instead of hanging it.
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/arena.h"
#include "platform/linux/window_channel.h"
#include "tests/device/device_test_support.h"

namespace orvix::platform::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kStepMs = 2000;  // how long a peer may take to reach a step

int SocketFd() { return socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0); }

class CrossProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = folder_.Open();
    ASSERT_NE(device_, nullptr);
  }
  void TearDown() override {
    device_.reset();
    EXPECT_TRUE(folder_.Live().empty()) << "the run folder still holds live objects";
  }
  // The device of a forked child; null when it cannot be opened.
  std::unique_ptr<Device> ChildDevice() const { return OpenLinuxDevice(folder_.path(), nullptr); }

  HANDLE Queue(Device& device, const char16_t* name, bool read, DWORD maxMessages = 20,
               DWORD flags = MSGQUEUE_ALLOW_BROKEN) {
    const MSGQUEUEOPTIONS options = QueueOptions(read, maxMessages, 1024, flags);
    return device.CreateMsgQueue(name, &options);
  }

  TempDevice folder_;
  std::unique_ptr<Device> device_;
};

TEST_F(CrossProcessTest, ReaderAndWriterInTwoProcesses) {
  HANDLE reader = Queue(*device_, u"OrvoApiMsgQ2_tx", true, 4);
  ASSERT_NE(reader, nullptr);
  Child writer([this] {
    std::unique_ptr<Device> device = ChildDevice();
    HANDLE queue = device ? Queue(*device, u"OrvoApiMsgQ2_tx", false) : nullptr;
    if (queue == nullptr || device->GetLastError() != ERROR_ALREADY_EXISTS) return 1;
    for (int i = 0; i < 50; ++i) {
      const std::string message = "D|" + std::string(static_cast<size_t>(i) * 20, 'a' + static_cast<char>(i % 26));
      if (!device->WriteMsgQueue(queue, message.data(), static_cast<DWORD>(message.size()), 2000, 0)) return 2;
    }
    return device->CloseMsgQueue(queue) ? 0 : 3;
  });
  for (int i = 0; i < 50; ++i) {
    char buffer[1024];
    DWORD got = 0;
    ASSERT_TRUE(device_->ReadMsgQueue(reader, buffer, sizeof buffer, &got, kStepMs, nullptr))
        << "message " << i << ", error " << device_->GetLastError();
    EXPECT_EQ(std::string(buffer, got),
              "D|" + std::string(static_cast<size_t>(i) * 20, 'a' + static_cast<char>(i % 26)));
  }
  EXPECT_EQ(writer.Wait(), 0);
  char buffer[8];
  DWORD got = 0;
  EXPECT_FALSE(device_->ReadMsgQueue(reader, buffer, sizeof buffer, &got, kStepMs, nullptr));
  EXPECT_EQ(device_->GetLastError(), ERROR_PIPE_NOT_CONNECTED);
  device_->CloseMsgQueue(reader);
}

TEST_F(CrossProcessTest, KilledWriterBreaksAWaitingRead) {
  HANDLE reader = Queue(*device_, u"Killed_rx", true);
  Step ready;
  Child writer([&] {
    std::unique_ptr<Device> device = ChildDevice();
    if (!device || Queue(*device, u"Killed_rx", false) == nullptr) return 1;
    ready.Send();
    pause();
    return 0;
  });
  ASSERT_TRUE(ready.Receive(kStepMs));
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the read is waiting by then
    writer.Kill();
  });
  const auto start = Clock::now();
  char buffer[8];
  DWORD got = 0;
  EXPECT_FALSE(device_->ReadMsgQueue(reader, buffer, sizeof buffer, &got, 10000, nullptr));
  EXPECT_EQ(device_->GetLastError(), ERROR_PIPE_NOT_CONNECTED);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));  // not the time-out
  killer.join();
  EXPECT_EQ(writer.Wait(), -SIGKILL);
  device_->CloseMsgQueue(reader);
}

TEST_F(CrossProcessTest, FullQueueWaitsForTheOtherProcessAndItsDeath) {
  HANDLE writer = Queue(*device_, u"Full", false, 2, 0);  // no writing without a reader
  Step ready;
  Step drain;
  Child reader([&] {
    std::unique_ptr<Device> device = ChildDevice();
    HANDLE queue = device ? Queue(*device, u"Full", true) : nullptr;
    if (queue == nullptr) return 1;
    ready.Send();
    if (!drain.Receive(kStepMs)) return 2;
    char buffer[16];
    DWORD got = 0;
    if (!device->ReadMsgQueue(queue, buffer, sizeof buffer, &got, 0, nullptr)) return 3;
    ready.Send();
    pause();
    return 0;
  });
  ASSERT_TRUE(ready.Receive(kStepMs));
  ASSERT_TRUE(device_->WriteMsgQueue(writer, "1", 1, 0, 0));
  ASSERT_TRUE(device_->WriteMsgQueue(writer, "2", 1, 0, 0));
  EXPECT_FALSE(device_->WriteMsgQueue(writer, "3", 1, 20, 0));
  EXPECT_EQ(device_->GetLastError(), ERROR_TIMEOUT);
  drain.Send();
  EXPECT_TRUE(device_->WriteMsgQueue(writer, "3", 1, kStepMs, 0)) << device_->GetLastError();
  ASSERT_TRUE(ready.Receive(kStepMs));
  // Full again; the only reader is killed while the writer waits.
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    reader.Kill();
  });
  const auto start = Clock::now();
  EXPECT_FALSE(device_->WriteMsgQueue(writer, "4", 1, 10000, 0));
  EXPECT_EQ(device_->GetLastError(), ERROR_PIPE_NOT_CONNECTED);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
  killer.join();
  device_->CloseMsgQueue(writer);
}

TEST_F(CrossProcessTest, StaleQueueAndEventOfAKilledProcessAreCleared) {
  Step ready;
  Child holder([&] {
    std::unique_ptr<Device> device = ChildDevice();
    HANDLE queue = device ? Queue(*device, u"Stale", false) : nullptr;
    HANDLE event = device ? device->CreateEventW(nullptr, TRUE_, TRUE_, u"EventOrvoAPI") : nullptr;
    if (queue == nullptr || event == nullptr || !device->WriteMsgQueue(queue, "old", 3, 0, 0)) return 1;
    ready.Send();
    pause();
    return 0;
  });
  ASSERT_TRUE(ready.Receive(kStepMs));
  holder.Kill();
  holder.Wait();
  HANDLE reader = Queue(*device_, u"Stale", true);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(device_->GetLastError(), ERROR_SUCCESS);  // a new queue, not the dead one's
  char buffer[8];
  DWORD got = 0;
  EXPECT_FALSE(device_->ReadMsgQueue(reader, buffer, sizeof buffer, &got, 0, nullptr));
  EXPECT_EQ(device_->GetLastError(), ERROR_TIMEOUT);
  HANDLE event = device_->CreateEventW(nullptr, FALSE_, FALSE_, u"EventOrvoAPI");
  EXPECT_EQ(device_->GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(device_->WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // not the dead one's signalled event
  device_->CloseHandle(event);
  device_->CloseMsgQueue(reader);
}

LRESULT EchoProc(void*, HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  return message == 0x4522 ? static_cast<LRESULT>(wParam) + lParam : 1;
}

TEST_F(CrossProcessTest, MessagesReachAHostProcessAndItsStaleSocketIsCleared) {
  Step ready;
  Child host([&] {
    std::unique_ptr<Device> device = ChildDevice();
    HWND window = device ? device->CreateHostWindow(u"ORVOPOCKETMAINW", &EchoProc, nullptr) : nullptr;
    if (window == nullptr) return 1;
    ready.SendWord(reinterpret_cast<uintptr_t>(window));
    for (;;) device->ServeWindow(window, INFINITE);
  });
  uint64_t announced = 0;
  ASSERT_TRUE(ready.ReceiveWord(kStepMs, &announced));
  HWND window = device_->FindWindowW(u"ORVOPOCKETMAINW", nullptr);
  ASSERT_EQ(reinterpret_cast<uintptr_t>(window), announced);
  EXPECT_EQ(device_->SendMessageW(window, 0x4522, 15, 7), 22);
  EXPECT_TRUE(device_->ShowWindow(window, SW_RESTORE));
  EXPECT_TRUE(device_->SetForegroundWindow(window));
  EXPECT_EQ(folder_.Live().size(), 2u);  // the arena and the socket

  host.Kill();
  host.Wait();
  const auto start = Clock::now();
  EXPECT_EQ(device_->SendMessageW(window, 0x4522, 15, 7), 0);
  EXPECT_EQ(device_->GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(device_->FindWindowW(u"ORVOPOCKETMAINW", nullptr), nullptr);
  EXPECT_EQ(folder_.Live().size(), 1u);  // the dead host's socket is gone
  HWND mine = device_->CreateHostWindow(u"ORVOPOCKETMAINW", &EchoProc, nullptr);
  EXPECT_NE(mine, nullptr) << device_->GetLastError();
  device_->DestroyHostWindow(mine);
}

TEST_F(CrossProcessTest, StaleSocketFilesNeverAnswerAndGoWithANewArena) {
  // What a host killed while its arena was removed leaves: a socket file
  // nobody listens on and no record of it.
  const std::string stale = folder_.run() + "/w0000abcd.sock";
  {
    const int fd = SocketFd();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);
  }
  const int run = open(folder_.run().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  {
    linuxdev::WindowClient client(run, folder_.run());
    LRESULT result = 5;
    const auto start = Clock::now();
    EXPECT_EQ(client.Send(0xabcd, 0x4522, 15, 3, &result), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  }
  close(run);
  device_.reset();
  EXPECT_EQ(folder_.Live(), std::vector<std::string>{"w0000abcd.sock"});
  device_ = folder_.Open();
  EXPECT_EQ(folder_.Live(), std::vector<std::string>{"arena"});
}

LRESULT HangingProc(void* context, HWND, UINT, WPARAM, LPARAM) {
  static_cast<Step*>(context)->Send();
  pause();
  return 1;
}

TEST_F(CrossProcessTest, HostKilledInsideItsProcedureAnswersZero) {
  Step inside;
  Child host([&] {
    std::unique_ptr<Device> device = ChildDevice();
    HWND window = device ? device->CreateHostWindow(u"ORVOPOCKETMAINW", &HangingProc, &inside) : nullptr;
    if (window == nullptr) return 1;
    inside.Send('r');
    for (;;) device->ServeWindow(window, INFINITE);
  });
  char step = 0;
  ASSERT_TRUE(inside.Receive(kStepMs, &step));
  std::thread killer([&] {
    if (inside.Receive(kStepMs)) host.Kill();  // only once the message is being handled
  });
  HWND window = device_->FindWindowW(u"ORVOPOCKETMAINW", nullptr);
  ASSERT_NE(window, nullptr);
  const auto start = Clock::now();
  EXPECT_EQ(device_->SendMessageW(window, 0x4522, 15, 5), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kStepMs + 1000));
  killer.join();
  host.Kill();
  host.Wait();
}

TEST_F(CrossProcessTest, EventSignalledByAnotherProcessEndsTheWait) {
  HANDLE event = device_->CreateEventW(nullptr, FALSE_, FALSE_, u"EventOrvoAPI");
  Step go;
  Child host([&] {
    std::unique_ptr<Device> device = ChildDevice();
    HANDLE mine = device ? device->CreateEventW(nullptr, FALSE_, FALSE_, u"EventOrvoAPI") : nullptr;
    if (mine == nullptr || device->GetLastError() != ERROR_ALREADY_EXISTS || !go.Receive(kStepMs)) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return device->EventModify(mine, EVENT_SET) ? 0 : 2;
  });
  go.Send();
  const auto start = Clock::now();
  EXPECT_EQ(device_->WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kStepMs));
  EXPECT_EQ(host.Wait(), 0);
  EXPECT_EQ(device_->WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // auto-reset
  device_->CloseHandle(event);
}

TEST_F(CrossProcessTest, ArenaSurvivesAProcessKilledHoldingItsLock) {
  HANDLE writer = Queue(*device_, u"Survives", false);
  HANDLE reader = Queue(*device_, u"Survives", true);
  ASSERT_TRUE(device_->WriteMsgQueue(writer, "kept", 4, 0, 0));
  Step locked;
  Child holder([&] {
    const int run = open(folder_.run().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::unique_ptr<linuxdev::Arena> arena = linuxdev::Arena::Attach(run, nullptr);
    if (!arena) return 1;
    linuxdev::Arena::Lock lock(*arena);
    if (!lock.held()) return 2;
    locked.Send();
    pause();
    return 0;
  });
  ASSERT_TRUE(locked.Receive(kStepMs));
  holder.Kill();
  holder.Wait();
  char buffer[8];
  DWORD got = 0;
  ASSERT_TRUE(device_->ReadMsgQueue(reader, buffer, sizeof buffer, &got, 0, nullptr));
  EXPECT_EQ(std::string(buffer, got), "kept");
  HANDLE other = Queue(*device_, u"After", false);
  EXPECT_NE(other, nullptr);
  for (HANDLE queue : {writer, reader, other}) device_->CloseMsgQueue(queue);
}

// ---------------------------------------------------------------- other users

constexpr uid_t kNobody = 65534;


LRESULT CountingProc(void* context, HWND, UINT, WPARAM, LPARAM) {
  ++*static_cast<std::atomic<int>*>(context);
  return 1;
}

// An arena whose lock word is held by a thread that no longer exists and
// that the kernel never marked as dead (a power loss, a restored VM or
// backup while a process held the lock: robust mutexes only recover within
// one running kernel). With nobody attached, the next process starts a
// new arena instead of waiting for ever.
TEST_F(CrossProcessTest, ArenaLeftLockedByAThreadOfAnotherBootIsRebuiltWhenNobodyIsAttached) {
  device_.reset();  // nobody attached: the arena file goes
  const std::string arena = folder_.run() + "/arena";
  ASSERT_FALSE(fs::exists(arena));
  Child snapshot([&] {
    // An arena as a snapshot taken while this process held the lock.
    const std::string scratch = folder_.path() + "/scratch-arena";
    const int fd = open(scratch.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(linuxdev::kArenaFileSize)) != 0) return 1;
    void* map = mmap(nullptr, linuxdev::kArenaFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return 2;
    auto* layout = static_cast<linuxdev::ArenaLayout*>(map);
    if (!linuxdev::InitializeArena(*layout, 1) || pthread_mutex_lock(&layout->header.mutex) != 0) return 3;
    const int copy = open(arena.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (copy < 0 || write(copy, map, linuxdev::kArenaFileSize) != static_cast<ssize_t>(linuxdev::kArenaFileSize)) {
      return 4;
    }
    close(copy);
    unlink(scratch.c_str());
    return 0;  // the thread that holds the copy's lock word ends here
  });
  ASSERT_EQ(snapshot.Wait(), 0);
  ASSERT_TRUE(fs::exists(arena));
  Child user([&] {
    std::unique_ptr<Device> device = ChildDevice();
    if (!device) return 1;
    const MSGQUEUEOPTIONS options = QueueOptions(true);
    return device->CreateMsgQueue(u"AfterTheRestore", &options) != nullptr ? 0 : 2;
  });
  ASSERT_EQ(user.WaitFor(5000), 0) << "a process waited for a lock nobody can release";
  EXPECT_FALSE(fs::exists(arena)) << "the last one out removes the rebuilt arena";
}

// A process that is stopped (SIGSTOP, Ctrl-Z, a debugger) while it holds
// the arena lock makes no call of another process outlast that call's own
// time-out: each fails as its time-out would, and a call without one waits
// kLockPatienceMs. Once the holder goes on, everything works again.
TEST_F(CrossProcessTest, LockHeldByAStoppedProcessNeverOutlastsTheCallsTimeOut) {
  HANDLE writer = Queue(*device_, u"Stalled", false, 1);
  HANDLE reader = Queue(*device_, u"Stalled", true, 1);
  HANDLE event = device_->CreateEventW(nullptr, FALSE_, FALSE_, u"StalledEvent");
  ASSERT_NE(event, nullptr);
  Step locked;
  Child holder([&] {
    const int run = open(folder_.run().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::unique_ptr<linuxdev::Arena> arena = linuxdev::Arena::Attach(run, nullptr);
    if (!arena) return 1;
    linuxdev::Arena::Lock lock(*arena);
    if (!lock.held()) return 2;
    locked.Send();
    raise(SIGSTOP);  // stopped with the lock held
    return 0;
  });
  ASSERT_TRUE(locked.Receive(kStepMs));
  struct Case {
    const char* what;
    std::function<bool()> call;  // true when it succeeded
    DWORD error;
    int atMostMs;  // the call's time-out and some slack
  };
  char buffer[8];
  DWORD got = 0;
  const Case cases[] = {
      {"read, 200 ms", [&] { return device_->ReadMsgQueue(reader, buffer, sizeof buffer, &got, 200, nullptr) != 0; },
       ERROR_TIMEOUT, 1500},
      {"read, 0 ms", [&] { return device_->ReadMsgQueue(reader, buffer, sizeof buffer, &got, 0, nullptr) != 0; },
       ERROR_TIMEOUT, 1000},
      {"write, 100 ms", [&] { return device_->WriteMsgQueue(writer, "x", 1, 100, 0) != 0; }, ERROR_TIMEOUT, 1500},
      {"wait for an event, 100 ms", [&] { return device_->WaitForSingleObject(event, 100) == WAIT_OBJECT_0; },
       ERROR_SUCCESS, 1500},
      {"create a queue", [&] { return Queue(*device_, u"NewOne", true) != nullptr; }, ERROR_TIMEOUT,
       static_cast<int>(linuxdev::kLockPatienceMs) + 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device_->SetLastError(ERROR_SUCCESS);
    const auto start = Clock::now();
    // On a thread of its own, so that a call that blocks fails the test
    // instead of hanging it; the last error is that thread's.
    std::future<std::pair<bool, DWORD>> call = std::async(std::launch::async, [&] {
      const bool ok = c.call();
      return std::make_pair(ok, device_->GetLastError());
    });
    if (call.wait_for(std::chrono::milliseconds(c.atMostMs + 3000)) != std::future_status::ready) {
      holder.Kill();  // lets the blocked call end, so the test can
      FAIL() << "blocked behind the stopped holder";
    }
    const auto [ok, error] = call.get();
    EXPECT_FALSE(ok);
    EXPECT_LE(Clock::now() - start, std::chrono::milliseconds(c.atMostMs));
    if (c.error != ERROR_SUCCESS) {
      EXPECT_EQ(error, c.error);
    }
  }
  EXPECT_EQ(device_->WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  kill(holder.pid(), SIGCONT);
  EXPECT_EQ(holder.WaitFor(kStepMs), 0);  // it let go of the lock
  EXPECT_TRUE(device_->WriteMsgQueue(writer, "x", 1, 0, 0)) << device_->GetLastError();
  EXPECT_TRUE(device_->ReadMsgQueue(reader, buffer, sizeof buffer, &got, 0, nullptr));
  for (HANDLE queue : {writer, reader}) device_->CloseMsgQueue(queue);
  device_->CloseHandle(event);
}

// A process stopped while it attaches (it holds the run folder's flock)
// holds up a newcomer only for the attach's patience, not for ever.
TEST_F(CrossProcessTest, RunFolderLockedByAStoppedProcessFailsTheAttachInBoundedTime) {
  Step locked;
  Child holder([&] {
    const int run = open(folder_.run().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (run < 0 || flock(run, LOCK_EX) != 0) return 1;
    locked.Send();
    raise(SIGSTOP);
    return 0;
  });
  ASSERT_TRUE(locked.Receive(kStepMs));
  Step answered;
  Child newcomer([&] {
    std::string error;
    const bool opened = OpenLinuxDevice(folder_.path(), &error) != nullptr;
    answered.Send(opened ? 'o' : error.find("does not go on") != std::string::npos ? 'r' : 'e');
    return 0;
  });
  char answer = 0;
  const bool done = answered.Receive(static_cast<int>(linuxdev::kAttachLockPatienceMs) + 3000, &answer);
  holder.Kill();
  EXPECT_TRUE(done) << "the newcomer waited for ever";
  EXPECT_EQ(answer, 'r');
  EXPECT_EQ(newcomer.WaitFor(kStepMs), 0);
  EXPECT_EQ(holder.Wait(), -SIGKILL);
}

TEST_F(CrossProcessTest, AnotherUserCanNeitherOpenNorInject) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  std::atomic<int> calls{0};
  HWND window = device_->CreateHostWindow(u"ORVOPOCKETMAINW", &CountingProc, &calls);
  ASSERT_NE(window, nullptr);
  std::thread server([&] { device_->ServeWindow(window, INFINITE); });
  HANDLE queue = Queue(*device_, u"Private", true);
  const std::vector<std::string> live = folder_.Live();
  std::string socket;
  for (const std::string& name : live) {
    if (name != "arena") socket = folder_.run() + "/" + name;
  }
  ASSERT_FALSE(socket.empty());

  auto asNobody = [&](const std::function<int()>& body) {
    Child child([&] {
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return 100;
      return body();
    });
    return child.Wait();
  };
  auto connectAndSend = [&] {
    const int fd = SocketFd();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 10;  // refused
    const linuxdev::WindowRequest request{linuxdev::kWindowRequestMagic, 0x4522, 15, 3};
    if (send(fd, &request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) return 11;
    linuxdev::WindowReply reply{};
    return recv(fd, &reply, sizeof reply, 0) > 0 ? 12 : 13;  // 13: dropped unanswered
  };
  // With the folder private, nothing is even reachable.
  EXPECT_EQ(asNobody([&] { return OpenLinuxDevice(folder_.path(), nullptr) == nullptr ? 0 : 1; }), 0);
  EXPECT_EQ(asNobody([&] { return open((folder_.run() + "/arena").c_str(), O_RDWR) < 0 ? 0 : 1; }), 0);
  EXPECT_EQ(asNobody(connectAndSend), 10);
  // Even with the folder and socket opened up by mistake, the peer check
  // drops the other user's connection before it is served.
  fs::permissions(folder_.path(), fs::perms::all);
  fs::permissions(folder_.run(), fs::perms::all);
  fs::permissions(socket, fs::perms::all);
  const int dropped = asNobody(connectAndSend);
  EXPECT_TRUE(dropped == 11 || dropped == 13) << dropped;  // closed before or after the send, never answered
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(device_->SendMessageW(window, 0x4522, 15, 3), 1);  // the owner still gets through
  EXPECT_EQ(calls.load(), 1);

  // And a listener of another user is not taken for a window.
  Step bound;
  Child impostor([&] {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return 100;
    const int fd = SocketFd();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder_.run() + "/w0badc0de.sock";
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) return 1;
    bound.Send();
    pause();
    return 0;
  });
  ASSERT_TRUE(bound.Receive(kStepMs));
  const int run = open(folder_.run().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  linuxdev::WindowClient client(run, folder_.run());
  LRESULT result = 5;
  EXPECT_EQ(client.Send(0x0badc0de, 0x4522, 15, 3, &result), ERROR_ACCESS_DENIED);
  EXPECT_EQ(result, 0);
  impostor.Kill();
  impostor.Wait();
  close(run);
  fs::remove(folder_.run() + "/w0badc0de.sock");

  device_->StopServing(window);
  server.join();
  device_->DestroyHostWindow(window);
  device_->CloseMsgQueue(queue);
}

}  // namespace
}  // namespace orvix::platform::testing
