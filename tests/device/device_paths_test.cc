// Device paths: how they map below the device root, and that no path, link
// or odd file leads the device's file calls out of it or into a hang.
#include "platform/linux/path_mapping.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/device/device_test_support.h"

namespace orvix::platform::testing {
namespace {

using linuxdev::MapDevicePath;
using linuxdev::OpenBeneath;
using linuxdev::Resolution;

// Checks device paths at three levels. MapDevicePath is tried alone on strings, with no file
// system behind it; OpenBeneath then opens relative paths from a root descriptor under both ways
// of resolving; at last CreateFileW takes device paths through a whole Device. The latter two
// share the BeneathTest fixture, which lays out a root with links, a pipe and a folder outside it.
// Refusals are judged by their error code and also by what is on the disk afterwards.
TEST(DevicePathTest, MappingBelowTheRoot) {
  struct Case {
    std::u16string path;
    const char* relative;  // null: refused
    DWORD error;
  };
  // Going up is weighed against the steps down so far: \a\..\b goes down one and up one and stays
  // inside, \a\b\..\..\.. goes up three after two down and is refused. In the last two rows 0xD800
  // is half a surrogate pair, which has no UTF-8 form, and the explicit length 4 keeps the NUL,
  // which would otherwise end the string at \a.
  const Case cases[] = {
      {u"\\Program Files\\Orvix\\orvix.exe", "Program Files/Orvix/orvix.exe", 0},
      {u"\\a/b\\\\c\\.\\d", "a/b/c/d", 0},
      {u"\\a\\..\\b", "b", 0},
      {u"\\", "", 0},
      {u"\\caf\u00E9\\\U0001F600", "caf\xC3\xA9/\xF0\x9F\x98\x80", 0},
      {u"\\..\\outside", nullptr, ERROR_ACCESS_DENIED},
      {u"\\a\\..\\..\\outside", nullptr, ERROR_ACCESS_DENIED},
      {u"\\a\\b\\..\\..\\..", nullptr, ERROR_ACCESS_DENIED},
      {u"/etc/passwd", nullptr, ERROR_ACCESS_DENIED},
      {u"", nullptr, ERROR_PATH_NOT_FOUND},
      {u"relative\\file", nullptr, ERROR_PATH_NOT_FOUND},
      {u"C:\\file", nullptr, ERROR_PATH_NOT_FOUND},
      {std::u16string(u"\\a") + char16_t{0xD800}, nullptr, linuxdev::ERROR_INVALID_NAME_},
      {std::u16string(u"\\a\0b", 4), nullptr, linuxdev::ERROR_INVALID_NAME_},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Differs from all expected results, so a success that leaves the output unwritten shows, even
    // for the root, which maps to an empty string.
    std::string relative = "unchanged";
    DWORD error = 0;
    const bool mapped = MapDevicePath(c.path, &relative, &error);
    EXPECT_EQ(mapped, c.relative != nullptr) << "case " << i;
    if (c.relative != nullptr) {
      EXPECT_EQ(relative, c.relative) << "case " << i;
    } else {
      EXPECT_EQ(error, c.error) << "case " << i;
    }
  }
}

// A root with a folder, a file, and links that stay inside or lead out.
class BeneathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    fs::create_directories(device_.root() + "/inside");
    fs::create_directories(outside_ + "/dir");
    WriteHostFile(device_.root() + "/inside/file.txt", "in");
    WriteHostFile(outside_ + "/dir/secret", "secret");
    fs::create_directory_symlink(outside_ + "/dir", device_.root() + "/out");
    fs::create_symlink(outside_ + "/dir/secret", device_.root() + "/filelink");
    fs::create_directory_symlink("inside", device_.root() + "/inner");
    // Ends inside the root, but by way of an absolute target, which both resolutions refuse below.
    fs::create_directory_symlink(device_.root() + "/inside", device_.root() + "/absolute");
    // Nobody holds the other end, so a blocking open for reading alone would wait here.
    ASSERT_EQ(mkfifo((device_.root() + "/fifo").c_str(), 0600), 0);
    rootFd_ = open(device_.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(rootFd_, 0);
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed, possibly before the descriptor was opened.
    if (rootFd_ >= 0) close(rootFd_);
    // Lies beside the device folder, so the clean-up of device_ does not reach it.
    std::filesystem::remove_all(outside_);
  }

