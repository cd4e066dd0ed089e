// Eight simulated devices, each driven by a host thread of its own through every
// device export, while two of them run upgrades and a further thread per upgrade
// polls its progress. Between rounds every handle is closed and reopened; that
// happens with all threads joined, since open and close must not overlap any other
// export. No faults are injected: every result must be 0 and every read must bring
// back what was written.
//
// ZV_STRESS_ROUNDS (CI: 3) and ZV_STRESS_EXCHANGES (exchanges per device and round,
// CI: 150) size the run; it prints its exchange count and duration.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/ApiFixture.h"
#include "reliability/Reliability.h"
#include "support/Subsequence.h"

namespace zvtest {
namespace {

using dwx::Bytes;

// The per-device vectors in the test are indexed by a device number from 0 to 7, and that number
// is also mixed into every expected value.
constexpr int kDevices = 8;
constexpr int kUpgradesPerRound = 2;
// Each device answers a test code of its own, the base plus its number (device 3 answers 0x7B03),
// so an exchange that reached the wrong device shows up.
constexpr uint32_t kTestCodeBase = 0x7B00;

std::string Hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 0xF];
    }
    return hex;
}

// SetUp gives this text to the simulator and Mix expects it back, so both sides must keep using
// this one function.
Bytes DeviceInfo(int d) {
    const std::string text = "stress device " + std::to_string(d);
    return Bytes(text.begin(), text.end());
}

// Device and index sit in separate bytes: word 2 of device 3 is 0x51000302. No two devices share a
// word, so crossed replies cannot pass.
int32_t StatusWord(int d, int i) {
    return static_cast<int32_t>(0x51000000u + d * 0x100u + i);
}

// What one device thread checks; failures are collected, not asserted from threads.
struct DeviceRun {
    int d = 0;
    int32_t handle = 0;
    long exchanges = 0;
    // Mix has no step that reads the duty back, so the test compares this with the simulator's own
    // value after the join. It stays 0 when a round has fewer than five exchanges.
    int32_t lastDuty = 0;
    std::vector<std::string> failures;

    void Fail(const std::string& what, long step, int32_t result) {
        // Later failures are dropped to keep the output readable; the test still fails, since it
        // only asks whether the list is empty.
        if (failures.size() < 20) {
            failures.push_back("device " + std::to_string(d) + " step " + std::to_string(step) +
                               ": " + what + " (result " + std::to_string(result) + ")");
        }
    }

    // Steps run in a fixed cycle of ten in which each write comes before the read that checks it:
    // 2 before 3, 5 before 6, 7 before 8. The expected values live outside the loop to carry over
    // from one step to the next. Reordering the cases would compare a read with values not yet
    // sent.
    void Mix(long count, int round) {
        std::vector<int32_t> control(4), currLim(3);
        std::vector<uint8_t> calibration(ZAVURUDIV_CALIBRATION_SIZE);
        const Bytes info = DeviceInfo(d);
        for (long j = 0; j < count; ++j) {
            // Makes written values differ between rounds and cycles, so stale data does not match:
            // round 2, step 12 gives 200012.
            const int32_t salt = static_cast<int32_t>(round * 100000 + j);
            int32_t result = 0;
            bool right = true;
            switch (j % 10) {
            case 0: {
                uint8_t buffer[64];
                result = ZAVURUDIV_GetDeviceInfo(handle, buffer, sizeof buffer);
                // The export has to clear the rest of the buffer too; it starts uninitialised, so
                // the zeros must come from the call.
                right = std::equal(info.begin(), info.end(), buffer) &&
                        std::all_of(buffer + info.size(), buffer + sizeof buffer,
                                    [](uint8_t b) { return b == 0; });
                break;
            }
            case 1: {
                int32_t words[16];
                uint32_t n = 0;
                result = ZAVURUDIV_GetStatus(handle, words, 16, &n);
                // The buffer has room for 16 words, so a count of 8 has to come from the reply and
                // not from the buffer's size. The words are compared only if the count is right.
                right = n == 8;
                for (int i = 0; right && i < 8; ++i) {
                    right = words[i] == StatusWord(d, i);
                }
                break;
            }
            case 2:
                for (size_t i = 0; i < control.size(); ++i) {
                    control[i] = salt * 7 + static_cast<int32_t>(i) - d;
                }
                result = ZAVURUDIV_SetControl(handle, control.data(), 4);
                break;
            case 3:
            case 6: {
                int32_t words[8];
                uint32_t n = 0;
                const bool isControl = j % 10 == 3;
                const std::vector<int32_t>& expected = isControl ? control : currLim;
                result = isControl ? ZAVURUDIV_GetControl(handle, words, 8, &n)
                                   : ZAVURUDIV_GetCurrLimConfig(handle, words, 8, &n);
                // The size is compared first, so that std::equal never reads words the export did
                // not fill.
                right = n == expected.size() && std::equal(expected.begin(), expected.end(), words);
                break;
            }
            case 4:
                lastDuty = salt * 3 - d;
                result = ZAVURUDIV_SetDutyCycle(handle, lastDuty);
                break;
            case 5:
                for (size_t i = 0; i < currLim.size(); ++i) {
                    // Negative on purpose of the formula, so the sign has to survive the trip:
                    // salt 5, device 1, index 2 gives -5 - 22 - 1 = -28.
                    currLim[i] = -salt - static_cast<int32_t>(i) * 11 - d;
                }
                result = ZAVURUDIV_SetCurrLimConfig(handle, currLim.data(), 3);
                break;
            case 7:
                for (size_t i = 0; i < calibration.size(); ++i) {
                    // The cast keeps the low byte: index 20 with salt 7 on device 0 gives 267,
                    // stored as 11.
                    calibration[i] = static_cast<uint8_t>(i * 13 + salt + d);
                }
                result = ZAVURUDIV_WriteCalibrationSector(handle, calibration.data());
                break;
            case 8: {
                // The filler is no valid pattern, so an export that reports success without
                // writing the buffer fails the comparison.
                std::vector<uint8_t> read(ZAVURUDIV_CALIBRATION_SIZE, 0xEE);
                result = ZAVURUDIV_ReadCalibrationSector(handle, read.data());
                right = read == calibration;
                break;
            }
            default: {
                uint64_t value = 0;
                uint32_t length = 0;
                result = ZAVURUDIV_TestRoutine(handle, kTestCodeBase + d, 0, &value, &length,
                                               kAnsweredTimeoutMs);
                // The three bytes set in SetUp, read as a little-endian number: device 3 holds fc
                // c0 00, which is 0x00C0FC.
                right = length == 3 && value == static_cast<uint64_t>(0x00C0FFu - d);
                break;
            }
            }
            ++exchanges;
            if (result != ZOBA_DI_OK || !right) {
                Fail(result != ZOBA_DI_OK ? "export failed" : "wrong data read back", j, result);
            }
        }
    }
};

