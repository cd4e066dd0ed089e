"""list_ports against a fake sysfs and /dev/serial tree laid out as the kernel and udev lay
them out, with pseudo-terminals as the device nodes (no USB adapter exists on a test
machine, and the details are found by device number), compared with what `zvtool ports`
lists from the same tree; and the Windows side from a registry stood in for."""

import errno
import json
import os
import subprocess
from pathlib import Path

import pytest

from zavurudiv import PortInfo, _ports, list_ports

HUB = "pci0000:00/0000:00:14.0/usb1"


class Tree:
    def __init__(self, root):
        self.root = root
        self.masters = []

    def pty(self):
        master, slave = os.openpty()
        self.masters.append(master)
        path = os.ttyname(slave)
        os.close(slave)
        return path

    def write(self, path, content):
        target = self.root / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(content)

    def link(self, target, path):
        (self.root / path).parent.mkdir(parents=True, exist_ok=True)
        os.symlink(target, self.root / path)

    def tty(self, slave, tty_dir, device):
        """The tty's class directory, its device link as the kernel makes it, and
        /sys/dev/char/MAJOR:MINOR and /sys/class/tty/NAME leading to it."""
        number = os.stat(slave).st_rdev
        (self.root / "sys/devices" / tty_dir).mkdir(parents=True)
        self.link(device, "sys/devices/%s/device" % tty_dir)
        self.link("../../devices/" + tty_dir, "sys/dev/char/%d:%d" % (os.major(number), os.minor(number)))
        self.link("../../devices/" + tty_dir, "sys/class/tty/" + os.path.basename(tty_dir))

    def usb(self, directory, **attributes):
        for name, value in attributes.items():
            self.write("sys/devices/%s/%s" % (directory, name), value)


@pytest.fixture
def bench(tmp_path, monkeypatch):
    """Two FTDI adapters (ttyUSB: the USB device two levels above the tty's device), a CDC
    device (ttyACM: one level) reached by its by-path link only, one whose files are
    garbage, a built-in port, and a link whose device has gone. COM 1 to 4 name the
    first four by ZAVURUDIV_COM<n>; the second FTDI adapter no number reaches."""
    tree = Tree(tmp_path)
    monkeypatch.setattr(_ports, "_SYSFS_ROOT", str(tmp_path / "sys"))
    monkeypatch.setattr(_ports, "_DEV_ROOT", str(tmp_path / "dev"))
    slaves = [tree.pty() for _ in range(5)]
    tree.usb(HUB, idVendor=b"1d6b\n", idProduct=b"0002\n")
    tree.usb(HUB + "/1-1", idVendor=b"0403\n", idProduct=b"6001\n", serial=b"A50285BI\n", manufacturer=b"FTDI\n",
             product=b" FT232R USB UART  \n")
    tree.tty(slaves[0], HUB + "/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0", "../../../ttyUSB0")
    tree.link(slaves[0], "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0")
    tree.link(slaves[0], "dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0")
    tree.usb(HUB + "/1-2", idVendor=b"2341\n", idProduct=b"0043\n", serial=b"85\x01\xff\n")
    tree.tty(slaves[1], HUB + "/1-2/1-2:1.0/tty/ttyACM0", "../../../1-2:1.0")
    tree.link(slaves[1], "dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0")
    tree.usb(HUB + "/1-3", idVendor=b"zz\n")
    tree.tty(slaves[2], HUB + "/1-3/1-3:1.0/tty/ttyACM1", "../../../1-3:1.0")
    tree.tty(slaves[3], "platform/serial8250/tty/ttyS0", "../../../serial8250")
    tree.link(slaves[3], "dev/serial/by-path/platform-serial8250")
    tree.usb(HUB + "/1-4", idVendor=b"0403\n", idProduct=b"6015\n", serial=b"DN04ABCD\n")
    tree.tty(slaves[4], HUB + "/1-4/1-4:1.0/ttyUSB1/tty/ttyUSB1", "../../../ttyUSB1")
    tree.link(slaves[4], "dev/serial/by-id/usb-FTDI_FT230X_DN04ABCD-if00-port0")
    tree.link(str(tmp_path / "gone"), "dev/serial/by-id/usb-Unplugged-if00-port0")
    for com, slave in enumerate(slaves[:4], start=1):
        monkeypatch.setenv("ZAVURUDIV_COM%d" % com, slave)
    monkeypatch.setenv("ZAVURUDIV_COM77", str(tmp_path / "gone"))
    yield tree, slaves
    for master in tree.masters:
        os.close(master)


