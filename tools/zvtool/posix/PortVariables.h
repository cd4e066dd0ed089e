#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zvtool {

// A ZAVURUDIV_COM<n> variable, which names the device file the library opens for COM n.
struct PortVariable {
    int32_t number;
    std::string path;
};

// The port variables of `environment` (NAME=VALUE strings, ending with a null pointer),
// as the library reads them: n from 1 to 65535 written without leading zeros.
std::vector<PortVariable> PortVariables(const char* const* environment);

// The COM number that names `path` to the library: the lowest whose variable names it
// already, else the lowest whose variable is not set; nothing when all are taken.
std::optional<int32_t> PortNumberForPath(const char* const* environment, const std::string& path);

} // namespace zvtool
