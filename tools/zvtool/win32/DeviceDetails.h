#pragma once

#include <vector>

#include "Ports.h"

namespace zvtool {

// Adds to each listed port what SetupAPI tells of the device whose PortName is that
// COMn: USB ids and serial from its instance id (the ids from its hardware id
// otherwise) and its friendly name. Ports of no device stay bare.
void AddDeviceDetails(std::vector<PortEntry>& ports);

} // namespace zvtool
