// The reasons zvtool gives for a failed open, from the system's error numbers.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>

#include "../PortCases.h"
#include "posix/OpenFailure.h"

namespace zvtool {
namespace {

// The case file gives error names because their numbers differ between systems. A name used there
// must also be in this map.
int ErrnoNamed(const std::string& name) {
    static const std::map<std::string, int> kNumbers = {
        {"EACCES", EACCES}, {"EPERM", EPERM}, {"ENXIO", ENXIO},   {"EBUSY", EBUSY},
        {"ENODEV", ENODEV}, {"EIO", EIO},     {"ENOTTY", ENOTTY}, {"EINVAL", EINVAL}};
    const auto found = kNumbers.find(name);
    // An ASSERT would not compile in a function that returns a value, so the failure is recorded
    // and 0 is returned.
    EXPECT_NE(found, kNumbers.end()) << "the test knows no " << name;
    return found != kNumbers.end() ? found->second : 0;
}

TEST(OpenFailure, SaysWhyAFileWouldNotOpen) {
    for (const nlohmann::json& c : PortCases("open_errors")) {
        SCOPED_TRACE(c.at("errno").get<std::string>());
        EXPECT_EQ(WhyOpenFailed(ErrnoNamed(c.at("errno"))), c.at("reason").get<std::string>());
    }
}

// Reading the settings has its own reasons, so it has its own function and its own section of
// cases.
TEST(OpenFailure, SaysWhyTheSettingsCannotBeRead) {
    for (const nlohmann::json& c : PortCases("settings_errors")) {
        SCOPED_TRACE(c.at("errno").get<std::string>());
        EXPECT_EQ(WhySettingsFailed(ErrnoNamed(c.at("errno"))), c.at("reason").get<std::string>());
    }
}

} // namespace
} // namespace zvtool
