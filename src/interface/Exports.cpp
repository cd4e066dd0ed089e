#include "zavurudiv.h"

#include <cstring>

#include "client/KXClient.h"
#include "interface/DeviceTable.h"
#include "interface/Version.h"
#include "update/FieldUpgrade.h"

namespace {

// Takes the next handle that can be issued. After the counter has wrapped, IssueHandle
// skips candidates that are still open; 0 is what a failed open writes back, so it is
// never issued.
KXClient* IssueClient(DeviceTable& table, int32_t* handleSlot) {
    for (;;) {
        if (table.NextHandle() == 0) {
            table.SetNextHandle(1);
        }
        if (KXClient* client = table.IssueHandle(handleSlot)) {
            return client;
        }
    }
}

// The common frame of the handle-taking exports: the table held shared for the call,
// so no open or close changes it meanwhile; an absent handle gives -700 at once;
// otherwise the operation's result. No exception leaves an export: running out of
// memory for a queue message ends the exchange as if no answer had come.
template <typename Operation>
ResultCode OnDevice(int32_t handle, Operation operation,
                    SharedHold::Order order = SharedHold::Order::AfterWaiting) {
    DeviceTable& table = *zv::Devices();
    const SharedHold hold(table.Lock(), order);
    KXClient* client = table.FindDevice(handle);
    if (client == nullptr) {
        return ZOBA_DI_InvalidHandle;
    }
    try {
        return operation(*client);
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
    const ExclusiveHold hold(table.Lock());
    ResultCode code = ZOBA_DI_PortOpenFailed;
    try {
        code = IssueClient(table, handle)->Open(portNumber);
    } catch (...) {
        // Out of memory for the entry, the client or its port: nothing is open.
        code = ZOBA_DI_PortOpenFailed;
    }
    if (code != ZOBA_DI_OK) {
        table.RemoveDevice(*handle);
        *handle = 0;
    }
    return code;
}

void ZAVURUDIV_CALL ZAVURUDIV_CloseDevice(int32_t handle) {
    DeviceTable& table = *zv::Devices();
    const ExclusiveHold hold(table.Lock());
    table.RemoveDevice(handle);
}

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
    // Beside the upgrade it watches, also while an open or close waits for that upgrade.
    return OnDevice(
        handle,
        [&](KXClient& client) {
            client.Status().Get(progress, text, textLength);
            return ZOBA_DI_OK;
        },
        SharedHold::Order::BesideWaiting);
}

} // extern "C"
