#include <cstring>
#include <new>
#include <string>

#include "FieldUpgrade.h"

#include "base/ResultText.h"
#include "base/ZobAssert.h"
#include "client/Commands.h"
#include "client/KXClient.h"
#include "update/FirmwareImage.h"
#include "zavurudiv.h"

namespace {

constexpr uint16_t TIMEOUT_VALIDATE_MS = 200;
constexpr uint16_t TIMEOUT_ERASE_MS = 8000;
constexpr uint16_t TIMEOUT_SECTOR_MS = 1000;
constexpr int BL_CONFIRM_TRIES = 100;
constexpr uint32_t BL_CONFIRM_PAUSE_MS = 10;
constexpr int RUN_APP_REPEATS = 10;
constexpr uint32_t RUN_APP_PAUSE_MS = 100;
constexpr int FINAL_POLLS = 5;
constexpr uint32_t FINAL_POLL_PAUSE_MS = 50;
// No 16-bit minimum is above this value, so the comparison alone would let it through;
// CheckVersion refuses it first.
constexpr uint16_t IMAGE_VERSION_REJECTED = 0xFFFF;
// A four-byte address, then the sector's data: 4 + 1536 = 1540 bytes.
constexpr uint32_t SECTOR_PAYLOAD_SIZE = 4 + SECTOR_DATA_SIZE;

// One upgrade: the steps in order, each through the client's commands.
class Upgrade {
public:
    Upgrade(KXClient& device, zv::UpgradePause sleep)
        : client(device), status(device.Status()), pause(sleep) {}

    ResultCode Run(const uint8_t* image, uint32_t imageSize);

private:
    ResultCode EnterBootloader();
    ResultCode CheckVersion(uint16_t imageVersion);
    ResultCode EraseAndWrite(FirmwareImage& firmware);
    ResultCode ValidateAndStart();
    ResultCode WriteSectors(FirmwareImage& firmware);

    uint32_t Flags() const { return client.GetDeviceState().stateFlags; }
    void SetUpdateProgress(int32_t step) { status.SetStep(step); }
    void SetUpdateStatusText(const char* text) { status.SetText(text); }
    ResultCode SendStateCommand(uint16_t command, uint16_t timeoutMs, uint32_t clearMask) {
        return client.SendStateCommand(command, timeoutMs, clearMask);
    }

    KXClient& client;
    UpdateStatus& status;
    zv::UpgradePause pause;
};

} // namespace

ResultCode zv::FieldUpgrade(KXClient& client, const uint8_t* image, uint32_t imageSize,
                            char* message, uint32_t messageLength, UpgradePause pause) {
    const ResultCode result = Upgrade(client, pause).Run(image, imageSize);
    zv::CopyResultText(message, messageLength, result);
    client.Status().SetText("");
    client.Status().SetStep(ZAVURUDIV_STEP_IDLE);
    return result;
}

