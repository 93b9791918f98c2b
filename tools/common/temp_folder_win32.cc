/*
 * Creates a folder with a random name under the user's temporary folder, and removes such trees.
 * Paths are UTF-8 for the callers and UTF-16 for the system, so both functions convert first and
 * fail on text that is not UTF-8.
 */
#include <windows.h>

#include <filesystem>
#include <random>

#include "tools/common/temp_folder.h"
#include "tools/common/utf_convert.h"

namespace orvix::tools {

std::optional<std::string> MakeTempFolder(const std::string& prefix, std::string* error) {
  wchar_t base[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, base);
  // Zero means failure, and a length above MAX_PATH is the size the buffer would have needed, so
  // nothing usable was written.
  if (length == 0 || length > MAX_PATH) {
    if (error != nullptr) *error = "no temporary folder (error " + std::to_string(GetLastError()) + ")";
    return std::nullopt;
  }
  // The system's path ends in a backslash, so the prefix can follow directly.
  std::u16string folder(base, base + length);
  const auto wide = Utf8ToUtf16(prefix);
  if (!wide) {
    if (error != nullptr) *error = "the folder name is not UTF-8";
    return std::nullopt;
  }
  std::random_device random;
  static const char16_t digits[] = u"0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::u16string path = folder + *wide + u"-";
    for (int i = 0; i < 6; ++i) path.push_back(digits[random() % 36]);
    // A folder made by this user inherits its own profile's access rights.
    if (CreateDirectoryW(reinterpret_cast<const wchar_t*>(path.c_str()), nullptr) != 0) return Utf16ToUtf8(path);
    // Only a name already taken is worth another try; a different error would come back for each
    // of the 64 names.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  if (error != nullptr) *error = "cannot make a temporary folder (error " + std::to_string(GetLastError()) + ")";
  return std::nullopt;
}

bool RemoveFolderTree(const std::string& path, std::string* error) {
  const auto wide = Utf8ToUtf16(path);
  std::error_code failed;
  if (wide) std::filesystem::remove_all(std::filesystem::path(std::wstring(wide->begin(), wide->end())), failed);
  if ((!wide || failed) && error != nullptr) *error = "cannot remove " + path + ": " + failed.message();
  return wide && !failed;
}

}  // namespace orvix::tools
