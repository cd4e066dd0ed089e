// Fuzzes the client's device operations against a scripted device (ScriptedDevice.h)
// whose answers come from the input.
//
// The input is a sequence of steps. Each step is an operation byte, its arguments,
// and then, read by the device, the answer record for the request it sends:
//   op % 10  0  GetDeviceInfo      capacity: 2 bytes high first, modulo 2101
//            1  GetStatus          capacity: a byte modulo 201 (also 2, 3 below)
//            2  GetControl
//            3  GetCurrLimConfig
//            4  SetControl / SetCurrLimConfig (op bit 7): count 2 bytes % 475, a seed
//            5  SetDutyCycle       value: 4 bytes high first
//            6  ReadCalibrationSector
//            7  WriteCalibrationSector  a seed for the sector bytes
//            8  TestRoutine        code: 2 bytes
//            9  SendStateCommand   a byte: below 12 picks a code of the command
//                                  table, otherwise 2 bytes give any code; a byte for
//                                  the clear mask; a payload length byte (% 32, 0 uses
//                                  the short form) and the payload
// Every result, count, copied byte and state flag is checked against what the answer
// says, the caller's buffers are exactly sized heap blocks with guard bytes checked
// after each call, and the request each operation sent is checked too. The counts of
// 475 and more, which send nothing and wait out the 100 ms, are checked once at start.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "ScriptedDevice.h"
#include "client/Commands.h"

using zvfuzz::ExpectedState;
using zvfuzz::Input;
using zvfuzz::Le32;
using zvfuzz::ScriptedDevice;

namespace {

constexpr uint8_t kGuard = 0xCD;
constexpr size_t kMaxSteps = 256;
const uint16_t kStateCodes[] = {63, 176, 177, 181, 183, 184, 185, 187, 189, 199, 200, 202};

std::vector<uint8_t> Le32Bytes(const std::vector<int32_t>& words) {
    std::vector<uint8_t> out;
    for (int32_t w : words) {
        const auto u = static_cast<uint32_t>(w);
        out.insert(out.end(), {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                               static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)});
    }
    return out;
}

// A heap block of exactly `size` bytes, filled with guard bytes.
struct Block {
    explicit Block(size_t n) : size(n), bytes(new uint8_t[n]) {
        std::memset(bytes.get(), kGuard, n);
    }
    bool GuardedFrom(size_t from) const {
        for (size_t i = from; i < size; ++i) {
            if (bytes[i] != kGuard)
                return false;
        }
        return true;
    }
    size_t size;
    std::unique_ptr<uint8_t[]> bytes;
};

class Harness {
public:
    Harness(const uint8_t* data, size_t size) : in_(data, size), device_(client_, in_) {
        device_.Start();
    }
    ~Harness() { device_.Stop(); }

    // False when an operation took so long that its answer may have come after its
    // wait: what it returned then says how the machine was scheduled, and the log may
    // still be growing, so the run stops there unjudged.
    bool Run() {
        for (size_t step = 0; step < kMaxSteps && !in_.Empty(); ++step) {
            const uint8_t op = in_.Byte();
            logSizeBefore_ = device_.Log().size();
            before_ = client_.GetDeviceState();
            start_ = zvfuzz::Clock::now();
            switch (op % 10) {
            case 0:
                DeviceInfo();
                break;
            case 1:
                Words(CMD_GET_STATUS);
                break;
            case 2:
                Words(CMD_GET_CONTROL);
                break;
            case 3:
                Words(CMD_GET_CURR_LIM_CONFIG);
                break;
            case 4:
                SetWords((op & 0x80) ? CMD_SET_CURR_LIM_CONFIG : CMD_SET_CONTROL);
                break;
            case 5:
                DutyCycle();
                break;
            case 6:
                ReadCalibration();
                break;
            case 7:
                WriteCalibration();
                break;
            case 8:
                Test();
                break;
            default:
                State();
                break;
            }
            if (!judged_)
                return false;
            CheckState();
        }
        return true;
    }

private:
    // The request of the exchange just made, and what Transact must have made of it.
    // Null when the operation cannot be judged: each operation is one exchange with a
    // time-out of at least kShortestTimeout, so one that returned sooner had its answer.
    const zvfuzz::Exchange* Last(uint16_t code) {
        judged_ = zvfuzz::Clock::now() - start_ < zvfuzz::kShortestTimeout;
        if (!judged_)
            return nullptr;
        // Every operation is exactly one exchange.
        ZV_FUZZ_CHECK(device_.Log().size() == logSizeBefore_ + 1);
        const zvfuzz::Exchange* ex = &device_.Log().back();
        ZV_FUZZ_CHECK(ex->request.code == code);
        expected_ = ex->scripted;
        data_ = ex->data;
        return ex;
    }

