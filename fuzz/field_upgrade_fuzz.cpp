// Fuzzes a whole field upgrade (zv::FieldUpgrade) against a scripted device
// (ScriptedDevice.h) whose answers come from the input. The client's upgrade pause
// returns at once, so the pauses of the procedure cost nothing.
//
// Input layout:
//   H        image: bits 0-2 record count (0-4, then 59, 100, 0: both 11 and 89 are
//            published for 59 and 100 records); bit 3 bad header marker; bit 4 wrong
//            product; bit 5 extension: a byte E, then E % 24 bytes; bit 6 one byte too
//            many; bit 7 the version from the input (2 bytes, high first), else 0x0102
//   R...     one byte per record: bit 0 bad marker, bit 1 bad size field, bit 2 the
//            address from the input (4 bytes, little-endian), else 0x08000000 + 0x600 k;
//            bits 3-7 seed the data bytes
//   M        message buffer length (0..255)
//   answers  read by the device, one record per request
//
// The harness works the procedure out step by step from the device's log of
// exchanges: each request must be the one the procedure sends at that point (with
// its sector payload), the step and text published when it arrived must be the
// procedure's, every request must be accounted for, and the result must be the one
// the answers lead to. Then the message buffer must hold exactly the result's text
// cut to its length, and the progress and status text must be back to 0 and "".

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ScriptedDevice.h"
#include "base/ResultText.h"
#include "client/Commands.h"
#include "update/FieldUpgrade.h"

using zvfuzz::Exchange;
using zvfuzz::ExpectedState;
using zvfuzz::Input;
using zvfuzz::Le32;
using zvfuzz::ScriptedDevice;

namespace {

using zv::GetResultText;

constexpr size_t kRecordSize = 1545;
constexpr size_t kDataSize = 1536;
constexpr uint8_t kGuard = 0xCD;
const char kStarting[] = "Starting Field-Upgrade...";
const char kValidating[] = "Validating";

void NoPause(uint32_t) {}

struct Image {
    std::vector<uint8_t> bytes;
    int32_t code = 0;            // what the image checks must give, 0 when accepted
    std::vector<size_t> records; // offsets of the records, when accepted
    uint16_t version = 0;
};

Image BuildImage(Input& in) {
    Image image;
    const uint8_t h = in.Byte();
    static const unsigned kRecordCounts[8] = {0, 1, 2, 3, 4, 59, 100, 0};
    const unsigned count = kRecordCounts[h & 7u];
    const uint16_t version = (h & 0x80) ? in.Word16() : 0x0102;
    std::vector<uint8_t>& b = image.bytes;
    b = {static_cast<uint8_t>((h & 0x08) ? 0xAB : 0xAA), static_cast<uint8_t>(version >> 8),
         static_cast<uint8_t>(version & 0xFF),           0x00,
         static_cast<uint8_t>((h & 0x10) ? 11 : 10),     0};
    if (h & 0x20) {
        const size_t e = in.Byte() % 24u;
        b[5] = static_cast<uint8_t>(e);
        for (size_t i = 0; i < e; ++i)
            b.push_back(static_cast<uint8_t>(0x30 + i));
    }
    const size_t first = 6 + std::min<size_t>(b[5], 20);
    for (unsigned k = 0; k < count; ++k) {
        const uint8_t r = in.Byte();
        const uint32_t addr = (r & 4) ? [&] {
            uint8_t a[4];
            for (uint8_t& x : a) x = in.Byte();
            return Le32(a);
        }()
                                      : 0x08000000u + 0x600u * k;
        b.push_back((r & 1) ? 0x55 : 0xAA);
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(addr >> (8 * i)));
        const uint32_t size = (r & 2) ? 0x0601 : 0x0600;
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(size >> (8 * i)));
        for (size_t i = 0; i < kDataSize; ++i)
            b.push_back(static_cast<uint8_t>(i * 7u + (r >> 3) + k));
    }
    if (h & 0x40)
        b.push_back(0xEE);

    // The checks, read from the bytes: marker, size, product, every record, at least one.
    image.version = version;
    if (b[0] != 0xAA) {
        image.code = -200;
    } else if (b.size() < first || (b.size() - first) % kRecordSize != 0) {
        image.code = -201;
    } else if (b[4] != 10) {
        image.code = -202;
    } else {
        for (size_t at = first; at < b.size(); at += kRecordSize) {
            if (b[at] != 0xAA) {
                image.code = -204;
            } else if (Le32(&b[at + 5]) != kDataSize) {
                image.code = -205;
            } else if (static_cast<int32_t>(Le32(&b[at + 1])) < 0) {
                image.code = -204; // cannot be walked to: read as the end of the records
            }
            if (image.code != 0)
                break;
            image.records.push_back(at);
        }
        if (image.code == 0 && image.records.empty())
            image.code = -203;
    }
    return image;
}

// Walks the procedure over the device's log.
class Procedure {
public:
    Procedure(const std::vector<Exchange>& log, const Image& image) : log_(log), image_(image) {}

