/*
 * Serves the line protocol from a single thread, driven by the caller's poll loop. AddPollFds
 * lists the listener and then the clients, and after poll Dispatch walks the same slice: Read
 * collects bytes, HandleLines cuts them into lines and queues the handler's replies, Write sends
 * what the socket takes. Each client has its own input and output buffer, so a slow one does not
 * hold up the others. The `closing` flag marks a client that is dropped once its output is empty.
 */
#include "ControlServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace zvsim {
namespace {

// Limits what is held while no newline has come. It is checked after the complete lines are taken
// out, so a line that ends within the last chunk read may be slightly longer and still count.
constexpr size_t kMaxLine = 64 * 1024;
constexpr size_t kMaxOutput = 64 << 20;
constexpr size_t kMaxClients = 64;
constexpr size_t kReadChunk = 4096;
constexpr int kFlushTimeoutMs = 200;

[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Bound to the loopback address, so other machines cannot connect. The socket is non-blocking so
// that accept4 returns at once if the connection is gone again after poll.
Fd Listen(uint16_t port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.IsOpen()) {
        ThrowErrno("socket");
    }
    const int on = 1;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ThrowErrno("bind");
    }
    if (::listen(fd.Get(), SOMAXCONN) != 0) {
        ThrowErrno("listen");
    }
    return fd;
}

uint16_t BoundPort(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ThrowErrno("getsockname");
    }
    return ntohs(address.sin_port);
}

} // namespace

// The port is read back from the socket, which gives the real number when 0 was asked for. This
// relies on listener_ being declared before port_.
ControlServer::ControlServer(uint16_t port, Handler handler)
    : listener_(Listen(port)), port_(BoundPort(listener_.Get())), handler_(std::move(handler)) {}

void ControlServer::AddPollFds(std::vector<pollfd>& fds) const {
    fds.push_back(pollfd{listener_.Get(), POLLIN, 0});
    for (const auto& client : clients_) {
        const short in = client.closing ? 0 : POLLIN; // after the peer's EOF only the reply is left
        const short events = static_cast<short>(in | (client.output.empty() ? 0 : POLLOUT));
        fds.push_back(pollfd{client.fd.Get(), events, 0});
    }
}

void ControlServer::Dispatch(const pollfd* fds, size_t count) {
    // Clients accepted now were not polled; the slice covers the listener and the old ones.
    auto client = clients_.begin();
    // Slot 0 is the listener, so slot i belongs to the i-th client; with three clients, count is
    // 4. Removing and accepting wait until after the loop, because either would break that
    // pairing.
    for (size_t i = 1; i < count && client != clients_.end(); ++i, ++client) {
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
            Read(*client);
        }
        // Tried without waiting for POLLOUT, so a reply just queued by Read usually leaves in the
        // same round.
        if (!client->output.empty()) {
            Write(*client);
        }
    }
    clients_.remove_if([](const Client& c) { return c.closing && c.output.empty(); });
    if (fds[0].revents & POLLIN) {
        Accept();
    }
}

void ControlServer::Flush() {
    for (auto& client : clients_) {
        const int flags = ::fcntl(client.fd.Get(), F_GETFL);
        ::fcntl(client.fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
        pollfd fd{client.fd.Get(), POLLOUT, 0};
        while (!client.output.empty() && ::poll(&fd, 1, kFlushTimeoutMs) > 0) {
            Write(client);
        }
    }
}

void ControlServer::Accept() {
    Fd fd(::accept4(listener_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.IsOpen()) {
        return;
    }
    if (clients_.size() >= kMaxClients) {
        return; // closing it tells the client
    }
    clients_.push_back(Client{std::move(fd), {}, {}, false, false});
}

void ControlServer::Read(Client& client) {
    char buffer[kReadChunk];
    const ssize_t size = ::recv(client.fd.Get(), buffer, sizeof buffer, 0);
    if (size < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (size == 0) {
        // The peer may have closed only its sending side, so queued replies are kept and still
        // sent. On a real error below they are dropped.
        client.closing = true;
        return;
    }
    if (size < 0) {
        client.closing = true;
        client.output.clear();
        return;
    }
    client.input.append(buffer, static_cast<size_t>(size));
    HandleLines(client);
}

void ControlServer::HandleLines(Client& client) {
    size_t newline;
    while ((newline = client.input.find('\n')) != std::string::npos) {
        std::string line = client.input.substr(0, newline);
        client.input.erase(0, newline + 1);
        // This newline ends a line that was already refused, so its tail is thrown away and normal
        // reading resumes.
        if (std::exchange(client.discarding, false)) {
            continue;
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        for (const auto& reply : handler_(line)) {
            client.output += reply + "\n";
        }
        if (client.output.size() > kMaxOutput) {
            // It sends and never reads: let it go before it eats the memory.
            client.output.clear();
            client.closing = true;
            return;
        }
    }
    if (client.input.size() > kMaxLine) {
        client.input.clear();
        // The error is queued once per overlong line, however many times the buffer fills before
        // its newline arrives.
        if (!client.discarding) {
            client.output += "err line too long\n";
        }
        client.discarding = true;
    }
}

void ControlServer::Write(Client& client) {
    const ssize_t size =
        ::send(client.fd.Get(), client.output.data(), client.output.size(), MSG_NOSIGNAL);
    if (size < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (size < 0) {
        client.closing = true;
        client.output.clear();
        return;
    }
    // A partial send leaves the rest queued, and AddPollFds then asks for POLLOUT.
    client.output.erase(0, static_cast<size_t>(size));
}

} // namespace zvsim
