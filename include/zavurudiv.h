/*
 * zavurudiv: drives embedded devices attached to serial (COM) ports.
 *
 * A host opens a device by its COM port number and receives a handle, exchanges
 * request/response commands with it, may reprogram its application firmware from a
 * DWX image held in memory, and closes it again. Each open device is served by one
 * I/O worker thread of the library.
 *
 * Conventions
 * - Every export uses the stdcall convention (ZAVURUDIV_CALL) and has an undecorated
 *   name; every argument is 32 bits wide on the 32-bit Windows build.
 * - Every export returns a result code (0 success, negative failure; see below),
 *   except ZAVURUDIV_CloseDevice and ZAVURUDIV_GetErrorMessage.
 * - Pointer arguments are not tested for null: pass valid buffers of the stated sizes.
 * - A handle with no open device gives ZOBA_DI_InvalidHandle and writes nothing
 *   (ZAVURUDIV_GetStatus still writes 0 to its count).
 *
 * Thread safety
 * - ZAVURUDIV_OpenDevice and ZAVURUDIV_CloseDevice change the process-wide device
 *   table, which has no lock: call them only while no other export runs.
 * - Calls on one handle must not overlap, except ZAVURUDIV_GetUpdateStatus while
 *   ZAVURUDIV_UpdateFirmware runs. Calls on different handles may run in parallel.
 * - ZAVURUDIV_GetVersion, ZAVURUDIV_GetAvailablePorts and ZAVURUDIV_GetErrorMessage
 *   may be called at any time.
 * - No export may be running while the library is unloaded.
 */
#ifndef ZAVURUDIV_H
#define ZAVURUDIV_H

#include <stddef.h>
#include <stdint.h>

/* The version of this header and of the library built with it. These four lines are
 * where the version is set: the build, the DLL's version resource and the packages take
 * it from here. ZAVURUDIV_VERSION is the value ZAVURUDIV_GetVersion reports; a host that
 * finds the two different runs with another library than it was compiled against. */
#define ZAVURUDIV_VERSION_MAJOR 1  /* first component; also the number in libzavurudiv.so.1 */
#define ZAVURUDIV_VERSION_MINOR 0  /* second component */
#define ZAVURUDIV_VERSION_PATCH 0  /* third component */
#define ZAVURUDIV_VERSION_BUILD 14 /* fourth component, the build number */
/* One number from the four components, one byte each, most significant first, usable in
 * #if: ZAVURUDIV_MAKE_VERSION(1, 0, 0, 14) is 0x0100000E. */
#define ZAVURUDIV_MAKE_VERSION(major, minor, patch, build)                                         \
    ((major)*0x1000000UL + (minor)*0x10000UL + (patch)*0x100UL + (build))
/* This header's version as one number: 0x0100000E for 1.0.0.14. */
#define ZAVURUDIV_VERSION                                                                          \
    ZAVURUDIV_MAKE_VERSION(ZAVURUDIV_VERSION_MAJOR, ZAVURUDIV_VERSION_MINOR,                       \
                           ZAVURUDIV_VERSION_PATCH, ZAVURUDIV_VERSION_BUILD)

#if defined(_WIN32)
#define ZAVURUDIV_CALL __stdcall
#else
#define ZAVURUDIV_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes: 0 success, every failure negative.
 *
 * ZAVURUDIV_RESULTS(X) is the one table of them: X(code, name, text, call) per name,
 * from which the enum below, the library's texts and the tools' names are made. A host
 * can expand it for its own switch or lookup (or use zavurudiv_result_name and
 * zavurudiv_result_text further down). The columns:
 *   code  the value;
 *   name  the enumerator;
 *   text  the library's text for the code, as ZAVURUDIV_UpdateFirmware writes it into its
 *         message, or ZAVURUDIV_NO_TEXT (a null pointer) where the code has none;
 *   call  which call returns it, one of ZAVURUDIV_FROM_... below.
 * Values of different calls overlap: -2 and -4 have one name from ZAVURUDIV_OpenDevice
 * and one from the command exchange of the device operations, -17 one from the open and
 * one inside the library. Read a code together with the export that returned it. */

