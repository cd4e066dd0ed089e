/*
 * Prints the diagnostic and flushes, so that redirected output shows it promptly.
 */
#include "ZobAssert.h"

#include <cstdio>

namespace zv {

void ZobAssertPrint(const char* condition, const char* source, int line) {
    std::printf("zob_assert : %s : %s : %i\n", condition, source, line);
    std::fflush(stdout);
}

} // namespace zv
