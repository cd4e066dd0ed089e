#pragma once

namespace zvsim {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;     // the simulator could not run; ctl: an err reply
constexpr int kExitUsage = 2;       // bad command line, as for zvtool
constexpr int kExitUnreachable = 3; // ctl: no connection, or it ended without a reply

} // namespace zvsim
