#pragma once

#include <string>

#include "Commands.h"

namespace zvtool {

// `upgrade IMAGE`: opens every port, upgrades all devices at once and closes them at the
// end.
void RunUpgrade(const GlobalOptions& global, const std::string& imagePath);

} // namespace zvtool
