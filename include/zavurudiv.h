/**
 * @file zavurudiv.h
 * @brief zavurudiv: drives embedded devices attached to serial (COM) ports.
 *
 * A host opens a device by its COM port number and receives a handle, exchanges
 * request/response commands with it, may reprogram its application firmware from a
 * DWX image held in memory, and closes it again. Each open device is served by one
 * I/O worker thread of the library.
 *
 * @par Conventions
 * - Every export uses the stdcall convention (ZAVURUDIV_CALL) and has an undecorated
 *   name; every argument is 32 bits wide on the 32-bit Windows build.
 * - Every export returns a result code (0 success, negative failure; see @ref results),
 *   except ZAVURUDIV_CloseDevice() and ZAVURUDIV_GetErrorMessage().
 * - Pointer arguments are not tested for null: pass valid buffers of the stated sizes.
 * - A handle with no open device gives #ZOBA_DI_InvalidHandle and writes nothing
 *   (ZAVURUDIV_GetStatus() still writes 0 to its count).
 * - Every call blocks its thread until the device answers or the command's time-out
 *   ends; there are no callbacks.
 *
 * @par Thread safety
 * - ZAVURUDIV_OpenDevice() and ZAVURUDIV_CloseDevice() may be called from any thread,
 *   beside calls on other handles: an open waits for nothing, a close only for the
 *   calls in progress on its own handle (an upgrade too). A call on a handle whose
 *   close has begun gives #ZOBA_DI_InvalidHandle. Earlier builds of the library had no
 *   such guard: for them, open and close only while no other export runs.
 * - After fork() the child's copies of the parent's handles give
 *   #ZOBA_DI_InvalidHandle at once; closing one frees nothing the parent uses.
 * - Calls on one handle must not overlap, except ZAVURUDIV_GetUpdateStatus() while
 *   ZAVURUDIV_UpdateFirmware() runs. Calls on different handles may run in parallel.
 * - ZAVURUDIV_GetVersion(), ZAVURUDIV_GetAvailablePorts() and
 *   ZAVURUDIV_GetErrorMessage() may be called at any time.
 * - No export may be running while the library is unloaded.
 */
#ifndef ZAVURUDIV_H
#define ZAVURUDIV_H

#include <stddef.h>
#include <stdint.h>

/** @addtogroup version
 * The version of this header and of the library built with it. These four lines are
 * where the version is set: the build, the DLL's version resource and the packages take
 * it from here. #ZAVURUDIV_VERSION is the value ZAVURUDIV_GetVersion() reports; a host
 * that finds the two different runs with another library than it was compiled against.
 * @{ */
#define ZAVURUDIV_VERSION_MAJOR 1  /**< first component; also the number in libzavurudiv.so.1 */
#define ZAVURUDIV_VERSION_MINOR 0  /**< second component */
#define ZAVURUDIV_VERSION_PATCH 0  /**< third component */
#define ZAVURUDIV_VERSION_BUILD 14 /**< fourth component, the build number */
/** One number from the four components, one byte each, most significant first, usable in
 * `#if`: `ZAVURUDIV_MAKE_VERSION(1, 0, 0, 14)` is 0x0100000E. */
#define ZAVURUDIV_MAKE_VERSION(major, minor, patch, build)                                         \
    ((major)*0x1000000UL + (minor)*0x10000UL + (patch)*0x100UL + (build))
/** This header's version as one number: 0x0100000E for 1.0.0.14. */
#define ZAVURUDIV_VERSION                                                                          \
    ZAVURUDIV_MAKE_VERSION(ZAVURUDIV_VERSION_MAJOR, ZAVURUDIV_VERSION_MINOR,                       \
                           ZAVURUDIV_VERSION_PATCH, ZAVURUDIV_VERSION_BUILD)
/** @} */

