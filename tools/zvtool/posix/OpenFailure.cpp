#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <string>

#include "Device.h"
#include "Ports.h"
#include "zavurudiv.h"

namespace zvtool {
namespace {

// The processes whose open files include `path`, as "PID (name)", as far as /proc
// lets this user see them.
std::string Holders(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
        return "";
    }
    std::string holders;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return "";
    }
    const std::string self = std::to_string(getpid());
    while (const dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) {
            continue;
        }
        const std::string fdDir = "/proc/" + pid + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        if (fds == nullptr) {
            continue;
        }
        bool holds = false;
        while (const dirent* fd = readdir(fds)) {
            char target[PATH_MAX];
            const std::string link = fdDir + "/" + fd->d_name;
            const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
            if (length > 0) {
                target[length] = '\0';
                holds = holds || std::strcmp(target, resolved) == 0;
            }
        }
        closedir(fds);
        if (holds) {
            std::string name;
            std::getline(std::ifstream("/proc/" + pid + "/comm"), name);
            holders += (holders.empty() ? "" : ", ") + pid + " (" + name + ")";
        }
    }
    closedir(proc);
    return holders;
}

std::string HeldBy(const std::string& path) {
    const std::string holders = Holders(path);
    return "held by another process" + (holders.empty() ? "" : ": " + holders);
}

} // namespace

std::string ExplainOpenFailure(int32_t port, int32_t code) {
    const std::string path = PortDevicePath(port);
    if (code == ZOBA_DI_PortAccessDenied) {
        return HeldBy(path);
    }
    if (code != ZOBA_DI_PortOpenFailed) {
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
        if (errno == EACCES || errno == EPERM) {
            return "permission denied: the user needs read and write access to it, on most "
                   "systems through the dialout group";
        }
        return std::strerror(errno);
    }
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return locked ? HeldBy(path) : "";
}

} // namespace zvtool
