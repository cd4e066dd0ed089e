/* Loads the library at run time, as a host that ships without it would, and reads its
 * version: zavurudiv-load-example LIBRARY (for example ./libzavurudiv.so) */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "zavurudiv.h"

int main(int argc, char** argv) {
    void* library;
    void* symbol;
    PFN_ZAVURUDIV_GetVersion getVersion;
    uint32_t version = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    symbol = dlsym(library, "ZAVURUDIV_GetVersion");
    if (symbol == NULL) {
        fprintf(stderr, "no ZAVURUDIV_GetVersion in %s\n", argv[1]);
        dlclose(library);
        return 1;
    }
    /* ISO C has no cast from an object pointer to a function pointer; copy the bits. */
    memcpy(&getVersion, &symbol, sizeof getVersion);
    if (getVersion(&version) == ZOBA_DI_OK) {
        printf("loaded zavurudiv %u.%u.%u.%u\n", (unsigned)(version >> 24),
               (unsigned)((version >> 16) & 0xFF), (unsigned)((version >> 8) & 0xFF),
               (unsigned)(version & 0xFF));
    }
    dlclose(library);
    return 0;
}
