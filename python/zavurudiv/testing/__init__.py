"""Simulated devices for tests of code that drives devices, without hardware.

:class:`Simulator` runs zvsim, the project's device simulator, with its devices on
pseudo-terminals, and gives the device files that :class:`zavurudiv.Device` opens; its
methods set faults and line settings and ask the simulator's own checks (``verify`` an
image against what a device holds, the requests it saw). The pytest plugin that the
package registers gives a ``zvsim`` fixture (:mod:`zavurudiv.testing.plugin`).

zvsim is ``$ZAVURUDIV_ZVSIM`` if that is set, else the one beside this package (the
Linux wheel carries it), else the first on ``PATH``. It runs on Linux only.
"""

from __future__ import annotations

import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
from typing import Any, Dict, List, Mapping, Optional, Sequence, Union

__all__ = ["Simulator", "SimulatorError", "find_zvsim"]

# How long the simulator may take to start, and to answer one control line: generous,
# for a loaded machine; neither is waited for when it answers sooner.
START_TIMEOUT = 30.0
REPLY_TIMEOUT = 30.0
_STOP_TIMEOUT = 10.0


class SimulatorError(RuntimeError):
    """The simulator could not start, refused a control line (``err ...``, kept in
    ``reply``), or ended."""

    def __init__(self, message: str, reply: Optional[str] = None) -> None:
        super().__init__(message)
        self.reply = reply


def find_zvsim() -> str:
    """The zvsim to run: ``$ZAVURUDIV_ZVSIM``, else the one beside the package, else the
    one on ``PATH``.

    Raises:
        FileNotFoundError: none of them is there.
    """
    named = os.environ.get("ZAVURUDIV_ZVSIM")
    if named:
        if not os.path.isfile(named):
            raise FileNotFoundError("ZAVURUDIV_ZVSIM names %s, which is no file" % named)
        return named
    beside = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "zvsim")
    if os.path.isfile(beside):
        return beside
    found = shutil.which("zvsim")
    if found is None:
        raise FileNotFoundError("zvsim not found: not beside the package (%s), not on PATH, and "
                                "ZAVURUDIV_ZVSIM is not set" % beside)
    return found


def _words(params: Mapping[str, Any]) -> str:
    return "".join(" %s=%s" % (key.replace("_", "-"), value) for key, value in params.items())


