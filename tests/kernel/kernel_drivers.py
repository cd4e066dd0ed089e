#!/usr/bin/python3
"""The library on real kernel serial drivers: a QEMU guest (software emulation, no KVM
needed) boots Debian's own kernel with a busybox initramfs holding the USB serial
modules, the project's programs and guest.sh. zvsim on this side serves device 0
through the guest's 8250 UART (/dev/ttyS1) and device 1 through QEMU's FT232 under
ftdi_sio (/dev/ttyUSB0). The console carries the guest's lines and its requests to
this side (read the flash back, unplug and replug the adapter through QEMU's
monitor); isa-debug-exit carries its verdict.

The kernel and udev come from Debian's archive through `apt-get download`, unpacked
once into a cache (--cache, by default ~/.cache/zavurudiv/kernel-drivers) that later
runs and other clones share.

Exit status 0 when every check of the guest and of this side passed, 1 otherwise.
"""

import argparse
import fcntl
import lzma
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import time

MODULES = ["xhci_pci", "ftdi_sio"]
ADAPTER_SERIAL = "ZVQ0001"
BOOT_SECONDS = 180  # the guest's whole run; one takes some 20-40 s
REPLY_SECONDS = 30


class Failure(Exception):
    pass


def run(command, **options):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            universal_newlines=True, **options)
    if result.returncode != 0:
        raise Failure("%s: exit %d\n%s" % (" ".join(command), result.returncode, result.stdout))
    return result.stdout


# --- The kernel and udev from Debian's archive, cached.

def kernel_package():
    """The versioned image package that linux-image-amd64 names, e.g.
    linux-image-6.1.0-61-amd64."""
    depends = run(["apt-cache", "depends", "linux-image-amd64"])
    names = re.findall(r"Depends: (linux-image-[0-9][^\s]*)", depends)
    if not names:
        raise Failure("apt-cache names no kernel for linux-image-amd64 (is `apt-get update` done?):\n"
                      + depends)
    return names[0]


def download(package, directory):
    """The .deb of PACKAGE, fetched into DIRECTORY with apt-get."""
    run(["apt-get", "download", "-q", "-o", "APT::Sandbox::User=root", package], cwd=directory)
    debs = [name for name in os.listdir(directory) if name.endswith(".deb")]
    if len(debs) != 1:
        raise Failure("apt-get download %s left %s" % (package, debs))
    return os.path.join(directory, debs[0])


def uncompressed_kernel(vmlinuz, vmlinux):
    """The ELF kernel inside the bzImage: QEMU boots it through its PVH entry, which
    saves the guest's own decompression (some 3 s under emulation)."""
    with open(vmlinuz, "rb") as file:
        image = file.read()
    start = image.find(b"\xfd7zXZ\x00")
    if start < 0:
        raise Failure("%s holds no xz-compressed kernel" % vmlinuz)
    elf = lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(image[start:])
    if not elf.startswith(b"\x7fELF"):
        raise Failure("the kernel in %s is no ELF file" % vmlinuz)
    with open(vmlinux, "wb") as file:
        file.write(elf)


def prepare_kernel(cache):
    """The cache's directory for the current kernel package: vmlinux, the modules'
    tree and `modules`, the files to load in order."""
    package = kernel_package()
    target = os.path.join(cache, package)
    if os.path.exists(os.path.join(target, "ready")):
        return target
    work = target + ".part"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    deb = download(package, work)
    root = os.path.join(work, "root")
    os.makedirs(root)
    tar = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
    run(["tar", "-x", "-C", root, "--wildcards", "./boot/vmlinuz-*",
         "./lib/modules/*/kernel/drivers/usb/*", "./lib/modules/*/modules.order",
         "./lib/modules/*/modules.builtin*"], stdin=tar.stdout)
    if tar.wait() != 0:
        raise Failure("dpkg-deb could not read %s" % deb)
    os.remove(deb)
    versions = os.listdir(os.path.join(root, "lib", "modules"))
    version = versions[0]
    uncompressed_kernel(os.path.join(root, "boot", "vmlinuz-" + version), os.path.join(work, "vmlinux"))
    run(["depmod", "-b", root, version])
    order = run(["modprobe", "-d", root, "-S", version, "-a", "--show-depends"] + MODULES)
    # Each module's dependencies come again for the next one: the first place counts.
    modules = list(dict.fromkeys(re.findall(r"^insmod (\S+\.ko)", order, re.MULTILINE)))
    if len(modules) < len(MODULES):
        raise Failure("modprobe found no module order for %s:\n%s" % (MODULES, order))
    with open(os.path.join(work, "modules"), "w") as file:
        file.write("\n".join(os.path.relpath(m, work) for m in modules) + "\n")
    open(os.path.join(work, "ready"), "w").close()
    shutil.rmtree(target, ignore_errors=True)
    os.rename(work, target)
    return target


