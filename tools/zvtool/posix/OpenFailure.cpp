#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "Device.h"
#include "Numbers.h"
#include "OpenFailure.h"
#include "Ports.h"
#include "zavurudiv.h"

namespace zvtool {
namespace {

// The processes that hold a lock on `path`, as "PID (name)", from /proc/locks, whose
// lines read "1: FLOCK  ADVISORY  WRITE PID MAJOR:MINOR:INODE START END" (major and
// minor in hex).
std::string Holders(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        return "";
    }
    const std::string file = HexDigits(major(info.st_dev), 2) + ":" +
                             HexDigits(minor(info.st_dev), 2) + ":" + std::to_string(info.st_ino);
    std::ifstream locks("/proc/locks");
    std::string holders;
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, kind, mode, access, pid, where;
        fields >> id >> kind >> mode >> access >> pid >> where;
        if (where != file || pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string name;
        std::getline(std::ifstream("/proc/" + pid + "/comm"), name);
        holders += (holders.empty() ? "" : ", ") + pid + (name.empty() ? "" : " (" + name + ")");
    }
    return holders;
}

std::string HeldBy(const std::string& path) {
    const std::string holders = Holders(path);
    return "held by another process" + (holders.empty() ? "" : ": " + holders);
}

// The library's -16 is the first settings call failing on a file that opened.
std::string WhyNoSettings(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return "";
    }
    termios settings{};
    const int failed = tcgetattr(fd, &settings) != 0 ? errno : 0;
    close(fd);
    return failed != 0 ? WhySettingsFailed(failed) : "";
}

} // namespace

std::string WhyOpenFailed(int error) {
    if (error == EACCES || error == EPERM) {
        return "permission denied: the user needs read and write access to it, on most "
               "systems through the dialout group";
    }
    return std::generic_category().message(error);
}

std::string WhySettingsFailed(int error) {
    switch (error) {
    case EIO:
        // The serial core keeps ttyS2 and ttyS3 of most PCs with no chip behind them.
        return "a device file with no UART behind it: it opens, but its settings cannot be "
               "read (Input/output error)";
    case ENOTTY:
        return "not a terminal";
    default:
        return std::generic_category().message(error);
    }
}

std::string ExplainOpenFailure(int32_t port, int32_t code) {
    // The library says -18 both for a port another process holds and for a file this
    // user may not open; only another try tells them apart.
    const std::string path = PortDevicePath(port);
    if (code == ZOBA_DI_PortGetTimeoutsFailed) {
        return WhyNoSettings(path);
    }
    if (code != ZOBA_DI_PortOpenFailed && code != ZOBA_DI_PortAccessDenied) {
        return "";
    }
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        return "no such device file";
    }
    if (stat(path.c_str(), &info) != 0) {
        return "a link to a device file that is gone";
    }
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return WhyOpenFailed(errno);
    }
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return locked ? HeldBy(path) : "";
}

} // namespace zvtool
