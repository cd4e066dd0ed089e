/* Reads a device's status words: zavurudiv-status-example PORT */
#include "common.h"

/* Opens the port, fetches the status words in one call and prints each in hex; the exit code is 2
   for wrong usage and 1 for a failed open or read. */
int main(int argc, char** argv) {
    int32_t handle = 0;
    int32_t words[ZAVURUDIV_MAX_READ_WORDS];
    uint32_t count = 0;
    int32_t result;
    uint32_t i;

    if (WrongUsage(argc, argv, 1, "PORT")) {
        return 2;
    }
    if (OpenPort(argv[1], &handle) != ZOBA_DI_OK) {
        return 1;
    }
    result = ZAVURUDIV_GetStatus(handle, words, ZAVURUDIV_MAX_READ_WORDS, &count);
    if (result == ZOBA_DI_OK) {
        printf("%u status words\n", (unsigned)count);
        for (i = 0; i < count; ++i) {
            printf("  [%u] 0x%08lx\n", (unsigned)i, (unsigned long)(uint32_t)words[i]);
        }
    } else {
        fprintf(stderr, "status: %d\n", (int)result);
    }
    /* Reached after a failed read too, so both outcomes close the handle. */
    ZAVURUDIV_CloseDevice(handle);
    return result == ZOBA_DI_OK ? 0 : 1;
}
