// No exception leaves an export, and the entry routine at load.
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "channel/connection_state.h"
#include "port/export_guard.h"
#include "port/module_attach.h"
#include "tests/connection/connection_test_support.h"
#include "text/default_code_page.h"

namespace orvix::testing {
namespace {

// Returned values must pass unchanged, negative ones included. The thrown int shows that catching
// std::exception alone would not be enough.
TEST(ExportGuardTest, EveryExceptionBecomes14) {
  struct Case {
    const char* name;
    // The throwing lambdas spell out "-> int" because without a return statement their type would
    // be void and would not convert to this pointer.
    int (*body)();
    int status;
  };
  const Case cases[] = {
      {"result passes through", [] { return 1007; }, 1007},
      {"negative result passes through", [] { return -1460; }, -1460},
      {"bad_alloc", []() -> int { throw std::bad_alloc(); }, 14},
      {"length_error", []() -> int { throw std::length_error("too long"); }, 14},
      {"runtime_error", []() -> int { throw std::runtime_error("KTRerr:1-x-0,0,0,0"); }, 14},
      {"not a std::exception", []() -> int { throw 42; }, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(port::GuardExport(c.body), c.status);
  }
}

// A device whose window search throws, as an allocation inside a device
// might: the export returns 14 instead of unwinding into a C caller.
class ThrowingDevice : public platform::ForwardingDevice {
 public:
  using ForwardingDevice::ForwardingDevice;
  platform::HWND FindWindowW(const platform::WCHAR*, const platform::WCHAR*) override { throw std::bad_alloc(); }
};

// The three exports all reach the window search: with no window recorded, OrvixPort_GetString has
// to connect before it can send its query. A failed OrvixPort_Init must also leave handshakeActive
// cleared.
TEST_F(ConnectionTest, ExportsReturn14WhenTheDeviceThrows) {
  ThrowingDevice throwing(&device_);
  platform::SetCurrentDevice(&throwing);
  host_.Start();
  char text[8];
  EXPECT_EQ(OrvixPort_IsOpen(), 14);
  EXPECT_EQ(OrvixPort_Init(), 14);
  EXPECT_FALSE(channel::Connection().handshakeActive);
  EXPECT_EQ(OrvixPort_GetString("0", 7, text), 14);
  // The throwing device is a local that is gone before TearDown() runs, so the current device must
  // stop pointing at it here.
  platform::SetCurrentDevice(&device_);
}

// Here the window search succeeds and the exception comes later, while the handshake waits for its
// reply. The handshake flag must be cleared on that path too, yet the window found before it stays
// recorded.
TEST_F(ConnectionTest, ExceptionDuringTheHandshakeStillEndsIt) {
  class ThrowOnRead : public platform::ForwardingDevice {
   public:
    using ForwardingDevice::ForwardingDevice;
    platform::BOOL ReadMsgQueue(platform::HANDLE, void*, platform::DWORD, platform::DWORD*, platform::DWORD,
                                platform::DWORD*) override {
      throw std::bad_alloc();
    }
  };
  ThrowOnRead throwing(&device_);
  platform::SetCurrentDevice(&throwing);
  host_.Start();
  EXPECT_EQ(OrvixPort_Init(), 14);
  EXPECT_FALSE(channel::Connection().handshakeActive);
  EXPECT_EQ(channel::Connection().hostWindow, host_.Window());
  platform::SetCurrentDevice(&device_);
}

TEST_F(ConnectionTest, AttachSwitchesOffThreadNotificationsForItsOwnModule) {
  EXPECT_TRUE(port::AttachedToProcess()) << "the entry routine ran at load";
  ASSERT_NE(port::OwnModule(), nullptr);
  // The run at load came before this test installed its simulated device, so the routine is called
  // again to make its one device call visible in the trace.
  port::AttachToProcess();
  EXPECT_EQ(device_.Trace(), std::vector<std::string>{"DisableThreadLibraryCalls(module)"});
  EXPECT_TRUE(device_.CallsOf("DisableThreadLibraryCalls")[0].ok);
  // Nothing of the port state is touched.
  EXPECT_EQ(channel::Connection().queueGeneration, 1);
  EXPECT_EQ(text::DefaultCodePage(), 0);
}

// The routine returns nothing, so a failed call is simply passed over: it is made once and not
// tried again.
TEST_F(ConnectionTest, AttachSurvivesAFailingDevice) {
  device_.InjectFault("DisableThreadLibraryCalls", platform::ERROR_NOT_SUPPORTED);
  port::AttachToProcess();
  EXPECT_EQ(device_.CountCalls("DisableThreadLibraryCalls"), 1u);
}

}  // namespace
}  // namespace orvix::testing
