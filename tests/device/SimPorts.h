#pragma once

#include <string>

// Makes the library open the simulator's links for COM port numbers: under Wine the
// links are COM ports of the prefix already; natively the library is pointed at the
// link directory.
void PointLibraryAtSimulator();

// True when the tests run under Wine (which does not enforce exclusive COM opens).
bool RunningUnderWine();
