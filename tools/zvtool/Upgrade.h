#pragma once

#include <cstddef>
#include <string>

#include "Commands.h"

namespace zvtool {

struct UpgradeOptions {
    std::string image;
    std::string sha256;           // --sha256: the image's expected hash; empty: not checked
    std::string retries = "0";    // --retries: further attempts of a failed device's upgrade
    std::string retryDelay = "1"; // --retry-delay: seconds between closing and reopening
    std::string retryWait = "10"; // --retry-wait: seconds for the reopened device to answer
    bool wait = false;            // --wait: a device on every port before the upgrade starts
    std::string waitLimit = "0";  // --wait-limit: seconds a wait for a device lasts; 0: no limit
    bool loop = false;            // --loop: round after round, board after board
    std::string jobs;             // --jobs: ports upgraded at once; empty: DefaultJobs()
};

// How many ports are upgraded at once without --jobs: all of them, but under Wine, where
// every open device keeps the one wineserver busy, this many (docs/PERFORMANCE.md).
constexpr size_t kWineJobs = 64;
size_t DefaultJobs();

// `upgrade IMAGE`: checks the image, then upgrades the devices, as many at once as
// --jobs allows (each retried on failure as often as asked), each port open only for
// its own upgrade; with --wait
// first waits for a device on every port, with --loop does so again for each new board.
void RunUpgrade(const GlobalOptions& global, const UpgradeOptions& options);

} // namespace zvtool
