"""upgrade_all: several devices upgraded at once, with Ctrl-C as zvtool upgrade takes it."""

from __future__ import annotations

import atexit
import dataclasses
import logging
import os
import signal
import sys
import threading
import time
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, List, Optional, Sequence, Set, Tuple, Union

from . import _errors
from . import image as _image
from ._device import Device, ImageArgument, Mode, checked_image, log_step, upgrade_failure
from ._errors import DeviceError
from ._results import STEPS

__all__ = ["upgrade_all", "UpgradeResult", "UpgradeInterrupted", "AllProgressCallback"]

# progress(device, step, text) on the thread that called upgrade_all.
AllProgressCallback = Callable[[Device, int, str], Any]

_log = logging.getLogger("zavurudiv")
# The words zvtool shows for each step.
_PHASES = {number: words for number, _name, words in STEPS}
_MAX_RETRIES = 100

_WARNING = ("zavurudiv: Ctrl-C: stopping now leaves the devices being upgraded in their bootloader "
            "without a complete application; the upgrades go on, KeyboardInterrupt follows when "
            "they have ended; press Ctrl-C again to stop anyway")


@dataclass
class UpgradeResult:
    """One device's upgrade, as ``zvtool upgrade --json`` reports it. ``code`` is the
    library's result of the last attempt (0 when it took the image; None when the upgrade
    was stopped by a second Ctrl-C), ``name`` and ``text`` its name and its meaning in
    words, ``message`` the library's own text; ``seconds`` the last attempt's time,
    ``attempts`` how many ran and ``attempt_results`` their codes; ``mode`` what the mode
    query found afterwards; ``device_info`` the device's information text (None where it
    gave none). ``succeeded`` is True when the device took the image and runs its
    application. A stopped upgrade has ``interrupted`` True and the ``step`` it had
    reached, with ``phase`` in zvtool's words ("writing records"). ``error`` is the exception of a failed attempt."""

    device: Device
    code: Optional[int] = None
    name: str = ""
    text: str = ""
    message: str = ""
    seconds: float = 0.0
    mode: Mode = Mode.UNKNOWN
    attempts: int = 0
    attempt_results: List[int] = field(default_factory=list)
    device_info: Optional[str] = None
    interrupted: bool = False
    step: int = 0
    phase: str = ""
    error: Optional[BaseException] = None

    @property
    def port(self) -> Union[int, str]:
        return self.device.port

    @property
    def succeeded(self) -> bool:
        return self.code == 0 and self.mode is Mode.APPLICATION


class UpgradeInterrupted(KeyboardInterrupt):
    """Ctrl-C during :func:`upgrade_all`; ``results`` holds every device's
    :class:`UpgradeResult`. After one Ctrl-C it is raised once every upgrade has ended;
    after a second at once, with the upgrades still under way marked ``interrupted``."""

    def __init__(self, results: List[UpgradeResult], stopped: bool) -> None:
        super().__init__("stopped with upgrades under way" if stopped else "Ctrl-C during the upgrades")
        self.results = results
        self.stopped = stopped


# The library calls a second Ctrl-C left running: the process must not outlive them in
# its teardown, which would close their devices under them.
_abandoned: List[_Job] = []
_abandoned_lock = threading.Lock()


def _end_abandoned() -> None:
    with _abandoned_lock:
        running = [job.result.device for job in _abandoned if job.upgrading]
    if running:
        sys.stderr.write("zavurudiv: exiting with the upgrade of %s still under way: %s left in "
                         "the bootloader; run the upgrade again to recover\n"
                         % (", ".join(device.name for device in running),
                            "it is" if len(running) == 1 else "they are"))
        for stream in (sys.stdout, sys.stderr):
            try:
                stream.flush()
            except (OSError, ValueError):
                pass
        os._exit(130)


