// The simulated device: an in-process `Device` for tests, with a virtual
// clock, real message queue / event / file / registry semantics in memory,
// in-process host windows, fault injection and a trace of every call.
//
// Promises:
//   - Nothing sleeps for real. Sleep and every time-out advance the virtual
//     clock (TickCount reads it). Work scheduled with After() runs when the
//     clock passes its time, so a wait ends early when a scheduled action
//     satisfies it (a reply that arrives 200 ms into a 500 ms read).
//   - Message queues behave like the device's: CreateMsgQueue creates or
//     opens by name (ERROR_ALREADY_EXISTS, the first creator's limits
//     stand); flags other than MSGQUEUE_NOPRECOMMIT | MSGQUEUE_ALLOW_BROKEN,
//     a dwSize other than 20 or cbMaxMessage 0 fail with 87; a write over
//     cbMaxMessage fails with 122; a full queue makes the writer wait its
//     time-out, then 1460; a read waits its time-out, then 1460; a message
//     longer than the reader's buffer copies what fits, is consumed, and the
//     read fails with 122; a write without MSGQUEUE_ALLOW_BROKEN while no
//     reader is attached fails with 233; a read on an empty queue whose
//     writers have all closed fails with 233 at once; a queue disappears
//     when its last handle closes.
//   - Calls made while host code runs (a window procedure, a scheduled
//     action, anything inside a HostScope) are "host" calls: they are traced
//     apart, never fail by injection, leave the caller's last error alone
//     and do not count in the library's handle counts.
//   - Single-threaded: the device, its host code and its caller share one
//     thread. An infinite wait that nothing scheduled can end returns at
//     once as a time-out and is counted in Deadlocks().
//   - GetLastError, SetLastError and TickCount are not traced; every other
//     call is, with its arguments (see SimCall::ToString for the forms).
//
// One file per service implements it, named in each section below; the
// objects behind the handles are in sim_objects.h. The scripted host that
// runs on this device is channel/sim/sim_host.h.
#ifndef ORVIXPORT_PLATFORM_SIM_SIM_DEVICE_H_
#define ORVIXPORT_PLATFORM_SIM_SIM_DEVICE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device.h"

namespace orvix::platform {

// One traced platform call.
struct SimCall {
  std::string op;    // "ReadMsgQueue"
  std::string args;  // "OrvoApiMsgQ2_rx cap=20 timeout=500"
  uint64_t time = 0; // virtual milliseconds when the call began
  bool ok = true;
  DWORD error = 0;        // the error number of a failed call
  bool injected = false;  // the failure came from a fault rule
  bool fromHost = false;
  std::string result;     // what a successful call answered, where it matters
  // "op(args)", then " -> result" when there is one, or " -> error N" for a
  // failed call.
  std::string ToString() const;
};

// Handles per kind, for leak checks.
struct SimHandleCounts {
  int queues = 0;
  int events = 0;
  int files = 0;
  int registryKeys = 0;
  bool operator==(const SimHandleCounts&) const = default;
};

class SimDevice : public Device {
 public:
  SimDevice();
  ~SimDevice() override;

  // ================= virtual clock and scheduled work (sim_clock.cc) =================
  uint64_t Now() const { return now_; }
  // Runs `action` as host code once the clock reaches Now() + delayMs.
  // Actions due at the same time run in the order they were scheduled.
  void After(uint64_t delayMs, std::function<void()> action);
  // Advances the clock by `ms`, running the actions that fall due.
  void Advance(uint64_t ms);
  size_t PendingActions() const { return scheduled_.size(); }
  int Deadlocks() const { return deadlocks_; }

  // ================= host side (sim_clock.cc, sim_queues.cc) =================
  // While one exists, calls on this device are host calls.
  class HostScope {
   public:
    explicit HostScope(SimDevice& device);
    ~HostScope();
    HostScope(const HostScope&) = delete;
    HostScope& operator=(const HostScope&) = delete;

