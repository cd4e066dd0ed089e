#pragma once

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
};

// `upgrade IMAGE`: checks the image, opens every port, upgrades all devices at once
// (each retried on failure as often as asked) and closes them at the end; with --wait
// first waits for a device on every port, with --loop does so again for each new board.
void RunUpgrade(const GlobalOptions& global, const UpgradeOptions& options);

} // namespace zvtool
