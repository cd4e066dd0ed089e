/*
 * Simulates the firmware's replies to decoded commands, holding everything in memory. Handle tries
 * the forced answers first, then the mode commands, then the handler for the current mode, and
 * each path yields a Response with a status, data and a busy time. Handlers read the configured
 * settings and change the state, which later commands see. Nothing here waits: the busy time is
 * handed back for the caller to turn into a delay. The constructor runs Reset, so a model has its
 * default contents before its first command.
 */
#include "DeviceModel.h"

#include <cstdio>

namespace zvsim {
namespace {

constexpr size_t kStatusWordCount = 8;
constexpr uint32_t kStatusWordBase = 0x5A5A0000;
constexpr size_t kControlWordCount = 4;
constexpr size_t kFlashAddressSize = 4;
// Cut to a byte, the product wraps: offset 36 holds 252, offset 37 holds 259 - 256 = 3. As 7 is
// odd, 256 consecutive offsets hold 256 different values, so a shifted read shows up.
constexpr uint8_t kCalibrationStep = 7;

Bytes DefaultDeviceInfo(int serial) {
    char text[64];
    // The longest int gives 35 characters, so the text always fits and the returned size can serve
    // as the length. That size excludes the terminating zero, which therefore never reaches the
    // answer. Serial 7 ends in ZV0007.
    const int size = std::snprintf(text, sizeof text, "ZVSIM-1 sim device SN ZV%04d", serial);
    return Bytes(text, text + size);
}

std::vector<uint32_t> DefaultStatusWords() {
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < kStatusWordCount; ++i) {
        words.push_back(kStatusWordBase + i);
    }
    return words;
}

Bytes DefaultCalibration() {
    Bytes sector(kCalibrationSize);
    for (size_t i = 0; i < sector.size(); ++i) {
        sector[i] = static_cast<uint8_t>(i * kCalibrationStep);
    }
    return sector;
}

Bytes EncodeWords(const std::vector<uint32_t>& words) {
    Bytes bytes;
    for (uint32_t word : words) {
        // Words travel low byte first, unlike the flash address and the minimum version, which are
        // big-endian.
        PutLe32(bytes, word);
    }
    return bytes;
}

Response Ok(Bytes data = {}) {
    return Response{status::kOk, std::move(data), Millis{0}};
}
Response Fail(uint8_t code) {
    return Response{code, {}, Millis{0}};
}

} // namespace

const char* ModeName(Mode mode) {
    return mode == Mode::App ? "app" : "bl";
}

const char* CommandName(uint16_t code) {
    static const std::map<uint16_t, const char*> names = {
        {command::kGetDeviceInfo, "GET_DEVICE_INFO"},
        {command::kSendFlash, "SEND_FLASH"},
        {command::kValidate, "VALIDATE"},
        {command::kErase, "ERASE"},
        {command::kRunApp, "RUN_APP"},
        {command::kEnterBootloader, "ENTER_BL"},
        {command::kQueryMode, "QUERY_MODE"},
        {command::kReadCalibration, "READ_CALIBRATION"},
        {command::kWriteCalibration, "WRITE_CALIBRATION"},
        {command::kSetDutyCycle, "SET_DUTY_CYCLE"},
        {command::kGetStatus, "GET_STATUS"},
        {command::kGetControl, "GET_CONTROL"},
        {command::kSetControl, "SET_CONTROL"},
        {command::kGetCurrLimConfig, "GET_CURR_LIM_CONFIG"},
        {command::kSetCurrLimConfig, "SET_CURR_LIM_CONFIG"},
    };
    const auto name = names.find(code);
    // The names are string literals in a static map, so the pointer stays valid after the call.
    return name == names.end() ? nullptr : name->second;
}

// The range also takes in 0x104, which has no handler: the bootloader refuses it as wrong mode,
// while the application treats it as an unknown code.
bool IsApplicationCommand(uint16_t code) {
    return code == command::kGetDeviceInfo || code == command::kReadCalibration ||
           code == command::kWriteCalibration ||
           (code >= command::kSetDutyCycle && code <= command::kSetCurrLimConfig);
}

bool IsBootloaderCommand(uint16_t code) {
    return code == command::kValidate || code == command::kErase || code == command::kSendFlash;
}

DeviceModel::DeviceModel(int serial) : serial_(serial) {
    Reset();
}

// Written to the settings as well as the defaults, because the constructor's Reset has already run
// with zeros.
void DeviceModel::SetBusyDefaults(uint32_t eraseMs, uint32_t sectorMs) {
    defaultEraseMs_ = eraseMs;
    defaultSectorMs_ = sectorMs;
    settings_.eraseMs = eraseMs;
    settings_.sectorMs = sectorMs;
}

void DeviceModel::Reset() {
    // Wiping the whole struct also drops forced answers, code data and the minimum version; the
    // busy times must be put back after it.
    settings_ = DeviceSettings{};
    settings_.eraseMs = defaultEraseMs_;
    settings_.sectorMs = defaultSectorMs_;
    settings_.deviceInfo = DefaultDeviceInfo(serial_);
    settings_.statusWords = DefaultStatusWords();
    // A fresh state means application mode and a new flash model, so sectors written earlier are
    // gone.
    state_ = DeviceState{};
    state_.control.assign(kControlWordCount * kWordSize, 0);
    state_.currLim.assign(kControlWordCount * kWordSize, 0);
    state_.calibration = DefaultCalibration();
}

