#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/ApiFixture.h"
#include "support/DwxImages.h"
#include "support/Subsequence.h"

namespace zvtest {
namespace {

using dwx::Bytes;
using dwx::ExpectedListing;
using dwx::Image;
using dwx::RecordAt;

class Upgrade : public OpenDeviceTest {
protected:
    ResultCode Run(const Bytes& image, size_t messageSize = sizeof message_) {
        // The '#' filling shows afterwards which bytes the library wrote. messageSize may be
        // smaller than the buffer, to test cutting, but must not exceed it.
        std::memset(message_, '#', sizeof message_);
        return ZAVURUDIV_UpdateFirmware(handle_, image.data(), static_cast<uint32_t>(image.size()),
                                        message_, static_cast<uint32_t>(messageSize));
    }

    // After an upgrade, whatever its result: step 0 and an empty text.
    void ExpectIdleStatus() {
        // Starting values that differ from the idle ones prove that the call wrote both outputs.
        int32_t progress = -1;
        char text[8] = "xxxxxxx";
        EXPECT_EQ(ZAVURUDIV_GetUpdateStatus(handle_, &progress, text, sizeof text), ZOBA_DI_OK);
        EXPECT_EQ(progress, 0);
        EXPECT_STREQ(text, "");
    }

    // The command codes in the order the device logged them, so back() is the last command that
    // reached it.
    std::vector<int> Codes() {
        std::vector<int> codes;
        for (const auto& entry : Requests()) {
            codes.push_back(entry.cmd);
        }
        return codes;
    }

    static size_t CountOf(const std::vector<int>& codes, int code) {
        size_t n = 0;
        for (int c : codes) {
            n += c == code ? 1 : 0;
        }
        return n;
    }

    // What the simulator's flash holds, as the lines of its flash listing.
    std::vector<std::string> FlashListing() {
        return Sim().List("flash-list dev=" + std::to_string(device_.dev));
    }

