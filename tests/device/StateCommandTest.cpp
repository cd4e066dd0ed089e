/*
 * Checks what a client remembers after commands whose reply data changes its device state. A test
 * scripts the simulator's reply for a code, sends that code through SendStateCommand, then
 * compares the flags, version bytes or texts of GetDeviceState. The state lasts from one exchange
 * to the next, so the mask passed with each command decides which earlier flags are still there to
 * be seen.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/Commands.h"
#include "client/KXClient.h"
#include "device/SimFixture.h"

namespace zvtest {
namespace {

class StateCommand : public SimDeviceTest {
protected:
    // The base goes first: it creates the device whose COM number is opened here.
    void SetUp() override {
        SimDeviceTest::SetUp();
        ASSERT_EQ(client_.Open(device_.com), ZOBA_DI_OK);
    }

    // Scripts the reply data for one code as "code hex", such as "300 7f"; a lone "-" stands for a
    // reply without data.
    void Answer(int code, const std::string& hex) {
        Sim().Set(device_.dev, "answer", std::to_string(code) + " " + (hex.empty() ? "-" : hex));
    }

    uint32_t Flags() const { return client_.GetDeviceState().stateFlags; }

    KXClient client_;
};

struct FlagCase {
    uint16_t command;
    const char* reply;
    uint32_t flags;
};

// The full mask clears what the previous case set, so each row states the whole flag word. In
// "0103ff", 01 marks the application as running, 03 sets both byte-1 flags and ff adds nothing; in
// "05fc" the two low bits of fc are clear, so neither byte-1 flag appears.
TEST_F(StateCommand, RepliesSetTheFlagsOfTheirCode) {
    const FlagCase cases[] = {
        {CMD_BL_VALIDATE, "", 0},
        {CMD_BL_VALIDATE, "01", 0},
        {CMD_BL_VALIDATE, "0000", DSF_VALIDATE_REPLY},
        {CMD_BL_VALIDATE, "0100", DSF_VALIDATE_REPLY | DSF_APP_VALID},
        {CMD_BL_VALIDATE, "000102", DSF_VALIDATE_REPLY | DSF_MIN_VERSION},
        {CMD_BL_VALIDATE, "ff0102", DSF_VALIDATE_REPLY | DSF_APP_VALID | DSF_MIN_VERSION},
        {CMD_QUERY_MODE, "", 0},
        {CMD_QUERY_MODE, "00", DSF_MODE_REPLY},
        {CMD_QUERY_MODE, "01", DSF_MODE_REPLY | DSF_APP_RUNNING},
        {CMD_QUERY_MODE, "0001", DSF_MODE_REPLY | DSF_MODE_BYTE1_BIT0},
        {CMD_QUERY_MODE, "0002", DSF_MODE_REPLY | DSF_MODE_BYTE1_BIT1},
        {CMD_QUERY_MODE, "05fc", DSF_MODE_REPLY | DSF_APP_RUNNING},
        {CMD_QUERY_MODE, "0103ff",
         DSF_MODE_REPLY | DSF_APP_RUNNING | DSF_MODE_BYTE1_BIT0 | DSF_MODE_BYTE1_BIT1},
        {CMD_BL_SEND_FLASH, "", DSF_FLASH_SENT},
        {CMD_BL_ERASE, "", DSF_ERASED},
        {CMD_BL_RUN_APP, "", DSF_APP_STARTED},
        {CMD_BL_ENTER, "", DSF_BL_ENTERED},
        {CMD_CODE_189, "", DSF_ACK_189},
        {CMD_CODE_199, "", DSF_ACK_199},
        {CMD_CODE_63, "01", 0},
        {CMD_GET_DEVICE_INFO, "01", 0},
    };
    for (const FlagCase& c : cases) {
        Answer(c.command, c.reply);
        EXPECT_EQ(client_.SendStateCommand(c.command, kAnsweredTimeoutMs, 0xFFFFFFFFu), ZOBA_DI_OK)
            << c.command << " " << c.reply;
        EXPECT_EQ(Flags(), c.flags) << "code " << c.command << " reply '" << c.reply << "'";
    }
}

TEST_F(StateCommand, VersionBytesAreKeptOnlyFromThreeByteReplies) {
    Answer(CMD_BL_VALIDATE, "01abcd");
    ASSERT_EQ(client_.SendStateCommand(CMD_BL_VALIDATE, kAnsweredTimeoutMs, 0), ZOBA_DI_OK);
    EXPECT_EQ(client_.GetDeviceState().minAppVersionHigh, 0xAB);
    EXPECT_EQ(client_.GetDeviceState().minAppVersionLow, 0xCD);
    // Two bytes carry no version: 12 must not replace the stored AB.
    Answer(CMD_BL_VALIDATE, "0112");
    ASSERT_EQ(client_.SendStateCommand(CMD_BL_VALIDATE, kAnsweredTimeoutMs, 0), ZOBA_DI_OK);
    EXPECT_EQ(client_.GetDeviceState().minAppVersionHigh, 0xAB) << "left as it was";
}

TEST_F(StateCommand, FlagsOutsideTheMaskAreKeptAndAFailureLeavesTheMaskCleared) {
    Answer(CMD_BL_ENTER, "");
    Answer(CMD_BL_ERASE, "");
    // A zero mask clears nothing, so the two flags add up.
    ASSERT_EQ(client_.SendStateCommand(CMD_BL_ENTER, kAnsweredTimeoutMs, 0), ZOBA_DI_OK);
    ASSERT_EQ(client_.SendStateCommand(CMD_BL_ERASE, kAnsweredTimeoutMs, 0), ZOBA_DI_OK);
    EXPECT_EQ(Flags(), DSF_BL_ENTERED | DSF_ERASED);

    // Only code 185, the one sent next, gets an error status. Its flag is cleared although the
    // exchange fails, while DSF_ERASED lies outside the mask and stays.
    Fault("status cmd=185");
    EXPECT_EQ(client_.SendStateCommand(CMD_BL_ENTER, kAnsweredTimeoutMs, DSF_BL_ENTERED),
              ZOBA_DI_ResponseStatusError);
    EXPECT_EQ(Flags(), DSF_ERASED);
}

// A reply is a two-byte length, high byte first, then the text: 0003 414243 gives "ABC", and 02bc
// announces 700 bytes. A reply too short for the length gives an empty text but still sets the
// flag.
TEST_F(StateCommand, TextRepliesAreBoundedByWhatCameAndWhatFits) {
    struct TextCase {
        uint16_t command;
        std::string reply;
        std::string text;
    };
    const std::string longText(700, 'x');
    std::string longHex;
    for (char c : longText) {
        char pair[3];
        // The cast keeps a negative char from widening to more than two hex digits.
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
        longHex += pair;
    }
    const TextCase cases[] = {
        {CMD_GET_TEXT_A, "0003414243", "ABC"},
        {CMD_GET_TEXT_A, "0000", ""},
        {CMD_GET_TEXT_A, "", ""},
        {CMD_GET_TEXT_A, "05", ""},
        // The length field claims more than arrived.
        {CMD_GET_TEXT_A, "00ff4142", "AB"},
        // More than the field holds: cut to 129 (A) and 600 (B) bytes.
        {CMD_GET_TEXT_A, "02bc" + longHex, std::string(129, 'x')},
        {CMD_GET_TEXT_B, "02bc" + longHex, std::string(600, 'x')},
        {CMD_GET_TEXT_B, "000548656c6c6f", "Hello"},
    };
    for (const TextCase& c : cases) {
        Answer(c.command, c.reply);
        ASSERT_EQ(client_.SendStateCommand(c.command, kAnsweredTimeoutMs, 0xFFFFFFFFu), ZOBA_DI_OK);
        const DeviceState& state = client_.GetDeviceState();
        const char* text = c.command == CMD_GET_TEXT_A ? state.textA : state.textB;
        // Building the string reads up to the terminator, so a cut text must be terminated too.
        EXPECT_EQ(std::string(text), c.text) << c.reply.substr(0, 20);
        EXPECT_EQ(Flags(), c.command == CMD_GET_TEXT_A ? DSF_TEXT_A : DSF_TEXT_B);
    }
}

// The zero mask clears nothing, so the final check relies on a new client starting without flags.
TEST_F(StateCommand, AnUnknownCodeIsReportedAndSetsNothing) {
    Answer(300, "7f");
    testing::internal::CaptureStdout();
    EXPECT_EQ(client_.SendStateCommand(300, kAnsweredTimeoutMs, 0), ZOBA_DI_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "zob_assert : 0 : KXClient : 240\nUnexpected d0: 7f\n");
    EXPECT_EQ(Flags(), 0u);
}

} // namespace
} // namespace zvtest
