#pragma once

#include <cstdint>

// Where COM port n lives on this system when ZAVURUDIV_COM<n> does not name it:
// prefix + (n + offset). The default is the serial-device convention "/dev/ttyS" with
// offset -1 (COM1 is /dev/ttyS0). Tests point it at the links of a simulator; not part
// of the public interface.
extern "C" void zavurudiv_internal_SetPortPath(const char* prefix, int32_t offset);
