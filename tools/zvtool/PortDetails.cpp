#include "PortDetails.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "Failure.h"
#include "Numbers.h"

namespace zvtool {
namespace {

// USB ids as the system writes them: four lower-case digits.
std::string Hex4(uint16_t value) {
    return HexDigits(value, 4);
}

// Empty parts are kept, so "0403::2" gives three parts and an empty text gives one. Callers may
// therefore read the first part without a check. For the last part the count passed to substr is
// larger than what is left, and substr stops at the end of the text.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// Upper-cases `a` but not `b`, so `b` must be given in upper case, as "USB" and "VID_" are.
bool EqualsIgnoringCase(const std::string& a, const char* b) {
    const std::string other = b;
    if (a.size() != other.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != other[i]) {
            return false;
        }
    }
    return true;
}

// Exactly four hex digits after `tag` (VID_, PID_) at the start of `part`, any case.
std::optional<uint16_t> TaggedHex(const std::string& part, const char* tag) {
    const size_t tagSize = std::strlen(tag);
    if (part.size() != tagSize + 4 || !EqualsIgnoringCase(part.substr(0, tagSize), tag)) {
        return std::nullopt;
    }
    // The size check above left exactly four characters for the digits, and four hex digits cannot
    // exceed 0xFFFF, so the cast loses nothing.
    const std::optional<uint32_t> value = ParseDigits(std::string_view(part).substr(tagSize), 16);
    return value ? std::optional<uint16_t>(static_cast<uint16_t>(*value)) : std::nullopt;
}

// The directory of a /dev/serial/<kind>/NAME link names the kind of stable name.
std::string StableNameKind(const std::string& name) {
    // /dev/serial/by-id/NAME is cut to /dev/serial/by-id and then to "by-id". A name with too few
    // slashes to have such a directory is called "name".
    const std::string dir = name.substr(0, name.rfind('/'));
    const size_t slash = dir.rfind('/');
    return slash == std::string::npos ? "name" : dir.substr(slash + 1);
}

constexpr std::string_view kSerialSelector = "serial:";
constexpr std::string_view kUsbSelector = "usb:";

bool StartsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The sizes must be compared first, because std::equal reads as many characters of `b` as `a` has.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// "COM7 /dev/ttyUSB0 (usb 0403:6001, serial A50285BI)"
std::string AdapterName(const PortEntry& entry) {
    std::string name =
        entry.number > 0 ? "COM" + std::to_string(entry.number) + " " + entry.path : entry.path;
    const PortDetails& d = entry.details;
    std::string ids;
    if (d.usbVendorId && d.usbProductId) {
        ids = "usb " + Hex4(*d.usbVendorId) + ":" + Hex4(*d.usbProductId);
    }
    if (!d.serialNumber.empty()) {
        ids += (ids.empty() ? "serial " : ", serial ") + d.serialNumber;
    }
    return ids.empty() ? name : name + " (" + ids + ")";
}

std::string Candidates(const std::vector<const PortEntry*>& entries) {
    std::string text;
    for (const PortEntry* entry : entries) {
        text += (text.empty() ? "" : "; ") + AdapterName(*entry);
    }
    return text;
}

// The ids of usb:VID:PID[:N] and N (0 when not given); nothing when malformed.
struct UsbSelector {
    uint16_t vendor;
    uint16_t product;
    uint32_t index;
};

// "0403:6001:2" gives index 2. Index 0 stands for a missing N, so a typed 0 is refused rather than
// taken as no choice. Ids may be shorter than four digits, but "00403" is refused for its length.
std::optional<UsbSelector> ParseUsbSelector(const std::string& rest) {
    const std::vector<std::string> parts = Split(rest, ':');
    if (parts.size() < 2 || parts.size() > 3 || parts[0].size() > 4 || parts[1].size() > 4) {
        return std::nullopt;
    }
    const std::optional<uint32_t> vendor = ParseDigits(parts[0], 16, 0xFFFF);
    const std::optional<uint32_t> product = ParseDigits(parts[1], 16, 0xFFFF);
    const std::optional<uint32_t> index =
        parts.size() == 3 ? ParseDigits(parts[2], 10) : std::optional<uint32_t>(0);
    if (!vendor || !product || !index || (parts.size() == 3 && *index == 0)) {
        return std::nullopt;
    }
    return UsbSelector{static_cast<uint16_t>(*vendor), static_cast<uint16_t>(*product), *index};
}

} // namespace