    void DeviceInfo() {
        const uint32_t capacity = in_.Word16() % 2101u;
        Block buffer(capacity);
        uint32_t count = 0xFFFFFFFF;
        const int32_t r = client_.GetDeviceInfo(buffer.bytes.get(), capacity, &count);
        const zvfuzz::Exchange* ex = Last(CMD_GET_DEVICE_INFO);
        if (ex == nullptr)
            return;
        ZV_FUZZ_CHECK(ex->request.data.empty());
        ZV_FUZZ_CHECK(r == expected_);
        ZV_FUZZ_CHECK(count == std::min<size_t>(data_.size(), capacity));
        ZV_FUZZ_CHECK(count <= capacity);
        ZV_FUZZ_CHECK(std::equal(data_.begin(), data_.begin() + count, buffer.bytes.get()));
        ZV_FUZZ_CHECK(buffer.GuardedFrom(count));
    }

    void Words(uint16_t code) {
        const uint32_t capacity = in_.Byte() % 201u;
        Block buffer(capacity * 4u);
        auto* words = reinterpret_cast<int32_t*>(buffer.bytes.get());
        uint32_t count = 0xFFFFFFFF;
        int32_t r = -1;
        switch (code) {
        case CMD_GET_STATUS:
            r = client_.GetStatus(words, capacity, &count);
            break;
        case CMD_GET_CONTROL:
            r = client_.GetControl(words, capacity, &count);
            break;
        default:
            r = client_.GetCurrLimConfig(words, capacity, &count);
            break;
        }
        const zvfuzz::Exchange* ex = Last(code);
        if (ex == nullptr)
            return;
        ZV_FUZZ_CHECK(ex->request.data.empty());
        ZV_FUZZ_CHECK(r == expected_);
        // Data beyond the 512-byte word buffer is dropped, so at most 128 words.
        const size_t received = std::min<size_t>(data_.size(), 512) / 4;
        ZV_FUZZ_CHECK(count == std::min<size_t>(received, capacity));
        ZV_FUZZ_CHECK(count <= capacity && count <= 128);
        for (uint32_t i = 0; i < count; ++i) {
            ZV_FUZZ_CHECK(static_cast<uint32_t>(words[i]) == Le32(&data_[4 * i]));
        }
        ZV_FUZZ_CHECK(buffer.GuardedFrom(count * 4u));
    }

    void SetWords(uint16_t code) {
        const uint32_t count = in_.Word16() % 475u;
        const uint8_t seed = in_.Byte();
        std::vector<int32_t> words(count);
        for (uint32_t i = 0; i < count; ++i) {
            words[i] = static_cast<int32_t>(0x9E3779B9u * (i + seed));
        }
        const int32_t r = code == CMD_SET_CONTROL ? client_.SetControl(words.data(), count)
                                                  : client_.SetCurrLimConfig(words.data(), count);
        const zvfuzz::Exchange* ex = Last(code);
        if (ex == nullptr)
            return;
        ZV_FUZZ_CHECK(ex->request.data == Le32Bytes(words));
        ZV_FUZZ_CHECK(r == expected_);
    }

    void DutyCycle() {
        const auto value = static_cast<int32_t>(in_.Word32());
        const int32_t r = client_.SetDutyCycle(value);
        const zvfuzz::Exchange* ex = Last(CMD_SET_DUTY_CYCLE);
        if (ex == nullptr)
            return;
        ZV_FUZZ_CHECK(ex->request.data == Le32Bytes({value}));
        ZV_FUZZ_CHECK(r == expected_);
    }

    void ReadCalibration() {
        Block buffer(CALIBRATION_SECTOR_SIZE);
        const int32_t r = client_.ReadCalibrationSector(buffer.bytes.get());
        const zvfuzz::Exchange* ex = Last(CMD_READ_CALIBRATION);
        if (ex == nullptr)
            return;
        ZV_FUZZ_CHECK(ex->request.data.empty());
        if (expected_ != 0) {
            ZV_FUZZ_CHECK(r == expected_);
            ZV_FUZZ_CHECK(buffer.GuardedFrom(0));
        } else if (data_.size() != CALIBRATION_SECTOR_SIZE) {
            ZV_FUZZ_CHECK(r == -504);
            ZV_FUZZ_CHECK(buffer.GuardedFrom(0));
        } else {
            ZV_FUZZ_CHECK(r == 0);
            ZV_FUZZ_CHECK(std::equal(data_.begin(), data_.end(), buffer.bytes.get()));
        }
    }

    void WriteCalibration() {
        const uint8_t seed = in_.Byte();
        Block buffer(CALIBRATION_SECTOR_SIZE);
        for (size_t i = 0; i < buffer.size; ++i)
            buffer.bytes[i] = static_cast<uint8_t>(i * 3u + seed);
        const int32_t r = client_.WriteCalibrationSector(buffer.bytes.get());
        const zvfuzz::Exchange* ex = Last(CMD_WRITE_CALIBRATION);
        if (ex == nullptr)
            return;
        ZV_FUZZ_CHECK(ex->request.data.size() == CALIBRATION_SECTOR_SIZE);
        ZV_FUZZ_CHECK(
            std::equal(ex->request.data.begin(), ex->request.data.end(), buffer.bytes.get()));
        ZV_FUZZ_CHECK(r == expected_);
    }