   private:
    SimDevice& device_;
    DWORD savedError_;
  };
  bool InHostCode() const { return hostDepth_ > 0; }

  // Runs `listener` as host code after every successful write into the
  // queue that `readHandle` (a read end) belongs to. One listener per
  // queue; a null function removes it.
  void SetQueueListener(HANDLE readHandle, std::function<void()> listener);
  // Messages waiting in the queue of `handle` (any end), or -1.
  int QueuedMessages(HANDLE handle) const;
  // The queue name of a handle ("" for an unnamed or unknown one).
  std::string QueueNameOf(HANDLE handle) const;
  // Whether a queue of this name exists (has an open handle).
  bool QueueExists(std::u16string_view name) const;

  // ================= process start (sim_launch.cc) =================
  // What ShellExecuteEx does: fail with `error`, or succeed and, once the
  // `findsUntilWindow`-th FindWindowW call after the start has begun, run
  // `onWindow` (host code that creates the window) before that call looks.
  // findsUntilWindow < 0: the window never appears. The default launch fails
  // with ERROR_FILE_NOT_FOUND.
  void SetLaunchFails(DWORD error);
  void SetLaunchSucceeds(int findsUntilWindow, std::function<void()> onWindow);
  int Launches() const { return launches_; }
  // The last SHELLEXECUTEINFO passed to ShellExecuteEx, texts copied.
  struct LaunchRecord {
    DWORD cbSize = 0;
    DWORD fMask = 0;
    HWND hwnd = nullptr;
    std::u16string verb;
    std::u16string file;
    bool parametersNull = true;
    bool directoryNull = true;
    int nShow = -1;
    bool othersZero = true;  // every member not named above is zero
  };
  const std::optional<LaunchRecord>& LastLaunch() const { return lastLaunch_; }

  // ================= windows (sim_windows.cc) =================
  // True while a window of that handle exists.
  bool WindowExists(HWND window) const;
  // Messages delivered to a window so far (SendMessageW, ShowWindow and
  // SetForegroundWindow deliveries), in order.
  struct WindowMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    uint64_t time;
  };
  std::vector<WindowMessage> MessagesTo(HWND window) const;

  // ================= registry, HKEY_LOCAL_MACHINE only (sim_registry.cc) =================
  // Key and value names compare without regard to ASCII case.
  void AddRegistryKey(std::u16string_view key);
  void RemoveRegistryKey(std::u16string_view key);
  // A REG_SZ value: the text and one terminating zero unit. Adds the key.
  void SetRegistryString(std::u16string_view key, std::u16string_view value, std::u16string_view text);
  // Any bytes of any type, as stored (no terminator added). Adds the key.
  void SetRegistryValue(std::u16string_view key, std::u16string_view value, DWORD type, std::vector<uint8_t> bytes);
  void RemoveRegistryValue(std::u16string_view key, std::u16string_view value);

  // ================= code pages (sim_code_pages.cc) =================
  // The system ANSI (default 1252) and OEM (default 437) code pages that
  // code pages 0, 3 and 1 resolve to.
  void SetSystemCodePages(UINT ansi, UINT oem);
  UINT SystemAnsiCodePage() const { return ansiCodePage_; }

  // ================= files (sim_files.cc) =================
  // Paths compare without regard to ASCII case.
  void SetFile(std::u16string_view path, std::string_view bytes);
  std::optional<std::string> FileContents(std::u16string_view path) const;
  void RemoveFile(std::u16string_view path);

  // ================= events (sim_events.cc) =================
  // Whether the named event exists and is signalled.
  bool EventSignalled(std::u16string_view name) const;

