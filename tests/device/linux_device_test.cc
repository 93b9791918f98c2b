// What the Linux device does beyond the shared semantics: registry file
// handling, per-thread errors, real sleeping, starting programs, and host
// windows served by threads of one process.
#include "platform/linux/linux_device.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/arena_layout.h"
#include "platform/linux/futex.h"
#include "platform/linux/registry_store.h"
#include "tests/device/device_test_support.h"

namespace orvix::platform::testing {
namespace {

namespace fs = std::filesystem;

// Exercises a real Linux device in a temporary folder, from the registry file up to windows served
// by threads. Each fixture test gets a freshly initialized device that is opened in SetUp and
// closed in TearDown, which then expects the run folder to hold nothing but logs; a test therefore
// has to close whatever it opened. ProgramStartTest adds a script that records how it was started,
// and the tests poll for its files because the program runs detached. The window tests need a
// second thread, since SendMessageW returns only after another thread in ServeWindow has run the
// procedure.
class LinuxDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before Open, which expects an initialized folder. A failed assertion here keeps
    // the test body from running with a null device_.
    ASSERT_TRUE(InitializeDevice(folder_.path(), u"\\Program Files\\Orvix\\orvix.exe", nullptr));
    device_ = folder_.Open();
    ASSERT_NE(device_, nullptr);
  }
  void TearDown() override {
    // The device must be gone before the folder is looked at: while it is open, the run folder
    // holds shared files such as the arena.
    device_.reset();
    EXPECT_TRUE(folder_.Live().empty());
  }
  // Replaces the whole file and leaves it to its owner alone, since a registry that its group or
  // others may write is refused.
  void WriteRegistry(const std::string& text) { WriteHostFile(folder_.registry(), text); }

  TempDevice folder_;
  std::unique_ptr<Device> device_;
};

// ---------------------------------------------------------------- registry