/* Which call returns a code: the fourth column of ZAVURUDIV_RESULTS. */
enum {
    ZAVURUDIV_FROM_ANY,         /* every export: success */
    ZAVURUDIV_FROM_OPEN,        /* ZAVURUDIV_OpenDevice */
    ZAVURUDIV_FROM_EXCHANGE,    /* the command exchange of every device operation */
    ZAVURUDIV_FROM_CALIBRATION, /* ZAVURUDIV_ReadCalibrationSector */
    ZAVURUDIV_FROM_UPGRADE,     /* ZAVURUDIV_UpdateFirmware */
    ZAVURUDIV_FROM_HANDLE,      /* every export that takes a handle */
    ZAVURUDIV_FROM_PORTS,       /* ZAVURUDIV_GetAvailablePorts */
    ZAVURUDIV_FROM_INSIDE,      /* the library's port reads and writes: never reaches the host */
    ZAVURUDIV_FROM_NONE         /* no call: the code has a text only */
};

#if defined(__cplusplus) && __cplusplus >= 201103L
#define ZAVURUDIV_NO_TEXT nullptr
#else
#define ZAVURUDIV_NO_TEXT NULL
#endif

/* clang-format off */
#define ZAVURUDIV_RESULTS(X) \
    X(0, ZOBA_DI_OK, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_ANY) \
    /* Port open. */ \
    X(-1, ZOBA_DI_PortOpenFailed, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_OPEN) \
    X(-2, ZOBA_DI_PortSetStateFailed, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_OPEN) \
    X(-4, ZOBA_DI_PortReadEventFailed, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_OPEN) \
    X(-5, ZOBA_DI_PortWriteEventFailed, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_OPEN) \
    X(-13, ZOBA_DI_PortStatusFailed, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_OPEN) \
    X(-14, ZOBA_DI_PortInputNotEmpty, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_OPEN) \
    X(-15, ZOBA_DI_PortGetStateFailed, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_OPEN) \
    X(-16, ZOBA_DI_PortGetTimeoutsFailed, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_OPEN) \
    X(-17, ZOBA_DI_PortSetTimeoutsFailed, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_OPEN) \
    X(-18, ZOBA_DI_PortAccessDenied, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_OPEN) \
    /* Port reads and writes inside the library. */ \
    X(-6, ZOBA_DI_PortReadTimeout, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_INSIDE) \
    X(-7, ZOBA_DI_PortReadFailed, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_INSIDE) \
    X(-8, ZOBA_DI_PortWriteFailed, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_INSIDE) \
    X(-10, ZOBA_DI_PortWriteTimeout, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_INSIDE) \
    X(-11, ZOBA_DI_PortWriteResultFailed, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_INSIDE) \
    X(-12, ZOBA_DI_PortWriteIncomplete, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_INSIDE) \
    X(-17, ZOBA_DI_PortWriteTooLong, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_INSIDE) \
    /* Command exchange (device operations). */ \
    X(-2, ZOBA_DI_ResponseTooShort, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_EXCHANGE) \
    X(-3, ZOBA_DI_ResponseWrongCommand, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_EXCHANGE) \
    X(-4, ZOBA_DI_ResponseStatusError, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_EXCHANGE) \
    X(-505, ZOBA_DI_PortErrorLimit, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_EXCHANGE) \
    X(-701, ZOBA_DI_NoResponse, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_EXCHANGE) \
    /* Field upgrade. */ \
    X(-100, ZOBA_DI_TaskIsBusy, "ZOBA_DI_TaskIsBusy", ZAVURUDIV_FROM_NONE) \
    X(-101, ZOBA_DI_InvalidDeviceSpec, "ZOBA_DI_InvalidDeviceSpec", ZAVURUDIV_FROM_NONE) \
    X(-102, ZOBA_DI_EcuIsNotPresent, "ZOBA_DI_EcuIsNotPresent", ZAVURUDIV_FROM_UPGRADE) \
    X(-103, ZOBA_DI_CouldNotEnterBl, "ZOBA_DI_CouldNotEnterBl", ZAVURUDIV_FROM_UPGRADE) \
    X(-104, ZOBA_DI_CouldNotConfirmBl, "ZOBA_DI_CouldNotConfirmBl", ZAVURUDIV_FROM_UPGRADE) \
    X(-105, ZOBA_DI_CouldNotErase, "ZOBA_DI_CouldNotErase", ZAVURUDIV_FROM_UPGRADE) \
    X(-106, ZOBA_DI_CouldNotSendFlash, "ZOBA_DI_CouldNotSendFlash", ZAVURUDIV_FROM_UPGRADE) \
    X(-107, ZOBA_DI_CouldNotValidate, "ZOBA_DI_CouldNotValidate", ZAVURUDIV_FROM_UPGRADE) \
    X(-108, ZOBA_DI_CouldNotRunApp, "ZOBA_DI_CouldNotRunApp", ZAVURUDIV_FROM_UPGRADE) \
    X(-109, ZOBA_DI_CouldNotReqSetId, "ZOBA_DI_CouldNotReqSetId", ZAVURUDIV_FROM_NONE) \
    X(-110, ZOBA_DI_CouldNotConfirmId, "ZOBA_DI_CouldNotConfirmId", ZAVURUDIV_FROM_NONE) \
    X(-111, ZOBA_DI_FlashSucceeded, \
      "Flash was successful. This message is just for debugging", ZAVURUDIV_FROM_NONE) \
    X(-112, ZOBA_DI_AppFileTooOld, \
      "The application file is too old.  It's not supported by this bootloader.", \
      ZAVURUDIV_FROM_UPGRADE) \
    /* Firmware image, refused before anything is sent. */ \
    X(-200, ZOBA_DI_ImageBadHeader, "Invalid DWX File : Bad Header", ZAVURUDIV_FROM_UPGRADE) \
    X(-201, ZOBA_DI_ImageBadFileSize, "Invalid DWX File : File Size is invalid", \
      ZAVURUDIV_FROM_UPGRADE) \
    X(-202, ZOBA_DI_ImageWrongProduct, "Selected DWX is for the wrong product", \
      ZAVURUDIV_FROM_UPGRADE) \
    X(-203, ZOBA_DI_ImageNoSectors, "Invalid DWX Operation : No Sectors available", \
      ZAVURUDIV_FROM_UPGRADE) \
    X(-204, ZOBA_DI_ImageBadSectorHeader, "Invalid DWX File : Bad Sector Header", \
      ZAVURUDIV_FROM_UPGRADE) \
    X(-205, ZOBA_DI_ImageBadSectorSize, "Invalid DWX File : Bad Size in Sector Header", \
      ZAVURUDIV_FROM_UPGRADE) \
    /* Texts only, and the calibration read. */ \
    X(-500, ZOBA_DI_CannotOpenSerialPort, "ZOBA_DI_CannotOpenSerialPort", ZAVURUDIV_FROM_NONE) \
    X(-501, ZOBA_DI_CannotWriteSerialPort, "ZOBA_DI_CannotWriteSerialPort", ZAVURUDIV_FROM_NONE) \
    X(-502, ZOBA_DI_CannotReadSerialPort, "ZOBA_DI_CannotReadSerialPort", ZAVURUDIV_FROM_NONE) \
    X(-503, ZOBA_DI_CannotSerialToDevice, "ZOBA_DI_CannotSerialToDevice", ZAVURUDIV_FROM_NONE) \
    X(-504, ZOBA_DI_BadCalibrationLength, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_CALIBRATION) \
    /* Library interface. */ \
    X(-700, ZOBA_DI_InvalidHandle, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_HANDLE) \
    X(-702, ZOBA_DI_NotSupported, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_PORTS)
