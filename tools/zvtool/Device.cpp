#include "Device.h"

#include <algorithm>

#include "Ports.h"
#include "Text.h"
#include "zavurudiv.h"

namespace zvtool {
namespace {

constexpr uint32_t kQueryModeCode = 0xBB;
constexpr uint32_t kQueryModeTimeoutMs = 100;
// A host stopped in the middle of an exchange (a second Ctrl-C) leaves the device's
// answer on its way; it reaches the next exchange as an answer to another command, and
// the library drops it at the start of the one after.
constexpr int kQueryModeTries = 3;
// The information is at most the library's 2048-byte response buffer.
constexpr uint32_t kInfoCapacity = 2048;

} // namespace

const char* const kBootloaderAdvice =
    "the device is in its bootloader, where a failed or interrupted upgrade leaves it: run the "
    "upgrade again to recover it";

Device::Device(int32_t port) : port_(port) {
    const int32_t code = ZAVURUDIV_OpenDevice(&handle_, port);
    if (code != ZOBA_DI_OK) {
        std::string message = "cannot open the device on " + DescribePort(port) + ": " +
                              DescribeResult(Operation::Open, code);
        const std::string why = ExplainOpenFailure(port, code);
        if (!why.empty()) {
            message += " (" + why + ")";
        }
        throw DeviceFailure(Operation::Open, code, message, why);
    }
}

Device::~Device() {
    ZAVURUDIV_CloseDevice(handle_);
}

void Check(Operation operation, const char* call, int32_t code) {
    if (code != ZOBA_DI_OK) {
        throw DeviceFailure(operation, code,
                            std::string(call) + " failed: " + DescribeResult(operation, code));
    }
}

const char* DeviceMode::name() const {
    if (!known()) {
        return "unknown";
    }
    return application ? "application" : "bootloader";
}

DeviceMode QueryMode(int32_t handle) {
    DeviceMode mode;
    uint64_t value = 0;
    for (int tries = 0; tries < kQueryModeTries; ++tries) {
        mode.result = ZAVURUDIV_TestRoutine(handle, kQueryModeCode, 0, &value, &mode.length,
                                            kQueryModeTimeoutMs);
        // An answer of another command, or one answer lost on the line, is not a
        // device that is gone: it is asked again.
        if (mode.result != ZOBA_DI_ResponseWrongCommand && mode.result != ZOBA_DI_NoResponse) {
            break;
        }
    }
    if (mode.result == ZOBA_DI_OK) {
        mode.application = (value & 0xFF) != 0;
        mode.byte1 = static_cast<uint32_t>((value >> 8) & 0xFF);
    }
    return mode;
}

DeviceInfo ReadDeviceInfo(int32_t handle) {
    DeviceInfo info;
    info.bytes.resize(kInfoCapacity);
    info.result = ZAVURUDIV_GetDeviceInfo(handle, info.bytes.data(), kInfoCapacity);
    // The library clears the buffer first, so trailing zeros are the only sign of the
    // answer's end.
    size_t length = info.bytes.size();
    while (length > 0 && info.bytes[length - 1] == 0) {
        --length;
    }
    info.bytes.resize(info.result == ZOBA_DI_OK ? length : 0);
    return info;
}

std::string DeviceInfo::text() const {
    return PrintableText(std::string(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0)));
}

std::string SerialNumberOf(const std::string& text) {
    const std::string marker = "SN ";
    size_t at = text.find(marker);
    // "SN" as a word of its own, not the end of another
    while (at != std::string::npos && at > 0 && text[at - 1] != ' ') {
        at = text.find(marker, at + 1);
    }
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = at + marker.size();
    return text.substr(start, text.find(' ', start) - start);
}

} // namespace zvtool
