#include <memory>
#include <thread>
#include <vector>

#include "device/PortInput.h"
#include "device/SimFixture.h"
#include "transport/SerialPort.h"
#include "unit/TestBytes.h"

namespace zvtest {
namespace {

// A request frame laid out by hand: start, length, tag, payload, checksum.
Bytes RequestFrame(const Bytes& payload) {
    const uint32_t length = static_cast<uint32_t>(payload.size()) + 1;
    Bytes frame = {0x5A, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0xBB};
    for (uint8_t b : payload) {
        frame.push_back(b);
    }
    uint8_t sum = 0;
    for (uint8_t b : frame) {
        sum = static_cast<uint8_t>(sum + b);
    }
    frame.push_back(static_cast<uint8_t>(0x100 - sum));
    return frame;
}

class Port : public SimDeviceTest {};

TEST_F(Port, PortsWithNoDeviceBehindThemFailToOpen) {
    for (int32_t number : {0, -1, -40, 255, 9999}) {
        SerialPort port(number);
        EXPECT_EQ(port.Open(), ZOBA_DI_PortOpenFailed) << "COM" << number;
        EXPECT_FALSE(port.IsOpen());
    }
}

// On POSIX systems ZAVURUDIV_COM<n> names the device file of COM n, whatever its path;
// one that does not fit is refused, not cut to another path. Windows keeps \\.\COM<n>
// and ignores the variable.
TEST_F(Port, TheEnvironmentNamesThePortsDeviceFile) {
    const std::string link = SimulatedPortPath(device_.com);
    const int32_t unlinked = device_.com + 500;
    // Slashes in a row are one: the first 259 bytes of `tooLong` name the link.
    const std::string fits = std::string(259 - link.size(), '/') + link;
    const std::string tooLong = fits + "-no-such-file";
    struct Case {
        int32_t port;
        std::string value;
        ResultCode posix;
        ResultCode windows;
        const char* what;
    };
    const Case cases[] = {
        {unlinked, link, ZOBA_DI_OK, ZOBA_DI_PortOpenFailed, "a link to a pty outside /dev"},
        {unlinked, fits, ZOBA_DI_OK, ZOBA_DI_PortOpenFailed, "259 bytes"},
        {device_.com, tooLong, ZOBA_DI_PortOpenFailed, ZOBA_DI_OK, "longer than 259 bytes"},
        {device_.com, "", ZOBA_DI_PortOpenFailed, ZOBA_DI_OK, "empty"},
        {device_.com, "/nonexistent/ttyUSB0", ZOBA_DI_PortOpenFailed, ZOBA_DI_OK, "no such file"},
    };
    for (const Case& c : cases) {
        SetPortVariable(c.port, c.value.c_str());
        SerialPort port(c.port);
        EXPECT_EQ(port.Open(), PortVariablesNamePorts() ? c.posix : c.windows) << c.what;
        SetPortVariable(c.port, nullptr);
    }
    NameSimulatedPort(device_.com);
}

TEST_F(Port, OpensOnceAndClosesTwice) {
    SerialPort port(device_.com);
    ASSERT_EQ(port.Open(), ZOBA_DI_OK);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.Open(), ZOBA_DI_OK);
    EXPECT_EQ(port.GetErrorCount(), 0u);
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    // Closed for real: it opens again.
    EXPECT_EQ(port.Open(), ZOBA_DI_OK);
}

TEST_F(Port, ASecondHolderIsRefused) {
    if (RunningUnderWine()) {
        GTEST_SKIP() << "Wine does not enforce exclusive opens of COM ports";
    }
    SerialPort first(device_.com);
    SerialPort second(device_.com);
    ASSERT_EQ(first.Open(), ZOBA_DI_OK);
    EXPECT_EQ(second.Open(), ZOBA_DI_PortAccessDenied);
    first.Close();
    EXPECT_EQ(second.Open(), ZOBA_DI_OK);
}

TEST_F(Port, WritesAtMost2048Bytes) {
    SerialPort port(device_.com);
    ASSERT_EQ(port.Open(), ZOBA_DI_OK);
    const Bytes tooLong(2049, 0x00);
    EXPECT_EQ(port.Write(tooLong), ZOBA_DI_PortWriteTooLong);

    // A 2048-byte request frame: code 0x0777 and 2041 data bytes.
    Bytes payload = {0x07, 0x77};
    payload.resize(2043, 0x11);
    const Bytes frame = RequestFrame(payload);
    ASSERT_EQ(frame.size(), 2048u);
    EXPECT_EQ(port.Write(frame), ZOBA_DI_OK);

    const auto log = WaitForLog(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].cmd, 0x0777);
    EXPECT_EQ(log[0].len, 2041u);
}

