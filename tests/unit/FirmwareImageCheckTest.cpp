/*
 * Tests FirmwareImage as a checker and describer of images: the verdict on the records, the raw
 * header and record fields, and the error texts. Images are put together from hex strings and
 * 1536-byte fills and reach the reader through an ExactBlock, which must outlive it. The reader
 * judges marker, file size and product when it is constructed, and the records only when
 * CheckRecords runs, so the tests look at GetErrorCode between the two steps.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "TestBytes.h"
#include "base/ResultText.h"
#include "update/FirmwareImage.h"

namespace zvtest {
namespace {

using zv::GetResultText;

// Marker AA, version 01 02, spare 00, product 0A and extension length 0, so the records start at
// offset 6.
const Bytes kHeader = Hex("AA 01 02 00 0A 00");

// One record: marker, address and size as written, then 1536 data bytes.
Bytes Record(const char* address, const char* size = "00 06 00 00", uint8_t marker = 0xAA) {
    // The size field changes only what the record claims. The data stays 1536 bytes long, so the
    // file size remains valid and the fault is left for the record check to find.
    Bytes record = Bytes{marker} + Hex(address) + Hex(size);
    record.insert(record.end(), 1536, 0x5C);
    return record;
}

struct CheckCase {
    const char* name;
    Bytes image;
    ResultCode code;
    uint32_t badRecord; // GetSectorIndex() after a refusal
};

// gtest finds this by argument-dependent lookup and prints the name instead of dumping the image
// bytes.
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckRecords : public testing::TestWithParam<CheckCase> {};

// The records are checked as the upgrade checks them before it sends anything.
TEST_P(CheckRecords, FindsTheFirstBadRecord) {
    const CheckCase& c = GetParam();
    const ExactBlock image(c.image);
    FirmwareImage reader(image.data(), image.size());
    // The header has to pass first, so that a code seen below comes from the records.
    ASSERT_EQ(reader.GetErrorCode(), 0);
    EXPECT_EQ(reader.CheckRecords(), c.code);
    if (c.code != 0) {
        EXPECT_EQ(reader.GetErrorCode(), c.code);
        EXPECT_EQ(reader.GetSectorIndex(), c.badRecord);
    } else {
        // A walk that did not pass the end leaves no error behind.
        EXPECT_EQ(reader.GetErrorCode(), 0);
    }
}

// BadMarkerSecond has a good record on each side of the bad one, so index 1 shows where the check
// stopped. The size 00 06 00 00 is 1536 in little-endian order, while 00 06 00 01 is 0x01000600. A
// negative address gives -204, the same code as a bad marker.
INSTANTIATE_TEST_SUITE_P(
    Images, CheckRecords,
    testing::Values(
        CheckCase{"TwoGood", kHeader + Record("00 00 00 08") + Record("00 06 00 08"), 0, 0},
        CheckCase{"NoRecords", kHeader, -203, 0},
        CheckCase{"BadMarkerSecond",
                  kHeader + Record("00 00 00 08") + Record("00 06 00 08", "00 06 00 00", 0x00) +
                      Record("00 0C 00 08"),
                  -204, 1},
        CheckCase{"BadSizeFirst", kHeader + Record("00 00 00 08", "00 06 00 01"), -205, 0},
        // Negative addresses, the walk's own end mark among them, come with their data.
        CheckCase{"NegativeAddress", kHeader + Record("00 00 00 08") + Record("00 00 00 80"), -204,
                  1},
        CheckCase{"AddressMinusOne", kHeader + Record("FF FF FF FF"), -204, 0}),
    [](const testing::TestParamInfo<CheckCase>& row) { return std::string(row.param.name); });

// GetSectorHeader decodes without judging: the second record has a wrong marker, address and size,
// and its fields still come back as stored.
TEST(FirmwareImage, RecordFieldsAsWritten) {
    const ExactBlock image(kHeader + Record("00 00 00 08") +
                           Record("00 00 00 80", "01 02 03 04", 0x55));
    const FirmwareImage reader(image.data(), image.size());
    const SectorHeader second = reader.GetSectorHeader(1);
    EXPECT_EQ(second.marker, 0x55);
    EXPECT_EQ(second.addr, INT32_MIN);
    EXPECT_EQ(second.size, 0x04030201u);
    EXPECT_EQ(reader.GetSectorHeader(0).addr, 0x08000000);
    EXPECT_EQ(reader.GetRecordsOffset(), 6u);
}

TEST(FirmwareImage, HeaderFieldsForAReport) {
    // 0x19 declares 25 extension bytes, but the reader skips 20 at most. The records would start
    // at 6 + 20 = 26, and the 5 bytes left over are no whole record, hence -201.
    const ExactBlock image(Hex("AA 01 02 00 0A 19") + Bytes(25, 0xEE));
    const FirmwareImage reader(image.data(), image.size());
    EXPECT_EQ(reader.GetErrorCode(), -201);
    EXPECT_EQ(reader.GetHeaderMarker(), 0xAA);
    EXPECT_EQ(reader.GetExtensionLength(), 25);
    EXPECT_EQ(reader.GetRecordsOffset(), 26u);

    // The extension length byte is missing here, so the offset stays at the bare header size.
    const ExactBlock shortImage(Hex("AA 01 02 00 0A"));
    EXPECT_EQ(FirmwareImage(shortImage.data(), shortImage.size()).GetRecordsOffset(), 6u);
}

struct TextCase {
    const char* name;
    Bytes image;
    ResultCode code;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class ReaderText : public testing::TestWithParam<TextCase> {};

// The reader's texts are the header table's with a full stop, for every code it sets.
TEST_P(ReaderText, IsTheResultTextWithAFullStop) {
    const TextCase& c = GetParam();
    const ExactBlock image(c.image);
    FirmwareImage reader(image.data(), image.size());
    // Codes -200 to -202 are set on construction; -203 to -205 appear only once the records are
    // checked.
    if (reader.GetErrorCode() == 0) {
        reader.CheckRecords();
    }
    ASSERT_EQ(reader.GetErrorCode(), c.code);
    // The expected text comes from two functions, so they must also agree with each other.
    EXPECT_EQ(reader.GetErrorText(), std::string(zavurudiv_result_text(c.code)) + ".");
    EXPECT_EQ(reader.GetErrorText(), GetResultText(c.code) + ".");
}

INSTANTIATE_TEST_SUITE_P(
    EveryCode, ReaderText,
    testing::Values(TextCase{"BadHeader", Hex("55"), -200}, TextCase{"BadFileSize", Bytes{}, -201},
                    TextCase{"WrongProduct", Hex("AA 01 02 00 0B 00"), -202},
                    TextCase{"NoSectors", kHeader, -203},
                    TextCase{"BadSectorHeader", kHeader + Record("00 00 00 80"), -204},
                    TextCase{"BadSectorSize", kHeader + Record("00 00 00 08", "00 00 00 00"),
                             -205}),
    [](const testing::TestParamInfo<TextCase>& row) { return std::string(row.param.name); });

} // namespace
} // namespace zvtest