/* clang-format on */

#define ZAVURUDIV_RESULT_ENUMERATOR_(code, name, text, call) name = (code),
enum {
    ZAVURUDIV_RESULTS(ZAVURUDIV_RESULT_ENUMERATOR_)
    /* Not a result: it ends the list, as C89 allows no comma after the last name. */
    ZAVURUDIV_RESULTS_END = 1
};
#undef ZAVURUDIV_RESULT_ENUMERATOR_

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define ZAVURUDIV_INLINE static inline
#elif defined(__GNUC__)
#define ZAVURUDIV_INLINE static __inline__
#elif defined(_MSC_VER)
#define ZAVURUDIV_INLINE static __inline
#else
#define ZAVURUDIV_INLINE static
#endif

/* Lookups in the table, in this header only: the library does not export them. */

/* The library's text for `code`, as ZAVURUDIV_UpdateFirmware writes it into its
 * message ("Invalid DWX File : Bad Header" for -200), or a null pointer for a code without
 * one. */
ZAVURUDIV_INLINE const char* zavurudiv_result_text(int32_t code) {
#define ZAVURUDIV_RESULT_CODE_(code, name, text, call) (code),
#define ZAVURUDIV_RESULT_TEXT_(code, name, text, call) (text),
    static const int32_t codes[] = {ZAVURUDIV_RESULTS(ZAVURUDIV_RESULT_CODE_)};
    static const char* const texts[] = {ZAVURUDIV_RESULTS(ZAVURUDIV_RESULT_TEXT_)};
#undef ZAVURUDIV_RESULT_TEXT_
    size_t i;
    for (i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
        if (codes[i] == code && texts[i] != ZAVURUDIV_NO_TEXT) {
            return texts[i];
        }
    }
    return ZAVURUDIV_NO_TEXT;
}

