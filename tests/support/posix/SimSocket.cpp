/*
 * Carries bytes to and from the simulator over one blocking IPv4 TCP socket. The constructor
 * opens, sets up and connects the descriptor, and the object owns it until the destructor closes
 * it. Sending loops until the whole string is out, while receiving hands back whatever one recv
 * yields, so a caller has to put reply lines together itself. Failures surface as
 * std::runtime_error, with the errno text when a socket call failed.
 */
#include "SimSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zvtest {
namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("zvsim control: " + what + ": " + std::strerror(errno));
}

} // namespace

SimSocket::SimSocket(const std::string& host, uint16_t port, int timeoutMs) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Fail("socket");
    }
    handle_ = fd;
    // timeval takes seconds and microseconds: 10500 ms becomes 10 s and 500000 us.
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        ::close(fd);
        throw std::runtime_error("zvsim control: bad address " + host);
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // close may overwrite errno, so the connect error is kept for Fail. The descriptor is
        // closed here because a constructor that throws runs no destructor.
        const int error = errno;
        ::close(fd);
        errno = error;
        Fail("connect to " + host + ":" + std::to_string(port));
    }
}

SimSocket::~SimSocket() {
    ::close(static_cast<int>(handle_));
}

void SimSocket::SendAll(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE, which would end the test process.
        const ssize_t size =
            ::send(static_cast<int>(handle_), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (size < 0 && errno == EINTR) {
            continue;
        }
        if (size < 0) {
            Fail("send");
        }
        sent += static_cast<size_t>(size);
    }
}

size_t SimSocket::Receive(char* buffer, size_t size) {
    for (;;) {
        const ssize_t received = ::recv(static_cast<int>(handle_), buffer, size, 0);
        if (received >= 0) {
            return static_cast<size_t>(received);
        }
        // This is how a blocking recv reports that SO_RCVTIMEO has run out.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            throw std::runtime_error("zvsim control: no reply in time");
        }
        if (errno != EINTR) {
            Fail("recv");
        }
    }
}

} // namespace zvtest
