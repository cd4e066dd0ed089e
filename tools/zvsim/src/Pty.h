#pragma once

#include <string>

#include "Fd.h"
#include "SymbolicLink.h"

namespace zvsim {

using zvcommon::Fd;
using Link = zvcommon::SymbolicLink;

// One pseudo-terminal: the master is the device's end of the cable. A slave fd
// stays open for the pty's lifetime (and is never read) so that the master does
// not see a hang-up each time the library closes its side.
class Pty {
public:
    static Pty Open(); // throws std::system_error

    int master() const { return master_.Get(); }
    const std::string& slavePath() const { return slavePath_; }

private:
    Pty(Fd master, Fd slave, std::string path);

    Fd master_;
    Fd slave_;
    std::string slavePath_;
};

// Creates a directory and its parents; throws std::system_error.
void MakeDirectories(const std::string& path);

} // namespace zvsim
