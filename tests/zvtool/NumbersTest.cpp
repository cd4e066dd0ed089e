/*
 * Pins down the text forms the tool takes for numbers, delays, digits, ports and port lists, and
 * the forms it writes. The parsers are tried at both sides of each limit, and with near misses
 * such as signs, blanks and bare prefixes. Where the failure itself matters, the tests look at its
 * exit code or its exact message. The last two tests cover hex output and byte order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ByteOrder.h"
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

// A leading zero does not mean octal: 010 is ten. Hex gives the 32 bits as they are, so 0xFFFFFFFF
// is -1 and 0x80000000 is INT32_MIN, while decimal must lie in the signed range.
INSTANTIATE_TEST_SUITE_P(Words, ParseWordAccepts,
                         testing::Values(WordCase{"0", 0}, WordCase{"010", 10},
                                         WordCase{"0x1F", 31}, WordCase{"0XaB", 0xAB},
                                         WordCase{"2147483647", INT32_MAX},
                                         WordCase{"-2147483648", INT32_MIN},
                                         WordCase{"0xFFFFFFFF", -1},
                                         WordCase{"0x80000000", INT32_MIN}, WordCase{"-7", -7}));

class ParseWordRefuses : public testing::TestWithParam<const char*> {};

TEST_P(ParseWordRefuses, WithAUsageError) {
    // FAIL records the failure and returns without throwing, so the handler sees just what the
    // parser threw. EXPECT_THROW would not let the exit code be checked.
    try {
        ParseWord(GetParam(), "word");
        FAIL() << "accepted " << GetParam();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.exitCode(), ExitCode::Usage);
    }
}

// 2147483648 is refused although 0x80000000, the same bits, is taken: the wider range is for hex
// alone, and hex takes no sign.
INSTANTIATE_TEST_SUITE_P(Words, ParseWordRefuses,
                         testing::Values("", "-", "0x", "12x", "+5", " 5", "2147483648",
                                         "-2147483649", "0x100000000", "-0x1", "1e3"));

// The limit itself is still allowed: 65535 passes and 65536 does not.
TEST(ParseUnsigned, HonoursTheLimit) {
    EXPECT_EQ(ParseUnsigned("0xFFFF", 0xFFFF, "code"), 0xFFFFu);
    EXPECT_EQ(ParseUnsigned("65535", 0xFFFF, "code"), 0xFFFFu);
    EXPECT_EQ(ParseUnsigned("010", 0xFFFF, "code"), 10u);
    EXPECT_EQ(ParseUnsigned("0xffffffff", UINT32_MAX, "code"), UINT32_MAX);
    for (const char* refused : {"65536", "-1", "", "0x", "+1", "0x-1", "1 ", "0x1_0"}) {
        EXPECT_THROW(ParseUnsigned(refused, 0xFFFF, "code"), Failure) << refused;
    }
}

// The result is in milliseconds while the limit is in seconds, and the fraction counts towards it:
// 60.000 gives 60000, but 60.001 is refused. A point needs digits on both sides, and a fourth
// decimal is refused rather than rounded.
TEST(ParseSeconds, TakesUpToMillisecondsAndHonoursTheLimit) {
    const std::pair<const char*, uint32_t> taken[] = {{"0", 0},         {"1", 1000},  {"0.25", 250},
                                                      {"2.5", 2500},    {"0.001", 1}, {"60", 60000},
                                                      {"60.000", 60000}};
    for (const auto& [text, milliseconds] : taken) {
        EXPECT_EQ(ParseSeconds(text, 60, "--retry-delay"), milliseconds) << text;
    }
    for (const char* refused : {"", ".", "1.", ".5", "0.0001", "60.001", "61", "-1", "1e3", "1,5",
                                "0x10", "1.-5", " 1"}) {
        EXPECT_THROW(ParseSeconds(refused, 60, "--retry-delay"), Failure) << refused;
    }
}

// Bad input gives an empty optional here, not a Failure, and no 0x prefix is accepted even in base
// 16. Overflow must be noticed before it wraps: 100000000 in base 16 would become 0 in 32 bits.
// Length alone is no ground for refusal, since a long run of leading zeros before 7 is still 7.
TEST(ParseDigits, TakesDigitsOnly) {
    struct Case {
        const char* digits;
        int base;
        uint32_t max;
        std::optional<uint32_t> value;
    };
    const Case cases[] = {
        {"0403", 16, 0xFFFF, 0x0403},
        {"eA60", 16, 0xFFFF, 0xEA60},
        {"10000", 16, 0xFFFF, std::nullopt},
        {"ffffffff", 16, UINT32_MAX, UINT32_MAX},
        {"100000000", 16, UINT32_MAX, std::nullopt},
        {"0x10", 16, UINT32_MAX, std::nullopt},
        {"12", 10, 12, 12},
        {"13", 10, 12, std::nullopt},
        {"00000000000000000000007", 10, 7, 7},
        {"1a", 10, UINT32_MAX, std::nullopt},
        {"", 10, UINT32_MAX, std::nullopt},
        {"-1", 10, UINT32_MAX, std::nullopt},
        {"+1", 10, UINT32_MAX, std::nullopt},
        {" 1", 10, UINT32_MAX, std::nullopt},
    };
    for (const Case& c : cases) {
        // Adds the digits to a failure's output, as the comparison alone would not show which row
        // failed.
        SCOPED_TRACE(c.digits);
        EXPECT_EQ(ParseDigits(c.digits, c.base, c.max), c.value);
    }
}

// Zero is refused here, unlike in ParseUnsigned, and so is a port name such as COM3; a bare number
// in decimal or hex is required.
TEST(ParsePortNumber, TakesOneTo65535) {
    EXPECT_EQ(ParsePortNumber("1"), 1);
    EXPECT_EQ(ParsePortNumber("65535"), 65535);
    EXPECT_EQ(ParsePortNumber("0x10"), 16);
    for (const char* refused : {"0", "65536", "-1", "COM3", ""}) {
        EXPECT_THROW(ParsePortNumber(refused), Failure) << refused;
    }
}

// Scripts match these texts.
TEST(NumberErrors, SayWhatWasGivenAndWhatIsTaken) {
    // Turns the outcome into text, so a parser that wrongly takes its input shows up as "accepted"
    // in the comparison instead of passing unnoticed.
    const auto message = [](auto parse) {
        try {
            parse();
        } catch (const Failure& failure) {
            return std::string(failure.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(message([] { ParseWord("0x", "duty cycle"); }),
              "duty cycle '0x' is not a 32-bit number (decimal -2147483648..2147483647 or 0x hex)");
    // The upper bound in the message is the limit passed in, written in decimal: 0xFFFF appears as
    // 65535.
    EXPECT_EQ(message([] { ParseUnsigned("70000", 0xFFFF, "timeout"); }),
              "timeout '70000' is not a number from 0 to 65535 (decimal or 0x hex)");
    // The caller passes no name here; ParsePortNumber puts --port into the message itself.
    EXPECT_EQ(message([] { ParsePortNumber("0"); }),
              "--port '0' is not a COM port number from 1 to 65535");
}

struct PortListCase {
    const char* text;
    std::vector<std::string> items;
};

class SplitPortListAccepts : public testing::TestWithParam<PortListCase> {};

// Items stay strings in the order given, since device paths may stand among the numbers. Both ends
// of a range are included, so 7-10 gives four items.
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

// The cap is on the whole list: 1-200,201-300 makes 300 items and is refused, though each of its
// ranges is shorter than the refused 1-257. Empty items, backward ranges and range ends outside 1
// to 65535 are refused too. a-b fails as a range, while the same dash inside a device path is
// accepted above.
INSTANTIATE_TEST_SUITE_P(Lists, SplitPortListRefuses,
                         testing::Values("", "3,", ",3", "3,,4", "10-7", "0-3", "1-65536", "a-b",
                                         "3-", "1-257", "1-200,201-300"));

// The forms every number and byte string of the tool's output takes.
TEST(Numbers, WritesHexInTheToolsForms) {
    // 0x00 shows that leading zeros are kept, and 0xFF that a high byte is not sign-extended.
    const uint8_t bytes[] = {0x00, 0xFF, 0x2A};
    // The single-value forms with a prefix use capital digits; HexDigits and HexBytes write small
    // ones without a prefix. The separator goes between bytes only, so three bytes get two blanks
    // and zero bytes give an empty string.
    const std::pair<std::string, std::string> cases[] = {
        {Hex32(42), "0x0000002A"},        {Hex32(0xDEADBEEF), "0xDEADBEEF"},
        {Hex16(0xBEEF), "0xBEEF"},        {Hex8(7), "0x07"},
        {EscapedByte(0x1B), "\\x1B"},     {HexDigits(0x2A, 4), "002a"},
        {HexDigits(0x12345, 4), "12345"}, // the width is a minimum, never a cut
        {HexBytes(bytes, 3), "00ff2a"},   {HexBytes(bytes, 3, " "), "00 ff 2a"},
        {HexBytes(bytes, 0, " "), ""},
    };
    for (const auto& [written, expected] : cases) {
        EXPECT_EQ(written, expected);
    }
}

// The same bytes are read in both orders, and the 16-bit readers use just the first two of them.
TEST(Numbers, ReadsAndWritesBothByteOrders) {
    const uint8_t wire[] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(zvcommon::GetBe16(wire), 0x1234);
    EXPECT_EQ(zvcommon::GetLe16(wire), 0x3412);
    EXPECT_EQ(zvcommon::GetBe32(wire), 0x12345678u);
    EXPECT_EQ(zvcommon::GetLe32(wire), 0x78563412u);
    std::vector<uint8_t> out;
    // The writers append to the vector, so the three calls leave 4 + 2 + 2 bytes in call order.
    // Each value is chosen to come out as 12 34 and so on: 0x78563412 low byte first is 12 34 56
    // 78.
    zvcommon::PutLe32(out, 0x78563412);
    zvcommon::PutBe16(out, 0x1234);
    zvcommon::PutLe16(out, 0x3412);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78, 0x12, 0x34, 0x12, 0x34}));
}

} // namespace
} // namespace zvtool
