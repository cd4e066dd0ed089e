#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Flash.h"

namespace zvsim {

struct DwxImage {
    // In file order; a later record for the same address replaces an earlier one.
    FlashModel::Sectors sectors;
    size_t recordCount = 0;
};

// Returns the image, or nullopt with the reason in `error`.
std::optional<DwxImage> ParseDwx(const Bytes& file, std::string& error);
Bytes WriteDwx(const FlashModel::Sectors& sectors);

struct VerifyResult {
    size_t records = 0;
    struct Difference {
        uint32_t address;
        bool missing; // else the data differ
    };
    std::optional<Difference> firstDifference; // lowest image address not matched
    std::vector<uint32_t> extra;               // flash sectors the image does not have
};

VerifyResult Verify(const DwxImage& image, const FlashModel::Sectors& flash);

} // namespace zvsim
