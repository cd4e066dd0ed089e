/*
 * Checks that a result code is named according to the call that returned it. The same number can
 * mean different things for Open, Device and Upgrade, so ResultName takes the operation along with
 * the code and returns null where the pair has no name. A parameterized table covers the pairs one
 * by one, including those that must stay unnamed. A second test sets the overlapping numbers side
 * by side and checks DescribeResult, which turns the answer into text for the user.
 */
#include <gtest/gtest.h>

#include <string>

#include "ResultNames.h"

namespace zvtool {
namespace {

// One row of the table: an operation, a code, and the name expected for that pair.
struct NameCase {
    Operation operation;
    int32_t code;
    const char* name; // nullptr: the call never returns the code
};

// Holds no state of its own; it only ties the rows instantiated below to the test body.
class ResultNamesTable : public testing::TestWithParam<NameCase> {};

TEST_P(ResultNamesTable, NameTheCodeForTheCallsThatReturnIt) {
    const char* name = ResultName(GetParam().operation, GetParam().code);
    if (GetParam().name == nullptr) {
        // The message is built only when the check fails, and then the name is not null, so it can
        // be printed.
        EXPECT_EQ(name, nullptr) << name;
    } else {
        // Compares the characters, not the pointers, and also fails if the name is null.
        EXPECT_STREQ(name, GetParam().name);
    }
}

// Written out by hand from the calls each code comes from: a name the tool gives for a
// call that never returns it would send an operator after the wrong fault.
constexpr Operation kOpen = Operation::Open;
constexpr Operation kDevice = Operation::Device;
constexpr Operation kUpgrade = Operation::Upgrade;
// Each row runs as a test of its own, so one wrong name does not hide another. The null rows
// matter as much as the named ones: -505 has a name for Device but none for Open or Upgrade, and
// -106 has one for Upgrade alone. Within the upgrade range, -100, -101 and -109 to -111 must stay
// unnamed too. A new code needs a row for the call that returns it and null rows for those that do
// not.
INSTANTIATE_TEST_SUITE_P(
    EveryCall, ResultNamesTable,
    testing::Values(NameCase{kOpen, 0, "ZOBA_DI_OK"}, NameCase{kOpen, -1, "ZOBA_DI_PortOpenFailed"},
                    NameCase{kOpen, -5, "ZOBA_DI_PortWriteEventFailed"},
                    NameCase{kOpen, -13, "ZOBA_DI_PortStatusFailed"},
                    NameCase{kOpen, -14, "ZOBA_DI_PortInputNotEmpty"},
                    NameCase{kOpen, -15, "ZOBA_DI_PortGetStateFailed"},
                    NameCase{kOpen, -16, "ZOBA_DI_PortGetTimeoutsFailed"},
                    NameCase{kOpen, -18, "ZOBA_DI_PortAccessDenied"}, NameCase{kOpen, -3, nullptr},
                    NameCase{kOpen, -6, nullptr}, NameCase{kOpen, -505, nullptr},
                    NameCase{kOpen, -700, nullptr}, NameCase{kOpen, -701, nullptr},
                    NameCase{kOpen, -100, nullptr}, NameCase{kOpen, -106, nullptr},
                    NameCase{kDevice, 0, "ZOBA_DI_OK"},
                    NameCase{kDevice, -3, "ZOBA_DI_ResponseWrongCommand"},
                    NameCase{kDevice, -505, "ZOBA_DI_PortErrorLimit"},
                    NameCase{kDevice, -504, "ZOBA_DI_BadCalibrationLength"},
                    NameCase{kDevice, -700, "ZOBA_DI_InvalidHandle"},
                    NameCase{kDevice, -702, "ZOBA_DI_NotSupported"}, NameCase{kDevice, -1, nullptr},
                    NameCase{kDevice, -8, nullptr}, NameCase{kDevice, -18, nullptr},
                    NameCase{kDevice, -106, nullptr}, NameCase{kDevice, -200, nullptr},
                    NameCase{kDevice, -500, nullptr}, NameCase{kUpgrade, 0, "ZOBA_DI_OK"},
                    NameCase{kUpgrade, -102, "ZOBA_DI_EcuIsNotPresent"},
                    NameCase{kUpgrade, -103, "ZOBA_DI_CouldNotEnterBl"},
                    NameCase{kUpgrade, -104, "ZOBA_DI_CouldNotConfirmBl"},
                    NameCase{kUpgrade, -105, "ZOBA_DI_CouldNotErase"},
                    NameCase{kUpgrade, -106, "ZOBA_DI_CouldNotSendFlash"},
                    NameCase{kUpgrade, -107, "ZOBA_DI_CouldNotValidate"},
                    NameCase{kUpgrade, -108, "ZOBA_DI_CouldNotRunApp"},
                    NameCase{kUpgrade, -112, "ZOBA_DI_AppFileTooOld"},
                    NameCase{kUpgrade, -200, "ZOBA_DI_ImageBadHeader"},
                    NameCase{kUpgrade, -201, "ZOBA_DI_ImageBadFileSize"},
                    NameCase{kUpgrade, -202, "ZOBA_DI_ImageWrongProduct"},
                    NameCase{kUpgrade, -203, "ZOBA_DI_ImageNoSectors"},
                    NameCase{kUpgrade, -204, "ZOBA_DI_ImageBadSectorHeader"},
                    NameCase{kUpgrade, -205, "ZOBA_DI_ImageBadSectorSize"},
                    NameCase{kUpgrade, -700, "ZOBA_DI_InvalidHandle"},
                    NameCase{kUpgrade, -100, nullptr}, NameCase{kUpgrade, -101, nullptr},
                    NameCase{kUpgrade, -109, nullptr}, NameCase{kUpgrade, -110, nullptr},
                    NameCase{kUpgrade, -111, nullptr}, NameCase{kUpgrade, -2, nullptr},
                    NameCase{kUpgrade, -504, nullptr}, NameCase{kUpgrade, -505, nullptr},
                    NameCase{kUpgrade, -702, nullptr}));

// The overlapping values, named as a user reads them.
TEST(ResultNames, TellTheOpenFromTheExchange) {
    // The same -2 is a port setting that failed while opening, but a response that was too short
    // once the port is in use.
    EXPECT_STREQ(ResultName(Operation::Open, -2), "ZOBA_DI_PortSetStateFailed");
    EXPECT_STREQ(ResultName(Operation::Device, -2), "ZOBA_DI_ResponseTooShort");
    EXPECT_STREQ(ResultName(Operation::Open, -4), "ZOBA_DI_PortReadEventFailed");
    EXPECT_STREQ(ResultName(Operation::Device, -4), "ZOBA_DI_ResponseStatusError");
    EXPECT_STREQ(ResultName(Operation::Open, -17), "ZOBA_DI_PortSetTimeoutsFailed");
    // The reverse of an overlap: -17 belongs to Open only, so Device must not borrow its name.
    EXPECT_EQ(ResultName(Operation::Device, -17), nullptr);
    EXPECT_STREQ(ResultName(Operation::Upgrade, -700), "ZOBA_DI_InvalidHandle");
    // -701 is named for Device, as the description below shows, but not for Upgrade.
    EXPECT_EQ(ResultName(Operation::Upgrade, -701), nullptr);
    // The number always leads in these descriptions, so a code without a name, such as -9 from
    // Open, still reaches the user. Zero is described like the other codes and not left empty.
    EXPECT_EQ(DescribeResult(Operation::Device, -701), "-701 ZOBA_DI_NoResponse");
    EXPECT_EQ(DescribeResult(Operation::Open, -9), "-9 (unknown code)");
    EXPECT_EQ(DescribeResult(Operation::Upgrade, 0), "0 ZOBA_DI_OK");
}

} // namespace
} // namespace zvtool
