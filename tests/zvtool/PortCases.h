#pragma once

// The cases of tests/support/port-cases.json, which the Python package's tests check
// too: both sides must give the same answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace zvtool {

// One section of the file; a test that finds it missing or empty fails.
inline nlohmann::json PortCases(const char* section) {
    std::ifstream file(ZVTOOL_PORT_CASES);
    EXPECT_TRUE(file) << "cannot read " << ZVTOOL_PORT_CASES;
    const nlohmann::json all = nlohmann::json::parse(file, nullptr, false);
    EXPECT_FALSE(all.is_discarded()) << ZVTOOL_PORT_CASES << " is no JSON";
    const nlohmann::json cases =
        all.is_object() ? all.value(section, nlohmann::json::array()) : nlohmann::json::array();
    EXPECT_FALSE(cases.empty()) << "no cases of " << section;
    return cases;
}

inline std::string BytesOfHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

} // namespace zvtool
