// ListPorts against a fake sysfs and /dev/serial tree laid out as the kernel and udev
// lay them out, with pseudo-terminals as the device nodes: no USB adapter exists on a
// test machine, and the details are found by device number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PortDetails.h"
#include "Ports.h"

namespace zvtool {
namespace {

namespace fs = std::filesystem;

// The tests run on one thread, so nothing reads the environment while it changes.
void SetVariable(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1); // NOLINT(concurrency-mt-unsafe)
}

void UnsetVariable(const char* name) {
    unsetenv(name); // NOLINT(concurrency-mt-unsafe)
}

class FakeSystem : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zvtool-sysfs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        SetVariable("ZVTOOL_SYSFS_ROOT", root_ + "/sys");
        SetVariable("ZVTOOL_DEV_ROOT", root_ + "/dev");
        fs::create_directories(root_ + "/links");
    }

    void TearDown() override {
        for (const char* name :
             {"ZVTOOL_SYSFS_ROOT", "ZVTOOL_DEV_ROOT", "ZAVURUDIV_COM1", "ZAVURUDIV_COM77"}) {
            UnsetVariable(name);
        }
        for (int master : masters_) {
            close(master);
        }
        fs::remove_all(root_);
    }

    // A new pseudo-terminal's slave: a real character device with its own number.
    std::string Pty() {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        EXPECT_EQ(grantpt(master), 0);
        EXPECT_EQ(unlockpt(master), 0);
        masters_.push_back(master);
        char name[64] = "";
        EXPECT_EQ(ptsname_r(master, name, sizeof name), 0);
        return name;
    }

    void Write(const std::string& path, const std::string& content) {
        fs::create_directories(fs::path(root_ + "/" + path).parent_path());
        std::ofstream(root_ + "/" + path, std::ios::binary) << content;
    }

    void Link(const std::string& target, const std::string& path) {
        fs::create_directories(fs::path(root_ + "/" + path).parent_path());
        fs::create_symlink(target, root_ + "/" + path);
    }

    // The tty's class directory under devices/, its device link as the kernel makes
    // it, /sys/dev/char/MAJOR:MINOR and /sys/class/tty/NAME leading to it.
    void Tty(const std::string& slave, const std::string& ttyDir, const std::string& device) {
        struct stat info;
        ASSERT_EQ(stat(slave.c_str(), &info), 0);
        fs::create_directories(root_ + "/sys/devices/" + ttyDir);
        Link(device, "sys/devices/" + ttyDir + "/device");
        Link("../../devices/" + ttyDir, "sys/dev/char/" + std::to_string(major(info.st_rdev)) +
                                            ":" + std::to_string(minor(info.st_rdev)));
        Link("../../devices/" + ttyDir, "sys/class/tty/" + fs::path(ttyDir).filename().string());
    }

    void UsbDevice(const std::string& dir, const std::string& vendor, const std::string& product,
                   const std::string& serial) {
        Write("sys/devices/" + dir + "/idVendor", vendor);
        if (!product.empty()) {
            Write("sys/devices/" + dir + "/idProduct", product);
        }
        if (!serial.empty()) {
            Write("sys/devices/" + dir + "/serial", serial);
        }
    }

    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        for (const PortEntry& entry : ListPorts({root_ + "/links/com", 0})) {
            lines.push_back(PortEntryLine(entry));
        }
        return lines;
    }

    std::string root_;
    std::vector<int> masters_;
};

constexpr const char* kHub = "pci0000:00/0000:00:14.0/usb1";