    char message_[128];
};

// Polls the step and text on a second thread for as long as it lives.
class StatusPoller {
public:
    // A value is stored just when it differs from the one before it, so a step that returns later
    // is kept again: 0, 1, 0 stays three entries, while 0, 0, 1 becomes two.
    explicit StatusPoller(int32_t handle)
        : thread_([this, handle] {
              while (!stop_) {
                  int32_t progress = -1;
                  char text[64];
                  if (ZAVURUDIV_GetUpdateStatus(handle, &progress, text, sizeof text) == 0) {
                      std::lock_guard<std::mutex> hold(lock_);
                      if (steps_.empty() || steps_.back() != progress) {
                          steps_.push_back(progress);
                      }
                      if (texts.empty() || texts.back() != text) {
                          texts.emplace_back(text);
                      }
                  }
                  // A step that begins and ends between two polls is missed, so tests must hold a
                  // step longer than this to rely on seeing it.
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}

    // Must be called once before the poller is destroyed, because destroying a std::thread that is
    // still joinable ends the program. After the join no other thread touches steps_ or texts, so
    // they can be read without the lock.
    std::vector<int> Stop() {
        stop_ = true;
        thread_.join();
        return steps_;
    }

    std::vector<std::string> texts;

private:
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<int> steps_;
    // Declared last so that the flag, the lock and both lists are constructed before the thread
    // starts to use them.
    std::thread thread_;
};

TEST_F(Upgrade, WritesEveryRecordAndPublishesItsSteps) {
    const Bytes image = Image(4);
    // The steps the poller must see each last a tenth of a second or more (well inside
    // their commands' time-outs), so that a busy machine cannot hide one from it: the
    // sector writes, the second validation (93) and the final poll (99).
    Sim().Set(device_.dev, "sector-ms", "300");
    Fault("delay ms=100 cmd=181 nth=2");
    // The first 187 asks for presence and the second confirms the bootloader, which makes the
    // third the final poll.
    Fault("delay ms=90 cmd=187 nth=3");
    StatusPoller poller(handle_);
    ASSERT_EQ(Run(image), ZOBA_DI_OK);
    const std::vector<int> steps = poller.Stop();

    EXPECT_EQ(message_[0], '\0') << "success leaves an empty message";
    // The second byte still holds the filling, so the library wrote nothing but the terminator.
    EXPECT_EQ(message_[1], '#');
    EXPECT_EQ(FlashListing(), ExpectedListing(image));
    EXPECT_EQ(Sim().Get(device_.dev, "mode"), "app");

    // The steps seen must appear in this order, but some may be missing, since a short one can
    // fall between two polls. The 0 at each end is the idle state before and after the upgrade.
    const std::vector<int> order = {0, 1, 4, 5, 6, 8, 10, 25, 50, 75, 93, 96, 97, 99, 0};
    EXPECT_TRUE(IsSubsequence(steps, order)) << testing::PrintToString(steps);
    // 75 follows the last write and gives way to 93 at once, too soon to be seen.
    for (int step : {10, 25, 50, 93, 97, 99}) {
        EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end())
            << "step " << step << " in " << testing::PrintToString(steps);
    }
    EXPECT_NE(std::find(poller.texts.begin(), poller.texts.end(), "Validating"),
              poller.texts.end());

    const std::vector<int> codes = Codes();
    // One sector write for each of the four records.
    EXPECT_EQ(CountOf(codes, 177), 4u);
    EXPECT_EQ(CountOf(codes, 184), 11u) << "one run-application command and ten repeats";

    ExpectIdleStatus();
}

TEST_F(Upgrade, SectorPayloadCarriesTheAddressMostSignificantByteFirst) {
    const Bytes image = Image(1, 0, 0, 0, 0x00123456);
    ASSERT_EQ(Run(image), ZOBA_DI_OK);
    for (const auto& entry : Requests()) {
        if (entry.cmd == 177) {
            // 1540 is four address bytes followed by 1536 bytes of sector data. In the image a
            // record holds its marker at offset 0, the address at 1 and the size at 5, so the data
            // begins at 9 and the payload's fifth and sixth bytes must equal offsets 9 and 10.
            EXPECT_EQ(entry.len, 1540u);
            ASSERT_GE(entry.head.size(), 6u);
            EXPECT_EQ(
                Bytes(entry.head.begin(), entry.head.begin() + 6),
                (Bytes{0x00, 0x12, 0x34, 0x56, image[RecordAt(0) + 9], image[RecordAt(0) + 10]}));
        }
    }
}

TEST_F(Upgrade, ARecordAtAddressZeroIsWrittenLikeAnyOther) {
    // Zero is a valid address here; code that took it for an absent or final record would leave
    // this one out of the flash listing.
    const Bytes image = Image(2, 0, 0, 0, 0x00000000);
    ASSERT_EQ(Run(image), ZOBA_DI_OK);
    EXPECT_EQ(FlashListing(), ExpectedListing(image));
}

struct FailureCase {
    const char* fault;
    ResultCode result;
    const char* text;
    int lastCommand; // the last command sent, -1 for none
};

TEST_F(Upgrade, EachFailingStepHasItsResultAndText) {
    // The cases follow the order of the upgrade's steps. Command 181 is sent twice, before the
    // erase and after the writes, so nth selects which validation fails; both give the same result
    // and text.
    const FailureCase cases[] = {
        {"drop cmd=187", ZOBA_DI_EcuIsNotPresent, "ZOBA_DI_EcuIsNotPresent", 187},
        {"status cmd=185", ZOBA_DI_CouldNotEnterBl, "ZOBA_DI_CouldNotEnterBl", 185},
        {"status cmd=181 nth=1", ZOBA_DI_CouldNotValidate, "ZOBA_DI_CouldNotValidate", 181},
        {"status cmd=183", ZOBA_DI_CouldNotErase, "ZOBA_DI_CouldNotErase", 183},
        {"status cmd=181 nth=2", ZOBA_DI_CouldNotValidate, "ZOBA_DI_CouldNotValidate", 181},
        {"status cmd=184 nth=1", ZOBA_DI_CouldNotRunApp, "ZOBA_DI_CouldNotRunApp", 184},
    };
    for (const FailureCase& c : cases) {
        Sim().Command("reset dev=" + std::to_string(device_.dev));
        // Clearing the log keeps the commands of the previous case out of Codes().
        Sim().Command("log-clear dev=" + std::to_string(device_.dev));
        Fault(c.fault);
        EXPECT_EQ(Run(Image(2)), c.result) << c.fault;
        EXPECT_STREQ(message_, c.text) << c.fault;
        const std::vector<int> codes = Codes();
        // back() on an empty vector is undefined, so the test stops here if nothing was logged.
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.back(), c.lastCommand) << c.fault << ": nothing sent after the failure";
    }
}

TEST_F(Upgrade, AFailingSectorWriteStopsBeforeValidation) {
    Fault("status cmd=177 nth=3");
    // The failed write also prints a line to standard output, which is compared word for word
    // below.
    testing::internal::CaptureStdout();
    StatusPoller poller(handle_);
    EXPECT_EQ(Run(Image(6)), ZOBA_DI_CouldNotSendFlash);
    poller.Stop();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "zob_assert : sect.addr == SECT_NO_MORE : KXClient : 552\n");
    EXPECT_STREQ(message_, "ZOBA_DI_CouldNotSendFlash");
    const std::vector<int> codes = Codes();
    EXPECT_EQ(CountOf(codes, 177), 3u);
    EXPECT_EQ(codes.back(), 177) << "no validation or start after the failed write";
    // Of six records, two were stored, the third was refused and the other three were never sent.
    EXPECT_EQ(Sim().Get(device_.dev, "flash").substr(0, 9), "sectors=2");
}

TEST_F(Upgrade, BootloaderNeverConfirmedAfter100Queries) {
    Fault("bl-never-confirms");
    const auto start = Clock::now();
    EXPECT_EQ(Run(Image(1)), ZOBA_DI_CouldNotConfirmBl);
    // 100 tries at ten milliseconds each make at least 1000 ms.
    EXPECT_GE(MillisecondsSince(start), 100 * 10.0) << "ten milliseconds between the tries";
    const std::vector<int> codes = Codes();
    EXPECT_EQ(CountOf(codes, 187), 101u) << "the presence query and 100 tries";
    EXPECT_EQ(codes.back(), 187);
}

TEST_F(Upgrade, ApplicationNeverRunningStillSucceedsAfterFivePolls) {
    Fault("app-never-runs");
    EXPECT_EQ(Run(Image(1)), ZOBA_DI_OK);
    const std::vector<int> codes = Codes();
    size_t lastRun = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] == 184) {
            lastRun = i;
        }
    }
    // Counts the commands behind the last 184: if that is at index 20 of 26 entries, 26 - 20 - 1
    // gives 5.
    EXPECT_EQ(codes.size() - lastRun - 1, 5u) << "five final polls";
}

