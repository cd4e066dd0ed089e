/*
 * Implements the blocking IPv4 byte stream on Winsock. Construction starts Winsock, opens and
 * connects a SOCKET and keeps it as an integer in handle_; destruction closes it and gives the
 * Winsock reference back. Sending repeats until the whole string is accepted, and receiving
 * returns after one successful recv, with 0 for a closed stream. Errors become std::runtime_error
 * with the WSA code, except a failed startup and a timeout, which have fixed texts.
 */
#include "SimSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

namespace zvtest {
namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("zvsim control: " + what + ": WSA error " +
                             std::to_string(WSAGetLastError()));
}

SOCKET AsSocket(intptr_t handle) {
    return static_cast<SOCKET>(handle);
}

} // namespace

// Each socket holds one reference on Winsock, which counts WSAStartup calls.
SimSocket::SimSocket(const std::string& host, uint16_t port, int timeoutMs) {
    WSADATA data;
    // WSAStartup returns its error directly and WSAGetLastError cannot be relied on when it fails,
    // so Fail is not used here.
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        throw std::runtime_error("zvsim control: WSAStartup failed");
    }
    const SOCKET sock = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock == INVALID_SOCKET) {
        WSACleanup();
        Fail("socket");
    }
    handle_ = static_cast<intptr_t>(sock);
    // Winsock takes this option as a DWORD of milliseconds, not as a timeval.
    const DWORD timeout = static_cast<DWORD>(timeoutMs);
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                 sizeof timeout);
    const BOOL on = TRUE;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const std::string what = "connect to " + host + ":" + std::to_string(port);
        // Kept because the two cleanup calls can change the last error, which Fail reads. Both are
        // needed here, as no destructor runs when a constructor throws.
        const int error = WSAGetLastError();
        ::closesocket(sock);
        WSACleanup();
        WSASetLastError(error);
        Fail(what);
    }
}

SimSocket::~SimSocket() {
    ::closesocket(AsSocket(handle_));
    WSACleanup();
}

void SimSocket::SendAll(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        const int size =
            ::send(AsSocket(handle_), data.data() + sent, static_cast<int>(data.size() - sent), 0);
        if (size == SOCKET_ERROR) {
            Fail("send");
        }
        sent += static_cast<size_t>(size);
    }
}

size_t SimSocket::Receive(char* buffer, size_t size) {
    const int received = ::recv(AsSocket(handle_), buffer, static_cast<int>(size), 0);
    if (received == SOCKET_ERROR) {
        // An expired SO_RCVTIMEO is reported as WSAETIMEDOUT, not as a would-block error.
        if (WSAGetLastError() == WSAETIMEDOUT) {
            throw std::runtime_error("zvsim control: no reply in time");
        }
        Fail("recv");
    }
    return static_cast<size_t>(received);
}

} // namespace zvtest
