// Two builds of orvix-host of different ABIs (this build's and the one
// ORVIX_OTHER_ABI_HOST_PATH names, e.g. 32-bit x86 and x86-64) on one
// device. Their arenas have the same offsets but not the same lock, so the
// second must not attach while the first holds the device: it stops at
// once with an error that names the cause, and the first keeps serving.
// Once the first has gone, the second uses the device.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_device.h"
#include "tests/e2e/e2e_process.h"

namespace orvix::e2e {
namespace {

class OtherAbiTest : public DeviceTest {
 protected:
  // Starts `host` on the device and waits for its "ready" line.
  void StartAndWait(ChildProcess& process, const std::string& host, const std::string& output) {
    const size_t before = HostLog("ready").size();
    ASSERT_TRUE(process.Start({host, "--device", device_, "--log", log_}, {{"ORVIX_HOST_SCRIPT", std::nullopt}},
                              output));
    ASSERT_TRUE(WaitForLog("ready", before + 1, 10000)) << host;
  }
};

TEST_F(OtherAbiTest, TheSecondAbiIsRefusedWhileTheFirstHoldsTheDeviceAndServesAfterIt) {
  struct Order {
    const char* what;
    std::string first;
    std::string second;
  };
  const Order orders[] = {
      {"this build first", ORVIX_HOST_PATH, ORVIX_OTHER_ABI_HOST_PATH},
      {"the other build first", ORVIX_OTHER_ABI_HOST_PATH, ORVIX_HOST_PATH},
  };
  for (const Order& order : orders) {
    SCOPED_TRACE(order.what);
    ChildProcess first;
    StartAndWait(first, order.first, work_ + "/first.out");
    const RunResult refused = RunProgram({order.second, "--device", device_}, {}, 10000);
    EXPECT_FALSE(refused.timedOut);
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.err.find("another ABI"), std::string::npos) << refused.err;
    // The first host still answers its callers: this build's orvixctl when
    // it is this build's host.
    EXPECT_TRUE(first.running());
    if (order.first == ORVIX_HOST_PATH) {
      const CtlOutcome isOpen = Ctl({"--no-init", "isopen"});
      ASSERT_EQ(isOpen.calls.size(), 1u) << isOpen.run.err;
      EXPECT_EQ(isOpen.calls[0].value("status", -1), 0) << isOpen.calls[0].dump();
    }
    first.Stop();
    ChildProcess second;
    StartAndWait(second, order.second, work_ + "/second.out");
    second.Stop();
  }
}

}  // namespace
}  // namespace orvix::e2e