    void Test() {
        const uint16_t code = in_.Word16();
        uint64_t value = 0xA5A5A5A5A5A5A5A5u;
        uint32_t count = 0xFFFFFFFF;
        const int32_t r = client_.TestRoutine(code, &value, &count, 100);
        const zvfuzz::Exchange* ex = Last(code);
        if (ex == nullptr)
            return;
        ZV_FUZZ_CHECK(ex->request.data.empty());
        ZV_FUZZ_CHECK(r == expected_);
        if (r != 0) {
            ZV_FUZZ_CHECK(value == 0xA5A5A5A5A5A5A5A5u && count == 0xFFFFFFFF);
            return;
        }
        ZV_FUZZ_CHECK(count == data_.size());
        uint64_t want = 0;
        for (size_t i = 0; i < data_.size() && i < 4; ++i)
            want |= uint64_t{data_[i]} << (8 * i);
        ZV_FUZZ_CHECK((value >> 32) == 0);
        ZV_FUZZ_CHECK(value == want);
    }

    void State() {
        const uint8_t pick = in_.Byte();
        const uint16_t code = pick < 12 ? kStateCodes[pick] : in_.Word16();
        // Spread the mask byte over all the flag bits.
        const uint8_t m = in_.Byte();
        const uint32_t clearMask =
            m == 0xFF ? 0xFFFFFFFFu : static_cast<uint32_t>(m) * 0x01010101u << (m & 7);
        const std::vector<uint8_t> payload = in_.Fill(in_.Byte() % 32u);
        const int32_t r =
            payload.empty()
                ? client_.SendStateCommand(code, 100, clearMask)
                : client_.SendStateCommand(code, payload.data(),
                                           static_cast<uint16_t>(payload.size()), 100, clearMask);
        const zvfuzz::Exchange* ex = Last(code);
        if (ex == nullptr)
            return;
        ZV_FUZZ_CHECK(ex->request.data == payload);
        ZV_FUZZ_CHECK(r == expected_);
        expectedState_.After(code, clearMask, *ex);
        if (expected_ == 0 && (code == 200 || code == 202))
            textCode_ = code;
    }

    // After every operation: the flags and version bytes are what the answers given so
    // far set, never a bit the command table does not define; a text changes only with
    // an accepted answer to its command, and then holds the text that answer carries.
    void CheckState() {
        const DeviceState& s = client_.GetDeviceState();
        ZV_FUZZ_CHECK(s.stateFlags == expectedState_.flags);
        ZV_FUZZ_CHECK((s.stateFlags & ~0x17FFEu) == 0);
        ZV_FUZZ_CHECK(s.minAppVersionHigh == expectedState_.minHigh &&
                      s.minAppVersionLow == expectedState_.minLow);
        CheckText(s.textA, before_.textA, sizeof s.textA, textCode_ == 200);
        CheckText(s.textB, before_.textB, sizeof s.textB, textCode_ == 202);
        textCode_ = 0;
    }

    // The text of an answer is its first two data bytes' length (high first) of the
    // bytes after them, cut to what arrived and to the field's room, then a 0 byte.
    void CheckText(const char* field, const char* old, size_t room, bool answered) const {
        if (!answered) {
            ZV_FUZZ_CHECK(std::memcmp(field, old, room) == 0);
            return;
        }
        size_t length = 0;
        if (data_.size() >= 2) {
            length = std::min({static_cast<size_t>(data_[0]) << 8 | data_[1], data_.size() - 2,
                               room - 1});
        }
        ZV_FUZZ_CHECK(length == 0 || std::memcmp(field, &data_[2], length) == 0);
        ZV_FUZZ_CHECK(field[length] == '\0');
    }

    KXClient client_;
    Input in_;
    ScriptedDevice device_;
    ExpectedState expectedState_;
    DeviceState before_{}; // as the operation under way found it
    uint16_t textCode_ = 0; // the text command whose answer that operation accepted
    int32_t expected_ = 0;
    std::vector<uint8_t> data_;
    size_t logSizeBefore_ = 0;
    zvfuzz::Clock::time_point start_;
    bool judged_ = true;
};

// Counts of 475 words and more do not fit into one request: nothing is sent and the
// wait ends after 100 ms with -701. Checked once, as it takes that long every time.
void CheckUnsendable() {
    KXClient client;
    MessageQueue& tx = KXClientTestAccess::TxQueue(client);
    std::vector<int32_t> words(480, 7);
    ZV_FUZZ_CHECK(client.SetControl(words.data(), 475) == -701);
    ZV_FUZZ_CHECK(client.SetCurrLimConfig(words.data(), 480) == -701);
    ZV_FUZZ_CHECK(client.SetControl(words.data(), 0x4000) == -701); // 16-bit byte length wraps
    ZV_FUZZ_CHECK(!tx.HasMessages());
}

zvfuzz::JudgedRuns runs("command_reply_fuzz");

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // SendStateCommand prints for codes it does not know; that output is expected.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return 0;
    CheckUnsendable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    runs.Run([&] {
        Harness harness(data, size);
        return harness.Run();
    });
    return 0;
}
