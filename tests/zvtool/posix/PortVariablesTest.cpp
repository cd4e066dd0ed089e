// How a device file is named to the library through ZAVURUDIV_COM<n>, on environments
// built here rather than the process's own.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../PortCases.h"
#include "posix/PortVariables.h"

namespace zvtool {
namespace {

// Builds an array like environ. The pointers lead into the caller's strings, which must outlive
// the result and stay unchanged.
std::vector<const char*> Environment(const std::vector<std::string>& variables) {
    std::vector<const char*> environment;
    // Taken by reference: a pointer into a copy would dangle after each round.
    for (const std::string& variable : variables) {
        environment.push_back(variable.c_str());
    }
    // The null pointer marks the end, as no length is passed along.
    environment.push_back(nullptr);
    return environment;
}

// PATH and the entry without an equals sign are skipped, while an empty value is kept. The value
// starts after the first equals sign, so /dev/a=b stays whole, and the results keep the order of
// the environment.
TEST(PortVariables, KeepsEachPortVariableWithItsValue) {
    const std::vector<std::string> variables = {"PATH=/usr/bin", "ZAVURUDIV_COM3=/dev/ttyUSB0",
                                                "ZAVURUDIV_COM9",
                                                "ZAVURUDIV_COM7=", "ZAVURUDIV_COM5=/dev/a=b"};
    const std::vector<PortVariable> found = PortVariables(Environment(variables).data());
    // Stops the test here on a wrong count, before the indexing below could run past the end.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].number, 3);
    EXPECT_EQ(found[0].path, "/dev/ttyUSB0");
    EXPECT_EQ(found[1].number, 7);
    EXPECT_EQ(found[1].path, "");
    EXPECT_EQ(found[2].number, 5);
    EXPECT_EQ(found[2].path, "/dev/a=b");
}

TEST(PortVariables, ReadsANameAsTheLibraryWritesIt) {
    for (const nlohmann::json& c : PortCases("port_variables")) {
        const std::string name = c.at("name");
        SCOPED_TRACE(name);
        const std::vector<std::string> variables = {name + "=/dev/ttyUSB0"};
        const std::vector<PortVariable> found = PortVariables(Environment(variables).data());
        // A null number in the case file marks a name that must not be recognized.
        if (c.at("number").is_null()) {
            EXPECT_TRUE(found.empty());
        } else {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].number, c.at("number").get<int32_t>());
        }
    }
}

TEST(PortVariables, NamesAPathByTheLowestFittingNumber) {
    struct Case {
        std::vector<std::string> variables;
        const char* path;
        std::optional<int32_t> number;
    };
    // A number already set to the path wins over a free one: with 9 and 5 both naming it, the
    // answer is 5 although 1 is free. Otherwise the lowest free number is given.
    const Case cases[] = {
        {{}, "/dev/ttyUSB0", 1},
        {{"ZAVURUDIV_COM1=/dev/ttyACM0", "ZAVURUDIV_COM2=", "ZAVURUDIV_COM4=/dev/x"},
         "/dev/ttyUSB0",
         3}, // a set but empty one is taken
        {{"ZAVURUDIV_COM9=/dev/ttyUSB0", "ZAVURUDIV_COM5=/dev/ttyUSB0"}, "/dev/ttyUSB0", 5},
        {{"ZAVURUDIV_COM01=/dev/x"}, "/dev/ttyUSB0", 1},       // not a variable the library reads
        {{"ZAVURUDIV_COM1=/dev/ttyUSB0/"}, "/dev/ttyUSB0", 2}, // the same text only
    };
    for (const Case& c : cases) {
        // The first case has no variables, and front() on an empty vector is undefined.
        SCOPED_TRACE(c.variables.empty() ? "" : c.variables.front());
        EXPECT_EQ(PortNumberForPath(Environment(c.variables).data(), c.path), c.number);
    }
}

TEST(PortVariables, FindsNoNumberWhenAllAreTaken) {
    std::vector<std::string> variables;
    for (int n = 1; n <= 65535; ++n) {
        variables.push_back("ZAVURUDIV_COM" + std::to_string(n) + "=/dev/other");
    }
    EXPECT_EQ(PortNumberForPath(Environment(variables).data(), "/dev/ttyUSB0"), std::nullopt);
    // Numbers start at 1, so index 41 holds COM42. Once it names the path, it is found even though
    // no number is free.
    variables[41] = "ZAVURUDIV_COM42=/dev/ttyUSB0";
    EXPECT_EQ(PortNumberForPath(Environment(variables).data(), "/dev/ttyUSB0"), 42);
}

} // namespace
} // namespace zvtool
