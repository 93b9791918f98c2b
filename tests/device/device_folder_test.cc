// The device folder: where the default one is, what a new one holds, the
// privacy of its run folder, installing programs, and the arena's lifetime.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/arena.h"
#include "platform/linux/arena_layout.h"
#include "platform/linux/device_folder.h"
#include "platform/linux/registry_store.h"
#include "tests/device/device_test_support.h"

namespace orvix::platform::testing {
namespace {

namespace fs = std::filesystem;

// Upper limit in milliseconds for a wait on a Step in this file, so a test or its forked child
// gives up when the other side never signals.
constexpr int kStepMs = 2000;

// Sets or clears an environment variable for the test's life.
class ScopedEnv {
 public:
  // A missing value means the variable is unset, which differs from setting it to an empty string.
  // The old value is copied into old_ before setenv or unsetenv runs, because the pointer from
  // getenv may not survive the change.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // An empty old_ records that the variable did not exist before, so it is removed again rather
  // than left behind as an empty string.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, possibly after a later change, so copying is
  // ruled out.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Gives the permission bits of the path itself, since lstat does not follow a link. The mask drops
// the file type: a plain file's 0100600 becomes 0600. If lstat fails, the test records a failure
// and the result is 0.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Reads the program path through the device's own registry calls, not from the file. A failing
// step returns a marker text instead, so a failed comparison shows which step went wrong.
std::u16string PathExeOf(Device& device) {
  HKEY key = nullptr;
  if (device.RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvix\\General", 0, KEY_QUERY_VALUE, &key) != 0) {
    return u"<no key>";
  }
  char16_t value[128] = {};
  // The size is in bytes: the array has 256 and 254 are offered. The last char16_t therefore stays
  // zero, and the string built from the array ends even if the stored data has no terminator.
  DWORD size = sizeof value - 2;
  const LONG result = device.RegQueryValueExW(key, u"Path_EXE", nullptr, nullptr, reinterpret_cast<uint8_t*>(value),
                                              &size);
  device.RegCloseKey(key);
  return result == 0 ? std::u16string(value) : u"<no value>";
}

TEST(DeviceFolderTest, DefaultFolderFollowsTheEnvironment) {
  struct Case {
    std::optional<std::string> device;
    std::optional<std::string> data;
    std::optional<std::string> home;
    std::string expected;
  };
  // Each row gives ORVIX_DEVICE, XDG_DATA_HOME, HOME and the expected folder. The first is used as
  // it stands, and empty counts as unset. The second gets orvix/device appended but is passed over
  // when relative, so "relative/data" falls back to /home/u/.local/share/orvix/device.
  const Case cases[] = {
      {"/srv/dev", "/data", "/home/u", "/srv/dev"},
      {"", "/data", "/home/u", "/data/orvix/device"},
      {std::nullopt, "/data", "/home/u", "/data/orvix/device"},
      {std::nullopt, "relative/data", "/home/u", "/home/u/.local/share/orvix/device"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/orvix/device"},
  };
  for (const Case& c : cases) {
    // The three guards end with each pass of the loop, so the next row starts from the real
    // environment and nothing carries over from the row before.
    ScopedEnv device("ORVIX_DEVICE", c.device);
    ScopedEnv data("XDG_DATA_HOME", c.data);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(DefaultDeviceDirectory(), c.expected);
  }
}

TEST(DeviceFolderTest, FirstUseCreatesAPrivateInitialisedDevice) {
  TempDevice parent;
  // The test does not create a or b itself, so opening has to make the missing parent folders as
  // well.
  const std::string folder = parent.path() + "/a/b/device";
  {
    // The device lives only in this inner block; its destruction at the closing brace is what the
    // two checks after the block depend on.
    std::unique_ptr<Device> device = OpenLinuxDevice(folder, nullptr);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(folder + "/run"), 0700u);
    EXPECT_TRUE(fs::is_directory(folder + "/root"));
    EXPECT_EQ(ModeOf(folder + "/registry.reg"), 0600u);
    EXPECT_EQ(ModeOf(folder + "/run/arena"), 0600u);
    EXPECT_EQ(PathExeOf(*device), u"\\Program Files\\Orvix\\orvix.exe");
    // The letter tells the encodings apart: code page 1252 gives the single byte E9, while 437
    // would give 82 and UTF-8 the two bytes C3 A9.
    const std::u16string text = u"\u00E9";
    char out[4];
    EXPECT_EQ(device->WideCharToMultiByte(CP_ACP, 0, text.data(), 1, out, 4, nullptr, nullptr), 1);
    EXPECT_EQ(out[0], '\xE9');  // 1252
  }
  EXPECT_FALSE(fs::exists(folder + "/run/arena"));  // gone with its last user
  EXPECT_TRUE(fs::is_empty(folder + "/run"));
}

TEST(DeviceFolderTest, InitialisingKeepsOtherValuesAndTheChosenCodePage) {
  TempDevice folder;
  linuxdev::RegistryHive hive;
  hive.SetString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Other", u"Kept", u"yes");
  // Only ACP is chosen beforehand. Initialising must leave 1251 alone, yet fill in the absent
  // OEMCP, which is expected to read 437 afterwards.
  hive.SetString(linuxdev::kCodePageKey, u"ACP", u"1251");
  std::string error;
  ASSERT_TRUE(linuxdev::SaveRegistryFile(folder.registry(), hive, &error)) << error;
  ASSERT_TRUE(InitializeDevice(folder.path(), u"\\Apps\\nav.exe", &error)) << error;
  ASSERT_TRUE(linuxdev::LoadRegistryFile(folder.registry(), &hive, &error)) << error;
  EXPECT_NE(hive.FindValue(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Other", u"Kept"), nullptr);
  EXPECT_EQ(linuxdev::CodePageSetting(hive, u"ACP", 0), 1251u);
  EXPECT_EQ(linuxdev::CodePageSetting(hive, u"OEMCP", 0), 437u);
  std::unique_ptr<Device> device = folder.Open();
  EXPECT_EQ(PathExeOf(*device), u"\\Apps\\nav.exe");
}

TEST(DeviceFolderTest, InstallProgramCopiesAndReplaces) {
  TempDevice folder;
  // The source program sits beside the device folder, not inside it, so the test removes it by
  // hand at the end.
  const std::string host = folder.path() + "-program";
  WriteHostFile(host, "#!/bin/sh\necho one\n");
  std::string error;
  ASSERT_TRUE(InstallProgram(folder.path(), u"\\Program Files\\Orvix\\orvix.exe", host, &error)) << error;
  const std::string installed = folder.root() + "/Program Files/Orvix/orvix.exe";
  // The installed file has to be a copy, not a link to the host file, so later edits of the host
  // file reach the device only through another install.
  EXPECT_FALSE(fs::is_symlink(installed));
  EXPECT_EQ(ModeOf(installed), 0755u);
  EXPECT_EQ(ReadHostFile(installed), "#!/bin/sh\necho one\n");
  // The second install meets an existing file under the same name and must replace its contents,
  // not refuse or keep the old ones.
  WriteHostFile(host, "#!/bin/sh\necho two\n");
  ASSERT_TRUE(InstallProgram(folder.path(), u"\\Program Files\\Orvix\\orvix.exe", host, &error)) << error;
  EXPECT_EQ(ReadHostFile(installed), "#!/bin/sh\necho two\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.root() + "/Program Files/Orvix"), fs::directory_iterator()),
            1);  // no temporary left behind

  // These installs must fail: a path climbing out of the root folder, a path naming no file, and a
  // host file that does not exist. The first would otherwise land beside root/, which is where the
  // next line looks.
  EXPECT_FALSE(InstallProgram(folder.path(), u"\\..\\outside.exe", host, &error));
  EXPECT_FALSE(fs::exists(folder.path() + "/outside.exe"));
  EXPECT_FALSE(InstallProgram(folder.path(), u"\\", host, &error));
  EXPECT_FALSE(InstallProgram(folder.path(), u"\\x.exe", host + "-missing", &error));
  EXPECT_NE(error.find("-missing"), std::string::npos) << error;
  fs::remove(host);
}

TEST(DeviceFolderTest, RunFolderIsKeptPrivate) {
  TempDevice folder;
  ASSERT_TRUE(InitializeDevice(folder.path(), u"\\x.exe", nullptr));
  // Loose permissions on the run folder are repaired on opening, back to 0700. The device folder,
  // the registry and root/ are treated more strictly and refused, as the next test shows.
  fs::permissions(folder.run(), fs::perms::all);
  std::unique_ptr<Device> device = folder.Open();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(ModeOf(folder.run()), 0700u);
  // The device is closed before the owner changes, so the open below starts from a run folder this
  // test no longer uses.
  device.reset();
  // The skip returns from the test here, after the permission checks above have already run; only
  // the ownership half is left out.
  if (geteuid() != 0) GTEST_SKIP() << "giving the run folder to another user needs root";
  ASSERT_EQ(chown(folder.run().c_str(), 65534, 65534), 0);
  std::string error;
  EXPECT_EQ(OpenLinuxDevice(folder.path(), &error), nullptr);
  EXPECT_NE(error.find("another user"), std::string::npos) << error;
  ASSERT_EQ(chown(folder.run().c_str(), 0, 0), 0);
}

// A device folder, its registry or its root folder that another user owns
// or that others can write is refused by the library and by initialising
// (the way ssh refuses a ~/.ssh open to others): whoever can change them
// decides which program this process starts.
TEST(DeviceFolderTest, FolderRegistryOrRootOfAnotherUserOrOpenToOthersIsRefused) {
  struct Case {
    const char* what;
    std::string (TempDevice::*path)() const;  // null: the folder itself
    bool chownToNobody;                         // else the mode below
    fs::perms mode;
    // The text that follows the offending path in the error, as in "<path> is writable by its
    // group".
    const char* message;
  };
  // The private modes that the rows depart from: 0700 for folders and 0600 for the registry.
  // Adding group_write to the first gives 0720, and others_write to the second gives 0602.
  const fs::perms folder = fs::perms::owner_all;
  const fs::perms file = fs::perms::owner_read | fs::perms::owner_write;
  const Case cases[] = {
      {"folder writable by others", nullptr, false, folder | fs::perms::others_all, "is writable by other users"},
      {"folder writable by its group", nullptr, false, folder | fs::perms::group_all, "is writable by its group"},
      {"registry writable by others", &TempDevice::registry, false, file | fs::perms::others_write,
       "is writable by other users"},
      {"root writable by its group", &TempDevice::root, false, folder | fs::perms::group_write,
       "is writable by its group"},
      {"folder of another user", nullptr, true, folder, "belongs to another user"},
      {"registry of another user", &TempDevice::registry, true, file, "belongs to another user"},
      {"root of another user", &TempDevice::root, true, folder, "belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only this row is passed over. GTEST_SKIP would return from the whole test and report it as
    // skipped, although the rows about modes need no root.
    if (c.chownToNobody && geteuid() != 0) {
      std::printf("skipped without root: %s\n", c.what);
      continue;
    }
    TempDevice device;
    ASSERT_TRUE(InitializeDevice(device.path(), u"\\x.exe", nullptr));
    // A null path picks the folder itself; otherwise the stored member function is called on this
    // row's device to get the registry or root path.
    const std::string target = c.path == nullptr ? device.path() : (device.*c.path)();
    if (c.chownToNobody) {
      ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    } else {
      fs::permissions(target, c.mode);
    }
    // Taken after the row's change and before both attempts, so one comparison at the end covers
    // the open and the initialising alike.
    const std::string registryBefore = ReadHostFile(device.registry());
    std::string error;
    EXPECT_EQ(OpenLinuxDevice(device.path(), &error), nullptr);
    // The path is matched along with the message, so the error has to name the very item at fault
    // and not just the device folder.
    EXPECT_NE(error.find(target + " " + c.message), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(InitializeDevice(device.path(), u"\\other.exe", &error));
    EXPECT_NE(error.find(target + " " + c.message), std::string::npos) << error;
    EXPECT_EQ(ReadHostFile(device.registry()), registryBefore) << "nothing is written into it";
    // Made this user's own and private again, the device opens.
    if (c.chownToNobody) {
      ASSERT_EQ(chown(target.c_str(), geteuid(), getegid()), 0);
    }
    // The registry goes back to 0600 and either folder to 0700. As nothing else about the device
    // has changed, the successful open shows that the owner or mode alone caused the refusal.
    fs::permissions(target, c.path == &TempDevice::registry ? file : folder);
    EXPECT_NE(OpenLinuxDevice(device.path(), &error), nullptr) << error;
  }
}

// Another user prepares a device in a shared sticky folder such as /tmp,
// with a Path_EXE of their choosing; this process neither initialises nor
// opens it, so never starts the stranger's program.
TEST(DeviceFolderTest, DevicePreparedByAnotherUserInASharedFolderIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  // mkdtemp writes the generated name into this array, so it cannot be a pointer to a literal.
  char pattern[] = "/tmp/orvix-shared-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string shared = pattern;
  // mkdtemp creates the folder with mode 0700. Without opening it up, the child running as another
  // user could not create its device there.
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const std::string device = shared + "/device";
  Child stranger([&] {
    // The group is changed first: once setuid has given up root, the process may no longer change
    // its group.
    if (setgid(65534) != 0 || setuid(65534) != 0) return 100;
    std::string error;
    if (!InitializeDevice(device, u"\\stranger.exe", &error)) return 101;
    // Mode 0755 gives others no write access, so the refusal expected below must come from the
    // owner, not from the permissions.
    chmod(device.c_str(), 0755);  // readable by the victim, as a shared device would be
    return 0;
  });
  ASSERT_EQ(stranger.Wait(), 0);
  const std::string registryBefore = ReadHostFile(device + "/registry.reg");
  // Makes sure the stranger's program really was registered; otherwise the refusals below would
  // prove little.
  ASSERT_NE(registryBefore.find("stranger.exe"), std::string::npos);
  std::string error;
  EXPECT_EQ(OpenLinuxDevice(device, &error), nullptr);
  EXPECT_NE(error.find(device + " belongs to another user"), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(InitializeDevice(device, u"\\mine.exe", &error));
  EXPECT_NE(error.find(device + " belongs to another user"), std::string::npos) << error;
  EXPECT_EQ(ReadHostFile(device + "/registry.reg"), registryBefore);
  EXPECT_FALSE(fs::exists(device + "/run/arena"));
  std::error_code ignored;
  fs::remove_all(shared, ignored);
}

// Whatever stands under the arena's name and is no plain file of this
// user is replaced by a fresh arena, never opened through, waited on or
// shared with its owner.
TEST(DeviceFolderTest, ForeignThingUnderTheArenasNameIsReplaced) {
  struct Case {
    const char* what;
    // Puts the foreign thing under the arena's name; only the link row uses the second path. The
    // lambdas return void, which the ASSERT macros need, and capture nothing, so they convert to
    // plain function pointers.
    void (*plant)(const std::string& arena, const std::string& outside);
    bool needsRoot;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& arena, const std::string&) { ASSERT_EQ(mkfifo(arena.c_str(), 0600), 0); },
       false},
      {"a link", [](const std::string& arena, const std::string& outside) { fs::create_symlink(outside, arena); },
       false},
      {"a file of another user",
       [](const std::string& arena, const std::string&) {
         // The file has the full arena size, so its size cannot give it away and the owner is what
         // marks it as foreign.
         WriteHostFile(arena, std::string(linuxdev::kArenaFileSize, '\0'));
         ASSERT_EQ(chown(arena.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && geteuid() != 0) {
      std::printf("skipped without root: %s\n", c.what);
      continue;
    }
    TempDevice folder;
    // The returned device is a temporary that closes at the end of this statement, which frees the
    // arena's name for the thing planted below.
    ASSERT_NE(folder.Open(), nullptr);  // makes run/; the arena goes with it
    const std::string arena = folder.run() + "/arena";
    const std::string outside = folder.path() + "/outside";
    WriteHostFile(outside, "untouched");
    c.plant(arena, outside);
    std::unique_ptr<Device> device = folder.Open();
    ASSERT_NE(device, nullptr);
    const MSGQUEUEOPTIONS options = QueueOptions(true);
    EXPECT_NE(device->CreateMsgQueue(u"Works", &options), nullptr);
    struct stat info {};
    // lstat looks at the name itself; with stat, a link left in place would pass for the regular
    // file it points to.
    ASSERT_EQ(lstat(arena.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_EQ(ReadHostFile(outside), "untouched");
  }
}

TEST(DeviceFolderTest, ArenaStaysWhileAnyUserRemains) {
  TempDevice folder;
  std::unique_ptr<Device> first = folder.Open();
  // Two device objects in one process count as two users of the same arena, so no second process
  // is needed here.
  std::unique_ptr<Device> second = folder.Open();
  const MSGQUEUEOPTIONS writeEnd = QueueOptions(false);
  const MSGQUEUEOPTIONS readEnd = QueueOptions(true);
  HANDLE writer = first->CreateMsgQueue(u"Shared", &writeEnd);
  HANDLE reader = second->CreateMsgQueue(u"Shared", &readEnd);
  // The queue was found by name across the two objects. This code comes with a usable handle, not
  // a failure: the reads below go through it.
  EXPECT_EQ(second->GetLastError(), ERROR_ALREADY_EXISTS);
  // Seven bytes are sent without a terminator, which is why the text is rebuilt below from the
  // buffer and the received length.
  ASSERT_TRUE(first->WriteMsgQueue(writer, "between", 7, 0, 0));
  // A handle of one device object means nothing to the other.
  EXPECT_FALSE(second->CloseMsgQueue(writer));
  first.reset();  // closes its write end: the reader sees the message, then a broken queue
  EXPECT_TRUE(fs::exists(folder.run() + "/arena"));
  char buffer[16];
  DWORD got = 0;
  EXPECT_TRUE(second->ReadMsgQueue(reader, buffer, sizeof buffer, &got, 0, nullptr));
  EXPECT_EQ(std::string(buffer, got), "between");
  // The queue is drained and its only writer has gone, so the read must report the broken
  // connection although it was given a second to wait.
  EXPECT_FALSE(second->ReadMsgQueue(reader, buffer, sizeof buffer, &got, 1000, nullptr));
  EXPECT_EQ(second->GetLastError(), ERROR_PIPE_NOT_CONNECTED);
  second.reset();
  EXPECT_TRUE(folder.Live().empty());
}

TEST(DeviceFolderTest, ForeignArenaIsRebuiltOnlyWhenNobodyHoldsIt) {
  TempDevice folder;
  ASSERT_NE(folder.Open(), nullptr);  // makes run/
  const std::string arena = folder.run() + "/arena";
  WriteHostFile(arena, std::string(4096, 'x'));  // another layout, another size
  Step holding;
  Step done;
  // The child stands in for an attached process through a shared flock on the arena. It signals
  // only after taking the lock, so the open below is sure to meet it. The descriptor is never
  // closed by hand: the lock ends with the child.
  Child holder([&] {
    // An attached process of that other layout: it holds the file.
    const int fd = open(arena.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_SH) != 0) return 1;
    holding.Send();
    done.Receive(kStepMs);
    return 0;
  });
  ASSERT_TRUE(holding.Receive(kStepMs));
  std::string error;
  EXPECT_EQ(OpenLinuxDevice(folder.path(), &error), nullptr);
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  EXPECT_EQ(fs::file_size(arena), 4096u);  // left alone
  done.Send();
  // Waiting for the child's exit, not just sending the signal, guarantees that the lock is gone
  // before the next open.
  EXPECT_EQ(holder.Wait(), 0);
  std::unique_ptr<Device> device = OpenLinuxDevice(folder.path(), &error);
  ASSERT_NE(device, nullptr) << error;  // nobody holds it now: rebuilt
  const MSGQUEUEOPTIONS options = QueueOptions(true);
  EXPECT_NE(device->CreateMsgQueue(u"Works", &options), nullptr);
}

// An arena of this size whose header is not this build's: an older version,
// or built by processes of another ABI (a 32-bit program beside a 64-bit one
// lays out the lock differently). While another process holds it, it is
// refused and left as it is; once nobody does, it is rebuilt for this ABI.
TEST(DeviceFolderTest, ArenaOfAnotherVersionOrAbiIsRefusedWhileHeldAndRebuiltWhenFree) {
  struct Case {
    const char* what;
    // Alters one header field of an otherwise valid arena, so each row tests a single cause of
    // refusal.
    void (*change)(linuxdev::ArenaHeader&);
    const char* error;
  };
  const Case cases[] = {
      {"older version", [](linuxdev::ArenaHeader& h) { h.version = linuxdev::kArenaVersion - 1; },
       "incompatible version"},
      {"other pointer size",
       [](linuxdev::ArenaHeader& h) { h.lockAbi = linuxdev::kArenaLockAbi ^ ((4u ^ 8u) << 8); }, "another ABI"},
      {"other processor", [](linuxdev::ArenaHeader& h) { h.lockAbi = linuxdev::kArenaLockAbi ^ (0x7u << 16); },
       "another ABI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDevice folder;
    ASSERT_NE(folder.Open(), nullptr);  // makes run/
    const std::string arena = folder.run() + "/arena";
    // Reads the header straight from the file, without a device or a lock, so looking at the arena
    // does not count as using it.
    const auto readHeader = [&] {
      linuxdev::ArenaHeader header{};
      const int fd = open(arena.c_str(), O_RDONLY | O_CLOEXEC);
      EXPECT_EQ(pread(fd, &header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
      close(fd);
      return header;
    };
    {
      // What a process of that build leaves: a whole arena of its own.
      const int fd = open(arena.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      // The file gets its full size before it is mapped: touching mapped pages beyond the end of a
      // file raises SIGBUS. It also leaves the header as the only difference.
      ASSERT_EQ(ftruncate(fd, static_cast<off_t>(linuxdev::kArenaFileSize)), 0);
      void* map = mmap(nullptr, linuxdev::kArenaFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      // The mapping stays valid after the descriptor is closed.
      close(fd);
      ASSERT_NE(map, MAP_FAILED);
      auto* layout = static_cast<linuxdev::ArenaLayout*>(map);
      // A complete, valid arena is built first and only then altered. The mapping is shared, so
      // the change reaches the file that readHeader and the other processes see.
      ASSERT_TRUE(linuxdev::InitializeArena(*layout, 1));
      c.change(layout->header);
      munmap(map, linuxdev::kArenaFileSize);
    }
    const linuxdev::ArenaHeader foreign = readHeader();
    Step holding;
    Step done;
    Child holder([&] {
      const int fd = open(arena.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0 || flock(fd, LOCK_SH) != 0) return 1;
      holding.Send();
      done.Receive(kStepMs);
      return 0;
    });
    ASSERT_TRUE(holding.Receive(kStepMs));
    std::string error;
    EXPECT_EQ(OpenLinuxDevice(folder.path(), &error), nullptr);
    // The two causes have different messages: a changed version must be reported as a version
    // mismatch, a changed lockAbi as another ABI.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // Read while the child still holds the arena, so it shows what the refused open left behind,
    // before any rebuild.
    const linuxdev::ArenaHeader untouched = readHeader();
    EXPECT_EQ(untouched.version, foreign.version);
    EXPECT_EQ(untouched.lockAbi, foreign.lockAbi);
    done.Send();
    EXPECT_EQ(holder.Wait(), 0);
    std::unique_ptr<Device> device = OpenLinuxDevice(folder.path(), &error);
    ASSERT_NE(device, nullptr) << error;
    const MSGQUEUEOPTIONS options = QueueOptions(true);
    EXPECT_NE(device->CreateMsgQueue(u"Works", &options), nullptr);
    // The header is read while the device is still open, because the arena file disappears with
    // its last user.
    const linuxdev::ArenaHeader rebuilt = readHeader();
    EXPECT_EQ(rebuilt.version, linuxdev::kArenaVersion);
    EXPECT_EQ(rebuilt.lockAbi, linuxdev::kArenaLockAbi);
  }
}

}  // namespace
}  // namespace orvix::platform::testing