// Two FTDI adapters (ttyUSB, the USB device two levels above the tty's device), a
// CDC device (ttyACM, one level) reached by its by-path link only, a USB device whose
// files are garbage or missing, a built-in port and a pty without any sysfs entry.
class Bench : public FakeSystem {
protected:
    void SetUp() override {
        FakeSystem::SetUp();
        const std::string hub = kHub;
        UsbDevice(hub, "1d6b\n", "0002\n", "");
        for (int i = 0; i < 7; ++i) {
            slaves_.push_back(Pty());
        }
        UsbDevice(hub + "/1-1", "0403\n", "6001\n", "A50285BI\n");
        Write("sys/devices/" + hub + "/1-1/manufacturer", "FTDI\n");
        Write("sys/devices/" + hub + "/1-1/product", " FT232R USB UART  \n");
        Tty(slaves_[0], hub + "/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0", "../../../ttyUSB0");
        Link(slaves_[0], "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
        Link(slaves_[0], "dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0");

        UsbDevice(hub + "/1-2", "2341\n", "0043\n", "85\x01\xff\n");
        Tty(slaves_[1], hub + "/1-2/1-2:1.0/tty/ttyACM0", "../../../1-2:1.0");
        Link(slaves_[1], "dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0");

        UsbDevice(hub + "/1-3", "zz\n", "", "");
        Tty(slaves_[2], hub + "/1-3/1-3:1.0/tty/ttyACM1", "../../../1-3:1.0");

        Tty(slaves_[3], "platform/serial8250/tty/ttyS0", "../../../serial8250");
        Link(slaves_[3], "dev/serial/by-path/platform-serial8250");

        UsbDevice(hub + "/1-4", "0403\n", "6015\n", "DN04ABCD\n");
        Tty(slaves_[5], hub + "/1-4/1-4:1.0/ttyUSB1/tty/ttyUSB1", "../../../ttyUSB1");
        Link(slaves_[5], "dev/serial/by-id/usb-FTDI_FT230X_DN04ABCD-if00-port0");

        Tty(slaves_[6], "platform/serial8250/tty/ttyS1", "../../../serial8250");
        Link(slaves_[6], "dev/serial/by-path/platform-serial8250-1");
        Link(root_ + "/gone", "dev/serial/by-id/usb-Unplugged-if00-port0");

        for (int i = 0; i < 5; ++i) {
            Link(slaves_[static_cast<size_t>(i)], "links/com" + std::to_string(i + 1));
        }
    }

    std::string Path(int com) { return root_ + "/links/com" + std::to_string(com); }

    std::vector<std::string> slaves_;
};

TEST_F(Bench, EachPortCarriesWhatSysfsAndItsLinksTell) {
    const std::string ids = root_ + "/dev/serial/by-id/";
    const std::string paths = root_ + "/dev/serial/by-path/";
    const std::vector<std::string> expected = {
        "COM1    " + Path(1) + "  by-id " + ids +
            "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0  usb 0403:6001  serial A50285BI  "
            "manufacturer \"FTDI\"  product \"FT232R USB UART\"",
        "COM2    " + Path(2) + "  by-path " + paths +
            "pci-0000:00:14.0-usb-0:2:1.0  usb 2341:0043  serial 85\\x01\\xFF",
        // The walk stops at the first directory with idVendor, not at the hub above it.
        "COM3    " + Path(3),
        "COM4    " + Path(4) + "  by-path " + paths + "platform-serial8250",
        "COM5    " + Path(5),
        // Reached by no COM number: listed by its node, a USB adapter only.
        "-       " + slaves_[5] + "  by-id " + ids +
            "usb-FTDI_FT230X_DN04ABCD-if00-port0  usb 0403:6015  serial DN04ABCD",
    };
    EXPECT_EQ(Lines(), expected);
}

TEST_F(Bench, PortNamedByTheEnvironmentComesBeforeTheNumberedOne) {
    const std::string link = root_ + "/dev/serial/by-id/usb-FTDI_FT230X_DN04ABCD-if00-port0";
    SetVariable("ZAVURUDIV_COM1", link);
    SetVariable("ZAVURUDIV_COM77", root_ + "/gone");
    const std::vector<PortEntry> ports = ListPorts({root_ + "/links/com", 0});
    ASSERT_EQ(ports.size(), 6u);
    EXPECT_EQ(ports[0].number, 1);
    EXPECT_EQ(ports[0].path, link);
    EXPECT_EQ(ports[0].details.serialNumber, "DN04ABCD");
    EXPECT_EQ(ports[1].number, 2);
    // The adapter that links/com1 leads to is now reached by no number.
    EXPECT_EQ(ports[5].number, 0);
    EXPECT_EQ(ports[5].path, slaves_[0]);
    EXPECT_EQ(ports[5].details.serialNumber, "A50285BI");
}

TEST_F(FakeSystem, NoTreeAtAllGivesPortsWithoutDetails) {
    fs::remove_all(root_ + "/sys");
    const std::string slave = Pty();
    Link(slave, "links/com9");
    const std::vector<std::string> expected = {"COM9    " + root_ + "/links/com9"};
    EXPECT_EQ(Lines(), expected);
}

// Without udev there are no /dev/serial links: the adapter is found through the tty
// class of sysfs, by its node under /dev, and chosen by its ids or serial all the same;
// a tty of the class without a node, or one that is no USB device, adds nothing.
TEST_F(FakeSystem, WithoutUdevAnAdapterIsFoundThroughTheTtyClass) {
    const std::string hub = kHub;
    const std::string adapter = Pty();
    const std::string builtIn = Pty();
    UsbDevice(hub + "/1-1", "0403\n", "6001\n", "ZVQ0001\n");
    Tty(adapter, hub + "/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0", "../../../ttyUSB0");
    Link(adapter, "dev/ttyUSB0");
    Tty(builtIn, "platform/serial8250/tty/ttyS0", "../../../serial8250");
    Link(builtIn, "dev/ttyS0");
    Tty(Pty(), hub + "/1-2/1-2:1.0/ttyUSB1/tty/ttyUSB1", "../../../ttyUSB1");
    UsbDevice(hub + "/1-2", "0403\n", "6001\n", "NONODE\n");

    const std::vector<std::string> expected = {"-       " + root_ +
                                               "/dev/ttyUSB0  usb 0403:6001  serial ZVQ0001"};
    EXPECT_EQ(Lines(), expected);
    const std::vector<PortEntry> ports = ListPorts({root_ + "/links/com", 0});
    EXPECT_EQ(SelectAdapter("usb:0403:6001", ports).path, root_ + "/dev/ttyUSB0");
    EXPECT_EQ(SelectAdapter("serial:zvq0001", ports).path, root_ + "/dev/ttyUSB0");
}

// A serial core port with no UART behind it (type 0) is no port to offer, by number
// or by name; one with a UART (type 4, a 16550A) and a pty sysfs does not know are.
TEST_F(FakeSystem, APortWithNoUartBehindItIsNotOffered) {
    const std::string phantom = Pty();
    const std::string uart = Pty();
    const std::string pty = Pty();
    Tty(phantom, "platform/serial8250/tty/ttyS2", "../../../serial8250");
    Write("sys/devices/platform/serial8250/tty/ttyS2/type", "0\n");
    Tty(uart, "pnp0/00:05/tty/ttyS1", "../../../00:05");
    Write("sys/devices/pnp0/00:05/tty/ttyS1/type", "4\n");
    Link(phantom, "links/com3");
    Link(uart, "links/com2");
    Link(pty, "links/com5");
    SetVariable("ZAVURUDIV_COM77", phantom);

    const std::vector<std::string> expected = {"COM2    " + root_ + "/links/com2",
                                               "COM5    " + root_ + "/links/com5"};
    EXPECT_EQ(Lines(), expected);
}

// --port serial:... and usb:... choose from this same listing.
TEST_F(Bench, AnAdapterIsChosenFromTheListing) {
    const std::vector<PortEntry> ports = ListPorts({root_ + "/links/com", 0});
    EXPECT_EQ(SelectAdapter("usb:0403:6001", ports).number, 1);
    EXPECT_EQ(SelectAdapter("serial:dn04abcd", ports).path, slaves_[5]);
    EXPECT_EQ(SelectAdapter("usb:2341:0043", ports).number, 2);
}

} // namespace
} // namespace zvtool
