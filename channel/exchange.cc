// One request and its reply over the message queue pair or the shared
// files; see exchange.h for the statuses. Every wait is a device time-out
// or Sleep, so the simulated device runs all of this on its virtual clock.
#include "channel/exchange.h"

#include <climits>
#include <cstring>
#include <limits>

#include "channel/connection_state.h"
#include "channel/host_contract.h"

namespace orvix::channel {

namespace {

using platform::BOOL;
using platform::Device;
using platform::DWORD;
using platform::HANDLE;

constexpr int kOutOfMemory = 14;        // the platform's ERROR_OUTOFMEMORY
constexpr int kInvalidArgument = 87;    // the platform's ERROR_INVALID_PARAMETER
constexpr int kLineTooLong = 122;       // the platform's ERROR_INSUFFICIENT_BUFFER
constexpr int kNotConnected = 12;
constexpr int kReadFailed = 10;
constexpr int kReplyQueueClosed = 11;
constexpr int kNoReply = 1007;
constexpr int kRequestFileCreate = 5;
constexpr int kRequestFileWrite = 6;
constexpr int kReplyFileRead = 9;
constexpr int kReplyFileOpen = 88;
constexpr int kNoReplyEvent = 2007;

// A write's error number as a status. Numbers that do not fit a positive
// int (so that their negation would overflow or flip sign) and a missing
// number are reported as kUnreportedWriteError: a failed write never reads
// as success and its negated form stays negative.
int WriteErrorStatus(DWORD error) {
  if (error == 0 || error > static_cast<DWORD>(INT_MAX)) return static_cast<int>(kUnreportedWriteError);
  return static_cast<int>(error);
}

// The request line, assembled once per exchange in one heap block of the
// device and released when the exchange ends, on every path.
class RequestLine {
 public:
  RequestLine(Device& device, const char* command, const char* payload) {
    const bool hasCommand = command != nullptr && *command != '\0';
    const size_t commandLength = hasCommand ? std::strlen(command) : 0;
    const size_t payloadLength = payload != nullptr ? std::strlen(payload) : 0;
    const std::optional<size_t> block = RequestLineBlockSize(commandLength, payloadLength);
    if (!block) return;
    // command, '|', payload, line feed
    const size_t length = commandLength + (hasCommand ? 1 : 0) + payloadLength + 1;
    if (length > static_cast<size_t>(INT_MAX)) {
      tooLong_ = true;
      return;
    }
    bytes_ = static_cast<char*>(device.Allocate(*block));
    if (bytes_ == nullptr) return;
    char* at = bytes_;
    if (hasCommand) {
      std::memcpy(at, command, commandLength);
      at += commandLength;
      *at++ = kCommandSeparator;
    }
    if (payloadLength > 0) std::memcpy(at, payload, payloadLength);
    at += payloadLength;
    *at++ = kLineEnd;
    length_ = static_cast<int>(length);
  }
  ~RequestLine() { platform::Free(bytes_); }
  RequestLine(const RequestLine&) = delete;
  RequestLine& operator=(const RequestLine&) = delete;

  // 0 when the line is ready, else the status that ends the exchange.
  int Status() const {
    if (tooLong_) return kLineTooLong;
    return bytes_ == nullptr ? kOutOfMemory : 0;
  }
  const char* Bytes() const { return bytes_; }
  int Length() const { return length_; }

