// Shared fixture of the exchange tests: a fresh port state, a simulated
// device installed as the current one, and a running simulated host whose
// window is recorded, as after a connection.
#ifndef ORVIXPORT_TESTS_CHANNEL_CHANNEL_TEST_SUPPORT_H_
#define ORVIXPORT_TESTS_CHANNEL_CHANNEL_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "channel/connection_state.h"
#include "channel/exchange.h"
#include "channel/host_contract.h"
#include "channel/sim/sim_host.h"
#include "platform/device.h"
#include "platform/sim/sim_device.h"
#include "port/port_state.h"

namespace orvix::testing {

using platform::SimDevice;
using channel::SimHost;
using Reply = channel::SimHost::Reply;

class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port::ResetStateForTesting();
    previous_ = platform::SetCurrentDevice(&device_);
    channel::Connection().hostWindow = host_.Start();
    device_.ClearTrace();
  }
  void TearDown() override {
    platform::SetCurrentDevice(previous_);
    port::ResetStateForTesting();
  }

  // One exchange into a buffer of capacity + 1 bytes, pre-filled with '#'
  // plus a guard byte beyond it that must stay untouched.
  struct Result {
    int status;
    uint32_t received;
    std::string reply;  // the buffer up to its first zero byte
    bool terminatedAtReceived;
    bool guardIntact;
  };
  Result Exchange(const char* command, const char* payload, int capacity) {
    std::vector<char> buffer(static_cast<size_t>(capacity) + 2, '#');
    uint32_t received = 12345;
    const int status = channel::ExchangeRequest(command, payload, buffer.data(), capacity, &received);
    Result result{status, received, std::string(buffer.data()), false, buffer.back() == '#'};
    result.terminatedAtReceived = received <= static_cast<uint32_t>(capacity) && buffer[received] == '\0';
    return result;
  }

  // The announcement parameters sent to the host, in order.
  std::vector<platform::LPARAM> AnnouncedParameters() const {
    std::vector<platform::LPARAM> out;
    for (const auto& a : host_.Announcements()) out.push_back(a.lParam);
    return out;
  }

  SimDevice device_;
  SimHost host_{device_};
  platform::Device* previous_ = nullptr;
};

}  // namespace orvix::testing

#endif  // ORVIXPORT_TESTS_CHANNEL_CHANNEL_TEST_SUPPORT_H_
