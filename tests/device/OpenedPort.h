#pragma once

#include <cstdint>

#include "platform/SerialSys.h"

namespace zvtest {

// A port opened through the serial operations themselves, so that a test reaches each
// system call of a transfer with nothing of SerialPort's around it. Closed at the end.
class OpenedPort {
public:
    explicit OpenedPort(int32_t com) : port_(sys::CreatePort()) {
        char path[260];
        sys::BuildPortPath(com, path, sizeof path);
        const sys::SerialApi& api = sys::RealSerial();
        opened_ = api.Open(port_, path) == ZOBA_DI_OK && api.Configure(port_) == ZOBA_DI_OK &&
                  api.PrepareTransfers(port_) == ZOBA_DI_OK;
    }
    ~OpenedPort() {
        sys::RealSerial().Close(port_);
        sys::DestroyPort(port_);
    }
    OpenedPort(const OpenedPort&) = delete;
    OpenedPort& operator=(const OpenedPort&) = delete;

    bool Opened() const { return opened_; }
    sys::Port* Get() const { return port_; }

private:
    sys::Port* port_;
    bool opened_ = false;
};

} // namespace zvtest
