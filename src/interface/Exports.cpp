#include "zavurudiv.h"

#include "client/KXClient.h"
#include "interface/DeviceTable.h"
#include "interface/Version.h"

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

} // namespace

extern "C" {

int32_t ZAVURUDIV_CALL ZAVURUDIV_OpenDevice(int32_t* handle, int32_t portNumber) {
    DeviceTable& table = *Devices();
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

void ZAVURUDIV_CALL ZAVURUDIV_CloseDevice(int32_t handle) { Devices()->RemoveDevice(handle); }

int32_t ZAVURUDIV_CALL ZAVURUDIV_GetVersion(uint32_t* version) {
    *version = LIBRARY_VERSION;
    return ZOBA_DI_OK;
}

int32_t ZAVURUDIV_CALL ZAVURUDIV_GetAvailablePorts(void*, void*, void*) {
    return ZOBA_DI_NotSupported;
}

void ZAVURUDIV_CALL ZAVURUDIV_GetErrorMessage(void*, void*, void*) {}

} // extern "C"
