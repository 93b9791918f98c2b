// The Linux device: the device services emulated for real, across
// processes, on a device folder (layout and protocols in docs/device.md).
//
//   <device>/registry.reg   the registry (registry_file.h)
//   <device>/root/          the device file system ("\" of device paths)
//   <device>/run/           live objects, mode 0700: the shared arena
//                           (arena_layout.h), one socket per host window
//                           (window_channel.h), the logs of started programs
//
// Promises:
//   - Queues and events live in one shared arena mapped once per process,
//     so creating, opening and closing a named queue costs microseconds;
//     a process that dies is noticed by the others and everything it held
//     is released (an empty queue whose writers all died reads 233 at once).
//   - SendMessageW blocks until the host's window procedure returned, and
//     answers 0 at once when the host died or the handle is stale.
//   - Device paths stay below root/: escapes are refused, never followed.
//   - Nothing needs starting by hand; the arena file goes with the last
//     process that detaches, and stale objects of killed processes are
//     recognised and cleared by the next user.
//   - GetLastError is per thread. All calls are thread-safe; a device
//     object is not to be used across fork() (the child opens its own).
#ifndef ORVIXPORT_PLATFORM_LINUX_LINUX_DEVICE_H_
#define ORVIXPORT_PLATFORM_LINUX_LINUX_DEVICE_H_

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/device.h"

namespace orvix::platform {

namespace linuxdev {
class Arena;
class RegistryStore;
struct RegistrySnapshot;
class WindowClient;
class WindowServer;
}  // namespace linuxdev

// The device folder of this user: $ORVIX_DEVICE when set, else
// $XDG_DATA_HOME/orvix/device, else ~/.local/share/orvix/device.
std::string DefaultDeviceDirectory();

// Creates the folder layout (when missing) and sets the registry's
// HKEY_LOCAL_MACHINE\SOFTWARE\Orvix\General Path_EXE and the ANSI (1252)
// and OEM (437) code pages, keeping every other registry value.
bool InitializeDevice(const std::string& directory, const std::u16string& pathExe, std::string* error);

// Copies the host executable `hostFile` to the device path (e.g.
// \Program Files\Orvix\orvix.exe), creating the folders on the way, mode
// 0755, replacing what was there. A copy, not a link: the device file
// system refuses links that lead out of it.
bool InstallProgram(const std::string& directory, const std::u16string& devicePath, const std::string& hostFile,
                    std::string* error);

class LinuxDevice;

// Opens the device in `directory`; a folder that does not exist yet is
// created and initialised (Path_EXE \Program Files\Orvix\orvix.exe). Null
// with *error when it cannot be opened.
std::unique_ptr<Device> OpenLinuxDevice(const std::string& directory, std::string* error);

class LinuxDevice : public Device {
 public:
  ~LinuxDevice() override;

  // The absolute device folder and its run folder.
  const std::string& directory() const { return directory_; }
  const std::string& runDirectory() const { return runPath_; }
  // Releases everything this process holds on the device now (as at exit);
  // every later call fails cleanly.
  void Detach();
  // In a child forked from the process that opened the device: closes the
  // descriptors the child inherited (folders, arena file) without touching
  // what they refer to, and without taking any lock; the parent's
  // attachment stays the parent's. The object must not be used afterwards
  // (it is left undestroyed).
  void AbandonAfterFork();

  HANDLE CreateMsgQueue(const WCHAR* name, const MSGQUEUEOPTIONS* options) override;
  BOOL ReadMsgQueue(HANDLE queue, void* buffer, DWORD bufferSize, DWORD* bytesRead, DWORD timeoutMs,
                    DWORD* flags) override;
  BOOL WriteMsgQueue(HANDLE queue, const void* data, DWORD dataSize, DWORD timeoutMs, DWORD flags) override;
  BOOL CloseMsgQueue(HANDLE queue) override;
  DWORD GetLastError() override;
  void SetLastError(DWORD error) override;
  HWND FindWindowW(const WCHAR* className, const WCHAR* windowName) override;
  LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL ShowWindow(HWND window, int command) override;
  BOOL SetForegroundWindow(HWND window) override;
  HWND CreateHostWindow(const WCHAR* className, WindowProc proc, void* context) override;
  int ServeWindow(HWND window, DWORD timeoutMs) override;
  void StopServing(HWND window) override;
  BOOL DestroyHostWindow(HWND window) override;
  BOOL ShellExecuteEx(SHELLEXECUTEINFO* info) override;
  LONG RegOpenKeyExW(HKEY root, const WCHAR* subKey, DWORD options, DWORD access, HKEY* result) override;
  LONG RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, uint8_t* data,
                        DWORD* cbData) override;
  LONG RegCloseKey(HKEY key) override;
  void Sleep(DWORD milliseconds) override;
  uint64_t TickCount() override;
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

 private:
  friend std::unique_ptr<Device> OpenLinuxDevice(const std::string& directory, std::string* error);
  LinuxDevice();

  // Process-local objects (files, registry keys) behind handles.
  struct LocalFile {
    int fd = -1;
    DWORD access = 0;
  };
  struct LocalKey {
    std::shared_ptr<const linuxdev::RegistrySnapshot> snapshot;
    std::u16string path;
  };
  struct LocalSlot {
    uint32_t generation = 1;
    int kind = 0;  // 0 free
    LocalFile file;
    LocalKey key;
  };
  // This process's host windows. `serial` is read without a lock by
  // StopServing (which may run in a signal handler); the server objects are
  // never freed before the device.
  struct LocalWindow {
    std::atomic<uint32_t> serial{0};
    std::unique_ptr<linuxdev::WindowServer> server;
    uint32_t arenaSlot = 0;
    WindowProc proc = nullptr;
    void* context = nullptr;
    bool serving = false;
    std::thread::id servingThread;
    bool destroyPending = false;
  };
  static constexpr size_t kLocalWindows = 16;

  HANDLE AddLocal(int kind, LocalFile file, LocalKey key);
  LocalSlot* FindLocal(HANDLE handle, int kind);
  // Copies out the open file of `handle`; false (last error set) when the
  // handle is not an open file of this process.
  bool OpenedFile(HANDLE handle, LocalFile* opened);
  bool RemoveLocal(HANDLE handle, int kind, LocalSlot* removed);
  LocalWindow* FindLocalWindow(uint32_t serial);
  void FinishDestroy(LocalWindow& window);
  LRESULT Deliver(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool* delivered);
  UINT ResolvedCodePage(UINT codePage);

  std::string directory_;
  std::string runPath_;
  int deviceFd_ = -1;
  int rootFd_ = -1;
  int runFd_ = -1;
  std::unique_ptr<linuxdev::Arena> arena_;
  std::unique_ptr<linuxdev::RegistryStore> registry_;
  std::unique_ptr<linuxdev::WindowClient> windowClient_;

  std::mutex localMutex_;
  std::vector<LocalSlot> locals_;

  std::mutex windowsMutex_;
  std::condition_variable windowsChanged_;
  std::array<LocalWindow, kLocalWindows> windows_;
};

}  // namespace orvix::platform

#endif  // ORVIXPORT_PLATFORM_LINUX_LINUX_DEVICE_H_
