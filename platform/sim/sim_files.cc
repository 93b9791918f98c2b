// Files on the simulated device: an in-memory tree of whole files whose
// paths compare without regard to ASCII case; CloseHandle closes files and
// events.
#include "platform/sim/sim_device.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/sim/sim_objects.h"
#include "platform/sim/sim_text.h"

namespace orvix::platform {

using simtext::Fold;
using simtext::Printable;
using simtext::Escaped;
using simtext::Hex;

namespace {

// Folded paths are the keys of files_, and each leads to a shared FileNode with the bytes.
// CreateFileW picks or makes a node by disposition and puts it behind a new handle, which has its
// own access mask and position. ReadFile and WriteFile check the handle, the arguments and the
// access in that order, then copy and move the position. Handles on the same node share its bytes,
// so a write through one shows up in the others.
inline constexpr DWORD kErrorFileExists = 80;
inline constexpr DWORD kTruncateExisting = 5;

}  // namespace

void SimDevice::SetFile(std::u16string_view path, std::string_view bytes) {
  // An existing node is kept and only its bytes change, so handles already open see the new
  // content at their old positions.
  auto& node = files_[Fold(path)];
  if (!node) node = std::make_shared<FileNode>();
  node->bytes.assign(bytes.data(), bytes.size());
}

// A missing file gives nullopt, an existing empty one an empty string.
std::optional<std::string> SimDevice::FileContents(std::u16string_view path) const {
  auto it = files_.find(Fold(path));
  if (it == files_.end()) return std::nullopt;
  return it->second->bytes;
}

// Only the map entry goes. Open handles keep the old node and its bytes, and creating the path
// again makes a separate node.
void SimDevice::RemoveFile(std::u16string_view path) { files_.erase(Fold(path)); }

HANDLE SimDevice::CreateFileW(const WCHAR* path, DWORD access, DWORD shareMode, void* securityAttributes,
                              DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  std::string args = Printable(path) + " access=" + Hex(access) + " share=" + std::to_string(shareMode) +
                     " disposition=" + std::to_string(disposition) + " attrs=" + Hex(flagsAndAttributes);
  if (securityAttributes != nullptr) args += " security";
  if (templateFile != nullptr) args += " template";
  size_t call = Begin("CreateFileW", std::move(args));
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return INVALID_HANDLE_VALUE;
  }
  if (path == nullptr || *path == u'\0') {
    Fail(call, ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const std::u16string key = Fold(path);
  auto it = files_.find(key);
  const bool exists = it != files_.end();
  std::shared_ptr<FileNode> node;
  bool reportExisted = false;
  switch (disposition) {
    case CREATE_NEW:
      if (exists) {
        Fail(call, kErrorFileExists);
        return INVALID_HANDLE_VALUE;
      }
      break;
    case CREATE_ALWAYS:
      if (exists) {
        // Clears the shared node, so other open handles see an empty file as well.
        it->second->bytes.clear();
        reportExisted = true;
      }
      break;
    case OPEN_EXISTING:
      if (!exists) {
        Fail(call, ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
      }
      break;
    // Unlike CREATE_ALWAYS, this keeps the bytes of an existing file.
    case OPEN_ALWAYS: reportExisted = exists; break;
    case kTruncateExisting:
      if (!exists) {
        Fail(call, ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
      }
      it->second->bytes.clear();
      break;
    default: Fail(call, ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  // The cases that must fail have returned by now, so a file missing at this point is one the
  // disposition allows to be created.
  if (exists) {
    node = it->second;
  } else {
    node = std::make_shared<FileNode>();
    files_[key] = node;
  }
  auto object = std::make_shared<HandleObject>();
  object->kind = HandleObject::Kind::kFile;
  object->file = node;
  object->path = path;
  object->access = access;
  HANDLE handle = NewHandle(std::move(object));
  Succeed(call);
  // Comes after Succeed so that the caller can read it next to a valid handle.
  if (reportExisted) lastError_ = ERROR_ALREADY_EXISTS;
  return handle;
}

BOOL SimDevice::ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* bytesRead, void* overlapped) {
  size_t call = Begin("ReadFile", DescribeHandle(file) + " toRead=" + std::to_string(toRead) +
                                      (overlapped != nullptr ? " overlapped" : ""));
  if (auto fault = InjectedFault(call)) {
    // The fault comes before the argument checks, so bytesRead may still be null here.
    if (bytesRead != nullptr) *bytesRead = 0;
    Fail(call, *fault);
    return FALSE_;
  }
  HandleObject* object = Lookup(file);
  if (object == nullptr || object->kind != HandleObject::Kind::kFile) {
    Fail(call, ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  // A null buffer is accepted only for a zero-length read, and overlapped reads are refused.
  if (bytesRead == nullptr || (buffer == nullptr && toRead > 0) || overlapped != nullptr) {
    Fail(call, ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  if ((object->access & GENERIC_READ) == 0) {
    Fail(call, ERROR_ACCESS_DENIED);
    return FALSE_;
  }
  const std::string& bytes = object->file->bytes;
  // The position can lie past the end if the file was shortened after this handle moved; without
  // the test the unsigned subtraction would wrap. With 10 bytes, position 8 and toRead 5,
  // available and count are both 2.
  const size_t available = object->position < bytes.size() ? bytes.size() - object->position : 0;
  const size_t count = std::min<size_t>(available, toRead);
  if (count > 0) std::memcpy(buffer, bytes.data() + object->position, count);
  object->position += count;
  *bytesRead = static_cast<DWORD>(count);
  // Reading at the end of the file is a success with a count of 0.
  Succeed(call);
  return TRUE_;
}

BOOL SimDevice::WriteFile(HANDLE file, const void* data, DWORD toWrite, DWORD* bytesWritten, void* overlapped) {
  size_t call = Begin("WriteFile", DescribeHandle(file) + " len=" + std::to_string(toWrite) +
                                       " data=" + Escaped(data, toWrite) +
                                       (overlapped != nullptr ? " overlapped" : ""));
  if (auto fault = InjectedFault(call)) {
    if (bytesWritten != nullptr) *bytesWritten = 0;
    Fail(call, *fault);
    return FALSE_;
  }
  HandleObject* object = Lookup(file);
  if (object == nullptr || object->kind != HandleObject::Kind::kFile) {
    Fail(call, ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  if (bytesWritten == nullptr || (data == nullptr && toWrite > 0) || overlapped != nullptr) {
    Fail(call, ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  if ((object->access & GENERIC_WRITE) == 0) {
    Fail(call, ERROR_ACCESS_DENIED);
    return FALSE_;
  }
  std::string& bytes = object->file->bytes;
  // The file grows before the copy, and any gap is filled with zero bytes. With 4 bytes, position
  // 6 and 3 bytes to write, the size becomes 9 and bytes 4 and 5 are zero. A write inside the file
  // never shortens it.
  if (bytes.size() < object->position + toWrite) bytes.resize(object->position + toWrite);
  if (toWrite > 0) std::memcpy(bytes.data() + object->position, data, toWrite);
  object->position += toWrite;
  *bytesWritten = toWrite;
  Succeed(call);
  return TRUE_;
}

BOOL SimDevice::CloseHandle(HANDLE handle) {
  size_t call = Begin("CloseHandle", DescribeHandle(handle));
  if (auto fault = InjectedFault(call)) {
    Fail(call, *fault);
    return FALSE_;
  }
  auto it = handles_.find(reinterpret_cast<uintptr_t>(handle));
  // Queue and registry handles are refused. They have their own close calls, and CloseMsgQueue
  // must also adjust the reader and writer counts.
  if (it == handles_.end() || (it->second->kind != HandleObject::Kind::kFile &&
                               it->second->kind != HandleObject::Kind::kEvent)) {
    Fail(call, ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  // Held across the erase so that the name can still be read below; null for a file handle.
  std::shared_ptr<Event> event = it->second->event;
  handles_.erase(it);
  // A count of 1 means this local is the last owner, since the map's weak reference does not
  // count. With two handles on one event, closing the first leaves 2 and keeps the name; closing
  // the second drops it.
  if (event && event.use_count() == 1 && !event->name.empty()) eventsByName_.erase(event->name);
  Succeed(call);
  return TRUE_;
}

}  // namespace orvix::platform
