#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Failure.h"
#include "ResultNames.h"

namespace zvtool {

// A call of the library that did not return 0: exit status 1, with the code kept for
// the report.
class DeviceFailure : public Failure {
public:
    // `reason`: what the system says of a failed open ("held by another process: ..."),
    // where it says anything.
    DeviceFailure(Operation operation, int32_t code, const std::string& message,
                  std::string reason = "")
        : Failure(ExitCode::LibraryFailure, message), operation_(operation), code_(code),
          reason_(std::move(reason)) {}
    Operation operation() const { return operation_; }
    int32_t code() const { return code_; }
    const std::string& reason() const { return reason_; }

private:
    Operation operation_;
    int32_t code_;
    std::string reason_;
};

// One open device for the length of a command.
class Device {
public:
    // Throws a DeviceFailure with the open's code, the port and what the system says.
    explicit Device(int32_t port);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    int32_t handle() const { return handle_; }
    int32_t port() const { return port_; }

private:
    int32_t port_;
    int32_t handle_ = 0;
};

// Throws a DeviceFailure "CALL failed: CODE NAME" unless code is 0.
void Check(Operation operation, const char* call, int32_t code);

// The answer to the mode query (command 187), which the application and the bootloader
// both give: byte 0 is non-zero while the application runs.
struct DeviceMode {
    int32_t result = 0; // of ZAVURUDIV_TestRoutine; the rest holds only when it is 0
    uint32_t length = 0;
    bool application = false;
    uint32_t byte1 = 0;

    bool known() const { return result == 0 && length >= 1; }
    bool bootloader() const { return known() && !application; }
    // "application", "bootloader" or "unknown"
    const char* name() const;
};

DeviceMode QueryMode(int32_t handle);

// The device information bytes, up to the last non-zero one (the library does not say
// how many came), with the code of ZAVURUDIV_GetDeviceInfo.
struct DeviceInfo {
    int32_t result = 0;
    std::vector<uint8_t> bytes;

    // Up to the first NUL, as PrintableText.
    std::string text() const;
};

DeviceInfo ReadDeviceInfo(int32_t handle);

// The serial number that an information text gives after "SN " ("... SN ZV0001"), or
// empty where it gives none.
std::string SerialNumberOf(const std::string& text);

// Said after a failure of a device in its bootloader, where only an upgrade helps.
extern const char* const kBootloaderAdvice;

// Why the system would not open the port, as far as it tells (Ports of the platform).
std::string ExplainOpenFailure(int32_t port, int32_t code);

} // namespace zvtool
