#pragma once

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <vector>

#include "Ports.h"

namespace zvtool {

// The setup class of COM and LPT ports.
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// Adds to each listed port what SetupAPI tells of the device whose PortName is that
// COMn: USB ids and serial from its instance id (the ids from its hardware id
// otherwise) and its friendly name. Ports of no device stay bare.
void AddDeviceDetails(std::vector<PortEntry>& ports);

} // namespace zvtool
