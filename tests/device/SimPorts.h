#pragma once

#include <cstdint>
#include <string>

namespace zvtest {

// Natively, names the simulator's link of COM n to the library by ZAVURUDIV_COM<n>, as
// a user names a USB adapter; it holds for every later open, in this process and in
// the children it starts. Under Wine the links are COM ports of the prefix already.
void NameSimulatedPort(int32_t com);

// The simulator's link of a COM number (natively; under Wine the prefix's COM link).
std::string SimulatedPortPath(int32_t com);

// Whether the library reads ZAVURUDIV_COM<n> (POSIX builds) or ignores it (Windows).
bool PortVariablesNamePorts();

// Sets ZAVURUDIV_COM<n> (null: removes it).
void SetPortVariable(int32_t com, const char* value);

// The bytes the port of COM n holds unread, seen through an open of its own: natively
// flock is advisory and the test takes none, and Wine shares COM ports. -1 when it
// cannot be opened.
int32_t UnreadInput(int32_t com);

// True when the tests run under Wine (which does not enforce exclusive COM opens).
bool RunningUnderWine();

} // namespace zvtest