class Stress : public SimDeviceTest {
protected:
    // Device 0 comes from the base fixture, the other seven are added here. Each is then loaded
    // with the very values that Mix computes for its number.
    void SetUp() override {
        SimDeviceTest::SetUp();
        devices_.push_back(device_);
        for (int d = 1; d < kDevices; ++d) {
            devices_.push_back(AddDevice());
        }
        for (int d = 0; d < kDevices; ++d) {
            const int dev = devices_[d].dev;
            Sim().Set(dev, "device-info", Hex(DeviceInfo(d)));
            std::string words;
            for (int i = 0; i < 8; ++i) {
                words += std::to_string(StatusWord(d, i)) + " ";
            }
            Sim().Set(dev, "status-words", words);
            const uint32_t value = 0x00C0FFu - d;
            // Sent as the code in decimal and the bytes in hex, low byte first: device 3 gets
            // "31491 fcc000".
            Sim().Set(dev, "data",
                      std::to_string(kTestCodeBase + d) + " " +
                          Hex({static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                               static_cast<uint8_t>(value >> 16)}));
        }
    }

    void TearDown() override {
        // Starts at 1 because device 0 belongs to the base fixture. Only devices that were really
        // added are in the list, so this also holds after a SetUp that stopped early.
        for (size_t d = 1; d < devices_.size(); ++d) {
            Sim().RemoveDevice(devices_[d].dev);
        }
        SimDeviceTest::TearDown();
    }

    std::vector<SimDevice> devices_;
};

