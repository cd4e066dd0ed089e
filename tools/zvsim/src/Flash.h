#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "Bytes.h"

namespace zvsim {

constexpr size_t kSectorSize = 1536;

// Application flash as the bootloader sees it: sectors keyed by address.
class FlashModel {
public:
    using Sectors = std::map<uint32_t, Bytes>;

    void Erase();
    void Write(uint32_t address, Bytes data);
    // The factory firmware counts as a valid application until the first erase.
    bool HoldsApplication() const { return factoryFirmware_ || !sectors_.empty(); }
    bool factoryFirmware() const { return factoryFirmware_; }
    const Sectors& sectors() const { return sectors_; }

private:
    Sectors sectors_;
    bool factoryFirmware_ = true;
};

} // namespace zvsim
