/* Reads a device's information text, writes its settings and reads each back, and asks
 * whether its application runs: zavurudiv-settings-example PORT
 * Frames carry no request number, so what a write's acknowledgement proves is limited:
 * reading back is how a host knows what the device holds. */
#include <string.h>

#include "common.h"

/* Prints a failure and says whether there was one. */
static int failed(const char* what, int32_t result) {
    const char* name = zavurudiv_result_name(result, 0);
    if (result == ZOBA_DI_OK) {
        return 0;
    }
    fprintf(stderr, "%s: %d %s\n", what, (int)result, name != NULL ? name : "");
    return 1;
}

/* Writes `count` words with `set`, reads them back with `get` and compares. */
static int roundTrip(const char* what, int32_t handle, const int32_t* words, uint32_t count,
                     int32_t(ZAVURUDIV_CALL* set)(int32_t, const int32_t*, uint32_t),
                     int32_t(ZAVURUDIV_CALL* get)(int32_t, int32_t*, uint32_t, uint32_t*)) {
    int32_t back[ZAVURUDIV_MAX_READ_WORDS];
    uint32_t backCount = 0;
    if (failed(what, set(handle, words, count)) ||
        failed(what, get(handle, back, ZAVURUDIV_MAX_READ_WORDS, &backCount))) {
        return 1;
    }
    if (backCount != count || memcmp(back, words, count * sizeof words[0]) != 0) {
        fprintf(stderr, "%s: the device holds other words than were written\n", what);
        return 1;
    }
    printf("%s: %u words written and read back\n", what, (unsigned)count);
    return 0;
}

static int run(int32_t handle) {
    /* The information text ends in a zero byte only when it is shorter than the buffer:
     * one byte more than is read keeps it terminated. */
    char info[65] = {0};
    static const int32_t control[] = {1, 2, 3};
    static const int32_t limits[] = {1500, 2500};
    uint8_t sector[ZAVURUDIV_CALIBRATION_SIZE];
    uint8_t back[ZAVURUDIV_CALIBRATION_SIZE];
    uint64_t mode = 0;
    uint32_t length = 0;
    uint32_t i;

    if (failed("information", ZAVURUDIV_GetDeviceInfo(handle, (uint8_t*)info, sizeof info - 1))) {
        return 1;
    }
    printf("device: %s\n", info);
    if (roundTrip("control", handle, control, 3, ZAVURUDIV_SetControl, ZAVURUDIV_GetControl) ||
        roundTrip("current limits", handle, limits, 2, ZAVURUDIV_SetCurrLimConfig,
                  ZAVURUDIV_GetCurrLimConfig)) {
        return 1;
    }
    /* The duty cycle's meaning is the device's: the library sends the value as it is. */
    if (failed("duty cycle", ZAVURUDIV_SetDutyCycle(handle, 1000))) {
        return 1;
    }
    for (i = 0; i < ZAVURUDIV_CALIBRATION_SIZE; ++i) {
        sector[i] = (uint8_t)(i * 7);
    }
    if (failed("calibration", ZAVURUDIV_WriteCalibrationSector(handle, sector)) ||
        failed("calibration", ZAVURUDIV_ReadCalibrationSector(handle, back))) {
        return 1;
    }
    if (memcmp(sector, back, sizeof sector) != 0) {
        fprintf(stderr, "calibration: the device holds another sector than was written\n");
        return 1;
    }
    printf("calibration: %u bytes written and read back\n", (unsigned)sizeof sector);
    /* The mode query, command 0xBB: data byte 0 is non-zero while the application runs. */
    if (failed("mode", ZAVURUDIV_TestRoutine(handle, 0xBB, 0, &mode, &length, 100))) {
        return 1;
    }
    printf("mode: %s\n", length >= 1 && (mode & 0xFF) != 0 ? "application" : "bootloader");
    return 0;
}

int main(int argc, char** argv) {
    int32_t handle = 0;
    int status;

    if (WrongUsage(argc, argv, 1, "PORT")) {
        return 2;
    }
    /* The library lists no ports: the host names the port by its number. */
    if (ZAVURUDIV_GetAvailablePorts(NULL, NULL, NULL) == ZOBA_DI_NotSupported) {
        printf("ports: not listed by the library; opening COM%s\n", argv[1]);
    }
    if (OpenPort(argv[1], &handle) != ZOBA_DI_OK) {
        return 1;
    }
    status = run(handle);
    /* Has no effect: a result's text reaches the host only through an upgrade's message. */
    ZAVURUDIV_GetErrorMessage(NULL, NULL, NULL);
    ZAVURUDIV_CloseDevice(handle);
    return status;
}
