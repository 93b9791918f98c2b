/*
 * Checks that NullDevice answers a range of services with each one's own failure value, and that a
 * device derived from ForwardingDevice can override one call while the rest reach its target. The
 * current device is global, so the second test puts it back before it ends.
 */
#include <gtest/gtest.h>

#include "platform/device.h"
#include "platform/null_device.h"

namespace orvix::platform {
namespace {

TEST(NullDevice, FailsEveryServiceCleanly) {
  NullDevice device;
  MSGQUEUEOPTIONS options{20, MSGQUEUE_ALLOW_BROKEN, 20, 1024, 0};
  EXPECT_EQ(device.CreateMsgQueue(u"OrvoApiMsgQ2_tx", &options), nullptr);
  EXPECT_EQ(device.FindWindowW(u"ORVOPOCKETMAINW", nullptr), nullptr);
  EXPECT_EQ(device.SendMessageW(nullptr, 0x4522, 15, 5), 0);
  // Starts non-null so that the check below proves the failed call cleared it.
  HKEY key = HKEY_LOCAL_MACHINE;
  EXPECT_EQ(device.RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvix\\General", 0, KEY_QUERY_VALUE, &key),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(key, nullptr);
  SHELLEXECUTEINFO info{};
  EXPECT_EQ(device.ShellExecuteEx(&info), FALSE_);
  EXPECT_EQ(device.CreateFileW(u"\\x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  // Even an infinite wait must return at once; otherwise the test would hang here.
  EXPECT_EQ(device.WaitForSingleObject(nullptr, INFINITE), WAIT_FAILED);
}

class CountingDevice : public ForwardingDevice {
 public:
  using ForwardingDevice::ForwardingDevice;
  HWND FindWindowW(const WCHAR* className, const WCHAR* windowName) override {
    ++finds;
    return ForwardingDevice::FindWindowW(className, windowName);
  }
  int finds = 0;
};

TEST(ForwardingDevice, OverridesOnlyWhatItNeedsAndBecomesCurrent) {
  NullDevice target;
  CountingDevice counting(&target);
  Device* previous = SetCurrentDevice(&counting);
  EXPECT_EQ(CurrentDevice()->FindWindowW(u"ORVOPOCKETMAINW", nullptr), nullptr);
  EXPECT_EQ(counting.finds, 1);
  // CountingDevice does not override this call, so the error must turn up in the target.
  CurrentDevice()->SetLastError(ERROR_TIMEOUT);
  EXPECT_EQ(target.GetLastError(), ERROR_TIMEOUT);
  // Null selects the default device. The last check holds only if no other device was current when
  // the test began.
  SetCurrentDevice(previous == DefaultDevice() ? nullptr : previous);
  EXPECT_EQ(CurrentDevice(), DefaultDevice());
}

}  // namespace
}  // namespace orvix::platform