  TempDevice device_;
  // Built from device_, so it has to be declared after it.
  std::string outside_ = device_.path() + "-outside";
  int rootFd_ = -1;
};

TEST_F(BeneathTest, NoLinkLeadsOutUnderEitherResolution) {
  struct Case {
    const char* relative;
    int flags;
    DWORD beneath;  // expected error; 0: opens
    DWORD walk;
  };
  // A missing last part gives ERROR_FILE_NOT_FOUND; a missing folder before it, or a file used as
  // one as in inside/file.txt/deeper, gives ERROR_PATH_NOT_FOUND.
  const Case cases[] = {
      {"inside/file.txt", O_RDONLY, 0, 0},
      {"out/secret", O_RDONLY, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {"filelink", O_RDONLY, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {"out/created", O_WRONLY | O_CREAT, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {"inner/file.txt", O_RDONLY, 0, ERROR_ACCESS_DENIED},  // the walk follows no link at all
      {"absolute/file.txt", O_RDONLY, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {"missing.txt", O_RDONLY, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      {"nofolder/file.txt", O_RDONLY, ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
      {"inside/file.txt/deeper", O_RDONLY, ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
      {"inside/file.txt", O_WRONLY | O_CREAT | O_EXCL, linuxdev::ERROR_FILE_EXISTS_, linuxdev::ERROR_FILE_EXISTS_},
  };
  for (Resolution resolution : {Resolution::kBeneath, Resolution::kWalk}) {
    const bool walk = resolution == Resolution::kWalk;
    for (const Case& c : cases) {
      // No row expects this code, so a refusal that forgets to set the error is noticed.
      DWORD error = 12345;
      const int fd = OpenBeneath(rootFd_, c.relative, c.flags, 0600, &error, resolution);
      const DWORD expected = walk ? c.walk : c.beneath;
      EXPECT_EQ(fd >= 0, expected == 0) << c.relative << (walk ? " (walk)" : " (beneath)");
      if (fd >= 0) {
        close(fd);
      } else {
        EXPECT_EQ(error, expected) << c.relative << (walk ? " (walk)" : " (beneath)");
      }
    }
  }
  // The right error alone would not show that a refused O_CREAT left no file behind.
  EXPECT_FALSE(std::filesystem::exists(outside_ + "/dir/created"));
}

TEST_F(BeneathTest, DeviceFileCallsRefuseEscapesFoldersAndPipes) {
  std::unique_ptr<Device> device = device_.Open();
  struct Case {
    std::u16string path;
    DWORD disposition;
    DWORD error;
  };
  const Case cases[] = {
      {u"\\..\\" + std::u16string(u"escape.txt"), CREATE_ALWAYS, ERROR_ACCESS_DENIED},
      {u"/etc/hostname", OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {u"\\out\\secret", OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {u"\\out\\planted.txt", CREATE_ALWAYS, ERROR_ACCESS_DENIED},
      {u"\\filelink", OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {u"\\inside", OPEN_EXISTING, ERROR_ACCESS_DENIED},  // a folder is no file
      {u"\\", OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {u"\\fifo", OPEN_EXISTING, ERROR_ACCESS_DENIED},  // refused at once, no hang
      {u"\\nofolder\\PACKETTX.DAT", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {u"", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    HANDLE file = device->CreateFileW(c.path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE) << "case " << i;
    EXPECT_EQ(device->GetLastError(), c.error) << "case " << i;
  }
  EXPECT_FALSE(std::filesystem::exists(outside_ + "/dir/planted.txt"));
  // One step up from the root is the device folder itself, so an escaped file would land here.
  EXPECT_FALSE(std::filesystem::exists(device_.path() + "/escape.txt"));
  EXPECT_EQ(ReadHostFile(outside_ + "/dir/secret"), "secret");

  // The counterpart to the refusals: going up is allowed as long as the path stays inside, here
  // ending at inside/file.txt.
  HANDLE inside = device->CreateFileW(u"\\inside\\..\\inside\\file.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                      nullptr);
  ASSERT_NE(inside, INVALID_HANDLE_VALUE);
  char buffer[4];
  DWORD got = 0;
  EXPECT_TRUE(device->ReadFile(inside, buffer, sizeof buffer, &got, nullptr));
  // ReadFile adds no terminator; got is 2 here and bounds the string.
  EXPECT_EQ(std::string(buffer, got), "in");
  device->CloseHandle(inside);
}

}  // namespace
}  // namespace orvix::platform::testing