class Simulator:
    """zvsim with ``devices`` simulated devices, each on a pseudo-terminal of its own, as a
    context manager that stops it for good on leaving the block (``stop()``). zvsim ends
    with this process too, however that ends.

    ``ports[k]`` is the device file of device k, for :class:`zavurudiv.Device`. ``baud``
    paces the line as a real one (None: as fast as the pty goes), ``device_delay_ms`` is
    each command's processing time, ``erase_ms`` and ``sector_ms`` the firmware's erase
    and sector-write times. ``zvsim`` names the program (default: :func:`find_zvsim`);
    ``link_dir`` the directory of the device files' links (default: a temporary one,
    removed at the end).

    Raises:
        FileNotFoundError: no zvsim is found.
        SimulatorError: it did not start within START_TIMEOUT seconds.
    """

    ports: List[str]

    def __init__(self, devices: int = 1, *, baud: Optional[int] = None,
                 device_delay_ms: Optional[int] = None, erase_ms: Optional[int] = None,
                 sector_ms: Optional[int] = None, zvsim: Optional[str] = None,
                 link_dir: Optional[str] = None) -> None:
        if isinstance(devices, bool) or not isinstance(devices, int) or not 0 <= devices <= 64:
            raise ValueError("devices must be an int from 0 to 64, not %r" % (devices,))
        self._binary = zvsim or find_zvsim()
        self._own_dir = link_dir is None
        self._link_dir = link_dir or tempfile.mkdtemp(prefix="zvsim-")
        self._options: List[str] = []
        for option, value in (("--baud", baud), ("--device-delay", device_delay_ms),
                              ("--erase-ms", erase_ms), ("--sector-ms", sector_ms)):
            if value is not None:
                self._options += [option, str(value)]
        self._process: Optional["subprocess.Popen[str]"] = None
        self._lock = threading.Lock()
        self.ports = []
        self._start(devices)

    def __enter__(self) -> "Simulator":
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()

    def __repr__(self) -> str:
        return "<zavurudiv.testing.Simulator %s %s>" % (
            " ".join(self.ports) or "without devices", "running" if self.running else "stopped")

    @property
    def running(self) -> bool:
        return self._process is not None and self._process.poll() is None

    def _start(self, devices: int) -> None:
        links: List[str] = []
        for path in self.ports[:devices]:
            links += ["--link", path]
        command = [self._binary, "--devices", str(devices), "--link-dir", self._link_dir, "--control", "0",
                   "--exit-with-parent"] + links + self._options
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, start_new_session=True)
        lines: "queue.Queue[Optional[str]]" = queue.Queue()

        def read(stream: Any) -> None:
            # Drained to its end, so that zvsim never waits on a full pipe.
            for line in stream:
                lines.put(line.rstrip("\n"))
            lines.put(None)

        assert process.stdout is not None and process.stderr is not None
        threading.Thread(target=read, args=(process.stdout,), daemon=True).start()
        errors: List[str] = []
        stderr = process.stderr
        threading.Thread(target=lambda: errors.extend(stderr), daemon=True).start()
        ports, address = [], None
        while True:
            try:
                line = lines.get(timeout=START_TIMEOUT)
            except queue.Empty:
                self._end(process)
                raise SimulatorError("zvsim did not start within %.0f s" % START_TIMEOUT) from None
            if line is None:
                process.wait()
                raise SimulatorError("zvsim ended at its start with status %s: %s"
                                     % (process.returncode, "".join(errors).strip()))
            fields = line.split()
            if fields[:1] == ["device"]:
                ports.append(fields[fields.index("link") + 1])
            elif fields[:1] == ["control"]:
                address = fields[1]
            elif line == "ready":
                break
        assert address is not None
        host, port = address.rsplit(":", 1)
        self._socket = socket.create_connection((host, int(port)), timeout=REPLY_TIMEOUT)
        self._reader = self._socket.makefile("r", encoding="utf-8", newline="\n")
        self._process = process
        self.ports = ports

    def _send(self, line: str, listing: bool) -> List[str]:
        if "\n" in line:
            raise ValueError("a control line holds no line break: %r" % line)
        with self._lock:
            if self._process is None:
                raise SimulatorError("the simulator is stopped")
            try:
                self._socket.sendall((line + "\n").encode())
                reply: List[str] = []
                while True:
                    got = self._reader.readline()
                    if not got:
                        raise SimulatorError("zvsim ended the control channel on %r" % line)
                    got = got.rstrip("\n")
                    if got.startswith("err") and not reply:
                        raise SimulatorError("zvsim refused %r: %s" % (line, got), got)
                    reply.append(got)
                    if not listing or got == "end":
                        return reply
            except OSError as error:
                raise SimulatorError("zvsim's control channel failed on %r: %s" % (line, error)) from error

    def control(self, line: str, dev: int = 0) -> str:
        """The reply (``ok ...``) of one control line for device ``dev``; the commands are
        those of zvsim's README.

        Raises:
            SimulatorError: zvsim answered ``err ...``, or has ended.
        """
        return self._send("%s dev=%d" % (line, dev), listing=False)[0]

    def listing(self, line: str, dev: int = 0) -> List[str]:
        """The lines of a listing (``log``, ``faults``, ``flash-list``), without ``end``.

        Raises:
            SimulatorError: zvsim answered ``err ...``, or has ended.
        """
        return self._send("%s dev=%d" % (line, dev), listing=True)[:-1]

    def fault(self, kind: str, dev: int = 0, **params: Any) -> int:
        """Adds a fault (``drop``, ``delay``, ``status``, ``app-never-runs``, ...) with its
        selectors and parameters (``cmd=257, count=3``; ``_`` in a name stands for
        ``-``); returns its id for :meth:`clear`.

        Raises:
            SimulatorError: zvsim refused it.
        """
        reply = self.control("fault %s%s" % (kind, _words(params)), dev)
        return int(reply.split("id=", 1)[1].split()[0])

    def clear(self, fault: Optional[int] = None, dev: int = 0) -> None:
        """Removes one fault, or all of the device's."""
        self.control("clear" if fault is None else "clear %d" % fault, dev)

    def set(self, key: str, value: Union[str, int, Sequence[int]], dev: int = 0) -> None:
        """Sets a device's setting (``status-words``, ``mode``, ``min-version``, ...); a
        sequence of ints is written as words.

        Raises:
            SimulatorError: zvsim refused it.
        """
        if isinstance(value, (list, tuple)):
            value = " ".join(str(word) for word in value)
        self.control("set %s %s" % (key, value), dev)

    def get(self, key: str, dev: int = 0) -> str:
        """A device's setting or state, as zvsim writes it (after its ``ok``)."""
        return self.control("get %s" % key, dev)[3:]

    def verify(self, image: Union[str, "os.PathLike[str]", bytes], dev: int = 0) -> bool:
        """Whether the device's flash holds the image (a file, or its bytes) exactly: every
        record at its address, as zvsim's ``verify`` checks it.

        Raises:
            SimulatorError: zvsim could not read the image.
        """
        if isinstance(image, bytes):
            with tempfile.NamedTemporaryFile(suffix=".dwx", dir=self._link_dir, delete=False) as file:
                file.write(image)
            try:
                return self.verify(file.name, dev)
            finally:
                os.unlink(file.name)
        try:
            reply = self.control("verify %s" % os.fspath(image), dev)
        except SimulatorError as error:
            if error.reply is not None and error.reply.startswith(("err missing", "err mismatch")):
                return False
            raise
        return reply.startswith("ok records=") and " extra=0" in reply

    def requests(self, dev: int = 0) -> List[Dict[str, Any]]:
        """The requests the device has seen, oldest first, as zvsim logs them (``cmd`` the
        command code, ``t`` the time, the answer given)."""
        return [json.loads(line) for line in self.listing("log", dev)]

    def add(self, com: Optional[int] = None) -> int:
        """Plugs in another device (with ``com``, the COM number whose link zvsim names it
        by) and returns its number; its device file is ``ports`` at that number.

        Raises:
            SimulatorError: zvsim refused it (a COM number in use).
        """
        reply = self._send("add" if com is None else "add com=%d" % com, listing=False)[0]
        fields = dict(item.split("=", 1) for item in reply.split()[1:])
        dev = int(fields["dev"])
        with self._lock:
            self.ports += [""] * (dev + 1 - len(self.ports))
            self.ports[dev] = fields["link"]
        return dev

    def remove(self, dev: int) -> None:
        """Unplugs the device for good (its number is not given again)."""
        self.control("remove", dev)

    def hangup(self, dev: int = 0, ms: Optional[int] = None) -> None:
        """Unplugs the device now; it comes back after ``ms`` milliseconds if given."""
        self.control("hangup" if ms is None else "hangup ms=%d" % ms, dev)

    def reconnect(self, dev: int = 0) -> None:
        """Plugs the device in again, on a new pty behind the same device file."""
        self.control("reconnect", dev)

    def kill(self) -> None:
        """Ends zvsim at once (SIGKILL), as a crash or a pulled cable would: the device
        files stay as links to nothing until :meth:`restart`."""
        with self._lock:
            process, self._process = self._process, None
            if process is not None:
                self._socket.close()
                process.kill()
                process.wait()

    def restart(self) -> None:
        """Starts zvsim again after :meth:`kill` or :meth:`stop`, with the same devices
        (those added too) behind the same device files, as new (default settings,
        factory firmware).

        Raises:
            SimulatorError: it did not start.
        """
        self.kill()
        self._start(len(self.ports))

    def stop(self) -> None:
        """Stops zvsim for good (it removes its device files); harmless twice."""
        with self._lock:
            process, self._process = self._process, None
            if process is None:
                return
            self._socket.close()
            self._end(process)
        if self._own_dir:
            shutil.rmtree(self._link_dir, ignore_errors=True)

    @staticmethod
    def _end(process: "subprocess.Popen[str]") -> None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=_STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