def prepare_udev(cache):
    """udev unpacked from its package, of the version of the systemd installed here
    (whose private library it uses), without installing it on this machine."""
    version = run(["dpkg-query", "-W", "-f=${Version}", "systemd"]).strip()
    target = os.path.join(cache, "udev-" + version)
    if os.path.exists(os.path.join(target, "ready")):
        return target
    work = target + ".part"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    deb = download("udev=" + version, work)
    run(["dpkg-deb", "-x", deb, os.path.join(work, "root")])
    os.remove(deb)
    open(os.path.join(work, "ready"), "w").close()
    shutil.rmtree(target, ignore_errors=True)
    os.rename(work, target)
    return target


# --- The guest's initramfs.

class Tree:
    """A directory laid out as the guest's root."""

    def __init__(self, root):
        self.root = root

    def add(self, source, path, mode=None):
        target = os.path.join(self.root, path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(source, target)
        os.chmod(target, mode if mode is not None else os.stat(source).st_mode & 0o777)

    def add_libraries(self, program, skip):
        """The shared libraries `ldd` names for PROGRAM, each at its own path."""
        for line in run(["ldd", program]).splitlines():
            match = re.match(r"\s*(\S+)(?: => (\S+))? \(0x", line)
            if match is None:
                if "not found" in line:
                    raise Failure("%s: %s" % (program, line.strip()))
                continue
            path = match.group(2) or match.group(1)
            if not path.startswith("/") or os.path.basename(path) in skip:
                continue
            if not os.path.exists(os.path.join(self.root, path.lstrip("/"))):
                self.add(os.path.realpath(path), path)


def make_image(path, records, seed):
    """A DWX image of RECORDS 1536-byte records at 0x08000000, version 0x0102, with
    data that differs per seed (so a flash that kept an older image shows)."""
    image = bytearray([0xAA, 0x01, 0x02, 0x00, 0x0A, 0x00])
    for k in range(records):
        image += bytes([0xAA]) + (0x08000000 + 1536 * k).to_bytes(4, "little") + (1536).to_bytes(4, "little")
        image += bytes((i * 7 + k * 13 + seed) & 0xFF for i in range(1536))
    with open(path, "wb") as file:
        file.write(image)


def build_initramfs(args, kernel, udev, work):
    tree = Tree(os.path.join(work, "root"))
    shutil.rmtree(tree.root, ignore_errors=True)
    for directory in ("bin", "sbin", "proc", "sys", "dev", "tmp", "run", "zv/images", "etc"):
        os.makedirs(os.path.join(tree.root, directory), exist_ok=True)
    tree.add(shutil.which("busybox") or "/bin/busybox", "/bin/busybox", 0o755)
    os.symlink("busybox", os.path.join(tree.root, "bin", "sh"))
    tree.add(args.guest_script, "/init", 0o755)
    with open(os.path.join(kernel, "modules")) as listing:
        for n, module in enumerate(listing.read().split()):
            tree.add(os.path.join(kernel, module), "/zv/modules/%02d-%s" % (n, os.path.basename(module)))
    library = os.path.realpath(args.library)
    tree.add(library, "/zv/lib/libzavurudiv.so.1")
    programs = [args.zvtool, args.probe] + [os.path.join(args.examples, name) for name in
                                           ("zavurudiv-status-example", "zavurudiv-upgrade-example",
                                            "zavurudiv-load-example")]
    for program in programs + [library]:
        if program != library:
            tree.add(program, "/zv/bin/" + os.path.basename(program), 0o755)
        tree.add_libraries(program, skip={"libzavurudiv.so.1"})
    udevd = os.path.join(udev, "root", "bin", "udevadm")
    tree.add(udevd, "/bin/udevadm", 0o755)
    os.makedirs(os.path.join(tree.root, "lib", "systemd"), exist_ok=True)
    os.symlink("/bin/udevadm", os.path.join(tree.root, "lib", "systemd", "systemd-udevd"))
    tree.add_libraries(udevd, skip=set())
    for rules in ("50-udev-default.rules", "60-serial.rules"):
        tree.add(os.path.join(udev, "root", "lib", "udev", "rules.d", rules), "/lib/udev/rules.d/" + rules)
    with open(os.path.join(tree.root, "etc", "passwd"), "w") as file:
        file.write("root:x:0:0:root:/tmp:/bin/sh\n")
    with open(os.path.join(tree.root, "etc", "group"), "w") as file:
        file.write("root:x:0:\ndialout:x:20:\ntty:x:5:\n")
    for name, records, seed in (("small.dwx", 4, 0), ("a.dwx", 64, 1), ("b.dwx", 64, 2), ("c.dwx", 64, 3)):
        make_image(os.path.join(work, name), records, seed)
        tree.add(os.path.join(work, name), "/zv/images/" + name)
    initramfs = os.path.join(work, "initramfs.cpio")
    names = subprocess.run(["find", "."], cwd=tree.root, stdout=subprocess.PIPE, check=True).stdout
    with open(initramfs, "wb") as output:
        subprocess.run(["cpio", "--quiet", "-o", "-H", "newc"], cwd=tree.root, input=names,
                       stdout=output, check=True)
    return initramfs


# --- This side of the guest.

class Simulator:
    def __init__(self, zvsim, work, baud):
        self.zvsim = zvsim
        self.links = [os.path.join(work, "uart"), os.path.join(work, "ftdi")]
        command = [zvsim, "--devices", "2", "--control", "0", "--exit-with-parent"]
        for link in self.links:
            command += ["--link", link]
        if baud:
            command += ["--baud"]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, universal_newlines=True)
        self.control = None
        for line in self.process.stdout:
            if line.startswith("control "):
                self.control = line.split()[1]
            if line.strip() == "ready":
                break
        if self.control is None:
            raise Failure("zvsim did not start")

    def ctl(self, *words):
        result = subprocess.run([self.zvsim, "ctl", self.control] + list(words), stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, universal_newlines=True)
        return result.returncode == 0, result.stdout.strip()

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Monitor:
    """QEMU's human monitor on a Unix socket."""

    def __init__(self, path):
        self.path = path

    def command(self, line):
        with socket.socket(socket.AF_UNIX) as connection:
            connection.settimeout(10)
            connection.connect(self.path)
            self._until_prompt(connection)
            connection.sendall(line.encode() + b"\n")
            return self._until_prompt(connection)

    @staticmethod
    def _until_prompt(connection):
        data = b""
        while not data.endswith(b"(qemu) "):
            chunk = connection.recv(4096)
            if not chunk:
                break
            data += chunk
        return data.decode(errors="replace")


