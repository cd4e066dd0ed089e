#pragma once

#include <optional>
#include <string>

#include "Fd.h"

namespace zvsim {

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

// A symbolic link naming a device's pty, e.g. a COM port of a Wine prefix.
class Link {
public:
    explicit Link(std::string path) : path_(std::move(path)) {}
    ~Link() { Remove(); }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Replaces whatever is at the path; throws std::system_error.
    void PointTo(const std::string& target);
    // Removes the link if it still points where we left it.
    void Remove();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::optional<std::string> target_;
};

// Creates a directory and its parents; throws std::system_error.
void MakeDirectories(const std::string& path);

} // namespace zvsim