/* The name of `code` as a result of ZAVURUDIV_OpenDevice (fromOpen non-zero) or of any
 * other export (fromOpen 0): "ZOBA_DI_PortSetStateFailed" and "ZOBA_DI_ResponseTooShort"
 * for -2. A null pointer for a code that those exports never return. */
ZAVURUDIV_INLINE const char* zavurudiv_result_name(int32_t code, int fromOpen) {
#define ZAVURUDIV_RESULT_NAME_(code, name, text, call) #name,
#define ZAVURUDIV_RESULT_CALL_(code, name, text, call) (call),
    static const int32_t codes[] = {ZAVURUDIV_RESULTS(ZAVURUDIV_RESULT_CODE_)};
    static const char* const names[] = {ZAVURUDIV_RESULTS(ZAVURUDIV_RESULT_NAME_)};
    static const int calls[] = {ZAVURUDIV_RESULTS(ZAVURUDIV_RESULT_CALL_)};
#undef ZAVURUDIV_RESULT_CALL_
#undef ZAVURUDIV_RESULT_NAME_
#undef ZAVURUDIV_RESULT_CODE_
    size_t i;
    for (i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
        const int call = calls[i];
        const int returned = fromOpen
                                 ? call == ZAVURUDIV_FROM_OPEN
                                 : call != ZAVURUDIV_FROM_OPEN && call != ZAVURUDIV_FROM_INSIDE &&
                                       call != ZAVURUDIV_FROM_NONE;
        if (codes[i] == code && (call == ZAVURUDIV_FROM_ANY || returned)) {
            return names[i];
        }
    }
    return ZAVURUDIV_NO_TEXT;
}

/* Limits. */
#define ZAVURUDIV_CALIBRATION_SIZE 1536 /* bytes of the calibration sector */
#define ZAVURUDIV_MAX_READ_WORDS 128    /* words one status, control or current-limit read gives */
#define ZAVURUDIV_MAX_SENT_WORDS 474    /* words one control or current-limit call can send */
#define ZAVURUDIV_MESSAGE_SIZE 128      /* holds every text ZAVURUDIV_UpdateFirmware writes */
#define ZAVURUDIV_STATUS_TEXT_SIZE 32   /* holds every text ZAVURUDIV_GetUpdateStatus reads */

