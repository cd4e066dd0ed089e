#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zvtest {

// A blocking TCP connection to the simulator's control channel. Each platform has
// its own SimSocket.cpp (posix/, win32/); everything above works on bytes only.
class SimSocket {
public:
    // Throws std::runtime_error when the connection cannot be made.
    SimSocket(const std::string& host, uint16_t port, int timeoutMs);
    ~SimSocket();
    SimSocket(const SimSocket&) = delete;
    SimSocket& operator=(const SimSocket&) = delete;

    void SendAll(const std::string& data);
    // Returns the bytes received, 0 at the end of the stream; throws on an error or
    // when nothing arrives within the timeout.
    size_t Receive(char* buffer, size_t size);

private:
    intptr_t handle_; // a socket fd, or a SOCKET
};

} // namespace zvtest
