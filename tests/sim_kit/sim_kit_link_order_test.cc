// A test linked with liborvixport.so ahead of liborvixport_sim.a calls the
// shared library's exports, which the simulated device cannot serve: making
// one must fail loudly, before any call reaches the real device.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "orvixport/orvixport.h"
#include "orvixport/sim.h"

namespace {

TEST(SimKitLinkOrderTest, TheSharedLibraryAheadOfTheArchiveIsRefused) {
  try {
    orvixport::sim::Device sim;
    FAIL() << "made a simulated device beneath the shared library's exports";
  } catch (const std::logic_error& error) {
    EXPECT_NE(std::string(error.what()).find("OrvixPort::sim in place of OrvixPort::orvixport"), std::string::npos)
        << error.what();
  }
  EXPECT_EQ(OrvixPort_Version(), 4);  // the shared library's, touching no device
}

}  // namespace