/* The device operations below return 0, ZOBA_DI_InvalidHandle (-700) for a handle with
 * no open device, or one of the exchange failures:
 *   -505 ZOBA_DI_PortErrorLimit        more than 10 status queries of the port failed in a
 *                                      row (the device was unplugged): close and reopen
 *   -701 ZOBA_DI_NoResponse            no answer within the time-out
 *   -2   ZOBA_DI_ResponseTooShort      an answer shorter than 3 bytes
 *   -3   ZOBA_DI_ResponseWrongCommand  an answer to another command (a late one)
 *   -4   ZOBA_DI_ResponseStatusError   the device reported a failure */

/* Opens the device on COM port `portNumber` and writes its new handle (3310 upward)
 * to *handle. On failure writes 0 to *handle and returns the port's code: -1 no such
 * port, -18 port held by another handle or program, -2, -4, -5, -13 to -17 setup
 * failures. A failed open uses up its handle number too.
 * Returns: 0; -1 ZOBA_DI_PortOpenFailed (no such port or device file); -18
 * ZOBA_DI_PortAccessDenied (held elsewhere); -16 and -17 getting or setting the port's
 * time-outs failed; -15 and -2 getting or setting its line settings failed; -13 its
 * status query after the purge failed; -14 input was left after the purge; -4 and -5
 * its read or write event could not be made.
 * The port is \\.\COM<n> on Windows. On Linux and other POSIX systems it is the
 * device file that the environment variable ZAVURUDIV_COM<n> names when it is set
 * (ZAVURUDIV_COM4=/dev/ttyUSB0, or a /dev/serial/by-id/ link; read at each open, at
 * most 259 bytes), else /dev/ttyS<n-1>. An empty or unusable value gives -1. */
int32_t ZAVURUDIV_CALL ZAVURUDIV_OpenDevice(int32_t* handle, int32_t portNumber);

/* Stops the device's worker, closes its port and forgets the handle. Unknown handles
 * are ignored. */
void ZAVURUDIV_CALL ZAVURUDIV_CloseDevice(int32_t handle);

/* Writes the library version, one byte per component (0x0100000E is 1.0.0.14).
 * Returns: 0. */
int32_t ZAVURUDIV_CALL ZAVURUDIV_GetVersion(uint32_t* version);

/* Port enumeration is not offered: reads no argument, writes nothing and returns
 * ZOBA_DI_NotSupported (-702). Name the COM port by number when opening.
 * Returns: -702, always. */
int32_t ZAVURUDIV_CALL ZAVURUDIV_GetAvailablePorts(void* reserved1, void* reserved2,
                                                   void* reserved3);

/* Has no effect; reads no argument. The text of a result reaches the host only
 * through the message buffer of ZAVURUDIV_UpdateFirmware. */
void ZAVURUDIV_CALL ZAVURUDIV_GetErrorMessage(void* reserved1, void* reserved2, void* reserved3);

/* Reads the device information bytes. Clears `size` bytes of `buffer`, then copies
 * the first min(answer length, size) bytes of the answer. Timeout 100 ms.
 * Returns: 0, -700 or an exchange failure. */
int32_t ZAVURUDIV_CALL ZAVURUDIV_GetDeviceInfo(int32_t handle, uint8_t* buffer, uint32_t size);

/* Reads the status words. Sets *count to 0 (even for an unknown handle), clears
 * `capacity` words, then stores min(answer words, capacity, 128) words and their
 * number. Timeout 100 ms.
 * Returns: 0, -700 or an exchange failure. */
int32_t ZAVURUDIV_CALL ZAVURUDIV_GetStatus(int32_t handle, int32_t* words, uint32_t capacity,
                                           uint32_t* count);