class Host:
    """Answers the guest's requests."""

    def __init__(self, sim, monitor, work):
        self.sim = sim
        self.monitor = monitor
        self.work = work
        self.failures = []
        self.notes = []

    def answer(self, words):
        try:
            handler = getattr(self, "do_" + words[0].replace("-", "_"))
            reply = handler(*words[1:])
        except (Failure, TypeError, AttributeError, IndexError, OSError) as error:
            self.failures.append("%s: %s" % (" ".join(words), error))
            return "err %s" % str(error).replace("\n", " ")
        return "ok " + re.sub(r"^ok ?", "", reply)

    def do_verify(self, dev, image):
        ok, reply = self.sim.ctl("verify", os.path.join(self.work, image), "dev=" + dev)
        if not ok:
            raise Failure("zvsim verify: " + reply)
        return reply

    def do_slow(self, dev, ms="25"):
        ok, reply = self.sim.ctl("set", "sector-ms", ms, "dev=" + dev)
        if not ok:
            raise Failure(reply)
        return reply

    def do_unplug_at(self, dev, sectors):
        """Unplugs the adapter once the upgrade under way has written SECTORS sectors:
        after its erase (which empties the flash the last upgrade left) the flash holds
        as many as were written."""
        deadline = time.monotonic() + REPLY_SECONDS
        erased = False
        while True:
            ok, reply = self.sim.ctl("get", "flash", "dev=" + dev)
            match = re.search(r"sectors=(\d+)", reply)
            held = int(match.group(1)) if ok and match else -1
            erased = erased or 0 <= held < int(sectors)
            if erased and held >= int(sectors):
                break
            if time.monotonic() > deadline:
                raise Failure("the upgrade never reached %s sectors: %s" % (sectors, reply))
            time.sleep(0.005)
        self.do_unplug()
        self.notes.append("unplugged at sector %d of the upgrade" % held)
        return "sectors=%d" % held

    def do_unplug(self):
        reply = self.monitor.command("device_del ftdi0")
        if "Error" in reply or "error" in reply:
            raise Failure("device_del: " + reply)
        return "unplugged"

    def do_replug(self):
        reply = self.monitor.command(
            "device_add usb-serial,id=ftdi0,bus=xhci.0,chardev=ftdi,serial=" + ADAPTER_SERIAL)
        if "Error" in reply or "error" in reply:
            raise Failure("device_add: " + reply)
        return "plugged"


