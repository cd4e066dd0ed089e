#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "Bytes.h"
#include "Clock.h"
#include "Flash.h"

namespace zvsim {

namespace command {
constexpr uint16_t kGetDeviceInfo = 0xB0;
constexpr uint16_t kSendFlash = 0xB1;
constexpr uint16_t kValidate = 0xB5;
constexpr uint16_t kErase = 0xB7;
constexpr uint16_t kRunApp = 0xB8;
constexpr uint16_t kEnterBootloader = 0xB9;
constexpr uint16_t kQueryMode = 0xBB;
constexpr uint16_t kReadCalibration = 0xC0;
constexpr uint16_t kWriteCalibration = 0xC1;
constexpr uint16_t kSetDutyCycle = 0x100;
constexpr uint16_t kGetStatus = 0x101;
constexpr uint16_t kGetControl = 0x102;
constexpr uint16_t kSetControl = 0x103;
constexpr uint16_t kGetCurrLimConfig = 0x105;
constexpr uint16_t kSetCurrLimConfig = 0x106;
} // namespace command

namespace status {
constexpr uint8_t kOk = 0;
constexpr uint8_t kBadData = 1;
constexpr uint8_t kWrongMode = 0x7F;
} // namespace status

constexpr size_t kCalibrationSize = 1536;
constexpr size_t kWordSize = 4;

enum class Mode { App, Bootloader };
enum class AppValid { Auto, Yes, No };

const char* ModeName(Mode mode);

// What a test may configure; a reset restores the defaults.
struct DeviceSettings {
    Bytes deviceInfo;
    std::vector<uint32_t> statusWords;
    std::map<uint16_t, Bytes> codeData; // answers of codes the firmware does not know
    // Fixed answers (status 0) for any code, in place of what the device would do: the
    // short or odd-length replies that a well-behaved firmware never gives.
    std::map<uint16_t, Bytes> forcedAnswers;
    std::optional<uint16_t> minVersion;
    AppValid appValid = AppValid::Auto;
    uint32_t eraseMs = 0;
    uint32_t sectorMs = 0;
    uint8_t modeFlags = 0; // second byte of the QUERY_MODE answer
};

// What the commands change.
struct DeviceState {
    Mode mode = Mode::App;
    Bytes control;
    Bytes currLim;
    int32_t duty = 0;
    Bytes calibration;
    FlashModel flash;
};

struct Response {
    uint8_t status = status::kOk;
    Bytes data;
    Millis busy{0}; // time the firmware needs before it can answer
};

// The firmware (application and bootloader) of one device, free of any I/O.
class DeviceModel {
public:
    explicit DeviceModel(int serial);

    void Reset();
    // The erase-ms and sector-ms that Reset restores (command-line options); applied now.
    void SetBusyDefaults(uint32_t eraseMs, uint32_t sectorMs);
    // With `holdMode` the mode-switching commands are acknowledged but change nothing.
    Response Handle(uint16_t code, const Bytes& data, bool holdMode);

    DeviceSettings& settings() { return settings_; }
    DeviceState& state() { return state_; }
    bool AppValidNow() const;

private:
    Response HandleApplication(uint16_t code, const Bytes& data);
    Response HandleBootloader(uint16_t code, const Bytes& data);
    Response HandleCommon(uint16_t code, bool holdMode);
    Response SetWords(Bytes& words, const Bytes& data);
    Response SetDuty(const Bytes& data);
    Response WriteCalibration(const Bytes& data);
    Response Validate() const;
    Response SendFlash(const Bytes& data);
    Response Erase();
    Response Unknown(uint16_t code) const;

    int serial_;
    uint32_t defaultEraseMs_ = 0;
    uint32_t defaultSectorMs_ = 0;
    DeviceSettings settings_;
    DeviceState state_;
};

// The name of a command the firmware knows, or null.
const char* CommandName(uint16_t code);
bool IsApplicationCommand(uint16_t code);
bool IsBootloaderCommand(uint16_t code);

} // namespace zvsim
