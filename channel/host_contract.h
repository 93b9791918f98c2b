// What passes between the library and the Orvix navigation application
// (the host): its identity, the announcement message, the queue names and
// options, the shared files and event, and the line forms. Header only, no
// state; both the library and the simulated host use these names so the two
// ends cannot drift apart.
#ifndef ORVIXPORT_CHANNEL_HOST_CONTRACT_H_
#define ORVIXPORT_CHANNEL_HOST_CONTRACT_H_

#include <cstddef>
#include <cstdint>
#include <limits>

#include "platform/device.h"

namespace orvix::channel {

// ---- identity ----
// The host's main window, found by class alone (no title).
inline constexpr char16_t kHostWindowClass[] = u"ORVOPOCKETMAINW";
// Where the executable path is recorded, under HKEY_LOCAL_MACHINE.
inline constexpr char16_t kRegistryKey[] = u"SOFTWARE\\Orvix\\General";
inline constexpr char16_t kRegistryPathValue[] = u"Path_EXE";
// The path value holds at most 100 UTF-16 units with its terminating zero.
inline constexpr platform::DWORD kPathValueBytes = 200;
inline constexpr platform::DWORD kRegistryQueryAccess = platform::KEY_QUERY_VALUE;
// Starting the host.
inline constexpr char16_t kLaunchVerb[] = u"OPEN";
// SHELLEXECUTEINFO.cbSize: the structure's own size, as a device checks it.
// That is 60 bytes with the handheld's 32-bit pointers; a 64-bit build has a
// larger structure and passes its size, so the member always describes the
// structure actually handed over.
inline constexpr platform::DWORD kShellExecuteInfoSize = sizeof(platform::SHELLEXECUTEINFO);
static_assert(sizeof(void*) != 4 || kShellExecuteInfoSize == 60, "the handheld's structure is 60 bytes");

// ---- announcement ----
// Sent (not posted) to the host window before every request.
inline constexpr platform::UINT kPortNotifyMessage = 0x4522;
inline constexpr platform::WPARAM kPortNotifyFirstParameter = 15;
// Second parameter: queue transport, kAnnounceQueueBase plus the generation
// of a renewed pair (kAnnounceQueueBase alone when the pair is reused);
// file transport, kAnnounceFileTransport.
inline constexpr platform::LPARAM kAnnounceQueueBase = 3;
inline constexpr platform::LPARAM kAnnounceFileTransport = 0;

// ---- queue pairs ----
inline constexpr char kQueueNamePrefix[] = "OrvoApiMsgQ";
inline constexpr char kRequestQueueSuffix[] = "_tx";  // library writes, host reads
inline constexpr char kReplyQueueSuffix[] = "_rx";    // host writes, library reads
inline constexpr platform::DWORD kQueueMessages = 20;
inline constexpr platform::DWORD kMaxMessageBytes = 1024;
inline constexpr platform::MSGQUEUEOPTIONS kRequestQueueOptions{
    sizeof(platform::MSGQUEUEOPTIONS), platform::MSGQUEUE_ALLOW_BROKEN, kQueueMessages, kMaxMessageBytes, 0};
inline constexpr platform::MSGQUEUEOPTIONS kReplyQueueOptions{
    sizeof(platform::MSGQUEUEOPTIONS), platform::MSGQUEUE_ALLOW_BROKEN, kQueueMessages, kMaxMessageBytes, 1};

// Generations run from kFirstGeneration to kLastGeneration; the one after
// kLastGeneration is kFirstGeneration again. The last one is chosen so that
// the announcement parameter (generation + 3) still fits a 32-bit signed
// integer, the width of the handheld's LPARAM.
inline constexpr int32_t kFirstGeneration = 2;
inline constexpr int32_t kLastGeneration = std::numeric_limits<int32_t>::max() - 3;

// The generation that follows `generation`. Defined for every int32_t: a
// value outside [kFirstGeneration - 1, kLastGeneration) restarts the cycle.
constexpr int32_t NextGeneration(int32_t generation) {
  return (generation < kFirstGeneration - 1 || generation >= kLastGeneration) ? kFirstGeneration
                                                                               : generation + 1;
}

// The announcement parameter naming a renewed pair of `generation`.
constexpr platform::LPARAM AnnounceParameterFor(int32_t generation) {
  return static_cast<platform::LPARAM>(generation) + kAnnounceQueueBase;
}

// A queue name in UTF-16, one unit per ASCII byte, zero-terminated.
struct QueueName {
  static constexpr size_t kUnits = 32;  // prefix, 10 digits, suffix, zero
  char16_t units[kUnits] = {};
};

enum class QueueEnd { kRequest, kReply };

// "OrvoApiMsgQ<g>_tx" or "OrvoApiMsgQ<g>_rx", g in decimal without leading
// zeros (a negative g keeps its minus sign).
constexpr QueueName MakeQueueName(int32_t generation, QueueEnd end) {
  QueueName name;
  size_t at = 0;
  for (const char* p = kQueueNamePrefix; *p != '\0'; ++p) name.units[at++] = static_cast<char16_t>(*p);
  int64_t value = generation;
  if (value < 0) {
    name.units[at++] = u'-';
    value = -value;
  }
  char digits[12] = {};
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) name.units[at++] = static_cast<char16_t>(digits[--count]);
  for (const char* p = end == QueueEnd::kRequest ? kRequestQueueSuffix : kReplyQueueSuffix; *p != '\0'; ++p) {
    name.units[at++] = static_cast<char16_t>(*p);
  }
  name.units[at] = u'\0';
  return name;
}

// ---- shared-file transport ----
// Both files live in the directory of the host executable.
inline constexpr char16_t kRequestFileName[] = u"PACKETTX.DAT";
inline constexpr char16_t kReplyFileName[] = u"PACKETRX.DAT";
inline constexpr char16_t kReplyEventName[] = u"EventOrvoAPI";
// Room for a file path: the directory (at most 99 units), a backslash, the
// file name and the terminating zero.
inline constexpr size_t kFilePathUnits = 200;

// ---- lines ----
// Request: command, kCommandSeparator, payload, kLineEnd; no terminating zero.
inline constexpr char kCommandSeparator = '|';
inline constexpr char kLineEnd = '\n';
// Replies.
inline constexpr char kReplySuccess = 'A';
inline constexpr char kReplyError = 'B';   // then one separator byte and a decimal number
inline constexpr char kReplyText = 'G';    // the value follows the first '|'
inline constexpr char kTextSeparator = '|';
// The text query (also the handshake).
inline constexpr char kTextQueryCommand[] = "F";

}  // namespace orvix::channel

#endif  // ORVIXPORT_CHANNEL_HOST_CONTRACT_H_
