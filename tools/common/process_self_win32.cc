/*
 * Answers the same questions through the wide Windows API, converting between UTF-8 and UTF-16 at
 * the border. The arguments are split anew from the process's own command line, and environment
 * changes go to both the system's block and the C runtime's copy.
 */
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/common/process_self.h"
#include "tools/common/utf_convert.h"

namespace orvix::tools {
namespace {

// Text that cannot be converted becomes an empty string, which SetEnvironmentValue refuses as a
// name.
std::wstring Wide(const std::string& utf8) {
  const std::u16string units = Utf8ToUtf16(utf8).value_or(std::u16string());
  return std::wstring(units.begin(), units.end());
}

}  // namespace

std::string SelfExecutablePath() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::string();
    // A length equal to the buffer size means the path was cut off, so the buffer doubles from 260
    // units and the call is repeated. The last size tried is 33280, the first to reach 32768.
    if (length < path.size()) return Utf16ToUtf8(std::u16string(path.begin(), path.begin() + length));
    if (path.size() >= 32768) return std::string();
    path.resize(path.size() * 2);
  }
}

std::string FolderOf(const std::string& path) {
  // Either separator counts: "C:\a/b.exe" gives "C:\a/".
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int64_t CurrentProcessId() { return static_cast<int64_t>(GetCurrentProcessId()); }

void StandardStreamsAsBytes() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

Utf8Arguments::Utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr && count == argc) {
    for (int i = 0; i < count; ++i) {
      const std::wstring word = wide[i];
      words_.push_back(Utf16ToUtf8(std::u16string(word.begin(), word.end())));
    }
  } else {
    words_.assign(argv, argv + argc);  // the runtime split it otherwise: keep its view
  }
  // CommandLineToArgvW returns the array and its strings as one block, released by a single
  // LocalFree.
  if (wide != nullptr) LocalFree(wide);
  // Pointers are taken only once words_ is complete, because growing the vector can move the
  // strings' characters.
  for (std::string& word : words_) pointers_.push_back(word.data());
  pointers_.push_back(nullptr);
}

bool SetEnvironmentValue(const std::string& name, const std::string& value) {
  // The process environment block is what CreateProcess and ShellExecuteEx
  // hand on; the C runtime keeps a copy of its own for getenv.
  const std::wstring wideName = Wide(name);
  const std::wstring wideValue = Wide(value);
  // The runtime's copy is changed only after the system's block has been, and success needs both.
  if (wideName.empty() || SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str()) == 0) return false;
  return _wputenv_s(wideName.c_str(), wideValue.c_str()) == 0;
}

}  // namespace orvix::tools
