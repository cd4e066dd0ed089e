"""The result codes, upgrade steps and limits of include/zavurudiv.h, generated
from its tables ZAVURUDIV_RESULTS and ZAVURUDIV_UPGRADE_STEPS and its ZAVURUDIV_...
limits by python/gen_results.c: do not edit.
`cmake --build <build dir> --target python_results` writes this file again."""

import enum


class ResultCode(enum.IntEnum):
    """The header's result codes by name. -2, -4 and -17 have two names each, one
    from ZAVURUDIV_OpenDevice and one from another call; ResultCode(-2) is the
    open's."""

    ZOBA_DI_OK = 0
    ZOBA_DI_PortOpenFailed = -1
    ZOBA_DI_PortSetStateFailed = -2
    ZOBA_DI_PortReadEventFailed = -4
    ZOBA_DI_PortWriteEventFailed = -5
    ZOBA_DI_PortStatusFailed = -13
    ZOBA_DI_PortInputNotEmpty = -14
    ZOBA_DI_PortGetStateFailed = -15
    ZOBA_DI_PortGetTimeoutsFailed = -16
    ZOBA_DI_PortSetTimeoutsFailed = -17
    ZOBA_DI_PortAccessDenied = -18
    ZOBA_DI_PortReadTimeout = -6
    ZOBA_DI_PortReadFailed = -7
    ZOBA_DI_PortWriteFailed = -8
    ZOBA_DI_PortWriteTimeout = -10
    ZOBA_DI_PortWriteResultFailed = -11
    ZOBA_DI_PortWriteIncomplete = -12
    ZOBA_DI_PortWriteTooLong = -17
    ZOBA_DI_ResponseTooShort = -2
    ZOBA_DI_ResponseWrongCommand = -3
    ZOBA_DI_ResponseStatusError = -4
    ZOBA_DI_PortErrorLimit = -505
    ZOBA_DI_NoResponse = -701
    ZOBA_DI_TaskIsBusy = -100
    ZOBA_DI_InvalidDeviceSpec = -101
    ZOBA_DI_EcuIsNotPresent = -102
    ZOBA_DI_CouldNotEnterBl = -103
    ZOBA_DI_CouldNotConfirmBl = -104
    ZOBA_DI_CouldNotErase = -105
    ZOBA_DI_CouldNotSendFlash = -106
    ZOBA_DI_CouldNotValidate = -107
    ZOBA_DI_CouldNotRunApp = -108
    ZOBA_DI_CouldNotReqSetId = -109
    ZOBA_DI_CouldNotConfirmId = -110
    ZOBA_DI_FlashSucceeded = -111
    ZOBA_DI_AppFileTooOld = -112
    ZOBA_DI_ImageBadHeader = -200
    ZOBA_DI_ImageBadFileSize = -201
    ZOBA_DI_ImageWrongProduct = -202
    ZOBA_DI_ImageNoSectors = -203
    ZOBA_DI_ImageBadSectorHeader = -204
    ZOBA_DI_ImageBadSectorSize = -205
    ZOBA_DI_CannotOpenSerialPort = -500
    ZOBA_DI_CannotWriteSerialPort = -501
    ZOBA_DI_CannotReadSerialPort = -502
    ZOBA_DI_CannotSerialToDevice = -503
    ZOBA_DI_BadCalibrationLength = -504
    ZOBA_DI_InvalidHandle = -700
    ZOBA_DI_NotSupported = -702