 private:
  char* bytes_ = nullptr;
  int length_ = 0;
  bool tooLong_ = false;
};

// exeDir, a backslash and `fileName` into `path` (kFilePathUnits units).
// exeDir is read only up to its own array's end, so a directory without a
// terminating zero still yields a terminated path.
void FormFilePath(const char16_t* fileName, char16_t (&path)[kFilePathUnits]) {
  const char16_t* dir = Connection().exeDir;
  size_t at = 0;
  for (size_t i = 0; i < static_cast<size_t>(kExeDirUnits) && dir[i] != u'\0'; ++i) path[at++] = dir[i];
  path[at++] = u'\\';
  for (const char16_t* p = fileName; *p != u'\0' && at + 1 < kFilePathUnits; ++p) path[at++] = *p;
  path[at] = u'\0';
}

bool ValidFile(HANDLE file) { return file != platform::INVALID_HANDLE_VALUE && file != nullptr; }

int ExchangeOverQueues(Device& device, const RequestLine& line, char* reply, DWORD capacity, DWORD* received) {
  const int sent = SendRequest(line.Bytes(), line.Length(), false);
  if (sent != 0) return sent;
  ConnectionState& state = Connection();
  BOOL ok = platform::FALSE_;
  DWORD error = 0;
  int attempts = 0;
  for (;;) {
    DWORD got = 0;
    DWORD flags = 0;
    ok = device.ReadMsgQueue(state.rxQueue, reply, capacity, &got, kReplyReadTimeoutMs, &flags);
    error = ok ? 0 : device.GetLastError();
    if (ok) {
      *received = got < capacity ? got : capacity;  // never beyond the buffer, whatever the device says
      break;
    }
    if (error == platform::ERROR_TIMEOUT && attempts > 0) {
      const int resent = SendRequest(line.Bytes(), line.Length(), true);
      if (resent != 0) return resent;
    }
    ++attempts;
    if (!(error == platform::ERROR_TIMEOUT && attempts < kHandshakeReads && state.handshakeActive)) break;
  }
  if (ok) return 0;
  if (error == platform::ERROR_TIMEOUT) return kNoReply;
  if (error == platform::ERROR_PIPE_NOT_CONNECTED) return kReplyQueueClosed;
  return kReadFailed;
}

int ExchangeOverFiles(Device& device, const RequestLine& line, char* reply, DWORD capacity, DWORD* received) {
  ConnectionState& state = Connection();
  constexpr DWORD kAccess = platform::GENERIC_READ | platform::GENERIC_WRITE;

  char16_t requestPath[kFilePathUnits];
  FormFilePath(kRequestFileName, requestPath);
  HANDLE requestFile = device.CreateFileW(requestPath, kAccess, platform::FILE_SHARE_READ, nullptr,
                                          platform::CREATE_ALWAYS, platform::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!ValidFile(requestFile)) return kRequestFileCreate;
  DWORD written = 0;  // not looked at: one WriteFile either succeeds or the exchange ends
  if (!device.WriteFile(requestFile, line.Bytes(), static_cast<DWORD>(line.Length()), &written, nullptr)) {
    device.CloseHandle(requestFile);
    return kRequestFileWrite;
  }
  device.CloseHandle(requestFile);

  if (state.replyEvent == nullptr) {
    state.replyEvent = device.CreateEventW(nullptr, platform::FALSE_, platform::FALSE_, kReplyEventName);
    // Without the event nothing tells when the reply file is complete, and
    // reading it anyway would hand back the previous exchange's reply as
    // this one's. The request is not announced and the exchange ends as an
    // unsignalled one; the creation is tried again on the next request.
    if (state.replyEvent == nullptr) return kNoReplyEvent;
  }
  device.EventModify(state.replyEvent, platform::EVENT_RESET);
  device.SendMessageW(state.hostWindow, kPortNotifyMessage, kPortNotifyFirstParameter, kAnnounceFileTransport);
  const DWORD wait = state.handshakeActive ? kHandshakeReplyEventWaitMs : kReplyEventWaitMs;
  if (device.WaitForSingleObject(state.replyEvent, wait) == platform::WAIT_TIMEOUT) return kNoReplyEvent;

  char16_t replyPath[kFilePathUnits];
  FormFilePath(kReplyFileName, replyPath);
  HANDLE replyFile = device.CreateFileW(replyPath, kAccess, platform::FILE_SHARE_READ, nullptr,
                                        platform::OPEN_EXISTING, platform::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!ValidFile(replyFile)) return kReplyFileOpen;
  DWORD got = 0;
  const BOOL ok = device.ReadFile(replyFile, reply, capacity, &got, nullptr);
  device.CloseHandle(replyFile);
  if (!ok) return kReplyFileRead;
  *received = got < capacity ? got : capacity;
  return 0;
}

}  // namespace

std::optional<size_t> RequestLineBlockSize(size_t commandLength, size_t payloadLength) {
  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  constexpr size_t kSlack = 10;  // '|', line feed and room to spare
  if (commandLength > kMax - kSlack || payloadLength > kMax - kSlack - commandLength) return std::nullopt;
  return commandLength + payloadLength + kSlack;
}

// Every caller process counts its generations from the same start, so two
// callers running at once can reach the same generation at the same time.
// Sharing that pair would let one read the other's reply: a pair of which a
// queue already exists belongs to someone else right now (a queue lives
// only while a handle to it is open), so it is passed over for the next
// generation, at most kBusyGenerationsPassed times. With a single caller no
// queue of a new generation exists and the pair is the one of
// queueGeneration, as always.
constexpr int kBusyGenerationsPassed = 64;

void RenewQueuePair() {
  Device& device = *platform::CurrentDevice();
  ConnectionState& state = Connection();
  auto closePair = [&device, &state] {
    if (state.txQueue != nullptr) device.CloseMsgQueue(state.txQueue);
    if (state.rxQueue != nullptr) device.CloseMsgQueue(state.rxQueue);
    state.txQueue = nullptr;
    state.rxQueue = nullptr;
  };
  closePair();
  for (int passed = 0;; ++passed) {
    const QueueName request = MakeQueueName(state.queueGeneration, QueueEnd::kRequest);
    const QueueName replyName = MakeQueueName(state.queueGeneration, QueueEnd::kReply);
    state.txQueue = device.CreateMsgQueue(request.units, &kRequestQueueOptions);
    const bool requestBusy = state.txQueue != nullptr && device.GetLastError() == platform::ERROR_ALREADY_EXISTS;
    state.rxQueue = device.CreateMsgQueue(replyName.units, &kReplyQueueOptions);
    const bool replyBusy = state.rxQueue != nullptr && device.GetLastError() == platform::ERROR_ALREADY_EXISTS;
    if ((!requestBusy && !replyBusy) || passed == kBusyGenerationsPassed) return;
    closePair();
    state.queueGeneration = NextGeneration(state.queueGeneration);
  }
}

int SendRequest(const char* line, int length, bool force) {
  if (length < 0 || (line == nullptr && length > 0)) return kInvalidArgument;
  Device& device = *platform::CurrentDevice();
  ConnectionState& state = Connection();
  DWORD timeout = kOtherWriteTimeoutMs;
  platform::LPARAM announced = kAnnounceQueueBase;
  if (state.renewPerRequest || force) {
    state.queueGeneration = NextGeneration(state.queueGeneration);
    RenewQueuePair();
    timeout = state.renewPerRequest ? kRenewedWriteTimeoutMs : kOtherWriteTimeoutMs;
    announced = AnnounceParameterFor(state.queueGeneration);
  }
  if (device.SendMessageW(state.hostWindow, kPortNotifyMessage, kPortNotifyFirstParameter, announced) == 0) {
    return kNotConnected;
  }
  const DWORD size = static_cast<DWORD>(length);
  if (device.WriteMsgQueue(state.txQueue, line, size, timeout, 0)) return 0;
  const DWORD first = device.GetLastError();
  if (first != platform::ERROR_TIMEOUT) return WriteErrorStatus(first);
  device.Sleep(kSecondWritePauseMs);
  if (device.WriteMsgQueue(state.txQueue, line, size, timeout, 0)) return 0;
  return -WriteErrorStatus(device.GetLastError());
}

int ExchangeRequest(const char* command, const char* payload, char* reply, int capacity, uint32_t* received) {
  if (received != nullptr) *received = 0;
  if (reply == nullptr || capacity < 0) return kInvalidArgument;
  reply[0] = '\0';  // a failed exchange leaves an empty text, never stale bytes
  Device& device = *platform::CurrentDevice();
  const RequestLine line(device, command, payload);
  if (const int status = line.Status(); status != 0) return status;
  const DWORD room = static_cast<DWORD>(capacity);
  DWORD got = 0;
  const int status = Connection().queueTransport ? ExchangeOverQueues(device, line, reply, room, &got)
                                                 : ExchangeOverFiles(device, line, reply, room, &got);
  if (status != 0) {
    reply[0] = '\0';
    return status;
  }
  reply[got] = '\0';
  if (received != nullptr) *received = got;
  return 0;
}

}  // namespace orvix::channel