struct VersionCase {
    const char* minVersion;
    const char* appValid;
    uint16_t imageVersion;
    ResultCode result;
    bool runAppSent; // the one start command before -112
};

TEST_F(Upgrade, VersionCheckAgainstTheDeviceMinimum) {
    // An image equal to the minimum passes and 0x02FF, one below 0x0300, is too old. 0xFFFF is
    // refused although it is the larger number, and without the start command that 0x02FF gets
    // when the application is valid. With no minimum set, even 0xFFFF is accepted.
    const VersionCase cases[] = {
        {"0x0300", "yes", 0x0300, ZOBA_DI_OK, false},
        {"0x0300", "yes", 0x0301, ZOBA_DI_OK, false},
        {"0x0300", "yes", 0x02FF, ZOBA_DI_AppFileTooOld, true},
        {"0x0300", "no", 0x02FF, ZOBA_DI_AppFileTooOld, false},
        {"0x0300", "yes", 0xFFFF, ZOBA_DI_AppFileTooOld, false},
        // Without a minimum the device gives two bytes and no check is made.
        {"none", "yes", 0xFFFF, ZOBA_DI_OK, false},
    };
    for (const VersionCase& c : cases) {
        const std::string what =
            std::string(c.minVersion) + " " + c.appValid + " " + std::to_string(c.imageVersion);
        Sim().Command("reset dev=" + std::to_string(device_.dev));
        Sim().Command("log-clear dev=" + std::to_string(device_.dev));
        Sim().Set(device_.dev, "min-version", c.minVersion);
        Sim().Set(device_.dev, "app-valid", c.appValid);
        EXPECT_EQ(Run(Image(1, 0, 0, 0, dwx::kBaseAddress, c.imageVersion)), c.result) << what;
        if (c.result == ZOBA_DI_AppFileTooOld) {
            EXPECT_STREQ(message_, "The application file is too old.  It's not supported by this "
                                   "bootloader.");
            const std::vector<int> codes = Codes();
            // The refusal must come before the erase, so that the application already in the
            // device survives it.
            EXPECT_EQ(CountOf(codes, 183), 0u) << what << ": never erased";
            // Without a start command the first validation, 181, is the last thing sent.
            EXPECT_EQ(codes.back(), c.runAppSent ? 184 : 181) << what;
        }
    }
}

