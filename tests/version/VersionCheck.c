/* The version is set once, in the header's ZAVURUDIV_VERSION_MAJOR ... _BUILD lines.
 * This host checks that everything else agrees with them: ZAVURUDIV_VERSION and
 * ZAVURUDIV_MAKE_VERSION, the version the built library reports (ZAVURUDIV_GetVersion)
 * and carries in its file (the DLL's version resource, the .so's file name), and the
 * version the build gave CMake and the packages (ZV_PROJECT_VERSION). */
#include <stdio.h>
#include <string.h>

#include "LibraryVersion.h"
#include "zavurudiv.h"

/* The macros work in #if, where a host tests for a version at compile time. */
#if ZAVURUDIV_VERSION < ZAVURUDIV_MAKE_VERSION(1, 0, 0, 0)
#error "ZAVURUDIV_VERSION does not compare in #if"
#endif

static int failures = 0;

static void Expect(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "version_check: %s\n", what);
        ++failures;
    }
}

int main(void) {
    char fromMacros[64];
    char fromFile[64];
    uint32_t reported = 0;

    snprintf(fromMacros, sizeof fromMacros, "%d.%d.%d.%d", ZAVURUDIV_VERSION_MAJOR,
             ZAVURUDIV_VERSION_MINOR, ZAVURUDIV_VERSION_PATCH, ZAVURUDIV_VERSION_BUILD);
    printf("header %s, ZAVURUDIV_VERSION 0x%08lX\n", fromMacros, (unsigned long)ZAVURUDIV_VERSION);

    Expect(ZAVURUDIV_VERSION == ((unsigned long)ZAVURUDIV_VERSION_MAJOR << 24 |
                                 (unsigned long)ZAVURUDIV_VERSION_MINOR << 16 |
                                 (unsigned long)ZAVURUDIV_VERSION_PATCH << 8 |
                                 (unsigned long)ZAVURUDIV_VERSION_BUILD),
           "ZAVURUDIV_VERSION is not the four components, one byte each");
    Expect(ZAVURUDIV_MAKE_VERSION(1, 2, 3, 4) == 0x01020304UL,
           "ZAVURUDIV_MAKE_VERSION(1, 2, 3, 4)");

    Expect(ZAVURUDIV_GetVersion(&reported) == ZOBA_DI_OK, "ZAVURUDIV_GetVersion failed");
    printf("library reports 0x%08lX\n", (unsigned long)reported);
    Expect(reported == ZAVURUDIV_VERSION, "the library reports another version than the header");

    Expect(strcmp(fromMacros, ZV_PROJECT_VERSION) == 0,
           "the build's version (CMake, packages) is not the header's");

    if (LibraryFileVersion(fromFile, sizeof fromFile)) {
        printf("library file %s\n", fromFile);
        Expect(strcmp(fromFile, fromMacros) == 0, "the library's file carries another version");
    } else {
        Expect(0, "the library's file version could not be read");
    }
    return failures == 0 ? 0 : 1;
}
