#pragma once

#include <string>
#include <vector>

#include "Ports.h"
// The ports' texts are PrintableText.
#include "Text.h"

namespace zvtool {

// The USB vendor and product id and the serial number in a Windows device instance
// id or hardware id: USB\VID_0403&PID_6001\A50285BI, or the form of a vendor's bus
// driver, FTDIBUS\VID_0403+PID_6001+A50285BIA\0000. Nothing of an id without both
// ids (ACPI\PNP0501\1, garbage); no serial where the system made one up from the
// device's location (it holds '&').
PortDetails ParseWindowsDeviceId(const std::string& id);

// One line of `zvtool ports`: COMn, the path, then the details present, or only
// "COMn     path" for a port without any.
std::string PortEntryLine(const PortEntry& entry);

// One JSON object for the entry: "port" (left out for an adapter without a COM
// number), "path", and of the details those present, the ids as four hex digits.
std::string PortEntryJson(const PortEntry& entry);

// Whether an item of --port names an adapter rather than a port: serial:SERIAL or
// usb:VID:PID[:N].
bool IsAdapterSelector(const std::string& item);

// The entry of `listing` (zvtool ports) that a selector names: serial:SERIAL, the
// adapter with that serial number (in any case), or usb:VID:PID, the one with those
// USB ids (hex), where :N (from 1) picks the N-th of several in the listing's order.
// Throws a usage Failure for a malformed selector, for no match and for several,
// naming the candidates.
const PortEntry& SelectAdapter(const std::string& selector, const std::vector<PortEntry>& listing);

} // namespace zvtool
