#include "Device.h"

#include <string>

#include "Failure.h"
#include "Ports.h"
#include "zavurudiv.h"

namespace zvtool {

Device::Device(int32_t port) {
    const int32_t code = ZAVURUDIV_OpenDevice(&handle_, port);
    if (code != ZOBA_DI_OK) {
        throw Failure(EXIT_LIBRARY_FAILURE, "cannot open the device on " + DescribePort(port) +
                                                ": " + DescribeResult(Operation::Open, code));
    }
}

Device::~Device() {
    ZAVURUDIV_CloseDevice(handle_);
}

void Check(Operation operation, const char* call, int32_t code) {
    if (code != ZOBA_DI_OK) {
        throw Failure(EXIT_LIBRARY_FAILURE,
                      std::string(call) + " failed: " + DescribeResult(operation, code));
    }
}

} // namespace zvtool
