/* The .so's real file name ends in its version (libzavurudiv.so.1.0.0.14): the library
 * that holds ZAVURUDIV_GetVersion, found by dladdr and followed through its links. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "LibraryVersion.h"
#include "zavurudiv.h"

int LibraryFileVersion(char* text, size_t size) {
    static const char prefix[] = "libzavurudiv.so.";
    PFN_ZAVURUDIV_GetVersion function = ZAVURUDIV_GetVersion;
    void* address;
    Dl_info info;
    char path[PATH_MAX];
    const char* name;

    /* ISO C has no cast from a function pointer to an object pointer; copy the bits. */
    memcpy(&address, &function, sizeof address);
    if (dladdr(address, &info) == 0 || info.dli_fname == NULL ||
        realpath(info.dli_fname, path) == NULL) {
        return 0;
    }
    name = strrchr(path, '/') ? strrchr(path, '/') + 1 : path;
    if (strncmp(name, prefix, sizeof prefix - 1) != 0) {
        return 0;
    }
    return snprintf(text, size, "%s", name + sizeof prefix - 1) < (int)size;
}
