/*
 * Opens the append log and replaces a state file whole, turning Windows error codes into one-line
 * UTF-8 messages. Paths come in as UTF-8 and pass through Wide before a wide-character call sees
 * them. The log is checked through a handle before a stdio stream is opened on it. The state goes
 * to a new file beside the target and is then moved over it, so a failed write leaves the old
 * state in place.
 */
#include <windows.h>
// <windows.h> names ReplaceFileW so; this file defines a function of that name.
#undef ReplaceFile

#include <cwchar>
#include <random>

#include "tools/common/utf_convert.h"
#include "tools/orvix-host/output_files.h"

namespace orvix::tools {
namespace {

// A failed conversion gives an empty name, which CreateFileW refuses, so OpenLogForAppend reports
// it as a failed open.
std::wstring Wide(const std::string& utf8) {
  const auto units = Utf8ToUtf16(utf8);
  return units ? std::wstring(units->begin(), units->end()) : std::wstring();
}

std::string Reason(DWORD error) {
  // A missing file or folder in the C library's words, as the tools say
  // it on every system.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return "No such file or directory";
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores its own buffer's address in text, hence the cast and
  // the LocalFree below. IGNORE_INSERTS is needed because no arguments are passed for placeholders
  // such as %1. On failure length is 0 and text stays null.
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string units;
  for (DWORD i = 0; i < length; ++i) {
    if (text[i] != L'\r' && text[i] != L'\n') units.push_back(static_cast<char16_t>(text[i]));
  }
  if (text != nullptr) LocalFree(text);
  while (!units.empty() && (units.back() == u' ' || units.back() == u'.')) units.pop_back();
  // "Access is denied.\r\n" comes out as "Access is denied"; a code without a system text, say
  // 12345, as "error 12345".
  return units.empty() ? "error " + std::to_string(error) : Utf16ToUtf8(units);
}

}  // namespace

std::FILE* OpenLogForAppend(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) -> std::FILE* {
    if (error != nullptr) *error = "cannot open the log " + path + ": " + why;
    return nullptr;
  };
  const std::wstring name = Wide(path);
  // A reparse point (a link) is opened as itself and refused.
  HANDLE file = CreateFileW(name.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(Reason(GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!known) return fail(Reason(GetLastError()));
  // Tested before the directory bit, so an entry with both attributes is reported as a link.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return fail("it is a symbolic link");
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fail("not a regular file");
  std::FILE* stream = _wfopen(name.c_str(), L"ab");
  if (stream == nullptr) return fail(Reason(GetLastError()));
  return stream;
}

void FailWritesPastTheSizeLimit() {}

bool ReplaceFile(const std::string& path, std::string_view text, std::string* error) {
  const std::wstring target = Wide(path);
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    wchar_t suffix[16];
    // A dot, eight hex digits and the terminator take 10 of the 16 places.
    std::swprintf(suffix, 16, L".%08x", static_cast<unsigned>(random()));
    const std::wstring temporary = target + suffix;
    // CREATE_NEW fails on anything already there, a link included.
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      // Another name is tried just for a name already taken; other failures would repeat.
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      break;
    }
    DWORD written = 0;
    const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
                    written == text.size();
    const DWORD writeError = GetLastError();
    // The handle shares nothing, so it must be closed before the move can open the file.
    CloseHandle(file);
    if (ok && MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
    // Saved before DeleteFileW, which may set an error of its own.
    const DWORD saved = ok ? GetLastError() : writeError;
    DeleteFileW(temporary.c_str());
    if (error != nullptr) *error = "cannot write the state " + path + ": " + Reason(saved);
    return false;
  }
  if (error != nullptr) *error = "cannot write the state " + path + ": " + Reason(GetLastError());
  return false;
}

}  // namespace orvix::tools
