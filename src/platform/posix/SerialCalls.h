#pragma once

#include <poll.h>
#include <sys/types.h>
#include <termios.h>

// The system calls behind this platform's serial operations, one entry each, so that a
// test can make any one of them fail (errno set as the system would) and see the code
// the operation gives it. Only SerialSys.cpp and its tests include this.
namespace sys {

struct SerialCalls {
    int (*open)(const char* path, int flags);
    int (*flock)(int fd, int operation);
    int (*tcgetattr)(int fd, termios* settings);
    int (*tcsetattr)(int fd, int when, const termios* settings);
    int (*tcflush)(int fd, int queues);
    int (*ioctl)(int fd, unsigned long request, void* argument);
    ssize_t (*read)(int fd, void* buffer, size_t count);
    ssize_t (*write)(int fd, const void* bytes, size_t count);
    int (*poll)(pollfd* fds, nfds_t count, int timeoutMs);
    int (*close)(int fd);
};

// The calls in use; tests may replace entries and must restore them.
SerialCalls& Calls();
const SerialCalls& RealCalls();

} // namespace sys
