// The host side of windows on Windows: a real window class and window per
// host, and a message loop that hands the device's messages to the host's
// procedure.
//
// The procedure sees what it would see on the device, and nothing of the
// desktop's own traffic: messages from WM_USER (0x0400) up to the
// registered range (0xC000), which is where the announcement 0x4522 lies,
// and the show and foreground requests of Win32Device::ShowWindow and
// SetForegroundWindow. On the device ShowWindow(cmd) reaches the host's
// procedure as message 0x0018 with wParam = cmd, and SetForegroundWindow as
// 0x0006; the desktop delivers neither to another process's procedure that
// way, so the Windows device sends them as two registered messages, which
// arrive here as 0x0018 (wParam the device's command) and 0x0006.
//
// A window belongs to the thread that created it: ServeWindow and
// DestroyHostWindow must run there (as on the device); StopServing may be
// called from any thread or from the procedure.
#ifndef ORVIXPORT_PLATFORM_WIN32_HOST_WINDOW_H_
#define ORVIXPORT_PLATFORM_WIN32_HOST_WINDOW_H_

#include <cstdint>

namespace orvix::platform::win32 {

using HostProcedure = intptr_t (*)(void* context, void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

inline constexpr uint32_t kDeviceShowMessage = 0x0018;
inline constexpr uint32_t kDeviceForegroundMessage = 0x0006;

// The registered messages that carry ShowWindow and SetForegroundWindow to
// a host window (0 when they cannot be registered).
uint32_t ShowRequestMessage();
uint32_t ForegroundRequestMessage();

// Registers the class (once per process) and creates a hidden top-level
// window of it; null on failure, with the Win32 error in *error.
void* CreateHostWindowOf(const char16_t* className, HostProcedure procedure, void* context, uint32_t* error);
// Serves the calling thread's messages for up to timeoutMs (0xFFFFFFFF: until
// StopServing or the window's destruction); the number of messages handed
// to the procedure, or -1 when the window is not a host window.
int ServeHostWindow(void* window, uint32_t timeoutMs);
void StopServingHostWindow(void* window);
bool DestroyHostWindowOf(void* window);

}  // namespace orvix::platform::win32

#endif  // ORVIXPORT_PLATFORM_WIN32_HOST_WINDOW_H_
