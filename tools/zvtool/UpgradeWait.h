#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "Output.h"

namespace zvtool {

// What a port is waited for: a device that answers on it (its device file or COM link
// there, and the device answering its mode query), or the board's removal (the port
// gone, or nothing answering on it).
enum class Awaited { Device, Removal };

enum class WaitEnd { Done, LimitPassed, Stopped };

// Waits until every port shows what is awaited, telling each port's state on stderr
// (unless quiet); `limit` 0 waits as long as it takes. A Ctrl-C or a stop ends the
// wait as Stopped; `reached` then says which ports got there.
WaitEnd WaitForPorts(const std::vector<int32_t>& ports, Awaited awaited,
                     std::chrono::milliseconds limit, const OutputMode& output,
                     std::vector<bool>& reached);

// After a stop in the wait before an upgrade: one report a port, every port still
// waiting or found, and a line for people.
void ReportWaitStopped(const std::vector<int32_t>& ports, const std::vector<bool>& reached,
                       const OutputMode& output);

} // namespace zvtool