def qemu_command(kernel, initramfs, work, sim, mode):
    return ["qemu-system-x86_64", "-accel", "tcg", "-m", "512", "-smp", "1", "-nodefaults",
            "-no-user-config", "-display", "none", "-no-reboot",
            "-kernel", os.path.join(kernel, "vmlinux"), "-initrd", initramfs,
            "-append", "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init zvk.mode=" + mode,
            "-chardev", "socket,id=console,path=%s,server=on,wait=on" % os.path.join(work, "console.sock"),
            "-serial", "chardev:console",
            "-chardev", "serial,id=uart,path=" + sim.links[0], "-serial", "chardev:uart",
            "-device", "qemu-xhci,id=xhci",
            "-chardev", "serial,id=ftdi,path=" + sim.links[1],
            "-device", "usb-serial,id=ftdi0,bus=xhci.0,chardev=ftdi,serial=" + ADAPTER_SERIAL,
            "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
            "-monitor", "unix:%s,server=on,wait=off" % os.path.join(work, "monitor.sock")]


def connect(path, qemu):
    deadline = time.monotonic() + 30
    while True:
        try:
            connection = socket.socket(socket.AF_UNIX)
            connection.connect(path)
            return connection
        except OSError:
            connection.close()
            if qemu.poll() is not None or time.monotonic() > deadline:
                raise Failure("QEMU's console socket never opened (QEMU exit %s)" % qemu.poll())
            time.sleep(0.05)


def run_guest(command, host, log):
    """Runs QEMU to its end, answering the guest's requests; returns QEMU's exit code
    (None when it ran out of time) and the guest's lines."""
    work = host.work
    for name in ("console.sock", "monitor.sock"):
        if os.path.exists(os.path.join(work, name)):
            os.remove(os.path.join(work, name))
    qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    console = connect(os.path.join(work, "console.sock"), qemu)
    lines = []
    pending = b""
    deadline = time.monotonic() + BOOT_SECONDS
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([console], [], [], 0.5)
            if not ready:
                if qemu.poll() is not None:
                    break
                continue
            data = console.recv(65536)
            if not data:
                break
            pending += data
            while b"\n" in pending:
                raw, pending = pending.split(b"\n", 1)
                line = raw.decode(errors="replace").rstrip("\r")
                lines.append(line)
                log.write((line + "\n").encode())
                log.flush()
                if line.startswith("@zvk "):
                    reply = host.answer(line.split()[1:])
                    lines.append("host: " + reply)
                    console.sendall(("@zvk-reply %s\n" % reply).encode())
        try:
            code = qemu.wait(timeout=max(1.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            code = None
    finally:
        if qemu.poll() is None:
            qemu.kill()
            qemu.wait()
        console.close()
    return code, lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--zvsim", required=True)
    parser.add_argument("--zvtool", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--examples", required=True, help="the directory of the built examples")
    parser.add_argument("--probe", required=True)
    parser.add_argument("--guest-script", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--cache", default=os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache"),
        "zavurudiv", "kernel-drivers"))
    parser.add_argument("--timing", action="store_true",
                        help="instead of the checks, time status exchanges on both drivers, with "
                             "zvsim pacing its lines at 115200 baud")
    args = parser.parse_args()

    started = time.monotonic()
    os.makedirs(args.work, exist_ok=True)
    os.makedirs(args.cache, exist_ok=True)
    try:
        # One clone at a time fills the cache; the others wait and then use it.
        with open(os.path.join(args.cache, "lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            kernel = prepare_kernel(args.cache)
            udev = prepare_udev(args.cache)
        initramfs = build_initramfs(args, kernel, udev, args.work)
    except (Failure, OSError, subprocess.CalledProcessError) as error:
        print("kernel_drivers: the guest could not be made: %s" % error)
        return 1
    prepared = time.monotonic()

    sim = Simulator(args.zvsim, args.work, args.timing)
    host = Host(sim, Monitor(os.path.join(args.work, "monitor.sock")), args.work)
    log_path = os.path.join(args.work, "console.log")
    try:
        with open(log_path, "wb") as log:
            code, lines = run_guest(qemu_command(kernel, initramfs, args.work, sim,
                                                  "timing" if args.timing else "checks"), host, log)
    except Failure as error:
        code, lines = None, ["(no guest: %s)" % error]
    finally:
        sim.stop()
    ended = time.monotonic()

    guest_failures = [line for line in lines if line.startswith("FAIL")]
    passed = [line for line in lines if line.startswith("ok ")]
    # isa-debug-exit: status 0 makes exit code 1.
    verdict = code == 1 and not guest_failures and not host.failures and (passed or args.timing)
    for line in lines if not verdict else [line for line in lines if not line.startswith("ok ")]:
        print(line)
    for note in host.notes:
        print("host: " + note)
    print("kernel_drivers: %d guest checks passed, %d failed; host failures: %s; QEMU exit %s (%s); "
          "%.1f s to make the guest, %.1f s in it; console log %s"
          % (len(passed), len(guest_failures), host.failures or "none",
             code, {1: "guest passed", 3: "guest failed", None: "timed out, killed"}.get(
                 code, "the guest ended without a verdict"),
             prepared - started, ended - prepared, log_path))
    return 0 if verdict else 1


if __name__ == "__main__":
    sys.exit(main())
