/* Reads a device's status words: zavurudiv-status-example PORT */
#include <stdio.h>
#include <stdlib.h>

#include "zavurudiv.h"

int main(int argc, char** argv) {
    int32_t handle = 0;
    int32_t words[ZAVURUDIV_MAX_READ_WORDS];
    uint32_t count = 0;
    int32_t result;
    uint32_t i;

    if (argc != 2) {
        fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    /* PORT is the bare number, 3 for COM3; text without leading digits becomes 0 and is passed on
       as that. */
    result = ZAVURUDIV_OpenDevice(&handle, atoi(argv[1]));
    if (result != ZOBA_DI_OK) {
        fprintf(stderr, "open COM%s: %d\n", argv[1], (int)result);
        return 1;
    }
    result = ZAVURUDIV_GetStatus(handle, words, ZAVURUDIV_MAX_READ_WORDS, &count);
    if (result == ZOBA_DI_OK) {
        printf("%u status words\n", (unsigned)count);
        for (i = 0; i < count; ++i) {
            /* Going through uint32_t first stops sign extension where long has 64 bits: -1 prints
               as 0xffffffff, not as sixteen f digits. */
            printf("  [%u] 0x%08lx\n", (unsigned)i, (unsigned long)(uint32_t)words[i]);
        }
    } else {
        fprintf(stderr, "status: %d\n", (int)result);
    }
    ZAVURUDIV_CloseDevice(handle);
    /* Still the result of GetStatus, as the close does not overwrite it. */
    return result == ZOBA_DI_OK ? 0 : 1;
}
