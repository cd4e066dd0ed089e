#pragma once

#include <string>

namespace zvtest {

// What the system holds open for this process, one implementation per platform:
// the entries of /proc/self/fd natively, GetProcessHandleCount under Windows.
long OpenHandleCount();
const char* OpenHandleKind();

// Resident memory in kB, or -1 where it is not measured.
long ResidentKilobytes();

} // namespace zvtest
