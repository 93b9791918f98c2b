// The code under test lives in a static library linking liborvixport.so;
// the test links that library and OrvixPort::sim. The archive comes ahead
// of the shared library on the link line, so the code's OrvixPort_ calls
// reach the simulated device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvixport/orvixport.h"
#include "orvixport/sim.h"
#include "sim_kit_caller.h"

namespace {

TEST(SimKitStaticCallerTest, TheCallersLibraryReachesTheSimulatedDevice) {
  orvixport::sim::Device sim;
  sim.QueueReply(orvixport::sim::Reply::Bytes("G|1\n"));
  sim.QueueReply(orvixport::sim::Reply::Lost());
  EXPECT_EQ(caller::ConnectAndAskCoverage(), ORVIXPORT_NO_REPLY);
  EXPECT_EQ(sim.NowMs(), 500u);
  EXPECT_EQ(sim.Requests(), (std::vector<std::string>{"F|0\n", "a|0\n"}));
}

}  // namespace
