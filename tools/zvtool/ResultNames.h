#pragma once

#include <cstdint>
#include <string>

namespace zvtool {

// Result codes of different layers overlap (-2 is a port setup failure from an open
// and a short answer from a device operation), so a code is named together with the
// kind of call that returned it: the names and their calls are the header's table,
// ZAVURUDIV_RESULTS.
enum class Operation {
    Open,    // ZAVURUDIV_OpenDevice
    Device,  // the device operations on an open handle
    Upgrade, // ZAVURUDIV_UpdateFirmware
};

// The code's name for that kind of call, or nullptr when it has none there.
const char* ResultName(Operation operation, int32_t code);

// "-701 ZOBA_DI_NoResponse", or "-9 (unknown code)" when the code has no name there.
std::string DescribeResult(Operation operation, int32_t code);

} // namespace zvtool