#if defined(_WIN32)
#define ZAVURUDIV_CALL __stdcall
#else
#define ZAVURUDIV_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** @addtogroup results
 * @{ */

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

/** Which call returns a code: the fourth column of ZAVURUDIV_RESULTS. */
enum {
    ZAVURUDIV_FROM_ANY,         /**< every export: success */
    ZAVURUDIV_FROM_OPEN,        /**< ZAVURUDIV_OpenDevice */
    ZAVURUDIV_FROM_EXCHANGE,    /**< the command exchange of every device operation */
    ZAVURUDIV_FROM_CALIBRATION, /**< ZAVURUDIV_ReadCalibrationSector */
    ZAVURUDIV_FROM_UPGRADE,     /**< ZAVURUDIV_UpdateFirmware */
    ZAVURUDIV_FROM_HANDLE,      /**< every export that takes a handle */
    ZAVURUDIV_FROM_PORTS,       /**< ZAVURUDIV_GetAvailablePorts */
    ZAVURUDIV_FROM_INSIDE,      /**< the library's port reads and writes: never returned */
    ZAVURUDIV_FROM_NONE         /**< no call: the code has a text only */
};

#if defined(__cplusplus) && __cplusplus >= 201103L
#define ZAVURUDIV_NO_TEXT nullptr
#else
#define ZAVURUDIV_NO_TEXT NULL
#endif

/* clang-format off */
#define ZAVURUDIV_RESULTS(X) \
    /* 0: success. */ \
    X(0, ZOBA_DI_OK, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_ANY) \
    /* Port open. */ \
    /* -1, open: no such port or device file (ZAVURUDIV_COM<n> empty or longer than 259 \
       bytes), or no memory or worker thread. */ \
    X(-1, ZOBA_DI_PortOpenFailed, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_OPEN) \
    /* -2, open: setting 115200 baud, 8 data bits, no parity, one stop bit failed. */ \
    X(-2, ZOBA_DI_PortSetStateFailed, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_OPEN) \
    /* -4, open: the event for the port's reads could not be made. */ \
    X(-4, ZOBA_DI_PortReadEventFailed, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_OPEN) \
    /* -5, open: the event for the port's writes could not be made. */ \
    X(-5, ZOBA_DI_PortWriteEventFailed, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_OPEN) \
    /* -13, open: the port's status query after the purge failed. */ \
    X(-13, ZOBA_DI_PortStatusFailed, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_OPEN) \
    /* -14, open: bytes were waiting in the input right after the purge. */ \
    X(-14, ZOBA_DI_PortInputNotEmpty, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_OPEN) \
    /* -15, open: reading the port's line settings failed. */ \
    X(-15, ZOBA_DI_PortGetStateFailed, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_OPEN) \
    /* -16, open: reading the port's time-outs failed (on Linux: not a terminal). */ \
    X(-16, ZOBA_DI_PortGetTimeoutsFailed, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_OPEN) \
    /* -17, open: setting the port's time-outs failed. */ \
    X(-17, ZOBA_DI_PortSetTimeoutsFailed, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_OPEN) \
    /* -18, open: the port is held by another handle or program (on Linux also: permission \
       denied). */ \
    X(-18, ZOBA_DI_PortAccessDenied, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_OPEN) \
    /* Port reads and writes inside the library. */ \
    /* -6, inside: a pending port read did not complete within 5 ms; never returned. */ \
    X(-6, ZOBA_DI_PortReadTimeout, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_INSIDE) \
    /* -7, inside: a port read failed; never returned. */ \
    X(-7, ZOBA_DI_PortReadFailed, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_INSIDE) \
    /* -8, inside: a port write request failed; never returned. */ \
    X(-8, ZOBA_DI_PortWriteFailed, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_INSIDE) \
    /* -10, inside: a port write did not complete within 10 ms; never returned. */ \
    X(-10, ZOBA_DI_PortWriteTimeout, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_INSIDE) \
    /* -11, inside: a port write reported failure; never returned. */ \
    X(-11, ZOBA_DI_PortWriteResultFailed, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_INSIDE) \
    /* -12, inside: a port write wrote fewer bytes than asked; never returned. */ \
    X(-12, ZOBA_DI_PortWriteIncomplete, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_INSIDE) \
    /* -17, inside: a port write of more than 2048 bytes; never returned. */ \
    X(-17, ZOBA_DI_PortWriteTooLong, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_INSIDE) \
    /* Command exchange (device operations). */ \
    /* -2, exchange: an answer shorter than 3 bytes. */ \
    X(-2, ZOBA_DI_ResponseTooShort, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_EXCHANGE) \
    /* -3, exchange: an answer that echoes another command (a late one). */ \
    X(-3, ZOBA_DI_ResponseWrongCommand, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_EXCHANGE) \
    /* -4, exchange: the device reported a failure in its status byte. */ \
    X(-4, ZOBA_DI_ResponseStatusError, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_EXCHANGE) \
    /* -505, exchange: more than 10 status queries of the port failed in a row (unplugged): \
       close and reopen. */ \
    X(-505, ZOBA_DI_PortErrorLimit, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_EXCHANGE) \
    /* -701, exchange: no answer within the command's time-out, or a request too long to send. */ \
    X(-701, ZOBA_DI_NoResponse, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_EXCHANGE) \
    /* Field upgrade. */ \
    /* -100: a text only; never returned. */ \
    X(-100, ZOBA_DI_TaskIsBusy, "ZOBA_DI_TaskIsBusy", ZAVURUDIV_FROM_NONE) \
    /* -101: a text only; never returned. */ \
    X(-101, ZOBA_DI_InvalidDeviceSpec, "ZOBA_DI_InvalidDeviceSpec", ZAVURUDIV_FROM_NONE) \
    /* -102, upgrade: the device did not answer the presence query. */ \
    X(-102, ZOBA_DI_EcuIsNotPresent, "ZOBA_DI_EcuIsNotPresent", ZAVURUDIV_FROM_UPGRADE) \
    /* -103, upgrade: the command to enter the bootloader failed. */ \
    X(-103, ZOBA_DI_CouldNotEnterBl, "ZOBA_DI_CouldNotEnterBl", ZAVURUDIV_FROM_UPGRADE) \
    /* -104, upgrade: 100 mode queries did not confirm the bootloader. */ \
    X(-104, ZOBA_DI_CouldNotConfirmBl, "ZOBA_DI_CouldNotConfirmBl", ZAVURUDIV_FROM_UPGRADE) \
    /* -105, upgrade: the erase failed. */ \
    X(-105, ZOBA_DI_CouldNotErase, "ZOBA_DI_CouldNotErase", ZAVURUDIV_FROM_UPGRADE) \
    /* -106, upgrade: a record's write failed; the records before it stay written. */ \
    X(-106, ZOBA_DI_CouldNotSendFlash, "ZOBA_DI_CouldNotSendFlash", ZAVURUDIV_FROM_UPGRADE) \
    /* -107, upgrade: the validation query failed, before the erase or after the writing. */ \
    X(-107, ZOBA_DI_CouldNotValidate, "ZOBA_DI_CouldNotValidate", ZAVURUDIV_FROM_UPGRADE) \
    /* -108, upgrade: the command to start the application failed. */ \
    X(-108, ZOBA_DI_CouldNotRunApp, "ZOBA_DI_CouldNotRunApp", ZAVURUDIV_FROM_UPGRADE) \
    /* -109: a text only; never returned. */ \
    X(-109, ZOBA_DI_CouldNotReqSetId, "ZOBA_DI_CouldNotReqSetId", ZAVURUDIV_FROM_NONE) \
    /* -110: a text only; never returned. */ \
    X(-110, ZOBA_DI_CouldNotConfirmId, "ZOBA_DI_CouldNotConfirmId", ZAVURUDIV_FROM_NONE) \
    /* -111: a text only; never returned. */ \
    X(-111, ZOBA_DI_FlashSucceeded, \
      "Flash was successful. This message is just for debugging", ZAVURUDIV_FROM_NONE) \
    /* -112, upgrade: the image's version is below the bootloader's minimum, or is 0xFFFF. */ \
    X(-112, ZOBA_DI_AppFileTooOld, \
      "The application file is too old.  It's not supported by this bootloader.", \
      ZAVURUDIV_FROM_UPGRADE) \
    /* Firmware image, refused before anything is sent. */ \
    /* -200, image: the header's marker is wrong; nothing was sent. */ \
    X(-200, ZOBA_DI_ImageBadHeader, "Invalid DWX File : Bad Header", ZAVURUDIV_FROM_UPGRADE) \
    /* -201, image: the size is not the header plus whole 1545-byte records; nothing was sent. */ \
    X(-201, ZOBA_DI_ImageBadFileSize, "Invalid DWX File : File Size is invalid", \
      ZAVURUDIV_FROM_UPGRADE) \
    /* -202, image: the image is for another product; nothing was sent. */ \
    X(-202, ZOBA_DI_ImageWrongProduct, "Selected DWX is for the wrong product", \
      ZAVURUDIV_FROM_UPGRADE) \
    /* -203, image: the image holds no record; nothing was sent. */ \
    X(-203, ZOBA_DI_ImageNoSectors, "Invalid DWX Operation : No Sectors available", \
      ZAVURUDIV_FROM_UPGRADE) \
    /* -204, image: a record's marker is wrong or its address negative; nothing was sent. */ \
    X(-204, ZOBA_DI_ImageBadSectorHeader, "Invalid DWX File : Bad Sector Header", \
      ZAVURUDIV_FROM_UPGRADE) \
    /* -205, image: a record's size field is not 1536; nothing was sent. */ \
    X(-205, ZOBA_DI_ImageBadSectorSize, "Invalid DWX File : Bad Size in Sector Header", \
      ZAVURUDIV_FROM_UPGRADE) \
    /* Texts only, and the calibration read. */ \
    /* -500: a text only; never returned. */ \
    X(-500, ZOBA_DI_CannotOpenSerialPort, "ZOBA_DI_CannotOpenSerialPort", ZAVURUDIV_FROM_NONE) \
    /* -501: a text only; never returned. */ \
    X(-501, ZOBA_DI_CannotWriteSerialPort, "ZOBA_DI_CannotWriteSerialPort", ZAVURUDIV_FROM_NONE) \
    /* -502: a text only; never returned. */ \
    X(-502, ZOBA_DI_CannotReadSerialPort, "ZOBA_DI_CannotReadSerialPort", ZAVURUDIV_FROM_NONE) \
    /* -503: a text only; never returned. */ \
    X(-503, ZOBA_DI_CannotSerialToDevice, "ZOBA_DI_CannotSerialToDevice", ZAVURUDIV_FROM_NONE) \
    /* -504, calibration read: the answer was not exactly 1536 data bytes. */ \
    X(-504, ZOBA_DI_BadCalibrationLength, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_CALIBRATION) \
    /* Library interface. */ \
    /* -700, every export with a handle: no device is open under it. */ \
    X(-700, ZOBA_DI_InvalidHandle, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_HANDLE) \
    /* -702, ZAVURUDIV_GetAvailablePorts: the library lists no ports. */ \
    X(-702, ZOBA_DI_NotSupported, ZAVURUDIV_NO_TEXT, ZAVURUDIV_FROM_PORTS)
/* clang-format on */

#define ZAVURUDIV_RESULT_ENUMERATOR_(code, name, text, call) name = (code),
enum {
    ZAVURUDIV_RESULTS(ZAVURUDIV_RESULT_ENUMERATOR_)
    /** Not a result: it ends the list, as C89 allows no comma after the last name. */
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

/** The library's text for a code, as ZAVURUDIV_UpdateFirmware() writes it into its
 * message; not exported: this header holds it.
 * @param[in] code a result code, any value
 * @return the text ("Invalid DWX File : Bad Header" for -200), a static string; a null
 *         pointer for a code without one
 * @par Example
 * @ref settings.c */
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

/** The header's name of a code, as the export that returned it means it; not exported:
 * this header holds it.
 * @param[in] code a result code, any value
 * @param[in] fromOpen non-zero for a result of ZAVURUDIV_OpenDevice(), 0 for one of any
 *            other export: -2 is "ZOBA_DI_PortSetStateFailed" from the open and
 *            "ZOBA_DI_ResponseTooShort" from the others
 * @return the name, a static string; a null pointer for a code that those exports
 *         never return
 * @par Example
 * @ref settings.c */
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

/** @} */

/* Limits. */
/** @ingroup reading
 * Bytes of the calibration sector. */
#define ZAVURUDIV_CALIBRATION_SIZE 1536
/** @ingroup reading
 * Words one status, control or current-limit read gives at most. */
#define ZAVURUDIV_MAX_READ_WORDS 128
/** @ingroup writing
 * Words one control or current-limit call can send at most. */
#define ZAVURUDIV_MAX_SENT_WORDS 474
/** @ingroup upgrade
 * Bytes that hold every text ZAVURUDIV_UpdateFirmware() writes, with its NUL. */
#define ZAVURUDIV_MESSAGE_SIZE 128
/** @ingroup upgrade
 * Bytes that hold every text ZAVURUDIV_GetUpdateStatus() reads, with its NUL. */
#define ZAVURUDIV_STATUS_TEXT_SIZE 32

/* The device operations below exchange one command each and return what it gave: 0,
 * ZOBA_DI_InvalidHandle, or one of the exchange's five failures. None retries; after any
 * failure but ZOBA_DI_PortErrorLimit the handle stays usable. */

/** Opens the device on a COM port and issues its handle.
 *
 * The port is `\\.\COM<n>` on Windows. On Linux and other POSIX systems it is the device
 * file that the environment variable `ZAVURUDIV_COM<n>` names when it is set
 * (`ZAVURUDIV_COM4=/dev/ttyUSB0`, or a `/dev/serial/by-id/` link; read at each open, at
 * most 259 bytes), else `/dev/ttyS<n-1>`. The line runs at 115200 baud, 8 data bits, no
 * parity, one stop bit. A failed open uses up its handle number too.
 * @param[out] handle receives the new handle: 3310 for the first open after the library
 *             is loaded, then one more for each open, failed ones included; a closed
 *             handle is never issued again. Receives 0 on failure.
 * @param[in] portNumber the COM port number n, any value; one without a port gives
 *            #ZOBA_DI_PortOpenFailed
 * @retval 0 #ZOBA_DI_OK: the device is open and its worker thread runs
 * @retval -1 #ZOBA_DI_PortOpenFailed: no such port or device file; an empty or unusable
 *         `ZAVURUDIV_COM<n>`
 * @retval -18 #ZOBA_DI_PortAccessDenied: the port is held by another handle or program
 * @retval -16 #ZOBA_DI_PortGetTimeoutsFailed: reading the port's time-outs failed
 * @retval -17 #ZOBA_DI_PortSetTimeoutsFailed: setting the port's time-outs failed
 * @retval -15 #ZOBA_DI_PortGetStateFailed: reading the line settings failed
 * @retval -2 #ZOBA_DI_PortSetStateFailed: setting the line settings failed
 * @retval -13 #ZOBA_DI_PortStatusFailed: the status query after the purge failed
 * @retval -14 #ZOBA_DI_PortInputNotEmpty: input was left after the purge
 * @retval -4 #ZOBA_DI_PortReadEventFailed: the read event could not be made
 * @retval -5 #ZOBA_DI_PortWriteEventFailed: the write event could not be made
 * @ingroup openclose
 * @par Example
 * @ref status.c */
int32_t ZAVURUDIV_CALL ZAVURUDIV_OpenDevice(int32_t* handle, int32_t portNumber);

/** Stops the device's worker, closes its port and forgets the handle.
 *
 * Waits for the worker to leave, normally within a few milliseconds. No other call on
 * the handle may still be running.
 * @param[in] handle a handle from ZAVURUDIV_OpenDevice(); an unknown one, 0 included, is
 *            ignored
 * @ingroup openclose
 * @par Example
 * @ref status.c */
void ZAVURUDIV_CALL ZAVURUDIV_CloseDevice(int32_t handle);

/** Reports the library's version.
 * @param[out] version receives the version, one byte per component, most significant
 *             first: 0x0100000E is 1.0.0.14 (#ZAVURUDIV_VERSION of the header it was built
 *             with)
 * @retval 0 #ZOBA_DI_OK: always
 * @ingroup version
 * @par Example
 * @ref load_posix.c, @ref load_win32.c */
int32_t ZAVURUDIV_CALL ZAVURUDIV_GetVersion(uint32_t* version);

/** Port enumeration is not offered: name the COM port by number when opening.
 * @param[in] reserved1 not read; may be null
 * @param[in] reserved2 not read; may be null
 * @param[in] reserved3 not read; may be null
 * @retval -702 #ZOBA_DI_NotSupported: always; nothing is written
 * @ingroup openclose
 * @par Example
 * @ref settings.c */
int32_t ZAVURUDIV_CALL ZAVURUDIV_GetAvailablePorts(void* reserved1, void* reserved2,
                                                   void* reserved3);

/** Has no effect. The text of a result reaches the host only through the message
 * buffer of ZAVURUDIV_UpdateFirmware(); zavurudiv_result_text() gives the same texts.
 * @param[in] reserved1 not read; may be null
 * @param[in] reserved2 not read; may be null
 * @param[in] reserved3 not read; may be null
 * @ingroup results
 * @par Example
 * @ref settings.c */
void ZAVURUDIV_CALL ZAVURUDIV_GetErrorMessage(void* reserved1, void* reserved2, void* reserved3);

/** Reads the device's information bytes (command 176, time-out 100 ms).
 *
 * The bytes are the device's, passed through unchanged: at most 2048. They end in a zero
 * byte only when the answer is shorter than the buffer; a buffer one byte larger than
 * `size` and cleared keeps a text terminated. The number of bytes copied is not reported.
 * @param[in] handle a handle from ZAVURUDIV_OpenDevice()
 * @param[out] buffer `size` bytes: cleared, then the first min(answer length, `size`)
 *             bytes of the answer are copied to its start; all zero after a failed
 *             exchange; untouched for an unknown handle
 * @param[in] size bytes at `buffer`, any value; with 0 the command is still sent and
 *            nothing is written
 * @retval 0 #ZOBA_DI_OK: the answer is in the buffer
 * @retval -700 #ZOBA_DI_InvalidHandle: no device open under the handle
 * @retval -701 #ZOBA_DI_NoResponse: no answer within the time-out
 * @retval -2 #ZOBA_DI_ResponseTooShort: an answer shorter than 3 bytes
 * @retval -3 #ZOBA_DI_ResponseWrongCommand: an answer to another command
 * @retval -4 #ZOBA_DI_ResponseStatusError: the device reported a failure
 * @retval -505 #ZOBA_DI_PortErrorLimit: the port keeps failing (unplugged): close, reopen
 * @ingroup reading
 * @par Example
 * @ref settings.c */
int32_t ZAVURUDIV_CALL ZAVURUDIV_GetDeviceInfo(int32_t handle, uint8_t* buffer, uint32_t size);

/** Reads the status words (command 257, time-out 100 ms).
 *
 * The answer's data is cut into 32-bit little-endian words; a trailing part of a word is
 * dropped.
 * @param[in] handle a handle from ZAVURUDIV_OpenDevice()
 * @param[out] words `capacity` words: cleared, then the first words of the answer are
 *             stored at its start; all zero after a failed exchange; untouched for an
 *             unknown handle
 * @param[in] capacity words at `words`, any value; at most #ZAVURUDIV_MAX_READ_WORDS
 *            (128) are ever stored
 * @param[out] count receives 0 first (for an unknown handle too), then the number of words
 *             stored: min(answer words, `capacity`, 128); stays 0 after a failure
 * @retval 0 #ZOBA_DI_OK: `count` words are in `words`
 * @retval -700 #ZOBA_DI_InvalidHandle: no device open under the handle
 * @retval -701 #ZOBA_DI_NoResponse: no answer within the time-out
 * @retval -2 #ZOBA_DI_ResponseTooShort: an answer shorter than 3 bytes
 * @retval -3 #ZOBA_DI_ResponseWrongCommand: an answer to another command
 * @retval -4 #ZOBA_DI_ResponseStatusError: the device reported a failure
 * @retval -505 #ZOBA_DI_PortErrorLimit: the port keeps failing (unplugged): close, reopen
 * @ingroup reading
 * @par Example
 * @ref status.c */
int32_t ZAVURUDIV_CALL ZAVURUDIV_GetStatus(int32_t handle, int32_t* words, uint32_t capacity,
                                           uint32_t* count);

/** Reads the control words (command 258, time-out 100 ms), as ZAVURUDIV_GetStatus() does,
 * except that an unknown handle leaves `count` untouched too.
 * @param[in] handle a handle from ZAVURUDIV_OpenDevice()
 * @param[out] words `capacity` words: cleared, then the answer's first words; all zero
 *             after a failed exchange; untouched for an unknown handle
 * @param[in] capacity words at `words`, any value; at most #ZAVURUDIV_MAX_READ_WORDS
 *            (128) are ever stored
 * @param[out] count receives the number of words stored, min(answer words, `capacity`,
 *             128), 0 after a failed exchange; untouched for an unknown handle
 * @retval 0 #ZOBA_DI_OK: `count` words are in `words`
 * @retval -700 #ZOBA_DI_InvalidHandle: no device open under the handle
 * @retval -701 #ZOBA_DI_NoResponse: no answer within the time-out
 * @retval -2 #ZOBA_DI_ResponseTooShort: an answer shorter than 3 bytes
 * @retval -3 #ZOBA_DI_ResponseWrongCommand: an answer to another command
 * @retval -4 #ZOBA_DI_ResponseStatusError: the device reported a failure
 * @retval -505 #ZOBA_DI_PortErrorLimit: the port keeps failing (unplugged): close, reopen
 * @ingroup reading
 * @par Example
 * @ref settings.c */
int32_t ZAVURUDIV_CALL ZAVURUDIV_GetControl(int32_t handle, int32_t* words, uint32_t capacity,
                                            uint32_t* count);

/** Sends control words (command 259, time-out 100 ms), each least significant byte first.
 *
 * The acknowledgement does not prove what the device holds: read the words back.
 * @param[in] handle a handle from ZAVURUDIV_OpenDevice()
 * @param[in] words `count` words to send; not read for an unknown handle
 * @param[in] count words at `words`, 0 to #ZAVURUDIV_MAX_SENT_WORDS (474); 0 sends the
 *            command without data; more than 474 sends nothing and gives
 *            #ZOBA_DI_NoResponse after the time-out
 * @retval 0 #ZOBA_DI_OK: the device acknowledged the words
 * @retval -700 #ZOBA_DI_InvalidHandle: no device open under the handle
 * @retval -701 #ZOBA_DI_NoResponse: no answer within the time-out, or more than 474 words
 * @retval -2 #ZOBA_DI_ResponseTooShort: an answer shorter than 3 bytes
 * @retval -3 #ZOBA_DI_ResponseWrongCommand: an answer to another command
 * @retval -4 #ZOBA_DI_ResponseStatusError: the device reported a failure
 * @retval -505 #ZOBA_DI_PortErrorLimit: the port keeps failing (unplugged): close, reopen
 * @ingroup writing
 * @par Example
 * @ref settings.c */
int32_t ZAVURUDIV_CALL ZAVURUDIV_SetControl(int32_t handle, const int32_t* words, uint32_t count);

/** Sends the duty cycle (command 256, time-out 100 ms).
 * @param[in] handle a handle from ZAVURUDIV_OpenDevice()
 * @param[in] duty the value, sent as its four bytes, least significant first: any 32-bit
 *            value; the library tests no range, and its unit and meaning are the device's
 * @retval 0 #ZOBA_DI_OK: the device acknowledged the value
 * @retval -700 #ZOBA_DI_InvalidHandle: no device open under the handle
 * @retval -701 #ZOBA_DI_NoResponse: no answer within the time-out
 * @retval -2 #ZOBA_DI_ResponseTooShort: an answer shorter than 3 bytes
 * @retval -3 #ZOBA_DI_ResponseWrongCommand: an answer to another command
 * @retval -4 #ZOBA_DI_ResponseStatusError: the device reported a failure
 * @retval -505 #ZOBA_DI_PortErrorLimit: the port keeps failing (unplugged): close, reopen
 * @ingroup writing
 * @par Example
 * @ref settings.c */
int32_t ZAVURUDIV_CALL ZAVURUDIV_SetDutyCycle(int32_t handle, int32_t duty);

/** Reads the current-limit configuration words (command 261, time-out 100 ms), as
 * ZAVURUDIV_GetControl() does.
 * @param[in] handle a handle from ZAVURUDIV_OpenDevice()
 * @param[out] words `capacity` words: cleared, then the answer's first words; all zero
 *             after a failed exchange; untouched for an unknown handle
 * @param[in] capacity words at `words`, any value; at most #ZAVURUDIV_MAX_READ_WORDS
 *            (128) are ever stored
 * @param[out] count receives the number of words stored, min(answer words, `capacity`,
 *             128), 0 after a failed exchange; untouched for an unknown handle
 * @retval 0 #ZOBA_DI_OK: `count` words are in `words`
 * @retval -700 #ZOBA_DI_InvalidHandle: no device open under the handle
 * @retval -701 #ZOBA_DI_NoResponse: no answer within the time-out
 * @retval -2 #ZOBA_DI_ResponseTooShort: an answer shorter than 3 bytes
 * @retval -3 #ZOBA_DI_ResponseWrongCommand: an answer to another command
 * @retval -4 #ZOBA_DI_ResponseStatusError: the device reported a failure
 * @retval -505 #ZOBA_DI_PortErrorLimit: the port keeps failing (unplugged): close, reopen
 * @ingroup reading
 * @par Example
 * @ref settings.c */
int32_t ZAVURUDIV_CALL ZAVURUDIV_GetCurrLimConfig(int32_t handle, int32_t* words, uint32_t capacity,
                                                  uint32_t* count);

/** Sends current-limit configuration words (command 262, time-out 100 ms), as
 * ZAVURUDIV_SetControl() does.
 * @param[in] handle a handle from ZAVURUDIV_OpenDevice()
 * @param[in] words `count` words to send, each least significant byte first
 * @param[in] count words at `words`, 0 to #ZAVURUDIV_MAX_SENT_WORDS (474); more than 474
 *            sends nothing and gives #ZOBA_DI_NoResponse after the time-out
 * @retval 0 #ZOBA_DI_OK: the device acknowledged the words
 * @retval -700 #ZOBA_DI_InvalidHandle: no device open under the handle
 * @retval -701 #ZOBA_DI_NoResponse: no answer within the time-out, or more than 474 words
 * @retval -2 #ZOBA_DI_ResponseTooShort: an answer shorter than 3 bytes
 * @retval -3 #ZOBA_DI_ResponseWrongCommand: an answer to another command
 * @retval -4 #ZOBA_DI_ResponseStatusError: the device reported a failure
 * @retval -505 #ZOBA_DI_PortErrorLimit: the port keeps failing (unplugged): close, reopen
 * @ingroup writing
 * @par Example
 * @ref settings.c */
int32_t ZAVURUDIV_CALL ZAVURUDIV_SetCurrLimConfig(int32_t handle, const int32_t* words,
                                                  uint32_t count);

/** Reads the calibration sector (command 192, time-out 200 ms).
 * @param[in] handle a handle from ZAVURUDIV_OpenDevice()
 * @param[out] sector #ZAVURUDIV_CALIBRATION_SIZE (1536) bytes, written only when the
 *             device sent exactly 1536 bytes; untouched on every failure (not cleared)
 * @retval 0 #ZOBA_DI_OK: the sector is in the buffer
 * @retval -700 #ZOBA_DI_InvalidHandle: no device open under the handle
 * @retval -504 #ZOBA_DI_BadCalibrationLength: an answer of other than 1536 bytes
 * @retval -701 #ZOBA_DI_NoResponse: no answer within the time-out
 * @retval -2 #ZOBA_DI_ResponseTooShort: an answer shorter than 3 bytes
 * @retval -3 #ZOBA_DI_ResponseWrongCommand: an answer to another command
 * @retval -4 #ZOBA_DI_ResponseStatusError: the device reported a failure
 * @retval -505 #ZOBA_DI_PortErrorLimit: the port keeps failing (unplugged): close, reopen
 * @ingroup reading
 * @par Example
 * @ref settings.c */
int32_t ZAVURUDIV_CALL ZAVURUDIV_ReadCalibrationSector(int32_t handle, uint8_t* sector);

/** Writes the calibration sector (command 193, time-out 200 ms).
 * @param[in] handle a handle from ZAVURUDIV_OpenDevice()
 * @param[in] sector #ZAVURUDIV_CALIBRATION_SIZE (1536) bytes, sent as they are
 * @retval 0 #ZOBA_DI_OK: the device acknowledged the sector
 * @retval -700 #ZOBA_DI_InvalidHandle: no device open under the handle
 * @retval -701 #ZOBA_DI_NoResponse: no answer within the time-out
 * @retval -2 #ZOBA_DI_ResponseTooShort: an answer shorter than 3 bytes
 * @retval -3 #ZOBA_DI_ResponseWrongCommand: an answer to another command
 * @retval -4 #ZOBA_DI_ResponseStatusError: the device reported a failure
 * @retval -505 #ZOBA_DI_PortErrorLimit: the port keeps failing (unplugged): close, reopen
 * @ingroup writing
 * @par Example
 * @ref settings.c */
int32_t ZAVURUDIV_CALL ZAVURUDIV_WriteCalibrationSector(int32_t handle, const uint8_t* sector);

/** Sends any command without data and reads the start of its answer.
 *
 * Command 187 (0xBB) with a 100 ms time-out asks the mode: data byte 0 (the low byte of
 * `*value`) is non-zero while the application runs and 0 in the bootloader.
 * @param[in] handle a handle from ZAVURUDIV_OpenDevice()
 * @param[in] command the command code; only its low 16 bits are sent (0x10103 sends
 *            0x0103)
 * @param[in] reserved not read
 * @param[out] value on success receives the answer's first up to four data bytes as a
 *             little-endian number, the high 32 bits 0; not written on failure
 * @param[out] length on success receives the answer's data length in bytes (0 to 2048);
 *             not written on failure
 * @param[in] timeoutMs the time-out in milliseconds; only its low 16 bits count (0 to
 *            65535: 65536 acts as 0)
 * @retval 0 #ZOBA_DI_OK: `*value` and `*length` hold the answer
 * @retval -700 #ZOBA_DI_InvalidHandle: no device open under the handle
 * @retval -701 #ZOBA_DI_NoResponse: no answer within the time-out
 * @retval -2 #ZOBA_DI_ResponseTooShort: an answer shorter than 3 bytes
 * @retval -3 #ZOBA_DI_ResponseWrongCommand: an answer to another command
 * @retval -4 #ZOBA_DI_ResponseStatusError: the device reported a failure
 * @retval -505 #ZOBA_DI_PortErrorLimit: the port keeps failing (unplugged): close, reopen
 * @ingroup reading
 * @par Example
 * @ref settings.c */
int32_t ZAVURUDIV_CALL ZAVURUDIV_TestRoutine(int32_t handle, uint32_t command, uint32_t reserved,
                                             uint64_t* value, uint32_t* length, uint32_t timeoutMs);

/** @ingroup upgrade
 * The words of ZAVURUDIV_UPGRADE_STEPS for steps 10 to 89, while the records are written. */
#define ZAVURUDIV_PHASE_WRITING "writing records"
/** @ingroup upgrade
 * The words of ZAVURUDIV_UPGRADE_STEPS for steps 96 and 97, the start of the application
 * and its retries. */
#define ZAVURUDIV_PHASE_STARTING "starting the application"

/* clang-format off */
/** @ingroup upgrade
 * The upgrade steps: the step numbers that a field upgrade publishes and
 * ZAVURUDIV_GetUpdateStatus() reads, in the order they come.
 *
 * ZAVURUDIV_UPGRADE_STEPS(X) is the one table of them: X(step, name, phase) per step,
 * from which the enum below, the library's steps and the tools' words are made. The
 * columns:
 *   step   the value;
 *   name   the enumerator;
 *   phase  what the upgrade does from that step on, in a few words, as zvtool shows it.
 * Step 0 is published before the image is examined and again at the end of every call:
 * with the empty status text no upgrade runs. From step 10 to 89 the records are being
 * written; from 11 on the step is the percentage of the image's records written, rising
 * one record at a time, so the three rows of that range share their words, as the two
 * rows of the application's start do. */
#define ZAVURUDIV_UPGRADE_STEPS(X) \
    X(0, ZAVURUDIV_STEP_IDLE, "checking the image") \
    X(1, ZAVURUDIV_STEP_IMAGE_ACCEPTED, "looking for the device") \
    X(4, ZAVURUDIV_STEP_DEVICE_PRESENT, "entering the bootloader") \
    X(5, ZAVURUDIV_STEP_BL_ENTERED, "confirming the bootloader") \
    X(6, ZAVURUDIV_STEP_BL_CONFIRMED, "checking the version") \
    X(8, ZAVURUDIV_STEP_ERASING, "erasing") \
    X(10, ZAVURUDIV_STEP_WRITING, ZAVURUDIV_PHASE_WRITING) \
    X(11, ZAVURUDIV_STEP_FIRST_RECORD_PERCENT, ZAVURUDIV_PHASE_WRITING) \
    X(89, ZAVURUDIV_STEP_LAST_RECORD_PERCENT, ZAVURUDIV_PHASE_WRITING) \
    X(93, ZAVURUDIV_STEP_VALIDATING, "validating") \
    X(96, ZAVURUDIV_STEP_RUNNING_APP, ZAVURUDIV_PHASE_STARTING) \
    X(97, ZAVURUDIV_STEP_REPEATING_RUN, ZAVURUDIV_PHASE_STARTING) \
    X(99, ZAVURUDIV_STEP_FINAL_POLL, "checking that it runs")
/* clang-format on */

#define ZAVURUDIV_STEP_ENUMERATOR_(step, name, phase) name = (step),
enum {
    ZAVURUDIV_UPGRADE_STEPS(ZAVURUDIV_STEP_ENUMERATOR_)
    /** Not a step: it ends the list, as C89 allows no comma after the last name. */
    ZAVURUDIV_UPGRADE_STEPS_END = -1
};
#undef ZAVURUDIV_STEP_ENUMERATOR_

/** Reprograms the device's application firmware from a DWX image, blocking until done.
 *
 * Another thread may poll ZAVURUDIV_GetUpdateStatus() meanwhile. An image that is
 * malformed anywhere, or holds no record, is refused before anything is sent. The steps,
 * in order: presence query, enter the bootloader, confirm it (up to 100 mode queries),
 * the bootloader's information and version check, erase (up to 8 s), one write per
 * record (up to 1 s each), validation, start the application (and ten more tries), up
 * to five mode queries. The result is 0 even when those five queries still find the
 * bootloader: ask the mode afterwards with ZAVURUDIV_TestRoutine() (command 187, 100 ms);
 * in the bootloader the upgrade has to be run again.
 * @param[in] handle a handle from ZAVURUDIV_OpenDevice()
 * @param[in] image `imageSize` bytes of the DWX image, read during the call only
 * @param[in] imageSize bytes at `image`: the 6-byte header and whole 1545-byte records
 * @param[out] message receives the result's text (empty on success), cut to
 *             `messageLength` - 1 bytes and NUL-terminated; #ZAVURUDIV_MESSAGE_SIZE (128)
 *             bytes hold every text; untouched for an unknown handle
 * @param[in] messageLength bytes at `message`, its NUL included; 0 writes nothing there
 * @retval 0 #ZOBA_DI_OK: the device took the image and was told to start it
 * @retval -700 #ZOBA_DI_InvalidHandle: no device open under the handle
 * @retval -200 #ZOBA_DI_ImageBadHeader: the header's marker is wrong; nothing sent
 * @retval -201 #ZOBA_DI_ImageBadFileSize: not the header and whole records; nothing sent
 * @retval -202 #ZOBA_DI_ImageWrongProduct: the image is for another product; nothing sent
 * @retval -203 #ZOBA_DI_ImageNoSectors: the image holds no record; nothing sent
 * @retval -204 #ZOBA_DI_ImageBadSectorHeader: a record's marker is wrong or its address
 *         negative; nothing sent
 * @retval -205 #ZOBA_DI_ImageBadSectorSize: a record's size field is wrong; nothing sent
 * @retval -102 #ZOBA_DI_EcuIsNotPresent: no answer to the presence query
 * @retval -103 #ZOBA_DI_CouldNotEnterBl: entering the bootloader failed
 * @retval -104 #ZOBA_DI_CouldNotConfirmBl: the bootloader not confirmed after 100 queries
 * @retval -107 #ZOBA_DI_CouldNotValidate: the bootloader's information query failed before
 *         the erase, or the validation after the writing failed
 * @retval -112 #ZOBA_DI_AppFileTooOld: the bootloader reports a minimum version and the
 *         image's is below it or is 0xFFFF (a bootloader that reports none gets no check)
 * @retval -105 #ZOBA_DI_CouldNotErase: the erase failed
 * @retval -106 #ZOBA_DI_CouldNotSendFlash: a record's write failed; the records before it
 *         stay written and the device stays in its bootloader
 * @retval -108 #ZOBA_DI_CouldNotRunApp: starting the application failed
 * @ingroup upgrade
 * @par Example
 * @ref upgrade_posix.c, @ref upgrade_win32.c */
int32_t ZAVURUDIV_CALL ZAVURUDIV_UpdateFirmware(int32_t handle, const uint8_t* image,
                                                uint32_t imageSize, char* message,
                                                uint32_t messageLength);

/** Reads the running upgrade's step and status text, from another thread than the one in
 * ZAVURUDIV_UpdateFirmware().
 *
 * The steps are those of ZAVURUDIV_UPGRADE_STEPS, in its order; 0 also when none runs
 * (also once one has ended). The texts: "Checking Firmware File...", "Starting Field-Upgrade...",
 * "Validating", and "" when none runs. Step and text are read one after the other, so a
 * text may belong to a neighbouring step.
 * @param[in] handle a handle from ZAVURUDIV_OpenDevice()
 * @param[out] progress receives the step, 0 to 99, after the text; not written when
 *             `textLength` is 0 or the handle is unknown
 * @param[out] text receives the status text, cut to `textLength` - 1 bytes and
 *             NUL-terminated; #ZAVURUDIV_STATUS_TEXT_SIZE (32) bytes hold every text
 * @param[in] textLength bytes at `text`, its NUL included; 0 writes nothing, not even the
 *            step
 * @retval 0 #ZOBA_DI_OK: the step and text are written (unless `textLength` is 0)
 * @retval -700 #ZOBA_DI_InvalidHandle: no device open under the handle; nothing written
 * @ingroup upgrade
 * @par Example
 * @ref upgrade_posix.c, @ref upgrade_win32.c */
int32_t ZAVURUDIV_CALL ZAVURUDIV_GetUpdateStatus(int32_t handle, int32_t* progress, char* text,
                                                 uint32_t textLength);

/** @addtogroup pointers
 * The exports as function-pointer types, for hosts that load the library at run time
 * (GetProcAddress or dlsym by the plain name, e.g. "ZAVURUDIV_OpenDevice"); each has the
 * parameters and results of its export.
 * @{ */
/** A pointer to ZAVURUDIV_OpenDevice(). */
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_OpenDevice)(int32_t* handle, int32_t portNumber);
/** A pointer to ZAVURUDIV_CloseDevice(). */
typedef void(ZAVURUDIV_CALL* PFN_ZAVURUDIV_CloseDevice)(int32_t handle);
/** A pointer to ZAVURUDIV_GetVersion(). */
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_GetVersion)(uint32_t* version);
/** A pointer to ZAVURUDIV_GetAvailablePorts(). */
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_GetAvailablePorts)(void* reserved1, void* reserved2,
                                                                 void* reserved3);
