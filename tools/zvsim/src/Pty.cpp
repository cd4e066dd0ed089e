#include "Pty.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace zvsim {
namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

Fd OpenMaster() {
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK));
    if (!master.IsOpen()) {
        ThrowErrno("posix_openpt");
    }
    if (::grantpt(master.Get()) != 0) {
        ThrowErrno("grantpt");
    }
    if (::unlockpt(master.Get()) != 0) {
        ThrowErrno("unlockpt");
    }
    return master;
}

std::string SlaveName(int master) {
    std::vector<char> name(128);
    if (::ptsname_r(master, name.data(), name.size()) != 0) {
        ThrowErrno("ptsname_r");
    }
    return name.data();
}

// Raw mode turns off the terminal's echo, line buffering and character translation, so binary
// frames pass unchanged.
void MakeRaw(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        ThrowErrno("tcgetattr");
    }
    ::cfmakeraw(&settings);
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        ThrowErrno("tcsetattr");
    }
}

} // namespace

Pty Pty::Open() {
    Fd master = OpenMaster();
    std::string path = SlaveName(master.Get());
    Fd slave(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!slave.IsOpen()) {
        ThrowErrno("open " + path);
    }
    MakeRaw(slave.Get());
    ::fcntl(master.Get(), F_SETFD, FD_CLOEXEC);
    return Pty(std::move(master), std::move(slave), std::move(path));
}

Pty::Pty(Fd master, Fd slave, std::string path)
    : master_(std::move(master)), slave_(std::move(slave)), slavePath_(std::move(path)) {}

void MakeDirectories(const std::string& path) {
    // The search starts at 1 to skip a leading slash: "/a/b" gives "/a", then the whole "/a/b"
    // when no slash is left.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        // A name that exists already is passed over, so repeated calls succeed.
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            ThrowErrno("mkdir " + prefix);
        }
        if (slash == std::string::npos) {
            return;
        }
    }
}

} // namespace zvsim