class _Job:
    """One device's thread and what it has found, which the calling thread reads."""

    def __init__(self, device: Device, data: bytes, retries: int, interrupts: List[int]) -> None:
        self.result = UpgradeResult(device)
        self.done = threading.Event()
        self.attempt_start = 0.0
        # Under `lock`: whether the library's upgrade call runs, and whether a second
        # Ctrl-C forbids starting one.
        self.lock = threading.Lock()
        self.upgrading = False
        self.stopped = False
        self._data = data
        self._retries = retries
        self._interrupts = interrupts
        self.thread = threading.Thread(target=self._run, name="zavurudiv upgrade_all %s" % device.name,
                                       daemon=True)

    def _run(self) -> None:
        result = self.result
        device = result.device
        try:
            try:
                result.device_info = device.device_info().split(b"\0", 1)[0].decode("latin-1")
            except DeviceError:
                pass
            while True:
                with self.lock:
                    if self.stopped:
                        result.text = "not upgraded: Ctrl-C stopped the run before its upgrade began"
                        return
                    self.upgrading = True
                self.attempt_start = time.perf_counter()
                try:
                    code, message = device._upgrade_here(self._data)
                finally:
                    with self.lock:
                        self.upgrading = False
                seconds = time.perf_counter() - self.attempt_start
                try:
                    mode = device.mode()
                except DeviceError:
                    mode = Mode.UNKNOWN
                result.attempts += 1
                result.attempt_results.append(code)
                result.code, result.message, result.seconds, result.mode = code, message, seconds, mode
                result.name = _errors.result_name(code, from_open=False)
                if code != 0:
                    result.error = upgrade_failure(code, message, self._data)
                    result.text = str(result.error)
                elif mode is not Mode.APPLICATION:
                    result.text = ("the upgrade returned 0, but the device %s afterwards: its new "
                                   "application did not start" % (
                                       "still answers as its bootloader" if mode is Mode.BOOTLOADER
                                       else "did not answer the mode query with its mode"))
                else:
                    result.text = ""
                if result.succeeded or result.attempts > self._retries or self._interrupts[0]:
                    break
                _log.warning("%s: attempt %d of %d: %s; trying again", device.name, result.attempts,
                             self._retries + 1, result.text)
        except BaseException as error:  # a Device closed under it, say: the result says so
            result.error = error
            result.text = str(error)
        finally:
            if result.attempts == 0 and result.error is None:
                pass  # never started
            elif result.error is not None or not result.succeeded:
                _log.warning("%s: upgrade failed: %s", device.name, result.text or result.error)
            else:
                _log.info("%s: upgraded in %.1f s", device.name, result.seconds)
            self.done.set()


def _check_devices(devices: Sequence[Device]) -> List[Device]:
    if isinstance(devices, (str, bytes)) or not isinstance(devices, (list, tuple)):
        raise TypeError("devices must be a list or tuple of zavurudiv.Device, not %s" % type(devices).__name__)
    checked = list(devices)
    for index, device in enumerate(checked):
        if not isinstance(device, Device):
            raise TypeError("devices[%d] must be a zavurudiv.Device, not %s" % (index, type(device).__name__))
        if any(other is device for other in checked[:index]):
            raise ValueError("devices[%d] is %r a second time" % (index, device))
    return checked


def _check_retries(retries: Any) -> int:
    if isinstance(retries, bool) or not isinstance(retries, int):
        raise TypeError("retries must be an int, not %s" % type(retries).__name__)
    if not 0 <= retries <= _MAX_RETRIES:
        raise ValueError("retries = %d is out of range: it must be from 0 to %d" % (retries, _MAX_RETRIES))
    return retries


