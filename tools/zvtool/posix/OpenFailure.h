#pragma once

#include <string>

namespace zvtool {

// Why the device file would not open, from the errno of open().
std::string WhyOpenFailed(int error);

// Why the settings of a device file that opens cannot be read, from the errno of
// tcgetattr(): the library's -16.
std::string WhySettingsFailed(int error);

} // namespace zvtool
