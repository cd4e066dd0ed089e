#pragma once

namespace zvsim {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1; // the simulator could not run
constexpr int kExitUsage = 2;   // bad command line, as for zvtool

} // namespace zvsim