/** A pointer to ZAVURUDIV_GetErrorMessage(). */
typedef void(ZAVURUDIV_CALL* PFN_ZAVURUDIV_GetErrorMessage)(void* reserved1, void* reserved2,
                                                            void* reserved3);
/** A pointer to ZAVURUDIV_GetDeviceInfo(). */
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_GetDeviceInfo)(int32_t handle, uint8_t* buffer,
                                                             uint32_t size);
/** A pointer to ZAVURUDIV_GetStatus(). */
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_GetStatus)(int32_t handle, int32_t* words,
                                                         uint32_t capacity, uint32_t* count);
/** A pointer to ZAVURUDIV_GetControl(). */
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_GetControl)(int32_t handle, int32_t* words,
                                                          uint32_t capacity, uint32_t* count);
/** A pointer to ZAVURUDIV_SetControl(). */
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_SetControl)(int32_t handle, const int32_t* words,
                                                          uint32_t count);
/** A pointer to ZAVURUDIV_SetDutyCycle(). */
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_SetDutyCycle)(int32_t handle, int32_t duty);
/** A pointer to ZAVURUDIV_GetCurrLimConfig(). */
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_GetCurrLimConfig)(int32_t handle, int32_t* words,
                                                                uint32_t capacity, uint32_t* count);
