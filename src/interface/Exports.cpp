#include "zavurudiv.h"

#include <cstring>

#include "client/KXClient.h"
#include "interface/DeviceTable.h"
#include "interface/Version.h"
#include "update/FieldUpgrade.h"

namespace {

// The common frame of the handle-taking exports: the device held in use for the call,
// so its close waits for the call to end; an absent handle gives -700 at once;
// otherwise the operation's result. No exception leaves an export: running out of
// memory for a queue message ends the exchange as if no answer had come.
template <typename Operation>
ResultCode OnDevice(int32_t handle, Operation operation) {
    const DeviceUse use(*zv::Devices(), handle);
    if (use.client() == nullptr) {
        return ZOBA_DI_InvalidHandle;
    }
    try {
        return operation(*use.client());
    } catch (...) {
        return ZOBA_DI_NoResponse;
    }
}

void ClearWords(int32_t* words, uint32_t capacity) {
    if (capacity != 0) {
        std::memset(words, 0, static_cast<size_t>(capacity) * sizeof(int32_t));
    }
}

} // namespace

extern "C" {

int32_t ZAVURUDIV_CALL ZAVURUDIV_OpenDevice(int32_t* handle, int32_t portNumber) {
    DeviceTable& table = *zv::Devices();
    KXClient* client = nullptr;
    try {
        client = table.BeginOpen(handle);
    } catch (...) {
        // Out of memory for the entry or the client: nothing is open.
        *handle = 0;
        return ZOBA_DI_PortOpenFailed;
    }
    // The port's open runs outside the table's monitor: calls on other devices, and
    // other opens, go on meanwhile.
    const int32_t issued = *handle;
    ResultCode code = ZOBA_DI_PortOpenFailed;
    try {
        code = client->Open(portNumber);
    } catch (...) {
        // Out of memory for the port: nothing is open.
        code = ZOBA_DI_PortOpenFailed;
    }
    table.EndOpen(issued, code == ZOBA_DI_OK);
    if (code != ZOBA_DI_OK) {
        *handle = 0;
    }
    return code;
}

void ZAVURUDIV_CALL ZAVURUDIV_CloseDevice(int32_t handle) { zv::Devices()->Close(handle); }

int32_t ZAVURUDIV_CALL ZAVURUDIV_GetVersion(uint32_t* version) {
    *version = LIBRARY_VERSION;
    return ZOBA_DI_OK;
}

int32_t ZAVURUDIV_CALL ZAVURUDIV_GetAvailablePorts(void*, void*, void*) {
    return ZOBA_DI_NotSupported;
}

void ZAVURUDIV_CALL ZAVURUDIV_GetErrorMessage(void*, void*, void*) {}

int32_t ZAVURUDIV_CALL ZAVURUDIV_GetDeviceInfo(int32_t handle, uint8_t* buffer, uint32_t size) {
    return OnDevice(handle, [&](KXClient& client) {
        if (size != 0) {
            std::memset(buffer, 0, size);
        }
        uint32_t count = 0;
        return client.GetDeviceInfo(buffer, size, &count);
    });
}

int32_t ZAVURUDIV_CALL ZAVURUDIV_GetStatus(int32_t handle, int32_t* words, uint32_t capacity,
                                           uint32_t* count) {
    // The one export that writes something for an absent handle.
    *count = 0;
    return OnDevice(handle, [&](KXClient& client) {
        ClearWords(words, capacity);
        return client.GetStatus(words, capacity, count);
    });
}

int32_t ZAVURUDIV_CALL ZAVURUDIV_GetControl(int32_t handle, int32_t* words, uint32_t capacity,
                                            uint32_t* count) {
    return OnDevice(handle, [&](KXClient& client) {
        ClearWords(words, capacity);
        return client.GetControl(words, capacity, count);
    });
}

int32_t ZAVURUDIV_CALL ZAVURUDIV_SetControl(int32_t handle, const int32_t* words, uint32_t count) {
    return OnDevice(handle, [&](KXClient& client) { return client.SetControl(words, count); });
}

int32_t ZAVURUDIV_CALL ZAVURUDIV_SetDutyCycle(int32_t handle, int32_t duty) {
    return OnDevice(handle, [&](KXClient& client) { return client.SetDutyCycle(duty); });
}

int32_t ZAVURUDIV_CALL ZAVURUDIV_GetCurrLimConfig(int32_t handle, int32_t* words,
                                                  uint32_t capacity, uint32_t* count) {
    return OnDevice(handle, [&](KXClient& client) {
        ClearWords(words, capacity);
        return client.GetCurrLimConfig(words, capacity, count);
    });
}

int32_t ZAVURUDIV_CALL ZAVURUDIV_SetCurrLimConfig(int32_t handle, const int32_t* words,
                                                  uint32_t count) {
    return OnDevice(handle,
                    [&](KXClient& client) { return client.SetCurrLimConfig(words, count); });
}

int32_t ZAVURUDIV_CALL ZAVURUDIV_ReadCalibrationSector(int32_t handle, uint8_t* sector) {
    return OnDevice(handle,
                    [&](KXClient& client) { return client.ReadCalibrationSector(sector); });
}

int32_t ZAVURUDIV_CALL ZAVURUDIV_WriteCalibrationSector(int32_t handle, const uint8_t* sector) {
    return OnDevice(handle,
                    [&](KXClient& client) { return client.WriteCalibrationSector(sector); });
}

int32_t ZAVURUDIV_CALL ZAVURUDIV_TestRoutine(int32_t handle, uint32_t command, uint32_t,
                                             uint64_t* value, uint32_t* length,
                                             uint32_t timeoutMs) {
    // Only the low 16 bits of the code and the time-out count.
    return OnDevice(handle, [&](KXClient& client) {
        return client.TestRoutine(static_cast<uint16_t>(command), value, length,
                                  static_cast<uint16_t>(timeoutMs));
    });
}

int32_t ZAVURUDIV_CALL ZAVURUDIV_UpdateFirmware(int32_t handle, const uint8_t* image,
                                                uint32_t imageSize, char* message,
                                                uint32_t messageLength) {
    return OnDevice(handle, [&](KXClient& client) {
        return zv::FieldUpgrade(client, image, imageSize, message, messageLength);
    });
}

int32_t ZAVURUDIV_CALL ZAVURUDIV_GetUpdateStatus(int32_t handle, int32_t* progress, char* text,
                                                 uint32_t textLength) {
    // Beside the upgrade it watches: the one call that may overlap another on its handle.
    return OnDevice(handle, [&](KXClient& client) {
        client.Status().Get(progress, text, textLength);
        return ZOBA_DI_OK;
    });
}

} // extern "C"
