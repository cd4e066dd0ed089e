#pragma once

#include <cstdint>
#include <string>

namespace zvtest {

// Makes the library open the simulator's links for COM port numbers: under Wine the
// links are COM ports of the prefix already; natively the library is pointed at the
// link directory.
void PointLibraryAtSimulator();

// Natively, with ZVTEST_PORTS_BY_ENVIRONMENT set, the library is not pointed at the
// links: each simulated port is named to it by ZAVURUDIV_COM<n> instead, as a user
// names a USB adapter. Nothing to do elsewhere.
void NameSimulatedPort(int32_t com);

// The simulator's link of a COM number (natively; under Wine the prefix's COM link).
std::string SimulatedPortPath(int32_t com);

// Whether the library reads ZAVURUDIV_COM<n> (POSIX builds) or ignores it (Windows).
bool PortVariablesNamePorts();

// Sets ZAVURUDIV_COM<n> (null: removes it).
void SetPortVariable(int32_t com, const char* value);

// True when the tests run under Wine (which does not enforce exclusive COM opens).
bool RunningUnderWine();

} // namespace zvtest
