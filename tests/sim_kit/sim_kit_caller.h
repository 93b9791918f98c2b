// A caller's code under test, kept in a static library that links
// liborvixport.so, as a program's own library would.
#ifndef ORVIXPORT_TESTS_SIM_KIT_SIM_KIT_CALLER_H_
#define ORVIXPORT_TESTS_SIM_KIT_SIM_KIT_CALLER_H_

namespace caller {

// Connects, then asks for the coverage; the first status that is not 0,
// else 0.
int ConnectAndAskCoverage();

}  // namespace caller

#endif  // ORVIXPORT_TESTS_SIM_KIT_SIM_KIT_CALLER_H_
