/* Loads the DLL at run time, as a host that ships without its import library would,
 * and reads its version: zavurudiv-load-example [zavurudiv.dll] */
#include <windows.h>
#include <stdio.h>

#include "zavurudiv.h"

int main(int argc, char** argv) {
    const char* path = argc >= 2 ? argv[1] : "zavurudiv.dll";
    HMODULE library = LoadLibraryA(path);
    PFN_ZAVURUDIV_GetVersion getVersion;
    uint32_t version = 0;

    if (library == NULL) {
        fprintf(stderr, "cannot load %s: error %lu\n", path, (unsigned long)GetLastError());
        return 1;
    }
    /* The names are undecorated, so the plain name finds the stdcall function. */
    getVersion = (PFN_ZAVURUDIV_GetVersion)(void (*)(void))GetProcAddress(library, "ZAVURUDIV_GetVersion");
    if (getVersion == NULL) {
        fprintf(stderr, "no ZAVURUDIV_GetVersion in %s\n", path);
        FreeLibrary(library);
        return 1;
    }
    if (getVersion(&version) == ZOBA_DI_OK) {
        printf("loaded zavurudiv %u.%u.%u.%u\n", (unsigned)(version >> 24),
               (unsigned)((version >> 16) & 0xFF), (unsigned)((version >> 8) & 0xFF),
               (unsigned)(version & 0xFF));
    }
    FreeLibrary(library);
    return 0;
}
