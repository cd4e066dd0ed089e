/*
 * Tests how FirmwareImage reads an image in memory: a 6-byte header, up to 20 extension bytes,
 * then records of 1545 bytes. Construction checks marker, size and product in that order and
 * leaves a result code. GetFirstSector and GetNextSector then walk the records and report through
 * the returned Sector, the error code and the progress. The reader keeps its position and its last
 * error between calls, so each expectation depends on the reads before it. Sectors point into the
 * caller's bytes, so the ExactBlock has to stay alive while they are used.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "TestBytes.h"
#include "update/FirmwareImage.h"

namespace zvtest {
namespace {

// Marker 1, address 4 and size 4 make 9 bytes, and 1536 data bytes follow.
constexpr uint32_t kRecordSize = 1545;

// Header bytes: marker AA, version 01 02, spare 00, the product code, the extension
// length, then `extensionBytes` bytes of extension (EE, never read).
Bytes Header(uint8_t product, uint8_t extensionLength, size_t extensionBytes) {
    // extensionLength is what the header claims and extensionBytes is what the image holds.
    // Keeping them apart lets a case declare 255 bytes and supply 20.
    Bytes header{0xAA, 0x01, 0x02, 0x00, product, extensionLength};
    header.insert(header.end(), extensionBytes, 0xEE);
    return header;
}

// The shortest header the reader accepts: the right product code and no extension.
Bytes Header() { return Header(0x0A, 0x00, 0); }

// One sector record: marker, address and size as written (little-endian), then 1536
// data bytes of `fill`.
Bytes Record(const char* address, uint8_t fill = 0x11, const char* size = "00 06 00 00",
             uint8_t marker = 0xAA) {
    // A wrong marker or size field leaves the record 1545 bytes long, so construction still
    // succeeds and the fault shows only when the record is read.
    Bytes record{marker};
    record = record + Hex(address) + Hex(size);
    record.insert(record.end(), 1536, fill);
    return record;
}

// Needs at least one byte, since byte 0 is written without a check. The by-value parameter leaves
// the caller's block unchanged.
Bytes WithFirstByte(Bytes bytes, uint8_t first) {
    bytes[0] = first;
    return bytes;
}

// Must not be given an empty block, as pop_back on an empty vector is undefined.
Bytes WithoutLastByte(Bytes bytes) {
    bytes.pop_back();
    return bytes;
}

Bytes Records(size_t count) {
    Bytes records;
    for (size_t i = 0; i < count; ++i) {
        // The addresses are all 0x08000000, so the fill byte i is what tells the records apart.
        records = records + Record("00 00 00 08", static_cast<uint8_t>(i));
    }
    return records;
}

TEST(FirmwareImage, HeaderWithoutRecords) {
    const ExactBlock image(Hex("AA 01 02 00 0A 00"));
    FirmwareImage reader(image.data(), image.size());
    EXPECT_EQ(reader.GetErrorCode(), 0);
    EXPECT_EQ(reader.GetImageVersion(), 0x0102);
    EXPECT_EQ(reader.GetSectorCount(), 0u);
    EXPECT_EQ(reader.GetProgress(), 0u);

    // Either call goes straight past the end, as there is no record to return. Construction left
    // code 0, so -203 comes from the read, and progress jumps from 0 to 100.
    for (int read = 0; read < 2; ++read) {
        const Sector sector = read == 0 ? reader.GetFirstSector() : reader.GetNextSector();
        EXPECT_EQ(sector.addr, SECT_NO_MORE);
        EXPECT_EQ(sector.data, nullptr);
        EXPECT_EQ(reader.GetErrorCode(), -203);
        EXPECT_EQ(reader.GetErrorText(), "Invalid DWX Operation : No Sectors available.");
        EXPECT_EQ(reader.GetProgress(), 100u);
    }
}

TEST(FirmwareImage, HeaderFieldsAreUnsigned) {
    // FF, FE and 7F would expose sign extension: a signed read of the first version byte would not
    // give 0xFFFE. The version is stored high byte first, unlike the record fields.
    const ExactBlock image(Hex("AA FF FE 7F 0A 00"));
    FirmwareImage reader(image.data(), image.size());
    EXPECT_EQ(reader.GetErrorCode(), 0);
    EXPECT_EQ(reader.GetImageVersion(), 0xFFFE);
    EXPECT_EQ(reader.GetSpareByte(), 0x7F);
    EXPECT_EQ(reader.GetProductCode(), 0x0A);
}

// Where the records start: after the extension, but never more than 20 bytes of it.
struct ExtensionCase {
    uint8_t lengthField;
    size_t bytesPresent;
    size_t records;
    ResultCode code;
    // Counted from the start of the image; not looked at in a row with an error code.
    uint32_t firstRecordOffset;
};

// The cast makes the length print as a number, since a uint8_t would be streamed as a character.
void PrintTo(const ExtensionCase& c, std::ostream* os) {
    *os << "extension length " << int(c.lengthField) << " with " << c.bytesPresent << " bytes";
}

class FirmwareImageExtension : public testing::TestWithParam<ExtensionCase> {};

TEST_P(FirmwareImageExtension, DecidesWhereTheRecordsStart) {
    const ExtensionCase& c = GetParam();
    const ExactBlock image(Header(0x0A, c.lengthField, c.bytesPresent) + Records(c.records));
    FirmwareImage reader(image.data(), image.size());
    ASSERT_EQ(reader.GetErrorCode(), c.code);
    // Holds for the refused row too. With 21 extension bytes the image has 6 + 21 + 2 * 1545 =
    // 3117 bytes; from offset 26 that leaves 3091, which is two whole records and one stray byte.
    EXPECT_EQ(reader.GetSectorCount(), c.records);
    if (c.code != 0) {
        return;
    }
    for (size_t k = 0; k < c.records; ++k) {
        const Sector sector = k == 0 ? reader.GetFirstSector() : reader.GetNextSector();
        ASSERT_EQ(sector.addr, 0x08000000);
        // The reader hands out the caller's bytes in place.
        EXPECT_EQ(sector.data, image.data() + c.firstRecordOffset + kRecordSize * k + 9);
        // First and last data byte both carry the fill k. A pointer off by one byte would meet a
        // record header or the next marker, and one off by a record would show another fill.
        EXPECT_EQ(sector.data[0], k);
        EXPECT_EQ(sector.data[1535], k);
    }
    EXPECT_EQ(reader.GetNextSector().addr, SECT_NO_MORE);
}

// A claim of 255 with 20 bytes present is accepted, because the reader skips 20 at most and finds
// the record at 6 + 20 = 26.
INSTANTIATE_TEST_SUITE_P(Lengths, FirmwareImageExtension,
                         testing::Values(ExtensionCase{0, 0, 2, 0, 6},
                                         ExtensionCase{5, 5, 1, 0, 11},
                                         ExtensionCase{20, 20, 2, 0, 26},
                                         // The 21st byte falls into the records region.
                                         ExtensionCase{21, 21, 2, -201, 0},
                                         ExtensionCase{255, 20, 1, 0, 26}));

struct RejectedCase {
    const char* name;
    Bytes image;
    ResultCode code;
    // A refused image can still have a count: WrongProduct holds two whole records and reports 2.
    // After a bad marker it stays 0, even when a record is present.
    uint32_t sectorCount;
    const char* text;
};

void PrintTo(const RejectedCase& c, std::ostream* os) { *os << c.name; }

class FirmwareImageRejected : public testing::TestWithParam<RejectedCase> {};

TEST_P(FirmwareImageRejected, WithTheFirstFailingCheck) {
    const RejectedCase& c = GetParam();
    const ExactBlock image(c.image);
    FirmwareImage reader(image.data(), image.size());
    EXPECT_EQ(reader.GetErrorCode(), c.code);
    EXPECT_EQ(reader.GetSectorCount(), c.sectorCount);
    EXPECT_EQ(reader.GetErrorText(), c.text);
    // The sector size is fixed and can be asked for even when the image was refused.
    EXPECT_EQ(reader.GetSectorSize(), 1536u);
}

const char* const kBadHeader = "Invalid DWX File : Bad Header.";
const char* const kBadSize = "Invalid DWX File : File Size is invalid.";
const char* const kWrongProduct = "Selected DWX is for the wrong product.";

// Rows with more than one fault pin down the order of the checks: marker, then size, then product.
// ThreeBytesBadMarker is too short as well, yet gives -200, so byte 0 alone is enough for that
// verdict. WrongProductAndSize has one stray byte after a whole record and gives -201, not -202.
INSTANTIATE_TEST_SUITE_P(
    Images, FirmwareImageRejected,
    testing::Values(
        RejectedCase{"Empty", {}, -201, 0, kBadSize},
        RejectedCase{"ThreeBytes", Hex("AA 01 02"), -201, 0, kBadSize},
        RejectedCase{"ThreeBytesBadMarker", Hex("55 01 02"), -200, 0, kBadHeader},
        RejectedCase{"ExtensionCutShort", Hex("AA 01 02 00 0A 05 00 00"), -201, 0, kBadSize},
        RejectedCase{"MarkerAB", WithFirstByte(Header() + Records(1), 0xAB), -200, 0, kBadHeader},
        // The marker check comes first: size and product are not looked at.
        RejectedCase{"MarkerABWrongProductAndSize", Hex("AB 01 02 00 0B 00 00"), -200, 0,
                     kBadHeader},
        RejectedCase{"WrongProductAndSize", Header(0x0B, 0, 0) + Records(1) + Hex("00"), -201,
                     1, kBadSize},
        RejectedCase{"WrongProduct", Header(0x0B, 0, 0) + Records(2), -202, 2, kWrongProduct},
        RejectedCase{"OneByteShortOfARecord", WithoutLastByte(Header() + Records(1)), -201, 0,
                     kBadSize}),
    [](const testing::TestParamInfo<RejectedCase>& row) { return std::string(row.param.name); });

// Every short image, in a block of exactly its size: nothing past the end is read, and
// only a complete header is accepted.
TEST(FirmwareImage, ShortImagesOfEverySize) {
    struct Prefix {
        const char* name;
        Bytes bytes;
        int acceptedSize; // -1: no size is accepted
        ResultCode otherwise;
    };
    // A 6-byte header plus 30 zeros makes 36 bytes, enough to cut every size up to 30 from the
    // front.
    const Bytes zeros(30, 0x00);
    const Prefix prefixes[] = {
        {"no extension", Hex("AA 01 02 00 0A 00") + zeros, 6, -201},
        {"20-byte extension", Hex("AA 01 02 00 0A 14") + zeros, 26, -201},
        {"bad marker", Hex("55 01 02 00 0A 00") + zeros, -1, -200},
    };
    for (const Prefix& prefix : prefixes) {
        // No size here reaches a whole record, so only an image that ends exactly after its
        // extension passes: 6 bytes for length 0, and 6 + 20 = 26 for length 0x14.
        for (uint32_t size = 0; size <= 30; ++size) {
            SCOPED_TRACE(std::string(prefix.name) + ", " + std::to_string(size) + " bytes");
            const ExactBlock image(Bytes(prefix.bytes.begin(), prefix.bytes.begin() + size));
            FirmwareImage reader(image.data(), image.size());
            // Without byte 0 there is no marker to find wrong, only a missing header.
            const ResultCode expected = size == 0                                  ? -201
                                        : static_cast<int>(size) == prefix.acceptedSize ? 0
                                                                               : prefix.otherwise;
            EXPECT_EQ(reader.GetErrorCode(), expected);
            EXPECT_EQ(reader.GetSectorCount(), 0u);
            if (expected == 0) {
                EXPECT_EQ(reader.GetFirstSector().addr, SECT_NO_MORE);
            }
        }
    }
}

TEST(FirmwareImage, WalkReportsProgressPerRecord) {
    const ExactBlock image(Header() + Record("01 00 00 00") + Record("02 00 00 00") +
                           Record("03 00 00 00") + Record("04 00 00 00"));
    FirmwareImage reader(image.data(), image.size());
    ASSERT_EQ(reader.GetErrorCode(), 0);
    ASSERT_EQ(reader.GetSectorCount(), 4u);

    // Progress is the index of the record just read over the count, in percent: record 3 of 4
    // gives 3 * 100 / 4 = 75. Reading the last record does not yet give 100; the read past it
    // does.
    const uint32_t progress[] = {0, 25, 50, 75};
    for (int32_t k = 0; k < 4; ++k) {
        const Sector sector = k == 0 ? reader.GetFirstSector() : reader.GetNextSector();
        EXPECT_EQ(sector.addr, k + 1);
        EXPECT_EQ(reader.GetProgress(), progress[k]);
        EXPECT_EQ(reader.GetErrorCode(), 0);
    }
    Sector past = reader.GetNextSector();
    EXPECT_EQ(past.addr, SECT_NO_MORE);
    EXPECT_EQ(past.data, nullptr);
    EXPECT_EQ(reader.GetProgress(), 100u);
    EXPECT_EQ(reader.GetErrorCode(), -203);
    // Reading on after the end is allowed and gives the same answer again.
    EXPECT_EQ(reader.GetNextSector().addr, SECT_NO_MORE);

    // Starting over reads record 0 again; the error of the walk's end stays.
    const Sector again = reader.GetFirstSector();
    EXPECT_EQ(again.addr, 1);
    // 6 header bytes and 9 bytes of record header put the data at offset 15.
    EXPECT_EQ(again.data, image.data() + 6 + 9);
    EXPECT_EQ(reader.GetProgress(), 0u);
    EXPECT_EQ(reader.GetErrorCode(), -203);
}

// Whole-number division drops the fraction: record 1 of 3 gives 100 / 3 = 33, and record 2 gives
// 200 / 3 = 66 where rounding would give 67.
TEST(FirmwareImage, ProgressIsTruncated) {
    const ExactBlock image(Header() + Records(3));
    FirmwareImage reader(image.data(), image.size());
    ASSERT_EQ(reader.GetSectorCount(), 3u);
    reader.GetFirstSector();
    EXPECT_EQ(reader.GetProgress(), 0u);
    reader.GetNextSector();
    EXPECT_EQ(reader.GetProgress(), 33u);
    reader.GetNextSector();
    EXPECT_EQ(reader.GetProgress(), 66u);
}

struct AddressCase {
    const char* bytes;
    int32_t addr;
};

class SectorAddress : public testing::TestWithParam<AddressCase> {};

// Addresses are little-endian and signed; values that look like the sentinels still
// come with their data and no error.
TEST_P(SectorAddress, IsReadLittleEndian) {
    const ExactBlock image(Header() + Record(GetParam().bytes));
    FirmwareImage reader(image.data(), image.size());
    ASSERT_EQ(reader.GetErrorCode(), 0);
    const Sector sector = reader.GetFirstSector();
    EXPECT_EQ(sector.addr, GetParam().addr);
    // The data pointer tells a real record at such an address from a failed read, which comes with
    // null data.
    EXPECT_EQ(sector.data, image.data() + 6 + 9);
    EXPECT_EQ(reader.GetErrorCode(), 0);
}

// The walk hands out negative addresses as they are, whereas CheckRecords refuses -1 and INT32_MIN
// with -204.
INSTANTIATE_TEST_SUITE_P(Rows, SectorAddress,
                         testing::Values(AddressCase{"00 80 00 08", 0x08008000},
                                         AddressCase{"78 56 34 12", 0x12345678},
                                         AddressCase{"FF FF FF FF", -1},
                                         AddressCase{"FE FF FF FF", -2},
                                         AddressCase{"00 00 00 80", INT32_MIN}));

// The parameter is the record's size field as four hex bytes in file order.
class SectorSizeField : public testing::TestWithParam<const char*> {};

TEST_P(SectorSizeField, OtherThan1536IsRejected) {
    const ExactBlock image(Header() + Record("00 80 00 08", 0x11, GetParam()) + Records(1));
    FirmwareImage reader(image.data(), image.size());
    // Both records have their full length, so the file size is right. Construction does not look
    // at the size fields; the first read does.
    ASSERT_EQ(reader.GetErrorCode(), 0);
    const Sector sector = reader.GetFirstSector();
    EXPECT_EQ(sector.addr, SECT_INVALID);
    EXPECT_EQ(sector.data, nullptr);
    EXPECT_EQ(reader.GetErrorCode(), -205);
    EXPECT_EQ(reader.GetErrorText(), "Invalid DWX File : Bad Size in Sector Header.");
    // A refused record puts progress at 100, although another record follows it.
    EXPECT_EQ(reader.GetProgress(), 100u);
    EXPECT_EQ(reader.GetSectorSize(), 1536u);
}

// 00 00 06 00 is 1536 only when read big-endian; the others differ from 00 06 00 00
// in a single byte.
INSTANTIATE_TEST_SUITE_P(Rows, SectorSizeField,
                         testing::Values("00 06 00 01", "00 06 01 00", "01 06 00 00",
                                         "00 07 00 00", "00 00 06 00", "00 00 00 00",
                                         "FF FF FF FF"));

TEST(FirmwareImage, BadRecordMarkerDoesNotStopTheWalk) {
    // Three records with addresses 1, 2 and 3, of which the middle one has marker 00 in place of
    // AA.
    const ExactBlock image(Header() + Record("01 00 00 00", 0x01) +
                           Record("02 00 00 00", 0x02, "00 06 00 00", 0x00) +
                           Record("03 00 00 00", 0x03));
    FirmwareImage reader(image.data(), image.size());
    ASSERT_EQ(reader.GetErrorCode(), 0);

    EXPECT_EQ(reader.GetFirstSector().addr, 1);
    const Sector bad = reader.GetNextSector();
    EXPECT_EQ(bad.addr, SECT_INVALID);
    EXPECT_EQ(bad.data, nullptr);
    EXPECT_EQ(reader.GetErrorCode(), -204);
    EXPECT_EQ(reader.GetErrorText(), "Invalid DWX File : Bad Sector Header.");
    EXPECT_EQ(reader.GetProgress(), 100u);

    // Records have a fixed length, so the next one is found without relying on anything in the bad
    // header.
    const Sector after = reader.GetNextSector();
    EXPECT_EQ(after.addr, 3);
    EXPECT_EQ(after.data, image.data() + 6 + 2 * kRecordSize + 9);
    // Progress comes down again from 100, as it is worked out from the record just read: 2 * 100 /
    // 3 = 66.
    EXPECT_EQ(reader.GetProgress(), 66u);
    EXPECT_EQ(reader.GetErrorCode(), -204) << "a good read must not clear the error";

    EXPECT_EQ(reader.GetNextSector().addr, SECT_NO_MORE);
    // A later failure does replace the stored code, so -203 takes over from -204.
    EXPECT_EQ(reader.GetErrorCode(), -203);
}

} // namespace
} // namespace zvtest
