/*
 * Calls two library exports in turn, stopping at the first failure.
 */
#include "sim_kit_caller.h"

#include "orvixport/orvixport.h"

namespace caller {

int ConnectAndAskCoverage() {
  const int status = OrvixPort_Init();
  return status != ORVIXPORT_OK ? status : OrvixPort_Cobertura();
}

}  // namespace caller
