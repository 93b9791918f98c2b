// Shared fixture of the connection tests: a fresh port state, a simulated
// device installed as the current one, a registry that names the host's
// executable, and a simulated host that is not running yet.
#ifndef ORVIXPORT_TESTS_CONNECTION_CONNECTION_TEST_SUPPORT_H_
#define ORVIXPORT_TESTS_CONNECTION_CONNECTION_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "channel/connection_state.h"
#include "channel/host_contract.h"
#include "channel/sim/sim_host.h"
#include "orvixport/orvixport.h"
#include "platform/device.h"
#include "platform/sim/sim_device.h"
#include "port/port_state.h"
#include "text/default_code_page.h"

namespace orvix::testing {

using platform::SimDevice;
using channel::SimHost;
using Reply = channel::SimHost::Reply;

inline constexpr char16_t kExePath[] = u"\\Program Files\\Orvix\\Orvix.exe";

inline std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t unit : text) out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  return out;
}

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port::ResetStateForTesting();
    previous_ = platform::SetCurrentDevice(&device_);
    device_.SetRegistryString(channel::kRegistryKey, channel::kRegistryPathValue, kExePath);
    host_.SetDefaultReply(Reply::Bytes("G|ready"));
  }
  void TearDown() override {
    platform::SetCurrentDevice(previous_);
    port::ResetStateForTesting();
  }

  // The host runs and its window is recorded, as after a connection.
  void Connected() {
    channel::Connection().hostWindow = host_.Start();
    text::SetDefaultCodePage(65001);
    device_.ClearTrace();
  }

  SimDevice device_;
  SimHost host_{device_};
  platform::Device* previous_ = nullptr;
};

}  // namespace orvix::testing

#endif  // ORVIXPORT_TESTS_CONNECTION_CONNECTION_TEST_SUPPORT_H_