struct ImageCase {
    const char* what;
    Bytes image;
    ResultCode result;
    const char* text;
};

// Takes the image by value, so the caller's copy stays as it was. The length does not change, and
// offset plus the number of new bytes must lie within the image, as memcpy checks no bounds.
Bytes Patched(Bytes image, size_t offset, const Bytes& bytes) {
    std::memcpy(image.data() + offset, bytes.data(), bytes.size());
    return image;
}

TEST_F(Upgrade, RejectedImagesSendNothing) {
    const Bytes good = Image(3);
    // Numbers in a record are stored least significant byte first: 00 00 00 80 is 0x80000000,
    // negative as a signed address. The size 00 06 00 01 is 0x01000600, whose lower half is the
    // correct 1536, so a check of just the lower bytes would miss it.
    const ImageCase cases[] = {
        {"bad header marker", Patched(good, 0, {0xAB}), ZOBA_DI_ImageBadHeader,
         "Invalid DWX File : Bad Header"},
        {"one byte short", Bytes(good.begin(), good.end() - 1), ZOBA_DI_ImageBadFileSize,
         "Invalid DWX File : File Size is invalid"},
        {"empty", Bytes(), ZOBA_DI_ImageBadFileSize, "Invalid DWX File : File Size is invalid"},
        {"wrong product", Patched(good, 4, {11}), ZOBA_DI_ImageWrongProduct,
         "Selected DWX is for the wrong product"},
        // A bad record anywhere rejects the whole image before the device is touched.
        {"bad marker of the third record", Patched(good, RecordAt(2), {0x00}),
         ZOBA_DI_ImageBadSectorHeader, "Invalid DWX File : Bad Sector Header"},
        {"bad size of the first record", Patched(good, RecordAt(0) + 5, {0x00, 0x06, 0x00, 0x01}),
         ZOBA_DI_ImageBadSectorSize, "Invalid DWX File : Bad Size in Sector Header"},
        {"negative address", Patched(good, RecordAt(1) + 1, {0x00, 0x00, 0x00, 0x80}),
         ZOBA_DI_ImageBadSectorHeader, "Invalid DWX File : Bad Sector Header"},
        {"address FF FF FF FF", Patched(good, RecordAt(1) + 1, {0xFF, 0xFF, 0xFF, 0xFF}),
         ZOBA_DI_ImageBadSectorHeader, "Invalid DWX File : Bad Sector Header"},
        // Erasing for nothing to write would leave the device without an application.
        {"good header, no records", Bytes{0xAA, 0x01, 0x02, 0x00, 0x0A, 0x00},
         ZOBA_DI_ImageNoSectors, "Invalid DWX Operation : No Sectors available"},
        {"extension, no records", Image(0, 0, 20, 20), ZOBA_DI_ImageNoSectors,
         "Invalid DWX Operation : No Sectors available"},
    };
    for (const ImageCase& c : cases) {
        EXPECT_EQ(Run(c.image), c.result) << c.what;
        EXPECT_STREQ(message_, c.text) << c.what;
    }
    // The log is not cleared between the cases, so this one check covers them together.
    EXPECT_TRUE(Requests().empty()) << "no command reached the device";
    ExpectIdleStatus();
}

