// A simulated device with a running host for the command exports: the host
// window exists, the registry names its executable, and Connect() runs
// OrvixPort_Init with its handshake answered, after which every request
// gets the reply "A\n" unless a test scripts another.
#ifndef ORVIXPORT_TESTS_COMMANDS_COMMAND_TEST_SUPPORT_H_
#define ORVIXPORT_TESTS_COMMANDS_COMMAND_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "channel/sim/sim_host.h"
#include "orvixport/orvixport.h"
#include "platform/device.h"
#include "platform/sim/sim_device.h"
#include "port/port_state.h"
#include "text/default_code_page.h"

namespace orvix::testing {

using Reply = channel::SimHost::Reply;

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port::ResetStateForTesting();
    previous_ = platform::SetCurrentDevice(&device_);
    device_.SetSystemCodePages(1252, 437);
    device_.SetRegistryString(u"SOFTWARE\\Orvix\\General", u"Path_EXE", u"\\Program Files\\Orvix\\Orvix.exe");
    host_.Start();
    host_.SetDefaultReply(Reply::Bytes("A\n"));
  }
  void TearDown() override {
    platform::SetCurrentDevice(previous_);
    port::ResetStateForTesting();
  }

  // OrvixPort_Init with the handshake answered; UTF-8 is the host's code
  // page from now on.
  void Connect() {
    host_.QueueReply(Reply::Bytes("G|1\n"));
    ASSERT_EQ(OrvixPort_Init(), 0);
    ASSERT_EQ(text::DefaultCodePage(), 65001);
    Mark();
  }

  // Forgets what the host has received so far (for NewRequests).
  void Mark() {
    seenRequests_ = host_.Requests().size();
    seenAnnouncements_ = host_.Announcements().size();
  }
  // The requests, and the number of announcements, since the last Mark().
  std::vector<std::string> NewRequests() const {
    const std::vector<std::string> all = host_.Requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(seenRequests_), all.end()};
  }
  size_t NewAnnouncements() const { return host_.Announcements().size() - seenAnnouncements_; }

  platform::SimDevice device_;
  channel::SimHost host_{device_};

 private:
  platform::Device* previous_ = nullptr;
  size_t seenRequests_ = 0;
  size_t seenAnnouncements_ = 0;
};

// printf's form of a number, the reference for the "%f" payloads.
inline std::string Printf(const char* format, double value) {
  char buffer[400];
  const int n = std::snprintf(buffer, sizeof buffer, format, value);
  return std::string(buffer, static_cast<size_t>(n));
}

// Bytes shown with escapes, for failure messages.
inline std::string Escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace orvix::testing

#endif  // ORVIXPORT_TESTS_COMMANDS_COMMAND_TEST_SUPPORT_H_
