#include "Failure.h"
#include "Sniff.h"

namespace zvtool {

// A COM port cannot be shared through a pseudo-terminal on Windows.
RelayCounts RunRelay(const RelayOptions&) {
    throw UsageError("sniff is POSIX only (Linux and other POSIX systems): it relays through a "
                     "pseudo-terminal; on Windows, capture with zvsim --capture or decode a "
                     "capture with `zvtool trace`");
}

} // namespace zvtool
