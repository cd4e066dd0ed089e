/*
 * Pins down which texts the number and port list parsers accept and which they refuse. Each parser
 * has a table of good inputs with their results and, for words and lists, a table of bad ones that
 * must end in a Failure carrying the Usage exit code. New edge cases belong in the tables, as the
 * test bodies only run them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Failure.h"
#include "Numbers.h"

namespace zvtool {
namespace {

struct WordCase {
    const char* text;
    int32_t value;
};

class ParseWordAccepts : public testing::TestWithParam<WordCase> {};

TEST_P(ParseWordAccepts, GivesTheWord) {
    EXPECT_EQ(ParseWord(GetParam().text, "word"), GetParam().value);
}

// A leading zero does not mean octal: "010" is 10. Hex covers all 32 bits and wraps to the signed
// value, so 0xFFFFFFFF gives -1.
INSTANTIATE_TEST_SUITE_P(Words, ParseWordAccepts,
                         testing::Values(WordCase{"0", 0}, WordCase{"010", 10},
                                         WordCase{"0x1F", 31}, WordCase{"0XaB", 0xAB},
                                         WordCase{"2147483647", INT32_MAX},
                                         WordCase{"-2147483648", INT32_MIN},
                                         WordCase{"0xFFFFFFFF", -1},
                                         WordCase{"0x80000000", INT32_MIN}, WordCase{"-7", -7}));

class ParseWordRefuses : public testing::TestWithParam<const char*> {};

TEST_P(ParseWordRefuses, WithAUsageError) {
    try {
        ParseWord(GetParam(), "word");
        // Reached only when nothing was thrown; FAIL records the failure and leaves the test, so
        // the catch below sees just the parser's own exception.
        FAIL() << "accepted " << GetParam();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.exitCode(), ExitCode::Usage);
    }
}

// Decimal stops at the signed range, so 2147483648 is refused although the same bits as 0x80000000
// are accepted. A minus sign goes with decimal only.
INSTANTIATE_TEST_SUITE_P(Words, ParseWordRefuses,
                         testing::Values("", "-", "0x", "12x", "+5", " 5", "2147483648",
                                         "-2147483649", "0x100000000", "-0x1", "1e3"));

TEST(ParseUnsigned, HonoursTheLimit) {
    EXPECT_EQ(ParseUnsigned("0xFFFF", 0xFFFF, "code"), 0xFFFFu);
    EXPECT_EQ(ParseUnsigned("65535", 0xFFFF, "code"), 0xFFFFu);
    EXPECT_THROW(ParseUnsigned("65536", 0xFFFF, "code"), Failure);
    EXPECT_THROW(ParseUnsigned("-1", 0xFFFF, "code"), Failure);
}

struct PortListCase {
    const char* text;
    std::vector<std::string> items;
};

class SplitPortListAccepts : public testing::TestWithParam<PortListCase> {};

TEST_P(SplitPortListAccepts, SpellsOutTheRanges) {
    EXPECT_EQ(SplitPortList(GetParam().text), GetParam().items);
}

INSTANTIATE_TEST_SUITE_P(Lists, SplitPortListAccepts,
                         testing::Values(PortListCase{"7", {"7"}},
                                         PortListCase{"3,4,7-10", {"3", "4", "7", "8", "9", "10"}},
                                         PortListCase{"5-5", {"5"}},
                                         PortListCase{"/dev/ttyUSB0,2", {"/dev/ttyUSB0", "2"}},
                                         // A dash in a device file is no range.
                                         PortListCase{"/dev/serial/by-id/usb-a-b",
                                                      {"/dev/serial/by-id/usb-a-b"}}));

class SplitPortListRefuses : public testing::TestWithParam<const char*> {};

TEST_P(SplitPortListRefuses, WithAUsageError) {
    try {
        SplitPortList(GetParam());
        FAIL() << "accepted " << GetParam();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.exitCode(), ExitCode::Usage);
    }
}

// The last two cases bound the number of ports: 1-257 names 257, and 1-200,201-300 names 300 in
// total though its first range alone has 200, so the count must run over the whole list.
INSTANTIATE_TEST_SUITE_P(Lists, SplitPortListRefuses,
                         testing::Values("", "3,", ",3", "3,,4", "10-7", "0-3", "1-65536", "a-b",
                                         "3-", "1-257", "1-200,201-300"));

} // namespace
} // namespace zvtool
