#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "Fd.h"

namespace zvsim {

using zvcommon::Fd;

// The line protocol on loopback TCP: each request line gets its reply lines.
class ControlServer {
public:
    using Handler = std::function<std::vector<std::string>(const std::string& line)>;

    // Port 0 picks a free one; throws std::system_error.
    ControlServer(uint16_t port, Handler handler);

    uint16_t port() const { return port_; }
    // Appends this server's fds; Dispatch() expects the same slice back after poll.
    void AddPollFds(std::vector<pollfd>& fds) const;
    void Dispatch(const pollfd* fds, size_t count);
    // Writes what is still queued, blocking briefly; for the last reply before exit.
    void Flush();

private:
    struct Client {
        Fd fd;
        std::string input;
        std::string output;
        bool discarding = false; // inside a line that was too long
        bool closing = false;
    };

    void Accept();
    void Read(Client& client);
    void HandleLines(Client& client);
    void Write(Client& client);

    Fd listener_;
    uint16_t port_ = 0;
    Handler handler_;
    std::list<Client> clients_;
};

} // namespace zvsim
