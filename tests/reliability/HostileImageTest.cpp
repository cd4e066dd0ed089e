// Malformed images handed to ZAVURUDIV_UpdateFirmware. Each one is copied into a heap
// block of exactly its size, so that under ASan a read past the end (or any read of
// an empty image) is caught. A refused image must not reach the device at all; an
// accepted one is stopped at the presence query by a device that answers it with a
// failure status, which shows that the checks let it through.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/ApiFixture.h"
#include "reliability/Reliability.h"

namespace zvtest {
namespace {

using dwx::Bytes;
using dwx::Image;
using dwx::RecordAt;

struct HostileCase {
    std::string what;
    Bytes image;
    ResultCode result;
};

Bytes Patched(Bytes image, size_t offset, const Bytes& bytes) {
    std::memcpy(image.data() + offset, bytes.data(), bytes.size());
    return image;
}

Bytes Prefix(const Bytes& image, size_t size) {
    return Bytes(image.begin(), image.begin() + size);
}

// Accepted images end here: the presence query is answered with a failure status.
constexpr ResultCode kAccepted = ZOBA_DI_EcuIsNotPresent;

std::vector<HostileCase> HeaderAndRecordCases() {
    const Bytes good = Image(2);
    const size_t last = RecordAt(1);
    std::vector<HostileCase> cases = {
        {"good image", good, kAccepted},
        {"header marker AB", Patched(good, 0, {0xAB}), ZOBA_DI_ImageBadHeader},
        {"header marker 00", Patched(good, 0, {0x00}), ZOBA_DI_ImageBadHeader},
        {"product 11", Patched(good, 4, {11}), ZOBA_DI_ImageWrongProduct},
        {"product 0", Patched(good, 4, {0}), ZOBA_DI_ImageWrongProduct},
        // Marker, size and product are checked in that order; records only after them.
        {"bad marker and bad size", Prefix(Patched(good, 0, {0x55}), good.size() - 1),
         ZOBA_DI_ImageBadHeader},
        {"wrong product and bad size", Prefix(Patched(good, 4, {11}), good.size() - 1),
         ZOBA_DI_ImageBadFileSize},
        {"wrong product and bad record", Patched(Patched(good, 4, {11}), last, {0x00}),
         ZOBA_DI_ImageWrongProduct},
        {"one byte missing", Prefix(good, good.size() - 1), ZOBA_DI_ImageBadFileSize},
        {"one byte extra",
         [&] {
             Bytes b = good;
             b.push_back(0xAA);
             return b;
         }(),
         ZOBA_DI_ImageBadFileSize},
        {"last record cut to its marker", Prefix(good, last + 1), ZOBA_DI_ImageBadFileSize},
        {"last record cut before its data", Prefix(good, last + 9), ZOBA_DI_ImageBadFileSize},
        {"last record one data byte short", Prefix(good, good.size() - 1),
         ZOBA_DI_ImageBadFileSize},
        {"first record marker 00", Patched(good, RecordAt(0), {0x00}),
         ZOBA_DI_ImageBadSectorHeader},
        {"last record marker AB", Patched(good, last, {0xAB}), ZOBA_DI_ImageBadSectorHeader},
        {"record marker 5A", Patched(good, last, {0x5A}), ZOBA_DI_ImageBadSectorHeader},
        {"marker checked before size", Patched(good, last, {0x00, 0, 0, 0, 0, 0x00, 0x07, 0, 0}),
         ZOBA_DI_ImageBadSectorHeader},
        {"address FF FF FF FF", Patched(good, last + 1, {0xFF, 0xFF, 0xFF, 0xFF}),
         ZOBA_DI_ImageBadSectorHeader},
        {"address 00 00 00 80", Patched(good, RecordAt(0) + 1, {0x00, 0x00, 0x00, 0x80}),
         ZOBA_DI_ImageBadSectorHeader},
        {"address FE FF FF FF", Patched(good, last + 1, {0xFE, 0xFF, 0xFF, 0xFF}),
         ZOBA_DI_ImageBadSectorHeader},
        {"address FF FF FF 7F", Patched(good, last + 1, {0xFF, 0xFF, 0xFF, 0x7F}), kAccepted},
        {"address 0", Patched(good, last + 1, {0x00, 0x00, 0x00, 0x00}), kAccepted},
    };
    const Bytes badSizes[] = {
        {0x00, 0x06, 0x00, 0x01}, {0x01, 0x06, 0x00, 0x00}, {0xFF, 0x05, 0x00, 0x00},
        {0x00, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF}, {0x06, 0x00, 0x00, 0x00},
        {0x00, 0x00, 0x06, 0x00}, {0x00, 0x06, 0x00, 0x80},
    };
    for (const Bytes& size : badSizes) {
        char what[64];
        std::snprintf(what, sizeof what, "size field %02x %02x %02x %02x", size[0], size[1],
                      size[2], size[3]);
        cases.push_back({std::string(what) + " (first record)",
                         Patched(good, RecordAt(0) + 5, size), ZOBA_DI_ImageBadSectorSize});
        cases.push_back({std::string(what) + " (last record)", Patched(good, last + 5, size),
                         ZOBA_DI_ImageBadSectorSize});
    }
    // Sizes 0 to 30 of a good image: only the 6-byte header alone is a whole image, and
    // it holds no record to write.
    for (size_t size = 0; size <= 30; ++size) {
        cases.push_back({"first " + std::to_string(size) + " bytes", Prefix(good, size),
                         size == 6 ? ZOBA_DI_ImageNoSectors : ZOBA_DI_ImageBadFileSize});
    }
    // A wrong first byte is reported before the missing rest of the header.
    for (size_t size = 1; size <= 7; ++size) {
        cases.push_back({"first " + std::to_string(size) + " bytes after marker 55",
                         Prefix(Patched(good, 0, {0x55}), size), ZOBA_DI_ImageBadHeader});
    }
    return cases;
}

// Extension length n with all n bytes present, and with only the min(n, 20) bytes
// the reader skips: at most 20 are skipped, so the surplus of a longer extension
// lands in the record area.
std::vector<HostileCase> ExtensionCases() {
    std::vector<HostileCase> cases;
    for (int n = 0; n <= 255; ++n) {
        const uint8_t length = static_cast<uint8_t>(n);
        const size_t skipped = n < 20 ? n : 20;
        cases.push_back({"extension " + std::to_string(n) + ", all present", Image(2, 0, length, n),
                         n <= 20 ? kAccepted : ZOBA_DI_ImageBadFileSize});
        cases.push_back({"extension " + std::to_string(n) + ", skipped part present",
                         Image(2, 0, length, skipped), kAccepted});
        // With no records, a short extension leaves the image shorter than its header.
        if (n > 0) {
            const Bytes header = Image(0, 0, length, 0);
            cases.push_back({"extension " + std::to_string(n) + " announced, none present", header,
                             ZOBA_DI_ImageBadFileSize});
        }
    }
    return cases;
}

class HostileImages : public OpenDeviceTest {
protected:
    void SetUp() override {
        OpenDeviceTest::SetUp();
        Fault("status cmd=187");
    }