TEST_F(Stress, EightDevicesEveryExportWithUpgradesAndReopens) {
    const long rounds = SizeFromEnvironment("ZV_STRESS_ROUNDS", 3);
    const long perRound = SizeFromEnvironment("ZV_STRESS_EXCHANGES", 150);
    // Progress values in the order an upgrade may show them. Polling can miss some, so 0, 10, 50,
    // 97 is accepted while 50 followed by 10 is not. The 0 at both ends covers polls before the
    // first step and after the last.
    const std::vector<int> order = {0, 1, 4, 5, 6, 8, 10, 50, 93, 96, 97, 99, 0};
    const std::set<std::string> texts = {"", "Checking Firmware File...",
                                         "Starting Field-Upgrade...", "Validating"};
    long exchanges = 0;
    long upgrades = 0;
    long polls = 0;
    const auto start = Clock::now();
    for (long round = 0; round < rounds; ++round) {
        std::vector<DeviceRun> runs(kDevices);
        for (int d = 0; d < kDevices; ++d) {
            runs[d].d = d;
            // The assertion may leave the test here because no thread exists yet. Once threads
            // run, returning before the join would destroy joinable threads and terminate the
            // process.
            ASSERT_EQ(ZAVURUDIV_OpenDevice(&runs[d].handle, devices_[d].com), ZOBA_DI_OK)
                << "round " << round << " device " << d;
        }
        std::vector<bool> upgrading(kDevices, false);
        std::vector<Bytes> images(kDevices);
        for (int u = 0; u < kUpgradesPerRound; ++u) {
            // The upgrading pair moves on each round: devices 0 and 1, then 2 and 3, back to 0 and
            // 1 in round 4. Three rounds therefore leave 6 and 7 without an upgrade.
            const int d = static_cast<int>((round * kUpgradesPerRound + u) % kDevices);
            upgrading[d] = true;
            // The seed changes with round and device (round 1, device 2 gives 10), so flash left
            // from the device's previous upgrade does not match the new listing.
            images[d] = dwx::Image(2, static_cast<unsigned>(round * kDevices + d));
        }

        // These vectors get their full size before any thread starts and are not resized
        // afterwards. Each thread writes only its own device's element, and this thread reads them
        // after the join, so they need no lock.
        std::vector<int32_t> upgradeResults(kDevices, 0);
        std::vector<std::vector<int>> steps(kDevices);
        std::vector<std::vector<std::string>> badTexts(kDevices);
        std::vector<long> pollCounts(kDevices, 0);
        std::vector<int> pollFailures(kDevices, 0);
        std::atomic<int> running{0};
        // Atomic because the upgrade thread writes the flag while the polling thread reads it.
        std::vector<std::atomic<bool>> done(kDevices);
        std::vector<std::thread> threads;
        for (int d = 0; d < kDevices; ++d) {
            done[d] = false;
            if (!upgrading[d]) {
                threads.emplace_back([&, d] { runs[d].Mix(perRound, static_cast<int>(round)); });
                continue;
            }
            ++running;
            threads.emplace_back([&, d] {
                char message[64];
                upgradeResults[d] = ZAVURUDIV_UpdateFirmware(
                    runs[d].handle, images[d].data(), static_cast<uint32_t>(images[d].size()),
                    message, sizeof message);
                // Set whatever the result, since the polling thread would otherwise never end and
                // the join would hang.
                done[d] = true;
            });
            threads.emplace_back([&, d] {
                while (!done[d]) {
                    // Not a value in the accepted order, so a poll that leaves it unset fails the
                    // sequence check.
                    int32_t progress = -1;
                    char text[32];
                    if (ZAVURUDIV_GetUpdateStatus(runs[d].handle, &progress, text, sizeof text) !=
                        ZOBA_DI_OK) {
                        ++pollFailures[d];
                    }
                    ++pollCounts[d];
                    // Only changes are kept: polls of 0, 0, 10, 10, 50 are stored as 0, 10, 50.
                    if (steps[d].empty() || steps[d].back() != progress) {
                        steps[d].push_back(progress);
                    }
                    if (texts.count(text) == 0 && badTexts[d].size() < 5) {
                        badTexts[d].emplace_back(text);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }

        for (int d = 0; d < kDevices; ++d) {
            SCOPED_TRACE("round " + std::to_string(round) + " device " + std::to_string(d));
            if (upgrading[d]) {
                ++upgrades;
                polls += pollCounts[d];
                EXPECT_EQ(upgradeResults[d], ZOBA_DI_OK);
                EXPECT_EQ(pollFailures[d], 0);
                EXPECT_TRUE(IsSubsequence(steps[d], order)) << testing::PrintToString(steps[d]);
                EXPECT_TRUE(badTexts[d].empty()) << testing::PrintToString(badTexts[d]);
                // Compares the checksums of what the simulator's flash holds with those of the
                // image, so a success code alone is not enough.
                EXPECT_EQ(Sim().List("flash-list dev=" + std::to_string(devices_[d].dev)),
                          dwx::ExpectedListing(images[d]));
            } else {
                exchanges += runs[d].exchanges;
                EXPECT_TRUE(runs[d].failures.empty()) << testing::PrintToString(runs[d].failures);
                EXPECT_EQ(Sim().Get(devices_[d].dev, "duty"), std::to_string(runs[d].lastDuty));
            }
            // Reached even after failed checks, because they are all EXPECTs; the next round opens
            // the same ports again.
            ZAVURUDIV_CloseDevice(runs[d].handle);
        }
    }
    const double seconds = MillisecondsSince(start) / 1000;
    std::printf("stress: %ld rounds, %ld exchanges, %ld upgrades, %ld status polls, %.1f s "
                "(%.0f exchanges/s)\n",
                rounds, exchanges, upgrades, polls, seconds,
                static_cast<double>(exchanges) / seconds);
    RecordProperty("exchanges", std::to_string(exchanges));
    RecordProperty("seconds", std::to_string(seconds));
}

} // namespace
} // namespace zvtest
