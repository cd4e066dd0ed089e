/*
 * Erases the simulated flash or replaces the whole sector stored at an address.
 */
#include "Flash.h"

#include <utility>

namespace zvsim {

void FlashModel::Erase() {
    sectors_.clear();
    factoryFirmware_ = false;
}

void FlashModel::Write(uint32_t address, Bytes data) {
    sectors_[address] = std::move(data);
}

} // namespace zvsim