    int32_t Expected() {
        if (image_.code != 0)
            return image_.code;
        if (Send(187, 0x80, 1, kStarting) != 0)
            return -102;
        if (Send(185, 0x02, 4, kStarting) != 0)
            return -103;
        bool confirmed = false;
        for (int i = 0; i < 100 && !confirmed; ++i) {
            state_.flags &= ~0x100u;
            confirmed = Send(187, 0x80, 5, kStarting) == 0 && (state_.flags & 0x100) == 0;
        }
        if (!confirmed)
            return -104;
        state_.flags &= ~0x430u;
        if (Send(181, 0x10, 6, kStarting) != 0)
            return -107;
        if (state_.flags & 0x400) {
            const uint16_t minimum = static_cast<uint16_t>(state_.minHigh << 8 | state_.minLow);
            if (image_.version == 0xFFFF)
                return -112;
            if (image_.version < minimum) {
                if ((state_.flags & 0x30) == 0x30)
                    Send(184, 0x02, 6, kStarting);
                return -112;
            }
        }
        if (Send(183, 0x04, 8, kStarting) != 0)
            return -105;
        int32_t step = 10;
        const size_t count = image_.records.size();
        for (size_t k = 0; k < count; ++k) {
            const uint8_t* rec = &image_.bytes[image_.records[k]];
            const uint32_t addr = Le32(rec + 1);
            std::vector<uint8_t> payload{
                static_cast<uint8_t>(addr >> 24), static_cast<uint8_t>(addr >> 16),
                static_cast<uint8_t>(addr >> 8), static_cast<uint8_t>(addr)};
            payload.insert(payload.end(), rec + 9, rec + 9 + kDataSize);
            if (Send(177, 0x08, step, kStarting, &payload) != 0)
                return -106;
            const auto percent = static_cast<int32_t>(k * 100 / count);
            if (percent >= 11 && percent <= 89)
                step = percent;
        }
        if (Send(181, 0x30, 93, kValidating) != 0)
            return -107;
        if (Send(184, 0x40, 96, kValidating) != 0)
            return -108;
        for (int i = 0; i < 10; ++i)
            Send(184, 0x40, 97, kValidating);
        for (int i = 0; i < 5; ++i) {
            state_.flags &= ~0x180u;
            if (Send(187, 0x80, 99, kValidating) == 0 && (state_.flags & 0x100))
                break;
        }
        return 0;
    }

    bool AllRequestsAccountedFor() const { return next_ == log_.size(); }
    uint32_t Flags() const { return state_.flags; }

private:
    // The next exchange must be this command, sent while `step` and `text` were shown.
    int32_t Send(uint16_t code, uint32_t clearMask, int32_t step, const char* text,
                 const std::vector<uint8_t>* payload = nullptr) {
        ZV_FUZZ_CHECK(next_ < log_.size());
        const Exchange& ex = log_[next_++];
        ZV_FUZZ_CHECK(ex.request.code == code);
        ZV_FUZZ_CHECK(payload ? ex.request.data == *payload : ex.request.data.empty());
        ZV_FUZZ_CHECK(ex.progress == step);
        ZV_FUZZ_CHECK(ex.status == text);
        state_.After(code, clearMask, ex);
        return ex.scripted;
    }

    const std::vector<Exchange>& log_;
    const Image& image_;
    size_t next_ = 0;
    ExpectedState state_;
};

zvfuzz::JudgedRuns runs("field_upgrade_fuzz");

// One upgrade of the input against a new client and device. False when an answer may
// have come after its wait ended: the result then says how the machine was scheduled,
// so only what holds whatever the answers were is checked.
bool UpgradeOnce(const uint8_t* data, size_t size) {
    Input in(data, size);
    const Image image = BuildImage(in);
    const size_t messageLength = in.Byte();

    KXClient client;
    ScriptedDevice device(client, in);
    device.SetObserver([&client](Exchange& ex) {
        char text[64];
        client.Status().Get(&ex.progress, text, sizeof text);
        ex.status = text;
    });
    device.Start();
    // Exactly the image and the buffer sizes, so a read or write past either is caught.
    std::unique_ptr<uint8_t[]> imageBlock(new uint8_t[image.bytes.size()]);
    std::memcpy(imageBlock.get(), image.bytes.data(), image.bytes.size());
    std::unique_ptr<char[]> message(new char[messageLength]);
    std::memset(message.get(), kGuard, messageLength);

    const zvfuzz::Clock::time_point start = zvfuzz::Clock::now();
    const int32_t result =
        zv::FieldUpgrade(client, imageBlock.get(), static_cast<uint32_t>(image.bytes.size()),
                         message.get(), static_cast<uint32_t>(messageLength), NoPause);
    const zvfuzz::Clock::time_point end = zvfuzz::Clock::now();
    device.Stop();

    if (messageLength != 0) {
        const std::string text = result == 0 ? std::string() : GetResultText(result);
        const size_t n = std::min(text.size(), messageLength - 1);
        ZV_FUZZ_CHECK(std::memcmp(message.get(), text.data(), n) == 0);
        ZV_FUZZ_CHECK(message[n] == '\0');
        for (size_t i = n + 1; i < messageLength; ++i)
            ZV_FUZZ_CHECK(static_cast<uint8_t>(message[i]) == kGuard);
    }

    int32_t progress = -1;
    char status[32];
    std::memset(status, kGuard, sizeof status);
    client.Status().Get(&progress, status, sizeof status);
    ZV_FUZZ_CHECK(progress == 0);
    ZV_FUZZ_CHECK(status[0] == '\0');

    if (!zvfuzz::AnsweredInTime(device.Log(), start, end))
        return false;
    Procedure procedure(device.Log(), image);
    ZV_FUZZ_CHECK(result == procedure.Expected());
    ZV_FUZZ_CHECK(procedure.AllRequestsAccountedFor());
    ZV_FUZZ_CHECK(client.GetDeviceState().stateFlags == procedure.Flags());
    ZV_FUZZ_CHECK(result == 0 || (result <= -102 && result >= -108) || result == -112 ||
                  (result <= -200 && result >= -205));
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The procedure prints its assertion line for walks that stop early.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    runs.Run([&] { return UpgradeOnce(data, size); });
    return 0;
}
