#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/ResultText.h"

namespace zvtest {
namespace {

using zv::CopyResultText;
using zv::GetResultText;

struct TextCase {
    ResultCode code;
    const char* text;
};

class ResultTextTable : public testing::TestWithParam<TextCase> {};

TEST_P(ResultTextTable, GivesTheTextOfTheCode) {
    EXPECT_EQ(GetResultText(GetParam().code), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCode, ResultTextTable,
    testing::Values(
        TextCase{-100, "ZOBA_DI_TaskIsBusy"}, TextCase{-101, "ZOBA_DI_InvalidDeviceSpec"},
        TextCase{-102, "ZOBA_DI_EcuIsNotPresent"}, TextCase{-103, "ZOBA_DI_CouldNotEnterBl"},
        TextCase{-104, "ZOBA_DI_CouldNotConfirmBl"}, TextCase{-105, "ZOBA_DI_CouldNotErase"},
        TextCase{-106, "ZOBA_DI_CouldNotSendFlash"}, TextCase{-107, "ZOBA_DI_CouldNotValidate"},
        TextCase{-108, "ZOBA_DI_CouldNotRunApp"}, TextCase{-109, "ZOBA_DI_CouldNotReqSetId"},
        TextCase{-110, "ZOBA_DI_CouldNotConfirmId"},
        TextCase{-111, "Flash was successful. This message is just for debugging"},
        TextCase{-112, "The application file is too old.  It's not supported by this bootloader."},
        TextCase{-200, "Invalid DWX File : Bad Header"},
        TextCase{-201, "Invalid DWX File : File Size is invalid"},
        TextCase{-202, "Selected DWX is for the wrong product"},
        TextCase{-203, "Invalid DWX Operation : No Sectors available"},
        TextCase{-204, "Invalid DWX File : Bad Sector Header"},
        TextCase{-205, "Invalid DWX File : Bad Size in Sector Header"},
        TextCase{-500, "ZOBA_DI_CannotOpenSerialPort"},
        TextCase{-501, "ZOBA_DI_CannotWriteSerialPort"},
        TextCase{-502, "ZOBA_DI_CannotReadSerialPort"},
        TextCase{-503, "ZOBA_DI_CannotSerialToDevice"},
        // The header's codes that have no text of their own, and codes between and around
        // the named ones.
        TextCase{-1, "Invalid Error Code(-1)"}, TextCase{-3, "Invalid Error Code(-3)"},
        TextCase{-4, "Invalid Error Code(-4)"}, TextCase{-6, "Invalid Error Code(-6)"},
        TextCase{-12, "Invalid Error Code(-12)"}, TextCase{-18, "Invalid Error Code(-18)"},
        TextCase{-505, "Invalid Error Code(-505)"}, TextCase{-701, "Invalid Error Code(-701)"},
        TextCase{-702, "Invalid Error Code(-702)"}, TextCase{0, "Invalid Error Code(0)"},
        TextCase{-2, "Invalid Error Code(-2)"}, TextCase{-113, "Invalid Error Code(-113)"},
        TextCase{-199, "Invalid Error Code(-199)"}, TextCase{-504, "Invalid Error Code(-504)"},
        TextCase{-700, "Invalid Error Code(-700)"}, TextCase{5, "Invalid Error Code(5)"},
        TextCase{INT32_MIN, "Invalid Error Code(-2147483648)"}));

// Fills a buffer with a marker so that every byte the copy must not touch shows.
std::string CopyInto(uint32_t capacity, ResultCode code, size_t bufferSize = 128) {
    // The buffer size is separate from the capacity handed to the copy, so that marker bytes
    // remain beyond the limit.
    std::string buffer(bufferSize, '#');
    CopyResultText(&buffer[0], capacity, code);
    return buffer;
}

// The header promises that a message buffer of ZAVURUDIV_MESSAGE_SIZE bytes holds the
// text of every result the upgrade returns.
TEST(ResultText, EveryUpgradeResultFitsTheHeadersMessageSize) {
    for (const ResultCode code : {-102, -103, -104, -105, -106, -107, -108, -112, -200, -201, -202,
                                  -203, -204, -205, -700}) {
        // Strictly less, because the terminator needs a byte as well. The longest text here is
        // that of -112 with 72 characters, so the size must be at least 73.
        EXPECT_LT(GetResultText(code).size(), static_cast<size_t>(ZAVURUDIV_MESSAGE_SIZE)) << code;
    }
}

TEST(CopyResultText, SuccessWritesOnlyATerminator) {
    // The explicit length is needed: built from the literal alone, the expected string would end
    // at its leading zero byte.
    EXPECT_EQ(CopyInto(16, 0, 4), std::string("\0###", 4));
    EXPECT_EQ(CopyInto(1, 0, 4), std::string("\0###", 4));
}

TEST(CopyResultText, CopiesTheWholeTextAndATerminator) {
    const std::string copied = CopyInto(128, -205);
    EXPECT_EQ(std::strlen(copied.c_str()), 44u);
    EXPECT_STREQ(copied.c_str(), "Invalid DWX File : Bad Size in Sector Header");
    // The 44 characters fill indexes 0 to 43 and the terminator takes 44, so index 45 is the first
    // byte that must keep its marker.
    EXPECT_EQ(copied[45], '#');
    EXPECT_STREQ(CopyInto(128, -200).c_str(), "Invalid DWX File : Bad Header");
}

TEST(CopyResultText, CutsTheTextToTheCapacity) {
    // Capacity counts the terminator: 10 leaves nine characters of text, and 1 leaves room for the
    // terminator alone.
    EXPECT_EQ(CopyInto(10, -106, 12), std::string("ZOBA_DI_C\0##", 12));
    EXPECT_EQ(CopyInto(1, -106, 4), std::string("\0###", 4));
}

TEST(CopyResultText, CapacityZeroWritesNothing) {
    // With no room even for a terminator the buffer must stay as it was, for a failure and for
    // success alike.
    EXPECT_EQ(CopyInto(0, -106, 4), "####");
    EXPECT_EQ(CopyInto(0, 0, 4), "####");
}

} // namespace
} // namespace zvtest