// A waiter spins briefly before it sleeps for the rest of its slice. One
// that the scheduler put aside while spinning comes back having spent more
// than the slice: it then sleeps no more, instead of a wrapped-around
// "rest" (a read of a silent host's reply waited for ever on a loaded
// machine instead of 500 ms).
TEST(FutexWaitTest, ASpinLongerThanTheWaitLeavesNothingToSleep) {
  using linuxdev::LeftAfterSpin;
  // The rest is the wait less the time spent, 500000 - 40 = 499960, and stops at 0. For 10 - 5000,
  // plain 32-bit unsigned arithmetic would give 4294962306, a sleep that practically never ends.
  EXPECT_EQ(LeftAfterSpin(500000, 40), 499960u);
  EXPECT_EQ(LeftAfterSpin(40, 40), 0u);
  EXPECT_EQ(LeftAfterSpin(10, 5000), 0u);
  EXPECT_EQ(LeftAfterSpin(0, 0), 0u);
  uint32_t word = 7;
  const auto start = std::chrono::steady_clock::now();
  // The word still holds the expected 7, so a mismatch cannot end the wait early; what ends it is
  // the rest of 0.
  linuxdev::FutexWait(word, 7, LeftAfterSpin(10, 5000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// The file names only the deepest key. SOFTWARE must open all the same, as a parent implied by
// that path, and its handle must serve as the base for the relative Orvix\General.
TEST_F(LinuxDeviceTest, RegistryKeysNestAndParentsExist) {
  WriteRegistry("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\General]\n\"Path_EXE\"=\"\\\\nav.exe\"\n");
  HKEY software = nullptr;
  ASSERT_EQ(device_->RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_QUERY_VALUE, &software), 0);
  HKEY general = nullptr;
  ASSERT_EQ(device_->RegOpenKeyExW(software, u"Orvix\\General", 0, KEY_QUERY_VALUE, &general), 0);
  char16_t value[32] = {};
  // Counts bytes, not characters, and works both ways: it goes in as the room in the buffer, 64,
  // and comes back as the size of the value.
  DWORD size = sizeof value;
  EXPECT_EQ(device_->RegQueryValueExW(general, u"Path_EXE", nullptr, nullptr, reinterpret_cast<uint8_t*>(value),
                                      &size),
            0);
  EXPECT_EQ(std::u16string(value), u"\\nav.exe");
  // \nav.exe has 8 characters; with the terminator that is 9 of 2 bytes each, so 18. The doubled
  // backslash in the file is an escape for one.
  EXPECT_EQ(size, 18u);
  // A key that is only a parent has no values.
  EXPECT_EQ(device_->RegQueryValueExW(software, u"Path_EXE", nullptr, nullptr, nullptr, &size),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  HKEY bogus = nullptr;
  // A value that was never handed out as a key must come back as an error instead of being
  // followed like a pointer.
  EXPECT_EQ(device_->RegOpenKeyExW(reinterpret_cast<HKEY>(0x1234), u"x", 0, 0, &bogus),
            static_cast<LONG>(ERROR_INVALID_HANDLE));
  device_->RegCloseKey(general);
  device_->RegCloseKey(software);
}

TEST_F(LinuxDeviceTest, RegistryEditsAreSeenByTheNextOpenAndOpenKeysKeepTheirView) {
  WriteRegistry("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\General]\n\"Path_EXE\"=\"\\\\old.exe\"\n");
  HKEY before = nullptr;
  ASSERT_EQ(device_->RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvix\\General", 0, 0, &before), 0);
  // Rewritten while the first key is still open: that key must go on answering from the text it
  // was opened on, the next open from the new one.
  WriteRegistry("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\General]\n\"Path_EXE\"=\"\\\\newer.exe\"\n");
  HKEY after = nullptr;
  ASSERT_EQ(device_->RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvix\\General", 0, 0, &after), 0);
  DWORD oldSize = 0;
  DWORD newSize = 0;
  EXPECT_EQ(device_->RegQueryValueExW(before, u"Path_EXE", nullptr, nullptr, nullptr, &oldSize), 0);
  EXPECT_EQ(device_->RegQueryValueExW(after, u"Path_EXE", nullptr, nullptr, nullptr, &newSize), 0);
  // The names differ in length so that the sizes tell the two views apart: \old.exe is 9 units
  // with its terminator, 18 bytes, and \newer.exe is 11, 22 bytes.
  EXPECT_EQ(oldSize, 18u);
  EXPECT_EQ(newSize, 22u);
  device_->RegCloseKey(before);
  device_->RegCloseKey(after);

  WriteRegistry("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\General\n");  // broken
  HKEY key = nullptr;
  // The section line lacks its closing bracket. A damaged file has its own code, 1009, so it
  // cannot be mistaken for a key that is merely absent, as with the removed file below.
  EXPECT_EQ(device_->RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvix\\General", 0, 0, &key), 1009);
  fs::remove(folder_.registry());  // none at all: an empty registry
  EXPECT_EQ(device_->RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvix\\General", 0, 0, &key),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

// What stands in the registry's place but is no plain, private registry of
// a bounded size is unreadable (1009), and is never waited on: a FIFO would
// block an open without O_NONBLOCK until somebody wrote to it.
TEST_F(LinuxDeviceTest, RegistryThatIsNoPrivatePlainFileOfABoundedSizeIsUnreadable) {
  // Holds the key that the cases open, so a file built on it fails for its size or mode and not
  // for want of the key.
  const std::string header = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\General]\n";
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    LONG expected;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, 1009},
      {"a folder", [](const std::string& path) { fs::create_directory(path); }, 1009},
      {"one byte over the limit",
       [&](const std::string& path) {
         // The header, one semicolon and the filler add up to the limit plus 1.
         WriteHostFile(path, header + ";" + std::string(linuxdev::kMaxRegistryBytes - header.size(), 'x'));
       },
       1009},
      {"exactly at the limit",
       [&](const std::string& path) {
         // One filler byte fewer makes the total exactly the limit. The semicolon turns the filler
         // into a comment line, so the file still parses and the key opens.
         WriteHostFile(path, header + ";" + std::string(linuxdev::kMaxRegistryBytes - header.size() - 1, 'x'));
       },
       0},
      {"writable by its group",
       [&](const std::string& path) {
         WriteHostFile(path, header, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write);
       },
       1009},
      {"writable by others",
       [&](const std::string& path) {
         WriteHostFile(path, header, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
       },
       1009},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before may have left a folder, and mkfifo and create_directory need the name to be
    // free.
    fs::remove_all(folder_.registry());
    c.make(folder_.registry());
    HKEY key = nullptr;
    EXPECT_EQ(device_->RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvix\\General", 0, 0, &key), c.expected);
    if (key != nullptr) device_->RegCloseKey(key);
    // The tools' reading of the same file answers the same.
    linuxdev::RegistryHive hive;
    // The device and LoadRegistryFile must agree, or the tools would accept a registry that the
    // device then refuses, or the other way round.
    std::string error;
    EXPECT_EQ(linuxdev::LoadRegistryFile(folder_.registry(), &hive, &error), c.expected == 0) << error;
  }
  fs::remove_all(folder_.registry());
}

// ---------------------------------------------------------------- threads, time

TEST_F(LinuxDeviceTest, LastErrorIsPerThreadAndSleepIsReal) {
  device_->SetLastError(1234);
  std::thread other([this] {
    // A new thread starts with error 0, not with the 1234 of its creator, and the 99 it sets must
    // not show up in the first thread.
    EXPECT_EQ(device_->GetLastError(), 0u);
    device_->SetLastError(99);
  });
  other.join();
  EXPECT_EQ(device_->GetLastError(), 1234u);
  const auto start = std::chrono::steady_clock::now();
  const uint64_t ticks = device_->TickCount();
  device_->Sleep(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  // Allows one tick less than the 20 slept, as the tick count need not run in step with
  // steady_clock.
  EXPECT_GE(device_->TickCount() - ticks, 19u);
  EXPECT_FALSE(device_->DisableThreadLibraryCalls(nullptr));
  // The call tells null from non-null here; the fixture's address merely serves as a value that is
  // not null.
  EXPECT_TRUE(device_->DisableThreadLibraryCalls(reinterpret_cast<HMODULE>(this)));
}

// ---------------------------------------------------------------- process start

class ProgramStartTest : public LinuxDeviceTest {
 protected:
  // A program that records what it was started with, then says so.
  void InstallRecorder(const std::u16string& devicePath) {
    const std::string script = folder_.path() + "-recorder.sh";
    // The record is written under a temporary name and then renamed, so whoever waits for
    // started.txt finds it complete. The line for the log is printed after the rename, so the log
    // can still be empty when the record is there. The session id is field 6 of /proc/$$/stat.
    WriteHostFile(script,
                  "#!/bin/sh\n"
                  "out=\"$ORVIX_DEVICE/started.txt\"\n"
                  "{ echo \"device=$ORVIX_DEVICE\"; echo \"cwd=$(pwd)\"; echo \"ppid=$PPID\";\n"
                  "  echo \"sid=$(cut -d' ' -f6 /proc/$$/stat)\"; for a in \"$@\"; do echo \"arg=$a\"; done;\n"
                  "} > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n"
                  "echo to the log\n");
    std::string error;
    ASSERT_TRUE(InstallProgram(folder_.path(), devicePath, script, &error)) << error;
    // The program must run from its installed place in the device, so the source script is taken
    // away.
    fs::remove(script);
  }
  // Waits (a short while) for the started program's record.
  std::string Record() {
    const std::string path = folder_.path() + "/started.txt";
    // Gives up after 400 rounds of 5 ms, about 2 seconds. The read then finds no file and returns
    // an empty string, which callers see as a missing record.
    for (int i = 0; i < 400 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return ReadHostFile(path);
  }
  // Keeps the pointers as given, without copying the strings, so these have to live until
  // ShellExecuteEx has returned.
  SHELLEXECUTEINFO Info(const char16_t* file, const char16_t* verb = u"OPEN", const char16_t* parameters = nullptr) {
    SHELLEXECUTEINFO info{};
    info.cbSize = sizeof info;
    info.lpVerb = verb;
    info.lpFile = file;
    info.lpParameters = parameters;
    info.nShow = SW_SHOW;
    return info;
  }
};

TEST_F(ProgramStartTest, StartsDetachedInTheDeviceWithItsOutputLogged) {
  InstallRecorder(u"\\Program Files\\Orvix\\orvix.exe");
  // The lower-case verb checks that case does not matter, as other tests pass OPEN. The quotes
  // must keep two words together as a single argument.
  SHELLEXECUTEINFO info = Info(u"\\Program Files\\Orvix\\orvix.exe", u"open", u"one \"two words\"");
  ASSERT_TRUE(device_->ShellExecuteEx(&info)) << device_->GetLastError();
  const std::string record = Record();
  const std::string device = static_cast<LinuxDevice&>(*device_).directory();
  EXPECT_NE(record.find("device=" + device + "\n"), std::string::npos) << record;
  EXPECT_NE(record.find("cwd=" + device + "/root/Program Files/Orvix\n"), std::string::npos) << record;
  EXPECT_NE(record.find("arg=one\narg=two words\n"), std::string::npos) << record;
  // The newline belongs to the searched text: without it, a process id of 12 would also be found
  // in 123. The parent must not be this process, even though it asked for the start.
  EXPECT_EQ(record.find("ppid=" + std::to_string(getpid()) + "\n"), std::string::npos) << "not detached: " << record;
  EXPECT_EQ(record.find("sid=" + std::to_string(getsid(0)) + "\n"), std::string::npos) << "same session: " << record;
  const std::string log = folder_.run() + "/orvix.exe.log";
  // The log line comes after the record, so it needs a wait of its own.
  for (int i = 0; i < 400 && ReadHostFile(log).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ReadHostFile(log), "to the log\n");
}

// Descriptors of the caller that are not close-on-exec (a pipe a script
// reads the output of, a lock it holds) must not reach the program: a
// started host that kept the write end of `$(...)` would keep the script
// waiting for ever.
TEST_F(ProgramStartTest, ProgramGetsNoDescriptorOfTheCallerButTheStandardOnes) {
  const std::string script = folder_.path() + "-fds.sh";
  // For each number in its arguments, the script looks for an entry in its own /proc fd folder and
  // notes open or closed. The rename at the end again keeps a half-written list from being read.
  WriteHostFile(script,
                "#!/bin/sh\n"
                "for fd in \"$@\"; do [ -e /proc/$$/fd/$fd ] && echo \"open=$fd\" || echo \"closed=$fd\"; done"
                " > \"$ORVIX_DEVICE/fds.tmp\" && mv \"$ORVIX_DEVICE/fds.tmp\" \"$ORVIX_DEVICE/fds.txt\"\n");
  std::string error;
  ASSERT_TRUE(InstallProgram(folder_.path(), u"\\Apps\\fds.exe", script, &error)) << error;
  fs::remove(script);
  // Deliberately without O_CLOEXEC, and numbered above what the shell
  // running the program opens for itself.
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const int opened = open(folder_.registry().c_str(), O_RDONLY);
  ASSERT_GE(opened, 0);
  // F_DUPFD returns the lowest free number from the given one upwards, and the copy is not
  // close-on-exec, which is just what the test needs.
  const int leaked[2] = {fcntl(pipeEnds[0], F_DUPFD, 60), fcntl(pipeEnds[1], F_DUPFD, 61)};
  const int file = fcntl(opened, F_DUPFD, 62);
  // With the originals closed, the high-numbered copies are the descriptors that could leak.
  for (int fd : {pipeEnds[0], pipeEnds[1], opened}) close(fd);
  ASSERT_TRUE(leaked[0] >= 60 && leaked[1] >= 61 && file >= 62);
  std::u16string parameters = u"0 1 2";
  for (int fd : {leaked[0], leaked[1], file}) {
    // Blanks and digits are ASCII, so each char widens to one UTF-16 unit. With the numbers 60, 61
    // and 62 the parameters become 0 1 2 60 61 62.
    for (char c : " " + std::to_string(fd)) parameters.push_back(static_cast<char16_t>(c));
  }
  SHELLEXECUTEINFO info = Info(u"\\Apps\\fds.exe", u"OPEN", parameters.c_str());
  // The result is kept and asserted after the closes, so a failed start does not leave the three
  // descriptors open for later tests.
  const BOOL started = device_->ShellExecuteEx(&info);
  close(leaked[0]);
  close(leaked[1]);
  close(file);
  ASSERT_TRUE(started) << device_->GetLastError();
  const std::string path = folder_.path() + "/fds.txt";
  for (int i = 0; i < 400 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string record = ReadHostFile(path);
  // Comparing the whole text also checks that 0, 1 and 2 are open: the program needs its standard
  // descriptors, and a start that closed everything would fail here.
  EXPECT_EQ(record, "open=0\nopen=1\nopen=2\nclosed=" + std::to_string(leaked[0]) + "\nclosed=" +
                        std::to_string(leaked[1]) + "\nclosed=" + std::to_string(file) + "\n");
}

TEST_F(ProgramStartTest, RefusesWhatCannotRun) {
  InstallRecorder(u"\\Apps\\ok.exe");
  WriteHostFile(folder_.root() + "/Apps/data.txt", "not a program");
  // The literal is split because E is a hexadecimal digit and would be drawn into the \x7f escape.
  // The mode allows execution, so the refusal has to come from the contents.
  WriteHostFile(folder_.root() + "/Apps/bad.exe", "\x7f" "ELF garbage",
                fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::create_symlink("/bin/true", folder_.root() + "/Apps/link.exe");
  struct Case {
    const char16_t* file;
    const char16_t* verb;
    DWORD error;
  };
  // The error tells the cause apart: a missing file in an existing folder differs from a missing
  // folder, and a file that may not run differs from one that may but has a bad format. The print
  // row uses a program that can run, so its verb is what gets refused.
  const Case cases[] = {
      {u"\\Apps\\missing.exe", u"OPEN", ERROR_FILE_NOT_FOUND},
      {u"\\Nowhere\\missing.exe", u"OPEN", ERROR_PATH_NOT_FOUND},
      {u"\\Apps\\data.txt", u"OPEN", ERROR_ACCESS_DENIED},  // not executable
      {u"\\Apps", u"OPEN", ERROR_ACCESS_DENIED},            // a folder
      {u"\\Apps\\bad.exe", u"OPEN", 193},                   // ERROR_BAD_EXE_FORMAT
      {u"\\Apps\\link.exe", u"OPEN", ERROR_ACCESS_DENIED},  // leads out of the device
      {u"\\..\\outside.exe", u"OPEN", ERROR_ACCESS_DENIED},
      {u"/bin/true", u"OPEN", ERROR_ACCESS_DENIED},
      {u"\\Apps\\ok.exe", u"print", ERROR_NOT_SUPPORTED},
      {nullptr, u"OPEN", ERROR_FILE_NOT_FOUND},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SHELLEXECUTEINFO info = Info(cases[i].file, cases[i].verb);
    EXPECT_FALSE(device_->ShellExecuteEx(&info)) << "case " << i;
    EXPECT_EQ(device_->GetLastError(), cases[i].error) << "case " << i;
  }
  EXPECT_FALSE(device_->ShellExecuteEx(nullptr));
  EXPECT_EQ(device_->GetLastError(), ERROR_INVALID_PARAMETER);
  // The recorder is installed and able to run, so a start in spite of the unsupported verb would
  // leave this file.
  EXPECT_FALSE(fs::exists(folder_.path() + "/started.txt"));
}

// ---------------------------------------------------------------- handles

// A slot's generation outruns the bits a handle value carries (12 in a
// 32-bit process, 24 in a 64-bit one): each new handle of a reused slot
// still works, and the one closed just before it is still refused.
TEST_F(LinuxDeviceTest, HandlesOfAReusedSlotStayUsableAndTheirPredecessorsStale) {
  WriteRegistry("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n");
  // The same options serve each queue opened below; without a name, the queues are not shared with
  // one another.
  const MSGQUEUEOPTIONS readEnd = QueueOptions(true);
  struct Kind {
    const char* name;
    // The openers return null on failure and the closers true on success, so a single loop can
    // drive all four kinds.
    std::function<HANDLE()> open;
    std::function<bool(HANDLE)> close;
  };
  const Kind kinds[] = {
      {"queue", [&] { return device_->CreateMsgQueue(nullptr, &readEnd); },
       [&](HANDLE h) { return device_->CloseMsgQueue(h) != 0; }},
      {"event", [&] { return device_->CreateEventW(nullptr, 1, 0, nullptr); },
       [&](HANDLE h) { return device_->CloseHandle(h) != 0; }},
      {"file",
       [&] {
         HANDLE file = device_->CreateFileW(u"\\reuse.dat", GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
         // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so it is translated
         // for the loop.
         return file == INVALID_HANDLE_VALUE ? nullptr : file;
       },
       [&](HANDLE h) { return device_->CloseHandle(h) != 0; }},
      {"registry key",
       [&] {
         HKEY key = nullptr;
         return device_->RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_QUERY_VALUE, &key) == 0
                    ? static_cast<HANDLE>(key)
                    : nullptr;
       },
       [&](HANDLE h) { return device_->RegCloseKey(static_cast<HKEY>(h)) == 0; }},
  };
  // 12 bits hold 4096 generations; the 200 more carry a slot of a 32-bit process past the wrap,
  // where an old value could come round again.
  constexpr int kReuses = 4096 + 200;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    HANDLE previous = nullptr;
    int failures = 0;
    for (int i = 0; i < kReuses && failures < 3; ++i) {
      HANDLE handle = kind.open();
      // The order matters: the new handle must be valid, differ from the one before and close
      // properly; only then is the predecessor closed a second time, which has to fail. In the
      // first round there is no predecessor yet.
      if (handle == nullptr || handle == previous || !kind.close(handle) ||
          (previous != nullptr && kind.close(previous))) {
        ADD_FAILURE() << "reuse " << i;
        // Stops the loop after three failures, so one defect does not print thousands of messages.
        ++failures;
      }
      previous = handle;
    }
  }
}

// A program another user owns or can change, or one in a folder another
// user owns or can write (who could swap the program), is not started.
TEST_F(ProgramStartTest, RefusesAProgramAnotherUserOwnsOrCouldSwap) {
  InstallRecorder(u"\\Apps\\Tools\\ok.exe");
  const std::string program = folder_.root() + "/Apps/Tools/ok.exe";
  // Equals mode 0755: others may read and run the program but not change it, which is the state a
  // start accepts.
  const fs::perms programMode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;
  const fs::perms folderMode = programMode;
  struct Case {
    const char* what;
    std::string path;
    bool chownToNobody;
    fs::perms mode;  // when not given away
    // Put back after the case, so the next one is refused for its own reason and not for a
    // left-over mode.
    fs::perms restore;
  };
  const Case cases[] = {
      {"program writable by others", program, false, programMode | fs::perms::others_write, programMode},
      {"program writable by its group", program, false, programMode | fs::perms::group_write, programMode},
      {"its folder writable by others", folder_.root() + "/Apps/Tools", false, folderMode | fs::perms::others_write,
       folderMode},
      {"a folder on the way writable by its group", folder_.root() + "/Apps", false,
       folderMode | fs::perms::group_write, folderMode},
      {"program of another user", program, true, programMode, programMode},
      {"its folder of another user", folder_.root() + "/Apps/Tools", true, folderMode, folderMode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Giving a file to another user needs root; without it the ownership cases are skipped and the
    // mode cases still run.
    if (c.chownToNobody && geteuid() != 0) {
      std::printf("skipped without root: %s\n", c.what);
      continue;
    }
    if (c.chownToNobody) {
      ASSERT_EQ(chown(c.path.c_str(), 65534, 65534), 0);
    } else {
      fs::permissions(c.path, c.mode);
    }
    SHELLEXECUTEINFO info = Info(u"\\Apps\\Tools\\ok.exe");
    EXPECT_FALSE(device_->ShellExecuteEx(&info));
    EXPECT_EQ(device_->GetLastError(), ERROR_ACCESS_DENIED);
    if (c.chownToNobody) {
      // Takes the file back for the current user before the mode is restored, so the next case and
      // the final start find it as installed.
      ASSERT_EQ(chown(c.path.c_str(), geteuid(), getegid()), 0);
    }
    fs::permissions(c.path, c.restore);
  }
  // Has to be checked before the start below, which writes this very file.
  EXPECT_FALSE(fs::exists(folder_.path() + "/started.txt"));
  // With everything restored, the same program must start. This shows that the refusals came from
  // owner and mode, not from a program that could not run anyway.
  SHELLEXECUTEINFO info = Info(u"\\Apps\\Tools\\ok.exe");
  EXPECT_TRUE(device_->ShellExecuteEx(&info)) << device_->GetLastError();
  EXPECT_NE(Record(), "");
}

// What another user (or anybody, while the run folder was open to others)
// left under a log's name is neither waited on nor written to: a FIFO
// would block the start for ever, a link would lead the program's output
// elsewhere, another user's file would hand it to them. The log is a fresh
// file of this user then.
TEST_F(ProgramStartTest, ForeignLogInTheRunFolderIsReplacedNeverOpened) {
  InstallRecorder(u"\\Program Files\\Orvix\\orvix.exe");
  const std::string log = folder_.run() + "/orvix.exe.log";
  const std::string outside = folder_.path() + "/outside.txt";
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool needsRoot;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(log.c_str(), 0600), 0); }, false},
      {"a link to a file outside", [&] { fs::create_symlink(outside, log); }, false},
      {"a folder", [&] { fs::create_directory(log); }, false},
      {"a hard link to another file", [&] { fs::create_hard_link(outside, log); }, false},
      {"a file of another user",
       [&] {
         // Open to everybody by its mode, so permission bits would not stop a write to it; its
         // owner is what must rule it out.
         WriteHostFile(log, "");
         ASSERT_EQ(chown(log.c_str(), 65534, 65534), 0);
         fs::permissions(log, fs::perms::all);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && geteuid() != 0) {
      std::printf("skipped without root: %s\n", c.what);
      continue;
    }
    std::error_code ignored;
    // The last case may have left a folder here, hence remove_all. The old record goes too, or
    // Record would return it at once and hide a start that never happened.
    fs::remove_all(log, ignored);
    fs::remove(folder_.path() + "/started.txt", ignored);
    // Written anew for each case: the hard link needs an existing file, and the check at the end
    // needs known contents.
    WriteHostFile(outside, "outside\n");
    c.plant();
    // Whatever stood there before stays reachable to the test, to see that
    // nothing was written into it.
    struct stat kind {};
    // stat follows the link, so for that case the outside file is the one watched. A FIFO or
    // folder is left unopened; opening the FIFO for reading would block the test itself.
    const bool plainFile = stat(log.c_str(), &kind) == 0 && S_ISREG(kind.st_mode);
    const int planted = plainFile ? open(log.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    struct stat before {};
    if (planted >= 0) {
      ASSERT_EQ(fstat(planted, &before), 0);
    }
    // Runs in a child so that a start stuck at the log ends as a time-out, with the child killed,
    // instead of hanging the whole test. Exit code 1 means the device did not open, 2 that the
    // start was refused.
    Child starter([&] {
      std::unique_ptr<Device> device = OpenLinuxDevice(folder_.path(), nullptr);
      if (!device) return 1;
      SHELLEXECUTEINFO info = Info(u"\\Program Files\\Orvix\\orvix.exe");
      return device->ShellExecuteEx(&info) ? 0 : 2;
    });
    ASSERT_EQ(starter.WaitFor(5000), 0) << "the start waited on or failed at the log";
    EXPECT_NE(Record(), "");
    for (int i = 0; i < 400 && ReadHostFile(log).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    struct stat info {};
    // lstat does not follow links, so a link still standing under the log's name shows up as one.
    ASSERT_EQ(lstat(log.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, geteuid());
    // A count of 2 would mean the log still shares its file with the hard link's other name.
    EXPECT_EQ(info.st_nlink, 1u);
    // The mask 077 covers all rights of group and others; none may be set, since the log holds the
    // program's output.
    EXPECT_EQ(info.st_mode & 077, 0u);
    EXPECT_EQ(ReadHostFile(log), "to the log\n");
    EXPECT_EQ(ReadHostFile(outside), "outside\n");
    if (planted >= 0) {
      struct stat after {};
      ASSERT_EQ(fstat(planted, &after), 0);
      EXPECT_EQ(after.st_size, before.st_size) << "written into";
      // The open descriptor keeps the planted file alive even after its name is gone, so its inode
      // number cannot be given to the new log and the comparison means something.
      EXPECT_NE(after.st_ino, info.st_ino);
      close(planted);
    }
  }
}

// ---------------------------------------------------------------- windows

struct Blocking {
  std::promise<void> entered;
  std::promise<void> release;
  // Initialized from release, so it has to be declared after it; the future of a promise can be
  // taken only once.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
};

LRESULT BlockingProc(void* context, HWND, UINT, WPARAM wParam, LPARAM) {
  auto* state = static_cast<Blocking*>(context);
  // Only the first call signals and waits; setting entered a second time would throw.
  if (state->calls.fetch_add(1) == 0) {
    state->entered.set_value();
    state->released.wait();
  }
  // Makes the answer depend on the message: 41 comes back as 42, which shows that both wParam and
  // the result were carried across.
  return static_cast<LRESULT>(wParam) + 1;
}

TEST_F(LinuxDeviceTest, SendMessageWaitsForTheProcedure) {
  Blocking state;
  HWND window = device_->CreateHostWindow(u"ORVOPOCKETMAINW", &BlockingProc, &state);
  ASSERT_NE(window, nullptr);
  std::thread server([&] { device_->ServeWindow(window, INFINITE); });
  auto answer = std::async(std::launch::async, [&] { return device_->SendMessageW(window, 0x4522, 41, 0); });
  // Without this wait, the check below could pass merely because the message had not arrived yet.
  state.entered.get_future().wait();
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);  // still inside
  state.release.set_value();
  EXPECT_EQ(answer.get(), 42);
  // The server waits without limit, so the stop must come before join, or join would never return.
  device_->StopServing(window);
  server.join();
  EXPECT_TRUE(device_->DestroyHostWindow(window));
}

// Answers 1, which a sender can tell from the 0 that SendMessageW gives when nothing was
// delivered. The count is raised on the thread that serves.
LRESULT CountingProc(void* context, HWND, UINT, WPARAM, LPARAM) {
  ++*static_cast<int*>(context);
  return 1;
}

TEST_F(LinuxDeviceTest, OneWindowPerClassAndStaleHandlesAnswerZero) {
  int calls = 0;
  HWND window = device_->CreateHostWindow(u"ORVOPOCKETMAINW", &CountingProc, &calls);
  ASSERT_NE(window, nullptr);
  // Class names are compared without regard to case, so this is the same class and is refused
  // while the first window exists.
  EXPECT_EQ(device_->CreateHostWindow(u"orvopocketmainw", &CountingProc, &calls), nullptr);
  EXPECT_EQ(device_->GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(device_->CreateHostWindow(u"", &CountingProc, &calls), nullptr);
  EXPECT_EQ(device_->GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(device_->DestroyHostWindow(window));
  HWND next = device_->CreateHostWindow(u"ORVOPOCKETMAINW", &CountingProc, &calls);
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, window);  // never the handle of an earlier window
  // A live window of the same class is being served meanwhile, so a message wrongly passed from
  // the stale handle to its successor would raise calls.
  std::thread server([&] { device_->ServeWindow(next, INFINITE); });
  for (HWND stale : {window, reinterpret_cast<HWND>(0x1234), static_cast<HWND>(nullptr)}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device_->SendMessageW(stale, 0x4522, 15, 3), 0);
    EXPECT_EQ(device_->GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // A dead handle must be answered at once and not after waiting for somebody to serve it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  }
  EXPECT_EQ(device_->SendMessageW(next, 0x4522, 15, 3), 1);
  device_->StopServing(next);
  server.join();
  // Of the four messages sent, only the one to the live window may have arrived. Read after join,
  // when the server no longer touches the count.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(device_->DestroyHostWindow(next));
}

// Window serials stay within the bits a 32-bit window handle has beside its
// kind: they wrap from the largest to 1, and an arena whose next serial is
// past the range (written by an older build) starts again at 1.
TEST_F(LinuxDeviceTest, WindowSerialsWrapWithinTheirRange) {
  const int fd = open((folder_.run() + "/arena").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A second, shared view of the arena the device itself uses: what is written here is seen by the
  // device, and its changes are seen here.
  void* map = mmap(nullptr, linuxdev::kArenaFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping stays valid without the descriptor.
  close(fd);
  ASSERT_NE(map, MAP_FAILED);
  auto& header = static_cast<linuxdev::ArenaLayout*>(map)->header;
  // From the largest serial less 1, three rounds step across the wrap; the other two values start
  // beyond the range, one of them just past it.
  for (uint32_t next : {linuxdev::kMaxWindowSerial - 1, 0xFFFFFFFFu, linuxdev::kMaxWindowSerial + 1}) {
    SCOPED_TRACE(next);
    header.nextSerial = next;  // nothing else uses the arena now
    for (int round = 0; round < 3; ++round) {
      int calls = 0;
      HWND window = device_->CreateHostWindow(u"ORVOPOCKETMAINW", &CountingProc, &calls);
      ASSERT_NE(window, nullptr);
      EXPECT_LE(header.nextSerial, linuxdev::kMaxWindowSerial);
      // The wrap goes to 1 and must skip 0.
      EXPECT_NE(header.nextSerial, 0u);
      // The lookup must yield the very handle that creation returned, or a wrapped serial would
      // name a different window to other callers.
      EXPECT_EQ(device_->FindWindowW(u"ORVOPOCKETMAINW", nullptr), window);
      std::thread server([&] { device_->ServeWindow(window, INFINITE); });
      EXPECT_EQ(device_->SendMessageW(window, 0x4522, 1, 2), 1);
      device_->StopServing(window);
      server.join();
      EXPECT_EQ(calls, 1);
      // The class must be free again before the next round can create its window.
      EXPECT_TRUE(device_->DestroyHostWindow(window));
    }
  }
  munmap(map, linuxdev::kArenaFileSize);
}

// What StoppingProc works on: the device to call back into, which it does not own, and whether to
// destroy the window or merely stop serving it.
struct Serving {
  Device* device = nullptr;
  bool destroyInside = false;
  int calls = 0;
};

// Calls back into the device while its own message is still being handled. The 7 is returned after
// the stop or the destruction, so it tests that the sender still gets its answer.
LRESULT StoppingProc(void* context, HWND window, UINT, WPARAM, LPARAM) {
  auto* state = static_cast<Serving*>(context);
  ++state->calls;
  if (state->destroyInside) {
    state->device->DestroyHostWindow(window);
  } else {
    state->device->StopServing(window);
  }
  return 7;
}

TEST_F(LinuxDeviceTest, ServingStopsOnRequestTimeOutOrDestruction) {
  Serving state{device_.get()};
  HWND window = device_->CreateHostWindow(u"ORVOPOCKETMAINW", &StoppingProc, &state);
  ASSERT_NE(window, nullptr);
  // Nothing sent: the time-out ends it.
  const auto start = std::chrono::steady_clock::now();
  // ServeWindow returns the number of messages it handled, here none; -1, further down, means the
  // window no longer exists.
  EXPECT_EQ(device_->ServeWindow(window, 20), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  // A stop requested before serving makes the next serve return at once.
  device_->StopServing(window);
  // The stop is used up by this call: the next serve takes a message as usual.
  EXPECT_EQ(device_->ServeWindow(window, INFINITE), 0);
  // The procedure stops the serving after its message.
  auto sent = std::async(std::launch::async, [&] { return device_->SendMessageW(window, 0x4522, 15, 3); });
  // Sending happens on another thread because this one has to do the serving; a message to its own
  // window would otherwise wait for itself.
  EXPECT_EQ(device_->ServeWindow(window, INFINITE), 1);
  EXPECT_EQ(sent.get(), 7);
  // The procedure destroys its own window: the answer still arrives.
  state.destroyInside = true;
  sent = std::async(std::launch::async, [&] { return device_->SendMessageW(window, 0x4522, 15, 3); });
  EXPECT_EQ(device_->ServeWindow(window, INFINITE), 1);
  EXPECT_EQ(sent.get(), 7);
  // The window is already gone, so even a wait of 0 reports an invalid window, not a time-out.
  EXPECT_EQ(device_->ServeWindow(window, 0), -1);
  EXPECT_EQ(device_->GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(device_->FindWindowW(u"ORVOPOCKETMAINW", nullptr), nullptr);
  EXPECT_EQ(state.calls, 2);
}

TEST_F(LinuxDeviceTest, DestroyingFromAnotherThreadEndsTheServing) {
  int calls = 0;
  HWND window = device_->CreateHostWindow(u"ORVOPOCKETMAINW", &CountingProc, &calls);
  ASSERT_NE(window, nullptr);
  auto served = std::async(std::launch::async, [&] { return device_->ServeWindow(window, INFINITE); });
  // The answer arrives only once the procedure has run, so the other thread is known to have begun
  // serving before the window is destroyed.
  EXPECT_EQ(device_->SendMessageW(window, 1, 0, 0), 1);  // it serves
  EXPECT_TRUE(device_->DestroyHostWindow(window));
  // A window destroyed during the wait ends the serve normally, with the one message counted, and
  // not with -1.
  EXPECT_EQ(served.get(), 1);
  EXPECT_EQ(device_->SendMessageW(window, 1, 0, 0), 0);
}

TEST_F(LinuxDeviceTest, DetachReleasesEverythingAndLaterCallsFailCleanly) {
  // A second device on the same folder, so one side can detach while the other watches what it
  // leaves behind.
  std::unique_ptr<Device> other = folder_.Open();
  ASSERT_NE(other, nullptr);
  int calls = 0;
  HWND window = device_->CreateHostWindow(u"ORVOPOCKETMAINW", &CountingProc, &calls);
  ASSERT_NE(window, nullptr);
  std::thread server([&] { device_->ServeWindow(window, INFINITE); });
  const MSGQUEUEOPTIONS readEnd = QueueOptions(true);
  const MSGQUEUEOPTIONS writeEnd = QueueOptions(false);
  HANDLE reader = device_->CreateMsgQueue(u"Leaving", &readEnd);
  HANDLE writer = other->CreateMsgQueue(u"Leaving", &writeEnd);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(other->SendMessageW(window, 1, 0, 0), 1);  // keeps a connection

  static_cast<LinuxDevice&>(*other).Detach();
  char buffer[4];
  DWORD got = 0;
  const auto start = std::chrono::steady_clock::now();
  // The detached side held the only write end, so the read must fail at once instead of sitting
  // out its 5 seconds.
  EXPECT_FALSE(device_->ReadMsgQueue(reader, buffer, sizeof buffer, &got, 5000, nullptr));
  EXPECT_EQ(device_->GetLastError(), ERROR_PIPE_NOT_CONNECTED);  // its write end went with it
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(other->SendMessageW(window, 1, 0, 0), 0);
  // The writer handle was valid before Detach; using it now must fail, not reach the queue that is
  // still open on the other side.
  EXPECT_FALSE(other->WriteMsgQueue(writer, "x", 1, 0, 0));
  EXPECT_EQ(other->CreateMsgQueue(u"Leaving", &writeEnd), nullptr);
  EXPECT_EQ(other->FindWindowW(u"ORVOPOCKETMAINW", nullptr), nullptr);
  // Still the one message from before Detach: the later send was refused without reaching the
  // procedure.
  EXPECT_EQ(calls, 1);
  // Destroying a device that has already been detached must work too.
  other.reset();
  device_->StopServing(window);
  server.join();
  // Window and queue are given back by hand, after the serving thread has ended.
  device_->DestroyHostWindow(window);
  device_->CloseMsgQueue(reader);
}

}  // namespace
}  // namespace orvix::platform::testing