def test_each_port_carries_what_sysfs_and_its_links_tell(bench):
    tree, slaves = bench
    ids, paths = str(tree.root / "dev/serial/by-id") + "/", str(tree.root / "dev/serial/by-path") + "/"
    ports = [port for port in list_ports() if port.device in slaves]
    assert ports == [
        PortInfo(slaves[0], 1, 0x0403, 0x6001, "A50285BI", "FTDI FT232R USB UART", "FTDI", "FT232R USB UART",
                 ids + "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
        PortInfo(slaves[1], 2, 0x2341, 0x0043, "85\\x01\\xFF", stable_name=paths + "pci-0000:00:14.0-usb-0:2:1.0"),
        # The walk stops at the first directory with idVendor, not at the hub above it.
        PortInfo(slaves[2], 3),
        PortInfo(slaves[3], 4, stable_name=paths + "platform-serial8250"),
        # Reached by no COM number: listed by its node, a USB adapter only.
        PortInfo(slaves[4], None, 0x0403, 0x6015, "DN04ABCD", stable_name=ids + "usb-FTDI_FT230X_DN04ABCD-if00-port0"),
    ]


@pytest.fixture
def bare(tmp_path, monkeypatch):
    """A machine without udev (no /dev/serial links), as the kernel alone lays it out: an
    FTDI adapter with its node, one whose node is missing, a built-in port with a UART
    behind it (type 4) and one without (type 0), COM 2 and COM 3 naming those two."""
    tree = Tree(tmp_path)
    monkeypatch.setattr(_ports, "_SYSFS_ROOT", str(tmp_path / "sys"))
    monkeypatch.setattr(_ports, "_DEV_ROOT", str(tmp_path / "dev"))
    slaves = [tree.pty() for _ in range(4)]
    tree.usb(HUB + "/1-1", idVendor=b"0403\n", idProduct=b"6001\n", serial=b"ZVQ0001\n")
    tree.tty(slaves[0], HUB + "/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0", "../../../ttyUSB0")
    tree.link(slaves[0], "dev/ttyUSB0")
    tree.usb(HUB + "/1-2", idVendor=b"0403\n", idProduct=b"6001\n", serial=b"NONODE\n")
    tree.tty(slaves[1], HUB + "/1-2/1-2:1.0/ttyUSB1/tty/ttyUSB1", "../../../ttyUSB1")
    tree.tty(slaves[2], "pnp0/00:05/tty/ttyS1", "../../../00:05")
    tree.write("sys/devices/pnp0/00:05/tty/ttyS1/type", b"4\n")
    tree.tty(slaves[3], "platform/serial8250/tty/ttyS2", "../../../serial8250")
    tree.write("sys/devices/platform/serial8250/tty/ttyS2/type", b"0\n")
    monkeypatch.setenv("ZAVURUDIV_COM2", slaves[2])
    monkeypatch.setenv("ZAVURUDIV_COM3", slaves[3])
    yield tree, slaves
    for master in tree.masters:
        os.close(master)


def test_without_udev_adapters_come_from_sysfs_and_ports_without_uart_are_left_out(bare):
    tree, slaves = bare
    ports = [port for port in list_ports() if port.device in slaves or port.device.startswith(str(tree.root))]
    assert ports == [
        PortInfo(slaves[2], 2),
        PortInfo(str(tree.root / "dev/ttyUSB0"), None, 0x0403, 0x6001, "ZVQ0001"),
    ]


def _as_zvtool_lists_it(port):
    entry = {"port": port.com, "path": port.device, "stable_name": port.stable_name,
             "usb_vendor_id": None if port.usb_vid is None else "%04x" % port.usb_vid,
             "usb_product_id": None if port.usb_pid is None else "%04x" % port.usb_pid,
             "serial_number": port.serial_number, "manufacturer": port.manufacturer, "product": port.product}
    return {key: value for key, value in entry.items() if value is not None}


@pytest.mark.parametrize("layout", ["bench", "bare"])
def test_the_listing_is_zvtools(layout, request, zvtool):
    tree, _slaves = request.getfixturevalue(layout)
    env = dict(os.environ, ZVTOOL_SYSFS_ROOT=str(tree.root / "sys"), ZVTOOL_DEV_ROOT=str(tree.root / "dev"))
    result = subprocess.run([zvtool, "--json", "ports"], capture_output=True, text=True, env=env, timeout=60)
    assert result.returncode == 0, result.stderr
    assert [_as_zvtool_lists_it(port) for port in list_ports()] == [json.loads(line) for line in
                                                                   result.stdout.splitlines()]


# The cases that zvtool's unit tests check too: both sides must give the same answers.
PORT_CASES = json.loads((Path(__file__).resolve().parents[2] / "tests" / "support" /
                         "port-cases.json").read_text())


@pytest.mark.parametrize("case", PORT_CASES["windows_device_ids"], ids=lambda case: case["id"])
def test_a_windows_device_id_gives_the_ids_and_serial_it_holds(case):
    details = {key: case[key] for key in ("usb_vid", "usb_pid", "serial_number") if key in case}
    assert _ports.parse_windows_device_id(case["id"]) == details


@pytest.mark.parametrize("case", PORT_CASES["printable_texts"], ids=lambda case: case["raw_hex"])
def test_a_system_text_is_printable_as_zvtool_prints_it(case):
    assert _ports.printable(bytes.fromhex(case["raw_hex"])) == case["text"]


@pytest.mark.parametrize("case", PORT_CASES["port_variables"], ids=lambda case: case["name"])
def test_a_port_variable_is_read_as_the_library_reads_it(case):
    assert _ports.port_variable_number(case["name"]) == case["number"]


@pytest.mark.parametrize("case", PORT_CASES["open_errors"], ids=lambda case: case["errno"])
def test_a_failed_open_is_explained_as_zvtool_explains_it(case):
    assert _ports.open_errno_reason(getattr(errno, case["errno"])) == case["reason"]


@pytest.mark.parametrize("case", PORT_CASES["settings_errors"], ids=lambda case: case["errno"])
def test_unreadable_settings_are_explained_as_zvtool_explains_them(case):
    assert _ports.settings_errno_reason(getattr(errno, case["errno"])) == case["reason"]


class _Registry:
    """The part of winreg that list_ports reads, over nested dicts: a key is a dict of
    subkeys and values (a value is a str)."""

    HKEY_LOCAL_MACHINE = {}

    def __init__(self, tree):
        self.HKEY_LOCAL_MACHINE = tree

    class _Key(dict):
        def __enter__(self):
            return self

        def __exit__(self, *exc):
            return False

    def OpenKey(self, key, path):
        for part in path.split("\\"):
            if not isinstance(key.get(part), dict):
                raise FileNotFoundError(path)
            key = key[part]
        return self._Key(key)

    def EnumKey(self, key, index):
        names = [name for name, value in key.items() if isinstance(value, dict)]
        if index >= len(names):
            raise OSError("no more")
        return names[index]

    def EnumValue(self, key, index):
        values = [(name, value, 1) for name, value in key.items() if not isinstance(value, dict)]
        if index >= len(values):
            raise OSError("no more")
        return values[index]

    def QueryValueEx(self, key, name):
        if isinstance(key.get(name, {}), dict):
            raise FileNotFoundError(name)
        return key[name], 1


def test_windows_lists_serialcomm_with_the_details_of_the_device_behind_each(monkeypatch):
    def instance(port, friendly=None):
        key = {"Device Parameters": {"PortName": port}}
        if friendly:
            key["FriendlyName"] = friendly
        return key

    registry = _Registry({
        "HARDWARE": {"DEVICEMAP": {"SERIALCOMM": {"\\Device\\Serial0": "COM1", "\\Device\\VCP0": "COM7",
                                                  "\\Device\\USBSER000": "COM9", "\\Device\\Other": "COM12"}}},
        "SYSTEM": {"CurrentControlSet": {"Enum": {
            "FTDIBUS": {"VID_0403+PID_6001+A50285BIA": {"0000": instance("COM7", "USB Serial Port (COM7)")}},
            "USB": {"VID_2341&PID_0043": {"85": instance("COM9")},
                    # Two devices claim COM12 (one long unplugged): neither is believed.
                    "VID_1111&PID_2222": {"X1": instance("COM12"), "X2": instance("COM12")},
                    "VID_3333&PID_4444": {"Y": instance("COM30")}},
        }}},
    })
    assert _ports._windows_ports(registry) == [
        PortInfo("\\\\.\\COM1", 1),
        PortInfo("\\\\.\\COM7", 7, 0x0403, 0x6001, "A50285BI", "USB Serial Port (COM7)"),
        PortInfo("\\\\.\\COM9", 9, 0x2341, 0x0043, "85"),
        PortInfo("\\\\.\\COM12", 12),
    ]