/* Reads the control words, as ZAVURUDIV_GetStatus (an unknown handle leaves *count
 * untouched). Timeout 100 ms.
 * Returns: 0, -700 or an exchange failure. */
int32_t ZAVURUDIV_CALL ZAVURUDIV_GetControl(int32_t handle, int32_t* words, uint32_t capacity,
                                            uint32_t* count);

/* Sends `count` control words. Timeout 100 ms.
 * Returns: 0, -700 or an exchange failure; -701 after the time-out, with nothing sent,
 * for more than ZAVURUDIV_MAX_SENT_WORDS (474) words. */
int32_t ZAVURUDIV_CALL ZAVURUDIV_SetControl(int32_t handle, const int32_t* words, uint32_t count);

/* Sends the duty cycle value as it is. Timeout 100 ms.
 * Returns: 0, -700 or an exchange failure. */
int32_t ZAVURUDIV_CALL ZAVURUDIV_SetDutyCycle(int32_t handle, int32_t duty);

/* Reads the current-limit configuration words, as ZAVURUDIV_GetControl.
 * Returns: 0, -700 or an exchange failure. */
int32_t ZAVURUDIV_CALL ZAVURUDIV_GetCurrLimConfig(int32_t handle, int32_t* words, uint32_t capacity,
                                                  uint32_t* count);

/* Sends `count` current-limit configuration words, as ZAVURUDIV_SetControl.
 * Returns: as ZAVURUDIV_SetControl. */
int32_t ZAVURUDIV_CALL ZAVURUDIV_SetCurrLimConfig(int32_t handle, const int32_t* words,
                                                  uint32_t count);

/* Reads the 1536-byte calibration sector into `sector`, which is written only when
 * the device sent exactly 1536 bytes. Timeout 200 ms.
 * Returns: 0, -700, an exchange failure, or -504 ZOBA_DI_BadCalibrationLength for an
 * answer of other than 1536 bytes. */
int32_t ZAVURUDIV_CALL ZAVURUDIV_ReadCalibrationSector(int32_t handle, uint8_t* sector);

/* Writes the 1536 bytes at `sector` to the device's calibration sector. Timeout
 * 200 ms.
 * Returns: 0, -700 or an exchange failure. */
int32_t ZAVURUDIV_CALL ZAVURUDIV_WriteCalibrationSector(int32_t handle, const uint8_t* sector);

/* Sends command code `command` (low 16 bits) with no payload and waits up to
 * `timeoutMs` (low 16 bits) for the answer. On success *length receives the answer's
 * data length and *value its first up to four bytes as a little-endian number (high
 * 32 bits 0); on failure neither is written. `reserved` is not read.
 * Returns: 0, -700 or an exchange failure. */
int32_t ZAVURUDIV_CALL ZAVURUDIV_TestRoutine(int32_t handle, uint32_t command, uint32_t reserved,
                                             uint64_t* value, uint32_t* length, uint32_t timeoutMs);

/* Reprograms the device's application firmware from the DWX image at `image`
 * (`imageSize` bytes), blocking until done. Writes the result's text (empty on
 * success), cut to `messageLength` - 1 bytes and NUL-terminated, into `message`;
 * nothing when messageLength is 0. Another thread may poll ZAVURUDIV_GetUpdateStatus
 * meanwhile. An image that is malformed anywhere, or holds no record, is refused
 * (-200 to -205) before anything is sent to the device.
 * Returns: 0 once the device has taken the image, been told to start the application
 * and been polled for its mode up to five times (fewer once it answers as its
 * application). The result is 0 even when all five polls still find the bootloader,
 * so check the mode afterwards: ZAVURUDIV_TestRoutine with command 187 (0xBB,
 * QUERY_MODE) and a 100 ms time-out; on 0 with *length at least 1, data byte 0 (the
 * low byte of *value) is non-zero while the application runs and 0 in the bootloader,
 * where the upgrade has to be run again. -700 unknown handle. Before anything is sent:
 * -200 bad header marker, -201 size not the header and whole 1545-byte records, -202
 * wrong product code, -203 no record, -204 bad record marker or negative address, -205
 * bad record size field. Then, in order: -102 no answer to the presence query; -103
 * entering the bootloader failed; -104 the bootloader not confirmed after 100 queries;
 * -107 the validation query failed; -112 the bootloader reports a minimum version and
 * the image's is below it or is 0xFFFF (a bootloader that reports none gets no check);
 * -105 the erase failed; -106 a sector write failed; -107 the validation after writing
 * failed; -108 starting the application failed. */
