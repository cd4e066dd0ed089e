/*
 * Turns result codes into message text, as a string or in a caller's fixed-size buffer. A linear
 * search of one constant table finds the text, and a code without a row gets its number formatted
 * instead. The buffer form takes its text from the string form, then cuts and terminates it.
 */
#include "ResultText.h"

#include <cstdio>
#include <cstring>

namespace {

struct NamedText {
    ResultCode code;
    const char* text;
};

// ZOBA_DI_OK has no row, so CopyResultText must single it out before the lookup.
constexpr NamedText resultTexts[] = {
    {ZOBA_DI_TaskIsBusy, "ZOBA_DI_TaskIsBusy"},
    {ZOBA_DI_InvalidDeviceSpec, "ZOBA_DI_InvalidDeviceSpec"},
    {ZOBA_DI_EcuIsNotPresent, "ZOBA_DI_EcuIsNotPresent"},
    {ZOBA_DI_CouldNotEnterBl, "ZOBA_DI_CouldNotEnterBl"},
    {ZOBA_DI_CouldNotConfirmBl, "ZOBA_DI_CouldNotConfirmBl"},
    {ZOBA_DI_CouldNotErase, "ZOBA_DI_CouldNotErase"},
    {ZOBA_DI_CouldNotSendFlash, "ZOBA_DI_CouldNotSendFlash"},
    {ZOBA_DI_CouldNotValidate, "ZOBA_DI_CouldNotValidate"},
    {ZOBA_DI_CouldNotRunApp, "ZOBA_DI_CouldNotRunApp"},
    {ZOBA_DI_CouldNotReqSetId, "ZOBA_DI_CouldNotReqSetId"},
    {ZOBA_DI_CouldNotConfirmId, "ZOBA_DI_CouldNotConfirmId"},
    {ZOBA_DI_FlashSucceeded, "Flash was successful. This message is just for debugging"},
    {ZOBA_DI_AppFileTooOld,
     "The application file is too old.  It's not supported by this bootloader."},
    {ZOBA_DI_ImageBadHeader, "Invalid DWX File : Bad Header"},
    {ZOBA_DI_ImageBadFileSize, "Invalid DWX File : File Size is invalid"},
    {ZOBA_DI_ImageWrongProduct, "Selected DWX is for the wrong product"},
    {ZOBA_DI_ImageNoSectors, "Invalid DWX Operation : No Sectors available"},
    {ZOBA_DI_ImageBadSectorHeader, "Invalid DWX File : Bad Sector Header"},
    {ZOBA_DI_ImageBadSectorSize, "Invalid DWX File : Bad Size in Sector Header"},
    {ZOBA_DI_CannotOpenSerialPort, "ZOBA_DI_CannotOpenSerialPort"},
    {ZOBA_DI_CannotWriteSerialPort, "ZOBA_DI_CannotWriteSerialPort"},
    {ZOBA_DI_CannotReadSerialPort, "ZOBA_DI_CannotReadSerialPort"},
    {ZOBA_DI_CannotSerialToDevice, "ZOBA_DI_CannotSerialToDevice"},
};

} // namespace

std::string GetResultText(ResultCode code) {
    for (const NamedText& entry : resultTexts) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    // The longest result is 19 characters, an 11-character number such as -2147483648, the closing
    // bracket and the NUL: 32 bytes.
    char generic[48];
    std::snprintf(generic, sizeof generic, "Invalid Error Code(%i)", static_cast<int>(code));
    return generic;
}

void CopyResultText(char* buffer, uint32_t capacity, ResultCode code) {
    const std::string text = code == ZOBA_DI_OK ? std::string() : GetResultText(code);
    // Must come before capacity - 1, which would wrap to 4294967295 for 0.
    if (capacity == 0) {
        return;
    }
    // With capacity 8, an 18-character name is cut to 7 bytes and the NUL lands in buffer[7].
    const size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}
