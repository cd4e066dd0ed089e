// A shared library with nothing of ours in it but the C++ runtime, linked the way the
// real library is (statically, with exceptions). Loading and unloading it shows what
// the runtime alone keeps per load, so that the leak test can tell that apart from
// what the library keeps.

#include <new>
#include <stdexcept>

extern "C" int RuntimeBaselineTouch(int n) {
    try {
        if (n < 0) {
            throw std::runtime_error("negative");
        }
        return n;
    } catch (const std::exception&) {
        return 0;
    }
}