TEST_F(Port, ReadsAtMost2048BytesAtATime) {
    SerialPort port(device_.com);
    ASSERT_EQ(port.Open(), ZOBA_DI_OK);
    uint8_t buffer[PORT_TRANSFER_LIMIT];
    uint32_t count = 12345;
    ASSERT_EQ(port.Read(buffer, &count), ZOBA_DI_OK);
    EXPECT_EQ(count, 0u);

    // Two device-information answers of 1500 data bytes, 1508 bytes each on the line.
    Sim().Set(device_.dev, "device-info", std::string(3000, 'a'));
    const Bytes request = RequestFrame({0x00, 0xB0});
    ASSERT_EQ(port.Write(request), ZOBA_DI_OK);
    ASSERT_EQ(port.Write(request), ZOBA_DI_OK);
    const uint32_t total = 2 * 1508;
    ASSERT_EQ(WaitForInput(port, total), total);

    uint32_t received = 0;
    for (uint32_t expected : {2048u, total - 2048u}) {
        count = 0;
        ResultCode result = ZOBA_DI_PortReadTimeout;
        // A read may still be pending; it delivers on a later call once it is done.
        const auto start = Clock::now();
        for (;;) {
            result = port.Read(buffer, &count);
            if (result != ZOBA_DI_PortReadTimeout || MillisecondsSince(start) > kEventuallyMs) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(result, ZOBA_DI_OK);
        EXPECT_EQ(count, expected);
        received += count;
    }
    EXPECT_EQ(received, total);
    // The second read starts inside the data of the second answer and ends with its
    // checksum.
    EXPECT_EQ(buffer[0], 0xAA);
    EXPECT_EQ(buffer[total - 2048 - 2], 0xAA);
}

// A read that finds nothing within its wait gives -6; the bytes that come after it are
// read once and in order, whether the system keeps that read going (Windows) or has
// nothing left of it (POSIX). The operation is asked for more than has arrived, as the
// port itself never does, so that the read outlives its wait.
TEST_F(Port, AReadThatOutlivesItsWaitLosesNoByte) {
    Sim().Set(device_.dev, "data", "0x0777 0102030405");
    const sys::SerialApi& api = sys::Serial();
    const auto close = [&api](sys::Port* p) {
        api.Close(p);
        sys::DestroyPort(p);
    };
    const std::unique_ptr<sys::Port, decltype(close)> port(sys::CreatePort(), close);
    ASSERT_EQ(api.Open(port.get(), SimulatedPortPath(device_.com).c_str()), ZOBA_DI_OK);
    ASSERT_EQ(api.Configure(port.get()), ZOBA_DI_OK);
    ASSERT_EQ(api.PrepareTransfers(port.get()), ZOBA_DI_OK);
    uint8_t buffer[PORT_TRANSFER_LIMIT];
    uint32_t count = 0;
    EXPECT_EQ(api.Read(port.get(), buffer, 10, PORT_READ_WAIT_MS, &count), ZOBA_DI_PortReadTimeout);

    const uint8_t request[] = {0x5A, 0x00, 0x03, 0xBB, 0x07, 0x77, 0x6A};
    ASSERT_EQ(api.Write(port.get(), request, sizeof request, PORT_WRITE_WAIT_MS), ZOBA_DI_OK);
    const Bytes answer = {0x5A, 0x00, 0x09, 0xBB, 0x07, 0x77, 0x00,
                          0x01, 0x02, 0x03, 0x04, 0x05, 0x55};
    Bytes received;
    const auto start = Clock::now();
    while (received.size() < answer.size() && MillisecondsSince(start) < kEventuallyMs) {
        const auto wanted = static_cast<uint32_t>(answer.size() - received.size());
        if (api.Read(port.get(), buffer, wanted, PORT_READ_WAIT_MS, &count) == ZOBA_DI_OK) {
            received.insert(received.end(), buffer, buffer + count);
        }
    }
    EXPECT_EQ(received, answer);
    EXPECT_FALSE(api.ReadInProgress(port.get()));
}

} // namespace
} // namespace zvtest
