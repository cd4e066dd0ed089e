"""A test bench: upgrades the devices on the ports given, all at once, one thread per
device, while the main thread polls and shows their progress; then asks each device
whether it runs its new application.

    python3 bench.py app.dwx /dev/ttyUSB0 /dev/ttyUSB1      # device files, or COM numbers
"""

import sys
import threading
from typing import Dict, List

import zavurudiv

POLL_SECONDS = 0.2


def main(arguments: List[str]) -> int:
    if len(arguments) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(arguments[1], "rb") as file:
        image = file.read()
    info = zavurudiv.image.inspect(image)
    if not info.accepted:
        print("%s: refused: %s" % (arguments[1], info.problems[0].text), file=sys.stderr)
        return 1
    # Open every device before the threads start: an open waits for the calls under way.
    devices = [zavurudiv.Device(int(port) if port.isdigit() else port) for port in arguments[2:]]
    failures: Dict[str, zavurudiv.DeviceError] = {}

    def upgrade(device: zavurudiv.Device) -> None:
        try:
            device.upgrade(image, expect_sha256=info.sha256)
        except zavurudiv.DeviceError as error:
            failures[device.name] = error

    threads = [threading.Thread(target=upgrade, args=(device,)) for device in devices]
    for thread in threads:
        thread.start()
    finished = threading.Event()
    while any(thread.is_alive() for thread in threads):
        # update_status() answers during the upgrade, from any thread.
        steps = ["%s %2d" % (device.name, device.update_status()[0]) for device in devices]
        print("  ".join(steps), end="\r", flush=True)
        finished.wait(POLL_SECONDS)
    for thread in threads:
        thread.join()
    print()

    status = 0
    for device in devices:
        if device.name in failures:
            print("%s: %s" % (device.name, failures[device.name]))
            status = 1
            continue
        # The upgrade returns 0 even when the device stays in its bootloader.
        mode = device.mode()
        print("%s: upgraded, %s running" % (device.name, mode.value))
        if mode is not zavurudiv.Mode.APPLICATION:
            status = 1
    for device in devices:
        device.close()
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
