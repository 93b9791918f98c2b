/*
 * Checks the host program, copies it when a folder is given, and records its path in the machine's
 * registry. The registry is written last, so a failed copy or a path that is too long leaves the
 * old value in place. Without a folder nothing is copied and the value names the program where it
 * already is.
 */
#include <filesystem>
#include <system_error>

#include "channel/host_contract.h"
#include "tools/common/utf_convert.h"
#include "tools/orvix-host/device_setup.h"
#include "tools/orvix-host/machine_registry.h"

namespace orvix::tools {
namespace {

namespace fs = std::filesystem;

// Paths go through UTF-16 so that no code page is involved.
fs::path PathOf(const std::string& utf8) {
  const std::u16string units = Utf8ToUtf16(utf8).value_or(std::u16string());
  // wchar_t has 16 bits on Windows, so the units carry over one for one, surrogate pairs included.
  return fs::path(std::wstring(units.begin(), units.end()));
}

std::u16string Units(const fs::path& path) {
  const std::wstring text = path.wstring();
  return std::u16string(text.begin(), text.end());
}

}  // namespace

bool SetUpHostDevice(const std::string& directory, const std::string& hostFile, std::string* report,
                     std::string* error) {
  auto fail = [&](const std::string& problem) {
    if (error != nullptr) *error = "device " + (directory.empty() ? std::string("(this system)") : directory) + ": " + problem;
    return false;
  };
  if (hostFile.empty()) return fail("cannot tell where this program is");
  std::error_code failure;
  // Made absolute because the path is stored for other processes, whose current folder may differ.
  const fs::path source = fs::absolute(PathOf(hostFile), failure);
  if (failure || !fs::is_regular_file(source, failure)) return fail("no program " + hostFile);
  fs::path installed = source;
  if (!directory.empty()) {
    const fs::path folder = fs::absolute(PathOf(directory), failure);
    // A folder that already exists is no error, and the one test below covers both calls.
    if (!failure) fs::create_directories(folder, failure);
    if (failure) return fail("cannot create the folder: " + failure.message());
    installed = PathOf(InstalledHostFile(Utf16ToUtf8(Units(folder))));
    fs::copy_file(source, installed, fs::copy_options::overwrite_existing, failure);
    if (failure) return fail("cannot install the program: " + failure.message());
  }
  // Normalized before it is measured and stored, so that C:\\a\\..\\b counts and reads as C:\\b.
  installed = installed.lexically_normal();
  const std::u16string pathExe = Units(installed);
  // The library reads at most 100 units, the terminating zero included.
  if ((pathExe.size() + 1) * sizeof(char16_t) > channel::kPathValueBytes) {
    // A path of 99 units just fits, with (99 + 1) * 2 = 200 bytes; one of 100 units needs 202.
    return fail("Path_EXE would be " + Utf16ToUtf8(pathExe) + ", longer than 99 characters");
  }
  std::string problem;
  if (!WriteMachineString(channel::kRegistryKey, channel::kRegistryPathValue, pathExe, &problem)) return fail(problem);
  if (report != nullptr) {
    *report = "HKEY_LOCAL_MACHINE\\" + Utf16ToUtf8(channel::kRegistryKey) + ": Path_EXE is " + Utf16ToUtf8(pathExe) +
              (directory.empty() ? std::string() : ", installed from " + hostFile) + "\n";
  }
  return true;
}

std::string InstalledHostFile(const std::string& directory) { return directory + "\\orvix.exe"; }

}  // namespace orvix::tools
