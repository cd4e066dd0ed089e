/* The version that the loaded library's file carries, by platform. */
#ifndef ZV_LIBRARY_VERSION_H
#define ZV_LIBRARY_VERSION_H

#include <stddef.h>

/* Writes "major.minor.patch.build" of the library file that holds ZAVURUDIV_GetVersion
 * into text; 0 when it cannot be read. */
int LibraryFileVersion(char* text, size_t size);

#endif
