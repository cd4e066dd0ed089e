#pragma once

namespace zvsim {

// The part of --help after the options: control commands, faults, formats.
const char* HelpFooter();
// The same for `zvsim ctl --help`.
const char* CtlHelpFooter();

} // namespace zvsim
