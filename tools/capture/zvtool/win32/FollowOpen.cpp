#include "TraceFollow.h"

namespace zvtool {

std::FILE* OpenFollowed(const std::string& path, bool* fifo) {
    *fifo = false;
    return std::fopen(path.c_str(), "rb");
}

// The C runtime's stat gives no file identity here.
bool StillNamed(std::FILE*, const std::string&) { return true; }

} // namespace zvtool
