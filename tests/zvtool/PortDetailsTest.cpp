/*
 * Checks how zvtool describes serial ports and picks one of them. Windows device ids from the
 * shared case file go through ParseWindowsDeviceId, and hand-built PortEntry values go through the
 * text line, the JSON object and the adapter selector. FullEntry feeds both output formats, so the
 * two expectations cover the same details. Bench supplies the listing that the successful and the
 * failing selections share, which makes its order and its duplicate ids part of the expected
 * results.
 */
#include "PortDetails.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Failure.h"
#include "PortCases.h"

namespace zvtool {
namespace {

TEST(WindowsDeviceId, GivesIdsAndSerialWhereTheIdHoldsThem) {
    for (const nlohmann::json& c : PortCases("windows_device_ids")) {
        const std::string id = c.at("id");
        SCOPED_TRACE(id);
        const PortDetails details = ParseWindowsDeviceId(id);
        // The vendor id key decides for both ids: a case that has usb_vid must have usb_pid as
        // well, since at() throws on a missing key. A case without it expects neither id.
        if (c.contains("usb_vid")) {
            EXPECT_EQ(details.usbVendorId, c.at("usb_vid").get<uint16_t>());
            EXPECT_EQ(details.usbProductId, c.at("usb_pid").get<uint16_t>());
        } else {
            EXPECT_FALSE(details.usbVendorId);
            EXPECT_FALSE(details.usbProductId);
        }
        // A case that leaves out serial_number expects an empty serial, not a skipped check.
        EXPECT_EQ(details.serialNumber, c.value("serial_number", ""));
    }
}

PortEntry FullEntry() {
    PortEntry entry{7, "/dev/ttyUSB0", {}};
    entry.details.stableName = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    entry.details.usbVendorId = 0x0403;
    entry.details.usbProductId = 0x6001;
    entry.details.serialNumber = "A50285BI";
    entry.details.manufacturer = "FTDI";
    entry.details.product = "FT232R USB UART";
    entry.details.friendlyName = "USB Serial Port (COM7)";
    return entry;
}

// The port name is padded to seven characters and followed by one blank, so paths line up: COM40
// gets three blanks in all. COM12345 is already eight long and still keeps one blank before the
// path.
TEST(PortEntryLine, BarePortKeepsTheOldLineAndDetailsFollowIt) {
    EXPECT_EQ(PortEntryLine({40, "/tmp/sim/com40", {}}), "COM40   /tmp/sim/com40");
    EXPECT_EQ(PortEntryLine({12345, "x", {}}), "COM12345 x");
    EXPECT_EQ(PortEntryLine(FullEntry()),
              "COM7    /dev/ttyUSB0  by-id "
              "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0  usb 0403:6001  "
              "serial A50285BI  manufacturer \"FTDI\"  product \"FT232R USB UART\"  "
              "name \"USB Serial Port (COM7)\"");
    // Number 0 stands for a port without a COM number and prints as a dash. With only the vendor
    // id set, the product half shows as question marks instead of the pair being dropped.
    PortEntry unnumbered{0, "/dev/ttyACM0", {}};
    unnumbered.details.usbVendorId = 0x2341;
    EXPECT_EQ(PortEntryLine(unnumbered), "-       /dev/ttyACM0  usb 2341:????");
}

// The ids are strings of four hex digits, so 0x0403 keeps its leading zero. Number 0 leaves out
// the port key altogether, and a byte that is not UTF-8 becomes U+FFFD, written as the bytes ef bf
// bd.
TEST(PortEntryJson, LeavesOutWhatIsAbsent) {
    EXPECT_EQ(PortEntryJson(FullEntry()),
              "{\"port\":7,\"path\":\"/dev/ttyUSB0\",\"stable_name\":"
              "\"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\","
              "\"usb_vendor_id\":\"0403\",\"usb_product_id\":\"6001\",\"serial_number\":"
              "\"A50285BI\",\"manufacturer\":\"FTDI\",\"product\":\"FT232R USB UART\","
              "\"friendly_name\":\"USB Serial Port (COM7)\"}");
    EXPECT_EQ(PortEntryJson({3, "/dev/ttyS2", {}}), "{\"port\":3,\"path\":\"/dev/ttyS2\"}");
    // A path is not checked to be UTF-8 anywhere before; the output still parses.
    EXPECT_EQ(PortEntryJson({0, "/tmp/\xff\"", {}}), "{\"path\":\"/tmp/\xef\xbf\xbd\\\"\"}");
}

// Two adapters of one kind, one of another, a built-in port: as zvtool ports lists them.
std::vector<PortEntry> Bench() {
    PortDetails ftdi1;
    ftdi1.usbVendorId = 0x0403;
    ftdi1.usbProductId = 0x6001;
    ftdi1.serialNumber = "A50285BI";
    // The copy shares both ids and differs only in its serial, so usb:0403:6001 alone cannot tell
    // the two apart.
    PortDetails ftdi2 = ftdi1;
    ftdi2.serialNumber = "A6008ISQ";
    PortDetails arduino;
    arduino.usbVendorId = 0x2341;
    arduino.usbProductId = 0x0043;
    // The order counts: N in usb:VID:PID:N numbers the matching adapters as they are listed here.
    // The first entry has no USB details and must never become a candidate.
    return {{1, "/dev/ttyS0", {}},
            {7, "/dev/ttyUSB0", ftdi1},
            {8, "/dev/ttyUSB1", ftdi2},
            {0, "/dev/ttyACM0", arduino}};
}

TEST(SelectAdapter, FindsTheOneAdapterASelectorNames) {
    const std::vector<PortEntry> listing = Bench();
    struct Case {
        const char* selector;
        const char* path;
    };
    // Serials match whatever their case, and an id may drop its leading zeros: usb:403:6001:2
    // reads as 0403:6001, which matches ttyUSB0 and ttyUSB1, and takes the second.
    const Case cases[] = {
        {"serial:A6008ISQ", "/dev/ttyUSB1"}, {"serial:a50285bi", "/dev/ttyUSB0"},
        {"usb:2341:0043", "/dev/ttyACM0"},   {"usb:403:6001:2", "/dev/ttyUSB1"},
        {"usb:0403:6001:1", "/dev/ttyUSB0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        EXPECT_TRUE(IsAdapterSelector(c.selector));
        EXPECT_EQ(SelectAdapter(c.selector, listing).path, c.path);
    }
    // A device path and a bare port number must not count as selectors.
    EXPECT_FALSE(IsAdapterSelector("/dev/ttyUSB0"));
    EXPECT_FALSE(IsAdapterSelector("7"));
}

TEST(SelectAdapter, NamesTheCandidatesWhenNoneOrSeveralMatch) {
    const std::vector<PortEntry> listing = Bench();
    struct Case {
        const char* selector;
        const char* message; // a part of it
    };
    // The first five selectors are well formed but do not settle on one adapter, apart from
    // serial: with nothing after it. The rest break the form: a missing product id, five hex
    // digits, N of 0 although counting starts at 1, and letters that are not hex.
    const Case cases[] = {
        {"usb:0403:6001",
         "--port usb:0403:6001 matches 2 adapters: COM7 /dev/ttyUSB0 (usb 0403:6001, serial "
         "A50285BI); COM8 /dev/ttyUSB1 (usb 0403:6001, serial A6008ISQ); choose one with "
         "usb:0403:6001:N (N from 1) or serial:SERIAL"},
        {"usb:0403:6001:3", "only 2 adapters match"},
        {"serial:NOPE",
         "no adapter matches --port serial:NOPE: zvtool ports lists COM7 /dev/ttyUSB0 (usb "
         "0403:6001, serial A50285BI); COM8 /dev/ttyUSB1 (usb 0403:6001, serial A6008ISQ); "
         "/dev/ttyACM0 (usb 2341:0043)"},
        {"usb:0403:6002", "no adapter matches --port usb:0403:6002"},
        {"serial:", "names no serial number"},
        {"usb:0403", "is not usb:VID:PID[:N]"},
        {"usb:0403:60011", "is not usb:VID:PID[:N]"},
        {"usb:0403:6001:0", "is not usb:VID:PID[:N]"},
        {"usb:zz:6001", "is not usb:VID:PID[:N]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        try {
            SelectAdapter(c.selector, listing);
            // Reached only when nothing was thrown. It records the failure without leaving the
            // test, so the remaining selectors are still tried.
            ADD_FAILURE() << "no failure";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.exitCode(), ExitCode::Usage);
            EXPECT_NE(std::string(failure.what()).find(c.message), std::string::npos)
                << failure.what();
        }
    }
    // With only a built-in port listed there are no candidates to name, so the message has to say
    // that instead of ending in an empty list.
    try {
        SelectAdapter("serial:X", {{1, "/dev/ttyS0", {}}});
        ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_NE(std::string(failure.what()).find("zvtool ports lists no USB adapter"),
                  std::string::npos);
    }
}

} // namespace
} // namespace zvtool