    // The image in a heap block of exactly its size (new uint8_t[0] for an empty one).
    void Check(const HostileCase& c) {
        const size_t n = c.image.size();
        std::unique_ptr<uint8_t[]> block(new uint8_t[n]);
        if (n != 0) {
            std::memcpy(block.get(), c.image.data(), n);
        }
        const uint64_t before = NextLogEntry();
        char message[128];
        EXPECT_EQ(ZAVURUDIV_UpdateFirmware(handle_, block.get(), static_cast<uint32_t>(n), message,
                                           sizeof message),
                  c.result)
            << c.what;
        const auto sent = Sim().Log(device_.dev, before);
        if (c.result == kAccepted) {
            ASSERT_EQ(sent.size(), 1u) << c.what << ": only the failed presence query";
            EXPECT_EQ(sent[0].cmd, 187) << c.what;
        } else {
            EXPECT_TRUE(sent.empty()) << c.what << ": a refused image sent " << sent.size()
                                      << " requests, the first " << sent[0].cmd;
        }
        next_ = before + sent.size();
    }

    uint64_t NextLogEntry() const { return next_; }

    uint64_t next_ = 0;
};

TEST_F(HostileImages, HeaderAndRecordChecksEachRefuseAlone) {
    for (const HostileCase& c : HeaderAndRecordCases()) {
        Check(c);
    }
}

TEST_F(HostileImages, ExtensionLengthsFrom0To255) {
    for (const HostileCase& c : ExtensionCases()) {
        Check(c);
    }
}

TEST_F(HostileImages, AcceptedExtensionAndAddressStillWriteTheRecords) {
    Sim().Clear(device_.dev);
    // 20 extension bytes skipped, then two records.
    const Bytes image = Image(2, 5, 20, 20);
    std::unique_ptr<uint8_t[]> block(new uint8_t[image.size()]);
    std::memcpy(block.get(), image.data(), image.size());
    char message[128];
    ASSERT_EQ(ZAVURUDIV_UpdateFirmware(handle_, block.get(), static_cast<uint32_t>(image.size()),
                                       message, sizeof message),
              ZOBA_DI_OK);
    // Same records without the extension give the listing the flash must show.
    EXPECT_EQ(Sim().List("flash-list dev=" + std::to_string(device_.dev)),
              dwx::ExpectedListing(Image(2, 5)));
}

} // namespace
} // namespace zvtest