  // ================= fault injection (sim_faults.cc) =================
  // From now on, the nth call (1-based) of `op` made by library code fails
  // with `error`, and so do the following `times` - 1 calls of it (times < 0:
  // every call from the nth on). A failing call has its normal failure form
  // (0 handle, FALSE, WAIT_FAILED, the error as a registry result...) with
  // `error` as the last error. ReadMsgQueue and WriteMsgQueue failing with
  // ERROR_TIMEOUT first let their time-out pass, as does WaitForSingleObject
  // when `error` is WAIT_TIMEOUT (it then returns WAIT_TIMEOUT). Rules are
  // independent; the first matching rule wins.
  void InjectFault(std::string op, DWORD error, int nth = 1, int times = 1);
  // From now on, the nth library call of any kind (Sleep, Allocate,
  // GetLastError, SetLastError and TickCount excepted) fails with `error`.
  void FailNthCall(int nth, DWORD error);
  // From now on, the nth Allocate (1-based) returns nullptr.
  void RefuseAllocation(int nth);
  // Allocations larger than `bytes` return nullptr (a device's heap is not
  // endless). Default: no limit.
  void SetAllocationLimit(size_t bytes) { allocationLimit_ = bytes; }
  void ClearFaults();
  // How many injected failures (allocations included) have fired.
  int FaultsFired() const { return faultsFired_; }

  // ================= trace (sim_trace.cc) =================
  // Every call in order, host calls included.
  const std::vector<SimCall>& FullTrace() const { return trace_; }
  // Library calls as strings: all of them, only the listed ops, or all but
  // the listed ops.
  std::vector<std::string> Trace() const;
  std::vector<std::string> Trace(std::initializer_list<std::string_view> ops) const;
  std::vector<std::string> TraceExcept(std::initializer_list<std::string_view> ops) const;
  // Library calls of one op, as records.
  std::vector<SimCall> CallsOf(std::string_view op) const;
  size_t CountCalls(std::string_view op) const;
  void ClearTrace() { trace_.clear(); }

  // ================= leak checks (sim_device.cc) =================
  // Handles open now, opened by library code (or by host code).
  SimHandleCounts OpenHandles() const;
  SimHandleCounts OpenHostHandles() const;