int32_t ZAVURUDIV_CALL ZAVURUDIV_UpdateFirmware(int32_t handle, const uint8_t* image,
                                                uint32_t imageSize, char* message,
                                                uint32_t messageLength);

/* Reads the running upgrade's step number into *progress and its status text into `text`,
 * cut to `textLength` - 1 bytes and NUL-terminated. With textLength 0 nothing is written.
 * The steps, in order: 0 no upgrade running (also once one has ended), 1 image
 * accepted, 4 device present, 5 bootloader entered, 6 bootloader confirmed, 8 erasing,
 * 10 writing the first records, then 11 to 89 the percentage of the records written,
 * 93 validating, 96 starting the application, 97 repeating the start, 99 checking that
 * the application runs. The texts: "Checking Firmware File...", "Starting
 * Field-Upgrade...", "Validating", and "" when none runs.
 * Returns: 0, or -700 for an unknown handle. */
int32_t ZAVURUDIV_CALL ZAVURUDIV_GetUpdateStatus(int32_t handle, int32_t* progress, char* text,
                                                 uint32_t textLength);

/* The exports as function-pointer types, for hosts that load the library at run time
 * (GetProcAddress or dlsym by the plain name, e.g. "ZAVURUDIV_OpenDevice"). */
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_OpenDevice)(int32_t* handle, int32_t portNumber);
typedef void(ZAVURUDIV_CALL* PFN_ZAVURUDIV_CloseDevice)(int32_t handle);
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_GetVersion)(uint32_t* version);
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_GetAvailablePorts)(void* reserved1, void* reserved2,
                                                                 void* reserved3);
typedef void(ZAVURUDIV_CALL* PFN_ZAVURUDIV_GetErrorMessage)(void* reserved1, void* reserved2,
                                                            void* reserved3);
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_GetDeviceInfo)(int32_t handle, uint8_t* buffer,
                                                             uint32_t size);
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_GetStatus)(int32_t handle, int32_t* words,
                                                         uint32_t capacity, uint32_t* count);
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_GetControl)(int32_t handle, int32_t* words,
                                                          uint32_t capacity, uint32_t* count);
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_SetControl)(int32_t handle, const int32_t* words,
                                                          uint32_t count);
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_SetDutyCycle)(int32_t handle, int32_t duty);
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_GetCurrLimConfig)(int32_t handle, int32_t* words,
                                                                uint32_t capacity, uint32_t* count);
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_SetCurrLimConfig)(int32_t handle,
                                                                const int32_t* words,
                                                                uint32_t count);
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_ReadCalibrationSector)(int32_t handle,
                                                                     uint8_t* sector);
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_WriteCalibrationSector)(int32_t handle,
                                                                      const uint8_t* sector);
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_TestRoutine)(int32_t handle, uint32_t command,
                                                           uint32_t reserved, uint64_t* value,
                                                           uint32_t* length, uint32_t timeoutMs);
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_UpdateFirmware)(int32_t handle, const uint8_t* image,
                                                              uint32_t imageSize, char* message,
                                                              uint32_t messageLength);
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_GetUpdateStatus)(int32_t handle, int32_t* progress,
                                                               char* text, uint32_t textLength);

#ifdef __cplusplus
}
#endif

#endif /* ZAVURUDIV_H */
