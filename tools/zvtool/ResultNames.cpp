#include "ResultNames.h"

#include "zavurudiv.h"

namespace zvtool {
namespace {

struct NamedCode {
    Operation operation;
    int32_t code;
    const char* name;
};

// clang-format off
#define ZV_NAME(op, code) {Operation::op, code, #code}

constexpr NamedCode kNamedCodes[] = {
    ZV_NAME(Open, ZOBA_DI_PortOpenFailed),
    ZV_NAME(Open, ZOBA_DI_PortSetStateFailed),
    ZV_NAME(Open, ZOBA_DI_PortReadEventFailed),
    ZV_NAME(Open, ZOBA_DI_PortWriteEventFailed),
    ZV_NAME(Open, ZOBA_DI_PortStatusFailed),
    ZV_NAME(Open, ZOBA_DI_PortInputNotEmpty),
    ZV_NAME(Open, ZOBA_DI_PortGetStateFailed),
    ZV_NAME(Open, ZOBA_DI_PortGetTimeoutsFailed),
    ZV_NAME(Open, ZOBA_DI_PortSetTimeoutsFailed),
    ZV_NAME(Open, ZOBA_DI_PortAccessDenied),

    ZV_NAME(Device, ZOBA_DI_ResponseTooShort),
    ZV_NAME(Device, ZOBA_DI_ResponseWrongCommand),
    ZV_NAME(Device, ZOBA_DI_ResponseStatusError),
    ZV_NAME(Device, ZOBA_DI_BadCalibrationLength),
    ZV_NAME(Device, ZOBA_DI_PortErrorLimit),
    ZV_NAME(Device, ZOBA_DI_InvalidHandle),
    ZV_NAME(Device, ZOBA_DI_NoResponse),
    ZV_NAME(Device, ZOBA_DI_NotSupported),

    ZV_NAME(Upgrade, ZOBA_DI_EcuIsNotPresent),
    ZV_NAME(Upgrade, ZOBA_DI_CouldNotEnterBl),
    ZV_NAME(Upgrade, ZOBA_DI_CouldNotConfirmBl),
    ZV_NAME(Upgrade, ZOBA_DI_CouldNotErase),
    ZV_NAME(Upgrade, ZOBA_DI_CouldNotSendFlash),
    ZV_NAME(Upgrade, ZOBA_DI_CouldNotValidate),
    ZV_NAME(Upgrade, ZOBA_DI_CouldNotRunApp),
    ZV_NAME(Upgrade, ZOBA_DI_CouldNotReqSetId),
    ZV_NAME(Upgrade, ZOBA_DI_CouldNotConfirmId),
    ZV_NAME(Upgrade, ZOBA_DI_FlashSucceeded),
    ZV_NAME(Upgrade, ZOBA_DI_AppFileTooOld),
    ZV_NAME(Upgrade, ZOBA_DI_ImageBadHeader),
    ZV_NAME(Upgrade, ZOBA_DI_ImageBadFileSize),
    ZV_NAME(Upgrade, ZOBA_DI_ImageWrongProduct),
    ZV_NAME(Upgrade, ZOBA_DI_ImageNoSectors),
    ZV_NAME(Upgrade, ZOBA_DI_ImageBadSectorHeader),
    ZV_NAME(Upgrade, ZOBA_DI_ImageBadSectorSize),
    ZV_NAME(Upgrade, ZOBA_DI_InvalidHandle),
};

#undef ZV_NAME
// clang-format on

} // namespace

const char* ResultName(Operation operation, int32_t code) {
    if (code == ZOBA_DI_OK) {
        return "ZOBA_DI_OK";
    }
    for (const NamedCode& entry : kNamedCodes) {
        if (entry.operation == operation && entry.code == code) {
            return entry.name;
        }
    }
    return nullptr;
}

std::string DescribeResult(Operation operation, int32_t code) {
    const char* name = ResultName(operation, code);
    return std::to_string(code) + " " + (name != nullptr ? name : "(unknown code)");
}

} // namespace zvtool