  // ================= Device =================
  HANDLE CreateMsgQueue(const WCHAR* name, const MSGQUEUEOPTIONS* options) override;
  BOOL ReadMsgQueue(HANDLE queue, void* buffer, DWORD bufferSize, DWORD* bytesRead, DWORD timeoutMs,
                    DWORD* flags) override;
  BOOL WriteMsgQueue(HANDLE queue, const void* data, DWORD dataSize, DWORD timeoutMs, DWORD flags) override;
  BOOL CloseMsgQueue(HANDLE queue) override;
  DWORD GetLastError() override { return lastError_; }
  void SetLastError(DWORD error) override { lastError_ = error; }
  HWND FindWindowW(const WCHAR* className, const WCHAR* windowName) override;
  LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL ShowWindow(HWND window, int command) override;
  BOOL SetForegroundWindow(HWND window) override;
  HWND CreateHostWindow(const WCHAR* className, WindowProc proc, void* context) override;
  // Returns the messages the window received since the previous call and
  // lets timeoutMs pass (INFINITE, or a pending StopServing: at once).
  int ServeWindow(HWND window, DWORD timeoutMs) override;
  void StopServing(HWND window) override;
  BOOL DestroyHostWindow(HWND window) override;
  BOOL ShellExecuteEx(SHELLEXECUTEINFO* info) override;
  LONG RegOpenKeyExW(HKEY root, const WCHAR* subKey, DWORD options, DWORD access, HKEY* result) override;
  LONG RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, uint8_t* data,
                        DWORD* cbData) override;
  LONG RegCloseKey(HKEY key) override;
  void Sleep(DWORD milliseconds) override;
  uint64_t TickCount() override { return now_; }
  BOOL DisableThreadLibraryCalls(HMODULE module) override;
  HANDLE CreateEventW(void* securityAttributes, BOOL manualReset, BOOL initialState, const WCHAR* name) override;
  BOOL EventModify(HANDLE event, DWORD operation) override;
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override;
  HANDLE CreateFileW(const WCHAR* path, DWORD access, DWORD shareMode, void* securityAttributes, DWORD disposition,
                     DWORD flagsAndAttributes, HANDLE templateFile) override;
  BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* bytesRead, void* overlapped) override;
  BOOL WriteFile(HANDLE file, const void* data, DWORD toWrite, DWORD* bytesWritten, void* overlapped) override;
  BOOL CloseHandle(HANDLE handle) override;
  int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* input, int count, char* output, int capacity,
                          const char* defaultChar, BOOL* usedDefaultChar) override;
  int MultiByteToWideChar(UINT codePage, DWORD flags, const char* input, int count, WCHAR* output,
                          int capacity) override;
  void* Allocate(size_t bytes) override;

 private:
  struct Queue;
  struct Event;
  struct FileNode;
  struct Window;
  struct HandleObject;
  struct ScheduledAction {
    uint64_t due;
    uint64_t order;
    std::function<void()> action;
  };
  struct FaultRule {
    std::string op;  // empty: any op
    int nth;
    int times;
    DWORD error;
    int seen = 0;
  };
  struct RegistryValue {
    DWORD type;
    std::vector<uint8_t> bytes;
  };
  using RegistryKey = std::map<std::u16string, RegistryValue>;

  // Tracing and injection: every traced call begins with Begin() and ends
  // with Succeed() or Fail().
  size_t Begin(std::string op, std::string args);
  std::optional<DWORD> InjectedFault(size_t call);
  void Succeed(size_t call);
  void Fail(size_t call, DWORD error);

  // Waits up to timeoutMs for `ready`, running scheduled actions.
  bool WaitFor(DWORD timeoutMs, const std::function<bool()>& ready);
  // Runs the earliest scheduled action if it is due by `until`; false when
  // none is.
  bool RunNextAction(uint64_t until);
  void RunDueActions(uint64_t until);

  HANDLE NewHandle(std::shared_ptr<HandleObject> object);
  HandleObject* Lookup(HANDLE handle) const;
  std::string DescribeHandle(HANDLE handle) const;
  std::string DescribeWindow(HWND window) const;
  Window* FindWindowObject(HWND window) const;
  void Deliver(Window& window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  SimHandleCounts CountHandles(bool host) const;

  uint64_t now_ = 0;
  uint64_t scheduleOrder_ = 0;
  std::vector<ScheduledAction> scheduled_;
  int deadlocks_ = 0;
  int hostDepth_ = 0;
  DWORD lastError_ = 0;

  uintptr_t nextHandle_ = 0x100;
  std::map<uintptr_t, std::shared_ptr<HandleObject>> handles_;
  std::map<std::u16string, std::weak_ptr<Queue>> queuesByName_;
  std::map<std::u16string, std::weak_ptr<Event>> eventsByName_;
  std::map<std::u16string, std::shared_ptr<FileNode>> files_;
  std::map<uintptr_t, std::unique_ptr<Window>> windows_;
  std::map<std::u16string, RegistryKey> registry_;

  bool launchSucceeds_ = false;
  DWORD launchError_ = ERROR_FILE_NOT_FOUND;
  int findsUntilWindow_ = -1;
  int findsSinceLaunch_ = 0;
  bool launchPending_ = false;
  std::function<void()> onLaunchWindow_;
  int launches_ = 0;
  std::optional<LaunchRecord> lastLaunch_;

  UINT ansiCodePage_ = 1252;
  UINT oemCodePage_ = 437;

  std::vector<FaultRule> faultRules_;
  int allocationsSeen_ = 0;
  std::vector<int> refusedAllocations_;
  size_t allocationLimit_ = static_cast<size_t>(-1);
  int faultsFired_ = 0;

  std::vector<SimCall> trace_;
};

}  // namespace orvix::platform

#endif  // ORVIXPORT_PLATFORM_SIM_SIM_DEVICE_H_