bool DeviceModel::AppValidNow() const {
    switch (settings_.appValid) {
    case AppValid::Yes:
        return true;
    case AppValid::No:
        return false;
    case AppValid::Auto:
        break;
    }
    return state_.flash.HoldsApplication();
}

Response DeviceModel::Handle(uint16_t code, const Bytes& data, bool holdMode) {
    // A forced answer replaces the command's effect too: a forced RUN_APP leaves the mode alone,
    // and a forced ERASE keeps the flash and reports no busy time.
    const auto forced = settings_.forcedAnswers.find(code);
    if (forced != settings_.forcedAnswers.end()) {
        return Ok(forced->second);
    }
    // Taken before the mode check, so these three work in either mode.
    if (code == command::kQueryMode || code == command::kEnterBootloader ||
        code == command::kRunApp) {
        return HandleCommon(code, holdMode);
    }
    if (state_.mode == Mode::App) {
        // Just the other mode's known commands are refused; a code that neither mode knows goes on
        // to the handler and ends in Unknown.
        return IsBootloaderCommand(code) ? Fail(status::kWrongMode) : HandleApplication(code, data);
    }
    return IsApplicationCommand(code) ? Fail(status::kWrongMode) : HandleBootloader(code, data);
}

Response DeviceModel::HandleCommon(uint16_t code, bool holdMode) {
    if (code == command::kQueryMode) {
        const uint8_t running = state_.mode == Mode::App ? 1 : 0;
        return Ok({running, settings_.modeFlags});
    }
    if (!holdMode) {
        state_.mode = code == command::kEnterBootloader ? Mode::Bootloader : Mode::App;
    }
    return Ok();
}

Response DeviceModel::HandleApplication(uint16_t code, const Bytes& data) {
    switch (code) {
    case command::kGetDeviceInfo:
        return Ok(settings_.deviceInfo);
    case command::kGetStatus:
        return Ok(EncodeWords(settings_.statusWords));
    case command::kGetControl:
        return Ok(state_.control);
    case command::kSetControl:
        return SetWords(state_.control, data);
    case command::kGetCurrLimConfig:
        return Ok(state_.currLim);
    case command::kSetCurrLimConfig:
        return SetWords(state_.currLim, data);
    case command::kSetDutyCycle:
        return SetDuty(data);
    case command::kReadCalibration:
        return Ok(state_.calibration);
    case command::kWriteCalibration:
        return WriteCalibration(data);
    default:
        return Unknown(code);
    }
}

Response DeviceModel::HandleBootloader(uint16_t code, const Bytes& data) {
    switch (code) {
    case command::kValidate:
        return Validate();
    case command::kErase:
        return Erase();
    case command::kSendFlash:
        return SendFlash(data);
    default:
        return Unknown(code);
    }
}

Response DeviceModel::SetWords(Bytes& words, const Bytes& data) {
    // Any whole number of words is accepted and replaces the old contents, size included. Six
    // bytes are refused; an empty request passes and leaves an empty block for the next read.
    if (data.size() % kWordSize != 0) {
        return Fail(status::kBadData);
    }
    words = data;
    return Ok();
}

Response DeviceModel::SetDuty(const Bytes& data) {
    if (data.size() != kWordSize) {
        return Fail(status::kBadData);
    }
    // The word is reinterpreted as signed: FF FF FF FF becomes -1.
    state_.duty = static_cast<int32_t>(GetLe32(data.data()));
    return Ok();
}

Response DeviceModel::WriteCalibration(const Bytes& data) {
    if (data.size() != kCalibrationSize) {
        return Fail(status::kBadData);
    }
    state_.calibration = data;
    return Ok();
}

Response DeviceModel::Validate() const {
    const uint8_t valid = AppValidNow() ? 1 : 0;
    // The answer's length depends on this setting: two bytes without a minimum version, three with
    // one. For a valid application and version 0x0102 the data are 01 01 02.
    if (!settings_.minVersion) {
        return Ok({valid, 0});
    }
    const uint16_t version = *settings_.minVersion;
    Bytes data{valid};
    PutBe16(data, version);
    return Ok(data);
}

Response DeviceModel::Erase() {
    // The flash is empty at once; the busy time merely holds back the answer.
    state_.flash.Erase();
    Response response = Ok();
    response.busy = Millis{settings_.eraseMs};
    return response;
}

Response DeviceModel::SendFlash(const Bytes& data) {
    // A request carries one full sector behind its four-byte address; a shorter or longer one is
    // refused before the flash is touched.
    if (data.size() != kFlashAddressSize + kSectorSize) {
        return Fail(status::kBadData);
    }
    state_.flash.Write(GetBe32(data.data()), Bytes(data.begin() + kFlashAddressSize, data.end()));
    Response response = Ok();
    response.busy = Millis{settings_.sectorMs};
    return response;
}

Response DeviceModel::Unknown(uint16_t code) const {
    const auto configured = settings_.codeData.find(code);
    // Unknown codes succeed with empty data unless a test configured some. Codes with a handler
    // never get here in their own mode, so changing their reply takes a forced answer.
    return Ok(configured == settings_.codeData.end() ? Bytes{} : configured->second);
}

} // namespace zvsim