namespace {

ResultCode Upgrade::Run(const uint8_t* image, uint32_t imageSize) {
    SetUpdateProgress(ZAVURUDIV_STEP_IDLE);
    SetUpdateStatusText("Checking Firmware File...");
    FirmwareImage firmware(image, imageSize);
    if (firmware.GetErrorCode() != ZOBA_DI_OK) {
        return firmware.GetErrorCode();
    }
    const ResultCode records = firmware.CheckRecords();
    if (records != ZOBA_DI_OK) {
        return records;
    }

    SetUpdateStatusText("Starting Field-Upgrade...");
    SetUpdateProgress(ZAVURUDIV_STEP_IMAGE_ACCEPTED);
    ResultCode result = EnterBootloader();
    if (result == ZOBA_DI_OK) {
        result = CheckVersion(firmware.GetImageVersion());
    }
    if (result == ZOBA_DI_OK) {
        result = EraseAndWrite(firmware);
    }
    if (result == ZOBA_DI_OK) {
        result = ValidateAndStart();
    }
    return result;
}

// The presence query, the command to enter the bootloader and its confirmation.
ResultCode Upgrade::EnterBootloader() {
    if (SendStateCommand(CMD_QUERY_MODE, TIMEOUT_DEFAULT_MS, DSF_MODE_REPLY) != ZOBA_DI_OK) {
        return ZOBA_DI_EcuIsNotPresent;
    }
    SetUpdateProgress(ZAVURUDIV_STEP_DEVICE_PRESENT);
    if (SendStateCommand(CMD_BL_ENTER, TIMEOUT_DEFAULT_MS, DSF_BL_ENTERED) != ZOBA_DI_OK) {
        return ZOBA_DI_CouldNotEnterBl;
    }
    SetUpdateProgress(ZAVURUDIV_STEP_BL_ENTERED);
    for (int attempt = 0; attempt < BL_CONFIRM_TRIES; ++attempt) {
        client.ClearStateFlags(DSF_APP_RUNNING);
        if (SendStateCommand(CMD_QUERY_MODE, TIMEOUT_DEFAULT_MS, DSF_MODE_REPLY) == ZOBA_DI_OK &&
            (Flags() & DSF_APP_RUNNING) == 0) {
            return ZOBA_DI_OK;
        }
        pause(BL_CONFIRM_PAUSE_MS);
    }
    return ZOBA_DI_CouldNotConfirmBl;
}

// The bootloader's information, and the image's version against the minimum it
// reports (no minimum reported: no check).
ResultCode Upgrade::CheckVersion(uint16_t version) {
    SetUpdateProgress(ZAVURUDIV_STEP_BL_CONFIRMED);
    client.ClearStateFlags(DSF_VALIDATE_REPLY | DSF_APP_VALID | DSF_MIN_VERSION);
    if (SendStateCommand(CMD_BL_VALIDATE, TIMEOUT_VALIDATE_MS, DSF_VALIDATE_REPLY) != ZOBA_DI_OK) {
        return ZOBA_DI_CouldNotValidate;
    }
    if ((Flags() & DSF_MIN_VERSION) == 0) {
        return ZOBA_DI_OK;
    }
    const DeviceState& state = client.GetDeviceState();
    const uint16_t minimum =
        static_cast<uint16_t>(state.minAppVersionHigh << 8 | state.minAppVersionLow);
    if (version == IMAGE_VERSION_REJECTED) {
        return ZOBA_DI_AppFileTooOld;
    }
    if (version < minimum) {
        const uint32_t validApp = DSF_VALIDATE_REPLY | DSF_APP_VALID;
        if ((Flags() & validApp) == validApp) {
            SendStateCommand(CMD_BL_RUN_APP, TIMEOUT_DEFAULT_MS, DSF_BL_ENTERED);
        }
        return ZOBA_DI_AppFileTooOld;
    }
    return ZOBA_DI_OK;
}

ResultCode Upgrade::EraseAndWrite(FirmwareImage& firmware) {
    SetUpdateProgress(ZAVURUDIV_STEP_ERASING);
    if (SendStateCommand(CMD_BL_ERASE, TIMEOUT_ERASE_MS, DSF_ERASED) != ZOBA_DI_OK) {
        return ZOBA_DI_CouldNotErase;
    }
    SetUpdateProgress(ZAVURUDIV_STEP_WRITING);
    const ResultCode written = WriteSectors(firmware);
    SetUpdateStatusText("Validating");
    return written;
}

// The validation, the command to start the application with its repeats, and the
// final mode polls, whose outcome does not change the result.
ResultCode Upgrade::ValidateAndStart() {
    SetUpdateProgress(ZAVURUDIV_STEP_VALIDATING);
    if (SendStateCommand(CMD_BL_VALIDATE, TIMEOUT_VALIDATE_MS,
                         DSF_VALIDATE_REPLY | DSF_APP_VALID) != ZOBA_DI_OK) {
        return ZOBA_DI_CouldNotValidate;
    }
    SetUpdateProgress(ZAVURUDIV_STEP_RUNNING_APP);
    if (SendStateCommand(CMD_BL_RUN_APP, TIMEOUT_DEFAULT_MS, DSF_APP_STARTED) != ZOBA_DI_OK) {
        return ZOBA_DI_CouldNotRunApp;
    }
    SetUpdateProgress(ZAVURUDIV_STEP_REPEATING_RUN);
    for (int repeat = 0; repeat < RUN_APP_REPEATS; ++repeat) {
        pause(RUN_APP_PAUSE_MS);
        SendStateCommand(CMD_BL_RUN_APP, TIMEOUT_DEFAULT_MS, DSF_APP_STARTED);
    }
    for (int pass = 0; pass < FINAL_POLLS; ++pass) {
        SetUpdateProgress(ZAVURUDIV_STEP_FINAL_POLL);
        client.ClearStateFlags(DSF_MODE_REPLY | DSF_APP_RUNNING);
        if (SendStateCommand(CMD_QUERY_MODE, TIMEOUT_DEFAULT_MS, DSF_MODE_REPLY) == ZOBA_DI_OK) {
            if (Flags() & DSF_APP_RUNNING) {
                break;
            }
            pause(FINAL_POLL_PAUSE_MS);
        }
    }
    return ZOBA_DI_OK;
}

ResultCode Upgrade::WriteSectors(FirmwareImage& firmware) {
    ResultCode result = ZOBA_DI_OK;
    uint8_t payload[SECTOR_PAYLOAD_SIZE];
    Sector sector = firmware.GetFirstSector();
    while (sector.addr >= 0) {
        const auto address = static_cast<uint32_t>(sector.addr);
        payload[0] = static_cast<uint8_t>(address >> 24);
        payload[1] = static_cast<uint8_t>(address >> 16);
        payload[2] = static_cast<uint8_t>(address >> 8);
        payload[3] = static_cast<uint8_t>(address);
        std::memcpy(payload + 4, sector.data, SECTOR_DATA_SIZE);
        if (client.SendStateCommand(CMD_BL_SEND_FLASH, payload, SECTOR_PAYLOAD_SIZE,
                                    TIMEOUT_SECTOR_MS, DSF_FLASH_SENT) != ZOBA_DI_OK) {
            result = ZOBA_DI_CouldNotSendFlash;
            break;
        }
        const auto percent = static_cast<int32_t>(firmware.GetProgress());
        if (percent >= ZAVURUDIV_STEP_FIRST_RECORD_PERCENT &&
            percent <= ZAVURUDIV_STEP_LAST_RECORD_PERCENT) {
            SetUpdateProgress(percent);
        }
        sector = firmware.GetNextSector();
    }
    if (sector.addr != SECT_NO_MORE) {
        zv::ZobAssertPrint("sect.addr == SECT_NO_MORE", "KXClient", zv::ZOB_LINE_SECTOR_WALK);
    }
    return result;
}

} // namespace