bool IsAdapterSelector(const std::string& item) {
    return StartsWith(item, kSerialSelector) || StartsWith(item, kUsbSelector);
}

// The result refers to an element of `listing`, so the listing must outlive it and stay unchanged
// while it is used.
const PortEntry& SelectAdapter(const std::string& selector, const std::vector<PortEntry>& listing) {
    std::vector<const PortEntry*> adapters;
    std::vector<const PortEntry*> matches;
    uint32_t index = 0;
    const std::optional<UsbSelector> usb =
        StartsWith(selector, kUsbSelector) ? ParseUsbSelector(selector.substr(kUsbSelector.size()))
                                           : std::nullopt;
    const std::string serial =
        StartsWith(selector, kSerialSelector) ? selector.substr(kSerialSelector.size()) : "";
    // This must come before the serial check: a malformed usb: selector also leaves `serial` empty
    // and would otherwise be reported as a missing serial number.
    if (StartsWith(selector, kUsbSelector) && !usb) {
        throw UsageError("--port '" + selector +
                         "' is not usb:VID:PID[:N] (the ids in hex as zvtool ports shows "
                         "them, N from 1 for the N-th such adapter)");
    }
    if (!usb && serial.empty()) {
        throw UsageError("--port '" + selector + "' names no serial number (serial:SERIAL)");
    }
    for (const PortEntry& entry : listing) {
        const PortDetails& d = entry.details;
        // Collected for the message alone: when nothing matches, the user sees which adapters
        // could have been named.
        if (d.usbVendorId || !d.serialNumber.empty()) {
            adapters.push_back(&entry);
        }
        // An empty optional equals no value, so a port without USB ids cannot match a usb:
        // selector. Ports without a serial number cannot match either, since `serial` is not empty
        // here.
        const bool match = usb ? d.usbVendorId == usb->vendor && d.usbProductId == usb->product
                               : SameIgnoringCase(d.serialNumber, serial);
        if (match) {
            matches.push_back(&entry);
        }
    }
    if (usb) {
        index = usb->index;
    }
    if (matches.empty()) {
        throw UsageError("no adapter matches --port " + selector + ": " +
                         (adapters.empty() ? std::string("zvtool ports lists no USB adapter")
                                           : "zvtool ports lists " + Candidates(adapters)));
    }
    // With two matches, :3 ends here and :2 returns matches[1] below. Without N the index is 0 and
    // passes both tests.
    if (index > matches.size()) {
        throw UsageError("--port " + selector + ": only " + std::to_string(matches.size()) +
                         " adapter" + (matches.size() == 1 ? "" : "s") +
                         " match: " + Candidates(matches));
    }
    if (index > 0) {
        return *matches[index - 1];
    }
    // No N was given, so several matches are an error rather than a silent pick of the first. Past
    // this check there is exactly one match.
    if (matches.size() > 1) {
        throw UsageError("--port " + selector + " matches " + std::to_string(matches.size()) +
                         " adapters: " + Candidates(matches) + "; choose one with " +
                         (usb ? selector + ":N (N from 1) or " : std::string()) + "serial:SERIAL");
    }
    return *matches.front();
}

