// Fuzzes FirmwareImage over an arbitrary block.
//
// The input is copied into a heap block of exactly its size, so any read outside the
// image is caught. The header verdict, the sector count and every walk step are
// compared with what the image layout says, worked out here from the raw bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FuzzCheck.h"
#include "update/FirmwareImage.h"

namespace {

volatile uint32_t sink;

constexpr uint32_t kHeader = 6;
constexpr uint32_t kMaxSkip = 20;
constexpr uint32_t kRecord = 1545;
constexpr uint32_t kData = 1536;

using zvfuzz::Le32;

struct Layout {
    ResultCode error = 0;
    bool headerWhole = false;  // marker good and the skipped extension present
    uint32_t recordsOffset = 0;
    uint32_t sectorCount = 0;
};

Layout ExpectedLayout(const uint8_t* image, uint32_t size) {
    Layout l;
    if (size >= 1 && image[0] != 0xAA) {
        l.error = ZOBA_DI_ImageBadHeader;
        return l;
    }
    const uint32_t skip = size >= kHeader ? std::min<uint32_t>(image[5], kMaxSkip) : 0;
    if (size < kHeader + skip) {
        l.error = ZOBA_DI_ImageBadFileSize;
        return l;
    }
    l.headerWhole = true;
    l.recordsOffset = kHeader + skip;
    const uint32_t records = size - l.recordsOffset;
    l.sectorCount = records / kRecord;
    if (records % kRecord != 0) {
        l.error = ZOBA_DI_ImageBadFileSize;
    } else if (image[4] != 10) {
        l.error = ZOBA_DI_ImageWrongProduct;
    }
    return l;
}

// One walk step checked against record `index`; returns true once past the end.
bool CheckSector(const Sector& s, uint32_t index, const uint8_t* image, uint32_t size,
                 const Layout& l, ResultCode& error, const FirmwareImage& reader) {
    ZV_FUZZ_CHECK(reader.GetProgress() <= 100);
    if (index >= l.sectorCount) {
        ZV_FUZZ_CHECK(s.addr == SECT_NO_MORE && s.data == nullptr);
        ZV_FUZZ_CHECK(reader.GetProgress() == 100);
        error = ZOBA_DI_ImageNoSectors;
        ZV_FUZZ_CHECK(reader.GetErrorCode() == error);
        return true;
    }
    const uint8_t* record = image + l.recordsOffset + static_cast<size_t>(index) * kRecord;
    if (record[0] != 0xAA || Le32(record + 5) != kData) {
        // Marker before size: a bad marker wins even when the size is wrong too.
        error = record[0] != 0xAA ? ZOBA_DI_ImageBadSectorHeader : ZOBA_DI_ImageBadSectorSize;
        ZV_FUZZ_CHECK(s.addr == SECT_INVALID && s.data == nullptr);
        ZV_FUZZ_CHECK(reader.GetProgress() == 100);
    } else {
        // A good record may carry any address, the sentinel values included.
        ZV_FUZZ_CHECK(s.addr == static_cast<int32_t>(Le32(record + 1)));
        ZV_FUZZ_CHECK(s.data == record + 9);
        ZV_FUZZ_CHECK(s.data >= image && s.data + kData <= image + size);
        ZV_FUZZ_CHECK(reader.GetProgress() == index * 100u / l.sectorCount);
        sink = sink + s.data[0] + s.data[kData - 1];
    }
    // A good read keeps the last error; it is never reset to 0.
    ZV_FUZZ_CHECK(reader.GetErrorCode() == error);
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    const uint32_t n = static_cast<uint32_t>(size);
    std::unique_ptr<uint8_t[]> block(new uint8_t[n]);
    if (n != 0) std::memcpy(block.get(), data, n);
    const uint8_t* image = block.get();

    FirmwareImage reader(image, n);
    const Layout l = ExpectedLayout(image, n);
    ZV_FUZZ_CHECK(reader.GetErrorCode() == l.error);
    ZV_FUZZ_CHECK(reader.GetProgress() == 0);
    ZV_FUZZ_CHECK(reader.GetSectorSize() == kData);
    if (l.headerWhole || l.error == ZOBA_DI_ImageBadHeader) {
        ZV_FUZZ_CHECK(reader.GetSectorCount() == l.sectorCount);
    }
    if (n >= 3) {
        ZV_FUZZ_CHECK(reader.GetImageVersion() == (image[1] << 8 | image[2]));
    }
    sink = sink + reader.GetSectorCount();

    if (l.error != 0 && l.error != ZOBA_DI_ImageWrongProduct) return 0;

    ResultCode error = l.error;
    bool ended = CheckSector(reader.GetFirstSector(), 0, image, n, l, error, reader);
    uint32_t index = 0;
    // The walk goes on past bad records; past the end it keeps answering "no more".
    while (!ended) {
        ZV_FUZZ_CHECK(index <= l.sectorCount);
        ++index;
        ended = CheckSector(reader.GetNextSector(), index, image, n, l, error, reader);
    }
    ZV_FUZZ_CHECK(index == l.sectorCount);
    CheckSector(reader.GetNextSector(), index + 1, image, n, l, error, reader);
    return 0;
}
