/* What every example that links the library shares: its command line and the port it
 * names. */
#ifndef ZAVURUDIV_EXAMPLE_COMMON_H
#define ZAVURUDIV_EXAMPLE_COMMON_H

#include <stdio.h>
#include <stdlib.h>

#include "zavurudiv.h"

/* Whether the command line holds other than `count` arguments; prints the usage if so. */
static int WrongUsage(int argc, char** argv, int count, const char* arguments) {
    if (argc == count + 1) {
        return 0;
    }
    fprintf(stderr, "usage: %s %s\n", argv[0], arguments);
    return 1;
}

/* Opens the device on COM<port> (the argument is its number); prints why it failed. */
static int32_t OpenPort(const char* port, int32_t* handle) {
    int32_t result = ZAVURUDIV_OpenDevice(handle, atoi(port));
    if (result != ZOBA_DI_OK) {
        fprintf(stderr, "open COM%s: %d\n", port, (int)result);
    }
    return result;
}

#endif
