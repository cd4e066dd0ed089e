#include "Ctl.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <iostream>
#include <system_error>

#include "Bytes.h"
#include "Commands.h"
#include "ExitCodes.h"
#include "Fd.h"

namespace zvsim {
namespace {

using zvcommon::Fd;

constexpr const char* kDefaultHost = "127.0.0.1";
constexpr uint64_t kMaxPort = 65535;
constexpr size_t kReadChunk = 4096;

// Owns the socket and the bytes received beyond the last line returned, so a reply must be read
// through the same object to the end.
class Connection {
public:
    // Prints why on failure.
    static std::optional<Connection> Open(const Endpoint& endpoint);

    bool Send(const std::string& line);
    // One line without its newline; none on a closed connection, an error or a timeout.
    std::optional<std::string> ReadLine(int timeoutMs);

private:
    explicit Connection(Fd fd) : fd_(std::move(fd)) {}

    Fd fd_;
    std::string input_;
};

std::string Describe(const Endpoint& endpoint) {
    return endpoint.host + ":" + endpoint.port;
}

std::optional<Connection> Connection::Open(const Endpoint& endpoint) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved =
        ::getaddrinfo(endpoint.host.c_str(), endpoint.port.c_str(), &hints, &found);
    if (resolved != 0) {
        std::cerr << "zvsim ctl: cannot resolve " << endpoint.host << ": "
                  << ::gai_strerror(resolved) << '\n';
        return std::nullopt;
    }
    int error = 0;
    std::optional<Connection> connection;
    // A name can resolve to several addresses, and each is tried until one accepts. This matters
    // for a name such as localhost, which may give an IPv6 address first while the server listens
    // on IPv4 only.
    for (const addrinfo* address = found; address && !connection; address = address->ai_next) {
        Fd fd(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC,
                       address->ai_protocol));
        if (fd.IsOpen() && ::connect(fd.Get(), address->ai_addr, address->ai_addrlen) == 0) {
            connection = Connection(std::move(fd));
        } else {
            // Saved at once, because closing the socket and freeing the list may change errno. The
            // message shows the last failure.
            error = errno;
        }
    }
    ::freeaddrinfo(found);
    if (!connection) {
        std::cerr << "zvsim ctl: cannot connect to " << Describe(endpoint) << ": "
                  << std::generic_category().message(error) << '\n';
    }
    return connection;
}

// send may take only part of the data, so it loops until all of it is out. MSG_NOSIGNAL turns a
// closed connection into a false return instead of a SIGPIPE that would end the process.
bool Connection::Send(const std::string& line) {
    const std::string data = line + "\n";
    for (size_t sent = 0; sent < data.size();) {
        const ssize_t size =
            ::send(fd_.Get(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (size < 0 && errno == EINTR) {
            continue;
        }
        if (size <= 0) {
            return false;
        }
        sent += static_cast<size_t>(size);
    }
    return true;
}

std::optional<std::string> Connection::ReadLine(int timeoutMs) {
    size_t newline;
    // The buffer is searched before waiting, since one recv can bring several lines: after
    // "a\nb\nen", two calls return a and b at once and the third waits for the rest. The timeout
    // applies to each wait, not to the whole line.
    while ((newline = input_.find('\n')) == std::string::npos) {
        pollfd ready{fd_.Get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, timeoutMs);
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return std::nullopt;
        }
        char buffer[kReadChunk];
        const ssize_t size = ::recv(fd_.Get(), buffer, sizeof buffer, 0);
        if (size < 0 && errno == EINTR) {
            continue;
        }
        if (size <= 0) {
            return std::nullopt;
        }
        input_.append(buffer, static_cast<size_t>(size));
    }
    std::string line = input_.substr(0, newline);
    input_.erase(0, newline + 1);
    return line;
}

bool IsErr(const std::string& reply) {
    // Matches the whole word, so a reply starting with "error" does not count.
    return reply == "err" || reply.rfind("err ", 0) == 0;
}

// Sends one line and prints its reply; returns the exit status for it.
int Exchange(Connection& connection, const std::string& line, int timeoutMs) {
    if (!connection.Send(line)) {
        std::cerr << "zvsim ctl: the connection was closed\n";
        return kExitUnreachable;
    }
    const bool listing = IsListing(line);
    for (bool first = true;; first = false) {
        const auto reply = connection.ReadLine(timeoutMs);
        if (!reply) {
            std::cerr << "zvsim ctl: no complete reply to \"" << line << "\"\n";
            return kExitUnreachable;
        }
        std::cout << *reply << '\n';
        // Only the first line can report failure; later ones are listing data, whatever they begin
        // with. A refused listing has no "end", so waiting for one would run into the timeout.
        if (first && IsErr(*reply)) {
            return kExitFailure;
        }
        if (!listing || *reply == "end") {
            return kExitOk;
        }
    }
}

// The scenario file rules: blank lines and # comments are skipped; an err stops.
int ExchangeStdin(Connection& connection, int timeoutMs) {
    int number = 0;
    for (std::string line; std::getline(std::cin, line);) {
        // Skipped lines count too, so the number in the message matches the input.
        ++number;
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        const int status = Exchange(connection, line.substr(first), timeoutMs);
        // Shows each reply before the next command is sent, and before the message about stopping.
        std::cout.flush();
        if (status != kExitOk) {
            std::cerr << "zvsim ctl: stopped at line " << number << " of the input\n";
            return status;
        }
    }
    return kExitOk;
}

// Rebuilds one line from the shell's words. A word that contains a blank is split again on the
// other side.
std::string JoinWords(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) {
        line += (line.empty() ? "" : " ") + word;
    }
    return line;
}

} // namespace

std::optional<Endpoint> ParseEndpoint(const std::string& text) {
    const size_t colon = text.rfind(':');
    Endpoint endpoint{colon == std::string::npos ? kDefaultHost : text.substr(0, colon),
                      colon == std::string::npos ? text : text.substr(colon + 1)};
    const auto port = ParseNumber(endpoint.port, kMaxPort);
    if (endpoint.host.empty() || !port || *port == 0) {
        return std::nullopt;
    }
    // ParseNumber also takes hexadecimal, which getaddrinfo may not, so the port is written back
    // in decimal: "0x1F90" becomes "8080".
    endpoint.port = std::to_string(*port);
    return endpoint;
}

int RunCtl(const CtlOptions& options) {
    auto connection = Connection::Open(options.endpoint);
    if (!connection) {
        return kExitUnreachable;
    }
    if (options.words.empty()) {
        return ExchangeStdin(*connection, options.timeoutMs);
    }
    return Exchange(*connection, JoinWords(options.words), options.timeoutMs);
}

} // namespace zvsim
