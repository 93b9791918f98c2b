// Host windows on Windows (see host_window.h).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win32/host_window.h"

namespace orvix::platform::win32 {

namespace {

struct WindowState {
  HostProcedure procedure = nullptr;
  void* context = nullptr;
  std::atomic<bool> stop{false};
  std::atomic<bool> destroyed{false};
  int handled = 0;
};

// Host windows of this process by handle; StopServing finds its window here
// from any thread. Both are made on first use and never destroyed (no
// work at static initialisation or at exit).
std::mutex& WindowsLock() {
  static auto* lock = new std::mutex();
  return *lock;
}
std::map<HWND, std::shared_ptr<WindowState>>& Windows() {
  static auto* windows = new std::map<HWND, std::shared_ptr<WindowState>>();  // never destroyed
  return *windows;
}

WindowState* StateOf(HWND window) {
  return reinterpret_cast<WindowState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK HostWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
  WindowState* state = StateOf(window);
  if (state == nullptr || state->destroyed.load()) return ::DefWindowProcW(window, message, wParam, lParam);
  uint32_t deviceMessage = 0;
  if (message != 0 && message == ShowRequestMessage()) {
    deviceMessage = kDeviceShowMessage;
  } else if (message != 0 && message == ForegroundRequestMessage()) {
    deviceMessage = kDeviceForegroundMessage;
  } else if (message >= WM_USER && message < 0xC000) {
    deviceMessage = message;
  } else {
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
  ++state->handled;
  const intptr_t result = state->procedure(state->context, window, deviceMessage, wParam,
                                           deviceMessage == message ? lParam : 0);
  // The show and foreground requests succeed once the procedure has run.
  return deviceMessage != message ? 1 : result;
}

}  // namespace

uint32_t ShowRequestMessage() {
  static const uint32_t message = ::RegisterWindowMessageW(L"OrvixPort.ShowWindow");
  return message;
}

uint32_t ForegroundRequestMessage() {
  static const uint32_t message = ::RegisterWindowMessageW(L"OrvixPort.SetForegroundWindow");
  return message;
}

void* CreateHostWindowOf(const char16_t* className, HostProcedure procedure, void* context, uint32_t* error) {
  const auto* name = reinterpret_cast<const wchar_t*>(className);
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &HostWindowProcedure;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = name;
  if (::RegisterClassExW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    *error = ::GetLastError();
    return nullptr;
  }
  auto state = std::make_shared<WindowState>();
  state->procedure = procedure;
  state->context = context;
  HWND window = ::CreateWindowExW(0, name, L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 240, 320,
                                  nullptr, nullptr, instance, state.get());
  if (window == nullptr) {
    *error = ::GetLastError();
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(WindowsLock());
  Windows()[window] = state;
  return window;
}

int ServeHostWindow(void* handle, uint32_t timeoutMs) {
  HWND window = static_cast<HWND>(handle);
  std::shared_ptr<WindowState> state;  // kept while serving, even if destroyed meanwhile
  {
    std::lock_guard<std::mutex> guard(WindowsLock());
    auto found = Windows().find(window);
    if (found != Windows().end()) state = found->second;
  }
  if (state == nullptr || ::GetWindowThreadProcessId(window, nullptr) != ::GetCurrentThreadId()) {
    ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  const int before = state->handled;
  const ULONGLONG start = ::GetTickCount64();
  for (;;) {
    if (state->stop.exchange(false) || state->destroyed.load()) break;
    MSG message;
    bool any = false;
    while (!state->stop.load() && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
      any = true;
      if (message.message == WM_QUIT) {
        ::PostQuitMessage(static_cast<int>(message.wParam));
        state->stop.store(true);
        break;
      }
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    // A message sent by another thread or process is handled inside
    // PeekMessageW, which then reports no posted message: the procedure may
    // have asked to stop meanwhile.
    if (any || state->stop.load()) continue;
    DWORD wait = INFINITE;
    if (timeoutMs != INFINITE) {
      const ULONGLONG elapsed = ::GetTickCount64() - start;
      if (elapsed >= timeoutMs) break;
      wait = static_cast<DWORD>(timeoutMs - elapsed);
    }
    // Sent messages are delivered inside the wait's PeekMessage too.
    ::MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  return state->handled - before;
}

void StopServingHostWindow(void* handle) {
  HWND window = static_cast<HWND>(handle);
  std::lock_guard<std::mutex> guard(WindowsLock());
  auto found = Windows().find(window);
  if (found == Windows().end()) return;
  found->second->stop.store(true);
  // From another thread the loop may be asleep: a message wakes it. On the
  // serving thread (the procedure asks) the loop looks at the flag after
  // the message anyway.
  if (::GetWindowThreadProcessId(window, nullptr) != ::GetCurrentThreadId()) ::PostMessageW(window, WM_NULL, 0, 0);
}

bool DestroyHostWindowOf(void* handle) {
  HWND window = static_cast<HWND>(handle);
  std::shared_ptr<WindowState> state;
  {
    std::lock_guard<std::mutex> guard(WindowsLock());
    auto found = Windows().find(window);
    if (found == Windows().end()) {
      ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    state = found->second;
    Windows().erase(found);
  }
  state->destroyed.store(true);
  ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  return ::DestroyWindow(window) != FALSE;
}

}  // namespace orvix::platform::win32
