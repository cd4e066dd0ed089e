/*
 * Tests reading and writing of firmware-style images: a short header followed by fixed-size
 * records. Small builders lay out a good image byte by byte, and two helpers then overwrite or
 * append bytes to spoil it. InspectImage has to give the expected code, counts and reason for the
 * result. PackImage is checked the other way round, first against literal bytes and then by
 * handing its output to InspectImage.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Failure.h"
#include "Image.h"

namespace zvtool {
namespace {

using Bytes = std::vector<uint8_t>;

// The format's numbers written out here, not taken from the reader's header.
constexpr uint8_t kProduct = 10;
constexpr size_t kHeaderSize = 6;
constexpr uint32_t kDataSize = 1536;
// One marker byte, four address bytes, four size bytes and the data: 1 + 4 + 4 + 1536 = 1545.
constexpr size_t kRecordSize = 1545;

// The extension argument goes in twice, as the length in the last header byte and as that many
// 0xEE filler bytes after it. A header whose length and content disagree has to be written out as
// literal bytes.
Bytes Header(uint8_t product = kProduct, uint8_t extension = 0) {
    Bytes header = {0xAA, 0x01, 0x02, 0x00, product, extension};
    header.insert(header.end(), extension, 0xEE);
    return header;
}

// Address and size are stored low byte first, unlike the version in the header, whose high byte
// leads. Address 0x08004000 becomes 00 40 00 08.
void AppendRecord(Bytes& image, uint32_t address) {
    image.push_back(0xAA);
    for (int shift = 0; shift < 32; shift += 8) {
        image.push_back(static_cast<uint8_t>(address >> shift));
    }
    // The size field: 00 06 00 00 reads as 0x600, which is kDataSize.
    image.insert(image.end(), {0x00, 0x06, 0x00, 0x00});
    image.insert(image.end(), kDataSize, 0x5C);
}

// Records follow one another without gaps in the address space: record 0 is at 0x08000000, record
// 1 at 0x08000600.
Bytes Image(size_t records, uint8_t product = kProduct, uint8_t extension = 0) {
    Bytes image = Header(product, extension);
    for (size_t k = 0; k < records; ++k) {
        AppendRecord(image, 0x08000000 + static_cast<uint32_t>(k) * kDataSize);
    }
    return image;
}

// Offset of byte `offset` of record k in an image without extension.
size_t At(size_t k, size_t offset) {
    // Within a record, offset 0 is the marker, 1 the address, 5 the size and 9 the data. At(1, 5)
    // is 6 + 1545 + 5 = 1556.
    return kHeaderSize + k * kRecordSize + offset;
}

// Works on its own copy and overwrites in place, so the length stays the same and a size check
// still passes. The bytes must fit inside the image, as nothing here extends it.
Bytes With(Bytes image, size_t at, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    return image;
}

Bytes Plus(Bytes image, size_t extra) {
    image.insert(image.end(), extra, 0);
    return image;
}

struct ImageCase {
    const char* name;
    Bytes image;
    int32_t rejectCode;
    uint32_t recordCount;
    // Records ahead of the first bad one. It stays 0 when the size or product check fails, even
    // though recordCount is already known by then.
    uint32_t writableRecords;
    bool accepted;
    const char* reason; // a part of the reason; "" when it must be empty
};

class InspectImageCases : public testing::TestWithParam<ImageCase> {};

TEST_P(InspectImageCases, JudgesAsTheLibraryWould) {
    const ImageCase& c = GetParam();
    const ImageReport report = InspectImage(c.image);
    EXPECT_EQ(report.rejectCode, c.rejectCode);
    EXPECT_EQ(report.recordCount, c.recordCount);
    EXPECT_EQ(report.writableRecords, c.writableRecords);
    EXPECT_EQ(report.accepted(), c.accepted);
    // Searching for an empty string succeeds in any text, so an expected empty reason needs an
    // exact comparison.
    if (c.reason[0] == '\0') {
        EXPECT_EQ(report.reason, "");
    } else {
        EXPECT_NE(report.reason.find(c.reason), std::string::npos) << report.reason;
    }
}

// Codes are shared between faults (-204 stands for a bad marker and for a negative address), so
// the reason text tells them apart. In TwentyOneExtensionBytes, 3117 - 26 = 3091 bytes remain, one
// more than two records. In BadRecordSize, 00 06 00 01 reads as 0x01000600, or 16778752. The last
// argument makes the case name the test name, so names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Images, InspectImageCases,
    testing::Values(
        ImageCase{"ThreeGoodRecords", Image(3), 0, 3, 3, true, ""},
        ImageCase{"HeaderOnly", Header(), -203, 0, 0, false, "no records"},
        ImageCase{"TwentyExtensionBytes", Image(2, kProduct, 20), 0, 2, 2, true, ""},
        // Only 20 extension bytes are skipped; the 21st falls into the records.
        ImageCase{"TwentyOneExtensionBytes", Image(2, kProduct, 21), -201, 2, 0, false,
                  "only 20 of the 21"},
        ImageCase{"BadHeaderMarker", With(Image(1), 0, {0xAB}), -200, 0, 0, false,
                  "bad header marker 0xAB"},
        ImageCase{"BadMarkerBeforeShortness", Bytes{0x55, 0x01, 0x02}, -200, 0, 0, false,
                  "bad header marker 0x55"},
        ImageCase{"Empty", Bytes{}, -201, 0, 0, false, "shorter than its header"},
        ImageCase{"ShortHeader", Bytes{0xAA, 0x01, 0x02}, -201, 0, 0, false,
                  "shorter than its header"},
        ImageCase{"ExtensionCutOff", Bytes{0xAA, 0x01, 0x02, 0x00, 0x0A, 0x05, 0x00, 0x00}, -201, 0,
                  0, false, "shorter than its header (11 bytes)"},
        ImageCase{"ByteOver", Plus(Image(2), 1), -201, 2, 0, false, "1 bytes over"},
        // The size check comes before the product check.
        ImageCase{"WrongProductAndSize", Plus(Image(1, 11), 1), -201, 1, 0, false, "over"},
        ImageCase{"WrongProduct", Image(2, 11), -202, 2, 0, false, "wrong product 11"},
        ImageCase{"BadRecordMarker", With(Image(3), At(1, 0), {0x00}), -204, 3, 1, false,
                  "record 1: bad record marker 0x00"},
        ImageCase{"BadRecordSize", With(Image(2), At(0, 5), {0x00, 0x06, 0x00, 0x01}), -205, 2, 0,
                  false, "record 0: bad record size 16778752"},
        ImageCase{"NegativeAddress", With(Image(3), At(2, 1), {0x00, 0x00, 0x00, 0x80}), -204, 3, 2,
                  false, "record 2: negative address 0x80000000"},
        // -1 would read as the walk's own end mark.
        ImageCase{"AddressMinusOne", With(Image(2), At(1, 1), {0xFF, 0xFF, 0xFF, 0xFF}), -204, 2, 1,
                  false, "negative address 0xFFFFFFFF"}),
    [](const testing::TestParamInfo<ImageCase>& item) { return item.param.name; });

// The higher address comes first in the file, so the range has to be the lowest start and the
// highest end, not the first and last record: 0x00010600 + 0x600 = 0x00010C00.
TEST(InspectImage, ReadsTheHeaderAndTheRangeOfTheWrittenRecords) {
    Bytes image = Header(kProduct, 3);
    AppendRecord(image, 0x00010600);
    AppendRecord(image, 0x00010000);
    const ImageReport report = InspectImage(image);
    EXPECT_EQ(report.version, 0x0102);
    EXPECT_EQ(report.extensionLength, 3);
    EXPECT_EQ(report.extensionSkipped, 3u);
    EXPECT_EQ(report.firstAddress, 0x00010000);
    EXPECT_EQ(report.endAddress, 0x00010C00);
}

TEST(PackImage, WritesHeaderAndRecordsThatInspectAccepts) {
    // Ten bytes more than one record holds, so the second record carries 10 bytes of data and 1526
    // of padding.
    Bytes binary(kDataSize + 10);
    for (size_t i = 0; i < binary.size(); ++i) {
        // Multiplying by 7 runs through 256 different values before repeating, so data shifted by
        // a few bytes would not match.
        binary[i] = static_cast<uint8_t>(i * 7);
    }
    const Bytes image = PackImage(binary, PackSettings{0x08004000, 0xA1B2, 10, 0x33});

    ASSERT_EQ(image.size(), kHeaderSize + 2 * kRecordSize);
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 6), (Bytes{0xAA, 0xA1, 0xB2, 0, 10, 0}));
    // The nine bytes before the data: marker, address 0x08004000 + 0x600 = 0x08004600, and size
    // 0x600, both low byte first.
    const Bytes secondRecordHeader(image.data() + At(1, 0), image.data() + At(1, 9));
    EXPECT_EQ(secondRecordHeader, (Bytes{0xAA, 0x00, 0x46, 0x00, 0x08, 0x00, 0x06, 0x00, 0x00}));
    EXPECT_EQ(image[At(0, 9)], binary[0]);
    // Byte 1545 is the last one of the binary. It sits tenth in the second record's data, directly
    // before the padding.
    EXPECT_EQ(image[At(1, 9 + 9)], binary[kDataSize + 9]);
    EXPECT_EQ(image[At(1, 9 + 10)], 0x33); // padding starts after the binary's end
    EXPECT_EQ(image.back(), 0x33);

    const ImageReport report = InspectImage(image);
    EXPECT_TRUE(report.accepted());
    EXPECT_EQ(report.version, 0xA1B2);
    EXPECT_EQ(report.recordCount, 2u);
    EXPECT_EQ(report.firstAddress, 0x08004000);
    EXPECT_EQ(report.endAddress, 0x08004000 + 2 * kDataSize);
}

TEST(PackImage, AnExactMultipleGetsNoPaddingRecord) {
    // 3072 bytes fill two records exactly; rounding up by always adding one would give three.
    const Bytes image = PackImage(Bytes(2 * kDataSize, 1), PackSettings{});
    EXPECT_EQ(InspectImage(image).recordCount, 2u);
}

TEST(PackImage, RefusesWhatTheUpgradeCouldNotWrite) {
    EXPECT_THROW(PackImage(Bytes{}, PackSettings{}), Failure);
    // The last record would start at 0x80000000 - 1536 + 1536: negative.
    EXPECT_THROW(PackImage(Bytes(kDataSize + 1, 0), PackSettings{0x7FFFFA00, 1, 10, 0}), Failure);
    // A single record at 0x7FFFFA00 is taken although its end is 0x80000000: the start address is
    // what must not be negative.
    EXPECT_NO_THROW(PackImage(Bytes(kDataSize, 0), PackSettings{0x7FFFFA00, 1, 10, 0}));
}

} // namespace
} // namespace zvtool