PortDetails ParseWindowsDeviceId(const std::string& id) {
    PortDetails details;
    const std::vector<std::string> levels = Split(id, '\\');
    if (levels.size() < 2) {
        return details;
    }
    // Any first level other than USB is read in the bus driver's form, with '+' between the ids.
    // FTDIBUS\VID_0403+PID_6001+A50285BIA\0000 gives the ids VID_0403, PID_6001 and A50285BIA, and
    // the last becomes the serial A50285BI below.
    const bool vendorBus = !EqualsIgnoringCase(levels[0], "USB");
    // USB\VID_v&PID_p[&MI_i]\SERIAL; the bus driver's form puts the serial among the ids.
    const std::vector<std::string> ids = Split(levels[1], vendorBus ? '+' : '&');
    const std::optional<uint16_t> vendor = TaggedHex(ids[0], "VID_");
    const std::optional<uint16_t> product =
        ids.size() > 1 ? TaggedHex(ids[1], "PID_") : std::nullopt;
    // Both ids or nothing: one id alone is not stored, and no serial is looked for.
    if (!vendor || !product) {
        return details;
    }
    details.usbVendorId = vendor;
    details.usbProductId = product;
    std::string serial;
    if (vendorBus && ids.size() == 3) {
        // The bus driver appends the port's letter (A, B, ...) to the device's serial.
        serial = ids[2];
        // The length test keeps a serial of a single letter from becoming empty.
        if (serial.size() > 1 && std::isalpha(static_cast<unsigned char>(serial.back())) != 0) {
            serial.pop_back();
        }
    } else if (!vendorBus && levels.size() == 3) {
        serial = levels[2];
    }
    // The '&' test drops the serial alone; the vendor and product ids set above stay in the
    // result.
    if (!serial.empty() && serial.find('&') == std::string::npos) {
        details.serialNumber = PrintableText(serial);
    }
    return details;
}

std::string PortEntryLine(const PortEntry& entry) {
    char number[16];
    // Both forms fill eight columns for numbers up to four digits, so the paths line up: "COM7"
    // and "-" are each padded to eight. The buffer holds even the longest positive int32_t: 3 + 10
    // digits + a space + the end byte are 15.
    if (entry.number > 0) {
        std::snprintf(number, sizeof number, "COM%-4d ", static_cast<int>(entry.number));
    } else {
        std::snprintf(number, sizeof number, "%-8s", "-");
    }
    std::string line = number + entry.path;
    const PortDetails& d = entry.details;
    if (!d.stableName.empty()) {
        line += "  " + StableNameKind(d.stableName) + " " + d.stableName;
    }
    if (d.usbVendorId || d.usbProductId) {
        line += "  usb " + (d.usbVendorId ? Hex4(*d.usbVendorId) : "????") + ":" +
                (d.usbProductId ? Hex4(*d.usbProductId) : "????");
    }
    if (!d.serialNumber.empty()) {
        line += "  serial " + d.serialNumber;
    }
    if (!d.manufacturer.empty()) {
        line += "  manufacturer \"" + d.manufacturer + "\"";
    }
    if (!d.product.empty()) {
        line += "  product \"" + d.product + "\"";
    }
    if (!d.friendlyName.empty()) {
        line += "  name \"" + d.friendlyName + "\"";
    }
    if (!entry.note.empty()) {
        line += "  (" + entry.note + ")";
    }
    return line;
}

std::string PortEntryJson(const PortEntry& entry) {
    nlohmann::ordered_json object;
    if (entry.number > 0) {
        object["port"] = entry.number;
    }
    object["path"] = entry.path;
    const PortDetails& d = entry.details;
    // Leaves the key out for an empty text, so a reader of the JSON must treat a missing key as
    // not known.
    const auto text = [&object](const char* key, const std::string& value) {
        if (!value.empty()) {
            object[key] = value;
        }
    };
    text("stable_name", d.stableName);
    if (d.usbVendorId) {
        object["usb_vendor_id"] = Hex4(*d.usbVendorId);
    }
    if (d.usbProductId) {
        object["usb_product_id"] = Hex4(*d.usbProductId);
    }
    text("serial_number", d.serialNumber);
    text("manufacturer", d.manufacturer);
    text("product", d.product);
    text("friendly_name", d.friendlyName);
    text("note", entry.note);
    // A path is the system's bytes: replace what is not UTF-8 rather than fail.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace zvtool