TEST_F(Upgrade, MessageIsCutToItsBuffer) {
    // The image has no records either, yet the header error is the one reported, so the marker is
    // checked first.
    const Bytes bad = Patched(Image(0), 0, {0x00});
    EXPECT_EQ(Run(bad, 10), ZOBA_DI_ImageBadHeader);
    // Ten bytes hold nine characters and the terminator; the eleventh must keep its filling.
    EXPECT_EQ(std::string(message_, 11), std::string("Invalid D\0#", 11));
    EXPECT_EQ(Run(bad, 1), ZOBA_DI_ImageBadHeader);
    EXPECT_EQ(std::string(message_, 2), std::string("\0#", 2));
    // With a size of 0 there is no room even for the terminator, so the buffer stays untouched
    // while the result is still returned.
    EXPECT_EQ(Run(bad, 0), ZOBA_DI_ImageBadHeader);
    EXPECT_EQ(message_[0], '#');
}

TEST_F(Upgrade, StatusCanBeReadWhileTheUpgradeRuns) {
    Sim().Set(device_.dev, "erase-ms", "600");
    // Run blocks until the upgrade ends, so it needs its own thread while this one reads the
    // status through the same handle.
    std::thread upgrade([&] { EXPECT_EQ(Run(Image(1)), ZOBA_DI_OK); });
    int32_t progress = -1;
    char text[5];
    const auto start = Clock::now();
    // The time limit keeps the test from hanging if step 8 never shows.
    while (progress != 8 && MillisecondsSince(start) < 5000) {
        ZAVURUDIV_GetUpdateStatus(handle_, &progress, text, sizeof text);
    }
    EXPECT_EQ(progress, 8) << "the erase step, held for 600 ms by the device";
    // Five bytes leave room for four characters and the terminator.
    EXPECT_STREQ(text, "Star") << "cut to the buffer";

    int32_t untouched = 1234;
    char none[4] = "abc";
    // With a text size of 0 the call succeeds but writes neither the text nor the progress.
    EXPECT_EQ(ZAVURUDIV_GetUpdateStatus(handle_, &untouched, none, 0), ZOBA_DI_OK);
    EXPECT_EQ(untouched, 1234);
    EXPECT_STREQ(none, "abc");
    // The upgrade thread uses the fixture's handle and message buffer, so it has to finish before
    // the test ends.
    upgrade.join();
}

// An upgrade holds its own device only: another device opens, answers and closes while
// the upgrade is still writing records, and its status moves on meanwhile.
TEST_F(Upgrade, AnotherDeviceOpensAndClosesWhileAnUpgradeRuns) {
    Sim().Set(device_.dev, "sector-ms", "500");
    const SimDevice other = AddDevice();
    std::atomic<bool> upgraded{false};
    std::thread upgrade([&] {
        EXPECT_EQ(Run(Image(8)), ZOBA_DI_OK);
        upgraded = true;
    });
    int32_t progress = 0;
    char text[64];
    const auto start = Clock::now();
    while (progress < 10 && MillisecondsSince(start) < kEventuallyMs) {
        ZAVURUDIV_GetUpdateStatus(handle_, &progress, text, sizeof text);
    }
    ASSERT_GE(progress, 10) << "writing";
    int32_t otherHandle = 0;
    ASSERT_EQ(ZAVURUDIV_OpenDevice(&otherHandle, other.com), ZOBA_DI_OK);
    int32_t words[4];
    uint32_t count = 0;
    EXPECT_EQ(ZAVURUDIV_GetStatus(otherHandle, words, 4, &count), ZOBA_DI_OK);
    ZAVURUDIV_CloseDevice(otherHandle);
    // The simulator holds every record 500 ms: eight of them outlast an open, a status
    // query and a close by far.
    EXPECT_FALSE(upgraded) << "the open or the close waited for the upgrade";
    upgrade.join();
    Sim().RemoveDevice(other.dev);
}

} // namespace
} // namespace zvtest
