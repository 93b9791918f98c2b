// The shared-file transport end to end: the library in this process (the
// core library, so the transport switch can be turned), the host emulator
// in another, on a temporary device. With the switch off every request
// replaces PACKETTX.DAT, the host answers in PACKETRX.DAT and signals
// EventOrvoAPI.
#include <orvixport/orvixport.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "channel/connection_state.h"
#include "port/port_state.h"
#include "tests/e2e/e2e_caller_device.h"
#include "tests/e2e/e2e_device.h"

namespace orvix::e2e {
namespace {

class SharedFilesTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    if (HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(device.Open(device_, &error)) << error;
    port::ResetStateForTesting();
  }
  void TearDown() override {
    device.Close();
    port::ResetStateForTesting();
    DeviceTest::TearDown();
  }

  std::string DeviceFile(const std::string& name) const {
    // The shared files lie beside the host that Path_EXE names.
    std::ifstream in(std::filesystem::path(InstalledHost()).parent_path() / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  CallerDevice device;
};

TEST_F(SharedFilesTest, RequestsTravelThroughTheFilesWhenTheSwitchIsOff) {
  WriteScript(
      "on e reply \"A|Pla\\xc3\\xa7a\\n\"\n"
      "on a oversize 1500\n"
      "on c silent\n"
      "on I reply \"B|-3\"\n");
  StartHost();
  ASSERT_EQ(OrvixPort_Init(), 0);  // the handshake over queues
  channel::Connection().queueTransport = false;
  const int32_t generation = channel::Connection().queueGeneration;

  EXPECT_EQ(OrvixPort_Goto(1.5, 2, u"Pla\u00E7a"), 0);
  const std::string request = "S|1.5000000,2.0000000,,,Pla\xC3\xA7" "a\n";
  EXPECT_EQ(DeviceFile("PACKETTX.DAT"), request);
  EXPECT_EQ(DeviceFile("PACKETRX.DAT"), "A\n");
  const std::vector<nlohmann::json> requests = RequestsBesideHandshakes();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["transport"], "files");
  EXPECT_EQ(requests[0]["hex"], Hex(request));
  EXPECT_EQ(HostLog("announce").back()["lParam"], 0);

  char16_t street[1100] = {};
  EXPECT_EQ(OrvixPort_PositionStreet(street), 0);
  EXPECT_EQ(std::u16string(street), u"A|Pla\u00E7a\n");
  EXPECT_EQ(OrvixPort_ExecCommand(4), -3);
  // A reply file longer than the capacity is cut to it: "Axxx..." reads as A.
  EXPECT_EQ(OrvixPort_Cobertura(), 0);
  EXPECT_EQ(DeviceFile("PACKETRX.DAT").size(), 1500u);

  // No answer: the event is not signalled within 1000 ms.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(OrvixPort_Mod_GPSini(u"COM1", u"4800", u"NMEA"), 2007);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(950));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));

  // Files renew no queue pair.
  EXPECT_EQ(channel::Connection().queueGeneration, generation);
  const std::vector<nlohmann::json> overFiles = RequestsBesideHandshakes();
  EXPECT_EQ(overFiles.size(), 5u);
  for (const nlohmann::json& r : overFiles) EXPECT_EQ(r["transport"], "files");

  // Back on queues the next request takes the next pair.
  channel::Connection().queueTransport = true;
  EXPECT_EQ(OrvixPort_Delete_Waypoint(u"none"), 4);
  EXPECT_EQ(HostLog("request").back()["generation"], generation + 1);
}

}  // namespace
}  // namespace orvix::e2e
