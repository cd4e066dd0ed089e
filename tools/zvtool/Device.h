#pragma once

#include <cstdint>

#include "ResultNames.h"

namespace zvtool {

// One open device for the length of a command.
class Device {
public:
    // Throws a library Failure with the open's code and name.
    explicit Device(int32_t port);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    int32_t handle() const { return handle_; }

private:
    int32_t handle_ = 0;
};

// Throws a library Failure "CALL failed: CODE NAME" unless code is 0.
void Check(Operation operation, const char* call, int32_t code);

} // namespace zvtool
