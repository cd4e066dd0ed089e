/* The DLL's version resource (VS_FIXEDFILEINFO's file version), read from the DLL that
 * the program loaded. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "LibraryVersion.h"

int LibraryFileVersion(char* text, size_t size) {
    char path[MAX_PATH];
    DWORD handle = 0;
    DWORD length;
    void* data;
    VS_FIXEDFILEINFO* info = NULL;
    UINT infoLength = 0;
    int ok = 0;
    /* Finds the DLL only if it is already loaded and adds no reference, so there is nothing to
       release. */
    HMODULE module = GetModuleHandleA("zavurudiv.dll");

    if (module == NULL || GetModuleFileNameA(module, path, sizeof path) == 0) {
        return 0;
    }
    length = GetFileVersionInfoSizeA(path, &handle);
    data = length ? malloc(length) : NULL;
    /* info points into data, so the text has to be formatted before the free below. */
    if (data != NULL && GetFileVersionInfoA(path, 0, length, data) &&
        VerQueryValueA(data, "\\", (void**)&info, &infoLength) && infoLength >= sizeof *info) {
        ok = snprintf(text, size, "%lu.%lu.%lu.%lu", (unsigned long)HIWORD(info->dwFileVersionMS),
                      (unsigned long)LOWORD(info->dwFileVersionMS),
                      (unsigned long)HIWORD(info->dwFileVersionLS),
                      (unsigned long)LOWORD(info->dwFileVersionLS)) < (int)size;
    }
    free(data);
    return ok;
}
