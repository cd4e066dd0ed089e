#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zvsim {

struct Endpoint {
    std::string host;
    std::string port;
};

// HOST:PORT, or PORT alone for 127.0.0.1.
std::optional<Endpoint> ParseEndpoint(const std::string& text);

struct CtlOptions {
    Endpoint endpoint;
    std::vector<std::string> words; // one control line; none: lines from stdin
    int timeoutMs = 10000;          // for each reply line
};

// `zvsim ctl`: sends control lines and prints their replies; returns the exit status.
int RunCtl(const CtlOptions& options);

} // namespace zvsim
