/* Prints the library's version: proof that a host found, linked and loaded it. */
#include <stdio.h>

#include "zavurudiv.h"

int main(void) {
    uint32_t version = 0;
    if (ZAVURUDIV_GetVersion(&version) != ZOBA_DI_OK) {
        return 1;
    }
    printf("zavurudiv %u.%u.%u.%u\n", (unsigned)(version >> 24), (unsigned)((version >> 16) & 0xFF),
           (unsigned)((version >> 8) & 0xFF), (unsigned)(version & 0xFF));
    return 0;
}
