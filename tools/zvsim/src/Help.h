#pragma once

namespace zvsim {

// The part of --help after the options: control commands, faults, formats.
const char* HelpFooter();

} // namespace zvsim