def upgrade_all(devices: Sequence[Device], image: ImageArgument, *,
                progress: Optional[AllProgressCallback] = None, retries: int = 0,
                expect_sha256: Union[str, bytes, None] = None,
                poll_interval: float = 0.05) -> List[UpgradeResult]:
    """Upgrades ``devices`` (opened :class:`Device` objects) from one DWX image (a file,
    or its bytes) at once, a thread each, and returns one :class:`UpgradeResult` per
    device, in their order, once every upgrade has ended. A device whose upgrade fails,
    or that stays in its bootloader, is tried again up to ``retries`` times; the results
    say which succeeded (nothing is raised for a device's failure).

    ``progress(device, step, text)`` is called on this thread, polled every
    ``poll_interval`` seconds, for every change of a device's step or text.

    Ctrl-C as ``zvtool upgrade`` takes it: the first prints once on stderr that stopping
    leaves the devices in their bootloader and lets the upgrades run on (no new attempt
    starts), then raises :class:`UpgradeInterrupted` (a KeyboardInterrupt) with the
    results once they have ended; a second raises it at once, the upgrades still writing
    marked ``interrupted``. The library's calls cannot be cut short inside the process:
    those still under way end with the process, which the package ends at its exit
    rather than wait for them (status 130, naming them on stderr). On the main thread
    only; a thread per device made by hand gets none of this.

    Raises:
        TypeError, ValueError: an argument is of the wrong type or out of range, or the
            image's SHA-256 is not ``expect_sha256``; nothing was sent.
        OSError: the image file cannot be read.
        ImageError: the image would be refused; nothing was sent.
        UpgradeInterrupted: Ctrl-C, as above.
    """
    checked = _check_devices(devices)
    tries = _check_retries(retries)
    data = checked_image(image, expect_sha256)
    if progress is not None and not callable(progress):
        raise TypeError("progress must be callable(device, step, text), not %s" % type(progress).__name__)
    if isinstance(poll_interval, bool) or not isinstance(poll_interval, (int, float)) or \
            not 0 < poll_interval < float("inf"):
        raise ValueError("poll_interval = %r: it must be a positive number of seconds" % (poll_interval,))
    info = _image.inspect(data)
    if not info.accepted:
        problem = info.problems[0]
        raise _errors.upgrade_error(problem.code, "", problem.text)

    interrupts = [0]
    wake = threading.Event()

    def interrupt() -> None:
        interrupts[0] += 1
        wake.set()

    jobs = [_Job(device, data, tries, interrupts) for device in checked]
    _log.info("upgrading %d devices from an image of %d records (sha256 %s)", len(jobs), info.records, info.sha256)
    told = 0
    last: Dict[int, Tuple[int, str]] = {}
    finished: Set[int] = set()
    with _sigint_noted(interrupt):
        for job in jobs:
            job.thread.start()
        while True:
            try:
                while told < interrupts[0]:
                    told += 1
                    if told == 1:
                        sys.stderr.write(_WARNING + "\n")
                        sys.stderr.flush()
                        _log.warning("Ctrl-C: the upgrades go on to their end")
                    else:
                        raise _stop(jobs)
                _report(jobs, last, finished, progress)
                if len(finished) == len(jobs):
                    break
                wake.wait(poll_interval)
                wake.clear()
            except KeyboardInterrupt as caught:
                if isinstance(caught, UpgradeInterrupted):
                    raise
                # Where no handler of ours could be installed.
                interrupt()
    results = [job.result for job in jobs]
    if interrupts[0]:
        raise UpgradeInterrupted(results, stopped=False)
    return results


def _report(jobs: List[_Job], last: Dict[int, Tuple[int, str]], finished: Set[int],
            progress: Optional[AllProgressCallback]) -> None:
    """Tells each change of a device's step or text after its upgrade started, and its
    final state once its thread has ended."""
    for index, job in enumerate(jobs):
        if index in finished:
            continue
        device = job.result.device
        done = job.done.is_set()
        try:
            state = device.update_status()
        except DeviceError:
            state = (0, "")
        if done:
            finished.add(index)
        elif state[0] == 0 or state == last.get(index):
            continue  # not started, between attempts, or no change
        else:
            last[index] = state
            job.result.step, job.result.phase = state[0], _PHASES.get(state[0], state[1])
            log_step(device.name, *state)
        if progress is not None:
            progress(device, *state)


def _stop(jobs: List[_Job]) -> UpgradeInterrupted:
    """The results at a second Ctrl-C: the upgrades still under way, as they stood."""
    results = []
    for job in jobs:
        with job.lock:
            job.stopped = True
            upgrading = job.upgrading
        result = job.result
        if upgrading:
            # A copy: the device's thread goes on writing its own.
            result = dataclasses.replace(
                result, code=None, mode=Mode.UNKNOWN, interrupted=True, attempts=result.attempts + 1,
                attempt_results=list(result.attempt_results),
                text="stopped during the upgrade at step %d%s: the device is probably in its bootloader "
                     "without a complete application; run the upgrade again to recover it"
                     % (result.step, " (%s)" % result.phase if result.phase else ""))
            with _abandoned_lock:
                if not _abandoned:
                    atexit.register(_end_abandoned)
                _abandoned.append(job)
        elif not job.done.is_set() and result.attempts == 0:
            result = dataclasses.replace(result, text="not upgraded: Ctrl-C stopped the run before its "
                                                      "upgrade began")
        results.append(result)
    _log.warning("second Ctrl-C: stopped with %d upgrades under way",
                 sum(1 for result in results if result.interrupted))
    return UpgradeInterrupted(results, stopped=True)


class _sigint_noted:
    """On the main thread, a Ctrl-C only counts while the upgrades run, where Python's
    own handler would raise anywhere in the waiting."""

    def __init__(self, interrupt: Callable[[], None]) -> None:
        self._interrupt = interrupt
        self._previous: Any = None

    def __enter__(self) -> None:
        if threading.current_thread() is threading.main_thread() and \
                signal.getsignal(signal.SIGINT) is signal.default_int_handler:
            self._previous = signal.signal(signal.SIGINT, lambda _signum, _frame: self._interrupt())

    def __exit__(self, *exc: object) -> None:
        if self._previous is not None:
            signal.signal(signal.SIGINT, self._previous)
