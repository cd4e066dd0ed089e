#include "zavurudiv.h"

#include "interface/Version.h"

extern "C" {

int32_t ZAVURUDIV_CALL ZAVURUDIV_GetVersion(uint32_t* version) {
    *version = LIBRARY_VERSION;
    return ZOBA_DI_OK;
}

int32_t ZAVURUDIV_CALL ZAVURUDIV_GetAvailablePorts(void*, void*, void*) {
    return ZOBA_DI_NotSupported;
}

void ZAVURUDIV_CALL ZAVURUDIV_GetErrorMessage(void*, void*, void*) {}

} // extern "C"