# (code, name, text, call) for every name: the library's text (None where it has
# none) and the call that returns the code, the table's ZAVURUDIV_FROM_... in lower
# case ("inside" and "none" never reach a host).
RESULTS = (
    (0, "ZOBA_DI_OK", None, "any"),
    (-1, "ZOBA_DI_PortOpenFailed", None, "open"),
    (-2, "ZOBA_DI_PortSetStateFailed", None, "open"),
    (-4, "ZOBA_DI_PortReadEventFailed", None, "open"),
    (-5, "ZOBA_DI_PortWriteEventFailed", None, "open"),
    (-13, "ZOBA_DI_PortStatusFailed", None, "open"),
    (-14, "ZOBA_DI_PortInputNotEmpty", None, "open"),
    (-15, "ZOBA_DI_PortGetStateFailed", None, "open"),
    (-16, "ZOBA_DI_PortGetTimeoutsFailed", None, "open"),
    (-17, "ZOBA_DI_PortSetTimeoutsFailed", None, "open"),
    (-18, "ZOBA_DI_PortAccessDenied", None, "open"),
    (-6, "ZOBA_DI_PortReadTimeout", None, "inside"),
    (-7, "ZOBA_DI_PortReadFailed", None, "inside"),
    (-8, "ZOBA_DI_PortWriteFailed", None, "inside"),
    (-10, "ZOBA_DI_PortWriteTimeout", None, "inside"),
    (-11, "ZOBA_DI_PortWriteResultFailed", None, "inside"),
    (-12, "ZOBA_DI_PortWriteIncomplete", None, "inside"),
    (-17, "ZOBA_DI_PortWriteTooLong", None, "inside"),
    (-2, "ZOBA_DI_ResponseTooShort", None, "exchange"),
    (-3, "ZOBA_DI_ResponseWrongCommand", None, "exchange"),
    (-4, "ZOBA_DI_ResponseStatusError", None, "exchange"),
    (-505, "ZOBA_DI_PortErrorLimit", None, "exchange"),
    (-701, "ZOBA_DI_NoResponse", None, "exchange"),
    (-100, "ZOBA_DI_TaskIsBusy", "ZOBA_DI_TaskIsBusy", "none"),
    (-101, "ZOBA_DI_InvalidDeviceSpec", "ZOBA_DI_InvalidDeviceSpec", "none"),
    (-102, "ZOBA_DI_EcuIsNotPresent", "ZOBA_DI_EcuIsNotPresent", "upgrade"),
    (-103, "ZOBA_DI_CouldNotEnterBl", "ZOBA_DI_CouldNotEnterBl", "upgrade"),
    (-104, "ZOBA_DI_CouldNotConfirmBl", "ZOBA_DI_CouldNotConfirmBl", "upgrade"),
    (-105, "ZOBA_DI_CouldNotErase", "ZOBA_DI_CouldNotErase", "upgrade"),
    (-106, "ZOBA_DI_CouldNotSendFlash", "ZOBA_DI_CouldNotSendFlash", "upgrade"),
    (-107, "ZOBA_DI_CouldNotValidate", "ZOBA_DI_CouldNotValidate", "upgrade"),
    (-108, "ZOBA_DI_CouldNotRunApp", "ZOBA_DI_CouldNotRunApp", "upgrade"),
    (-109, "ZOBA_DI_CouldNotReqSetId", "ZOBA_DI_CouldNotReqSetId", "none"),
    (-110, "ZOBA_DI_CouldNotConfirmId", "ZOBA_DI_CouldNotConfirmId", "none"),
    (-111, "ZOBA_DI_FlashSucceeded", "Flash was successful. This message is just for debugging", "none"),
    (-112, "ZOBA_DI_AppFileTooOld", "The application file is too old.  It's not supported by this bootloader.", "upgrade"),
    (-200, "ZOBA_DI_ImageBadHeader", "Invalid DWX File : Bad Header", "upgrade"),
    (-201, "ZOBA_DI_ImageBadFileSize", "Invalid DWX File : File Size is invalid", "upgrade"),
    (-202, "ZOBA_DI_ImageWrongProduct", "Selected DWX is for the wrong product", "upgrade"),
    (-203, "ZOBA_DI_ImageNoSectors", "Invalid DWX Operation : No Sectors available", "upgrade"),
    (-204, "ZOBA_DI_ImageBadSectorHeader", "Invalid DWX File : Bad Sector Header", "upgrade"),
    (-205, "ZOBA_DI_ImageBadSectorSize", "Invalid DWX File : Bad Size in Sector Header", "upgrade"),
    (-500, "ZOBA_DI_CannotOpenSerialPort", "ZOBA_DI_CannotOpenSerialPort", "none"),
    (-501, "ZOBA_DI_CannotWriteSerialPort", "ZOBA_DI_CannotWriteSerialPort", "none"),
    (-502, "ZOBA_DI_CannotReadSerialPort", "ZOBA_DI_CannotReadSerialPort", "none"),
    (-503, "ZOBA_DI_CannotSerialToDevice", "ZOBA_DI_CannotSerialToDevice", "none"),
    (-504, "ZOBA_DI_BadCalibrationLength", None, "calibration"),
    (-700, "ZOBA_DI_InvalidHandle", None, "handle"),
    (-702, "ZOBA_DI_NotSupported", None, "ports"),
)


class UpgradeStep(enum.IntEnum):
    """The header's upgrade steps by name, without the ``ZAVURUDIV_STEP_`` of the
    header's: the step numbers Device.update_status reports. From WRITING to
    LAST_RECORD_PERCENT the records are being written, from FIRST_RECORD_PERCENT on
    as their percentage."""

    IDLE = 0
    IMAGE_ACCEPTED = 1
    DEVICE_PRESENT = 4
    BL_ENTERED = 5
    BL_CONFIRMED = 6
    ERASING = 8
    WRITING = 10
    FIRST_RECORD_PERCENT = 11
    LAST_RECORD_PERCENT = 89
    VALIDATING = 93
    RUNNING_APP = 96
    REPEATING_RUN = 97
    FINAL_POLL = 99


# (step, name, phase) for every step: what the upgrade does from that step on, as
# zvtool shows it.
STEPS = (
    (0, "IDLE", "checking the image"),
    (1, "IMAGE_ACCEPTED", "looking for the device"),
    (4, "DEVICE_PRESENT", "entering the bootloader"),
    (5, "BL_ENTERED", "confirming the bootloader"),
    (6, "BL_CONFIRMED", "checking the version"),
    (8, "ERASING", "erasing"),
    (10, "WRITING", "writing records"),
    (11, "FIRST_RECORD_PERCENT", "writing records"),
    (89, "LAST_RECORD_PERCENT", "writing records"),
    (93, "VALIDATING", "validating"),
    (96, "RUNNING_APP", "starting the application"),
    (97, "REPEATING_RUN", "starting the application"),
    (99, "FINAL_POLL", "checking that it runs"),
)

# The header's limits, ZAVURUDIV_ without the prefix.
CALIBRATION_SIZE = 1536
MAX_READ_WORDS = 128
MAX_SENT_WORDS = 474
MESSAGE_SIZE = 128
STATUS_TEXT_SIZE = 32