/** A pointer to ZAVURUDIV_SetCurrLimConfig(). */
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_SetCurrLimConfig)(int32_t handle,
                                                                const int32_t* words,
                                                                uint32_t count);
/** A pointer to ZAVURUDIV_ReadCalibrationSector(). */
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_ReadCalibrationSector)(int32_t handle,
                                                                     uint8_t* sector);
/** A pointer to ZAVURUDIV_WriteCalibrationSector(). */
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_WriteCalibrationSector)(int32_t handle,
                                                                      const uint8_t* sector);
/** A pointer to ZAVURUDIV_TestRoutine(). */
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_TestRoutine)(int32_t handle, uint32_t command,
                                                           uint32_t reserved, uint64_t* value,
                                                           uint32_t* length, uint32_t timeoutMs);
/** A pointer to ZAVURUDIV_UpdateFirmware(). */
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_UpdateFirmware)(int32_t handle, const uint8_t* image,
                                                              uint32_t imageSize, char* message,
                                                              uint32_t messageLength);
/** A pointer to ZAVURUDIV_GetUpdateStatus(). */
typedef int32_t(ZAVURUDIV_CALL* PFN_ZAVURUDIV_GetUpdateStatus)(int32_t handle, int32_t* progress,
                                                               char* text, uint32_t textLength);
/** @} */

#ifdef __cplusplus
}
#endif

#endif /* ZAVURUDIV_H */
