"""A test bench: upgrades the devices on the ports given, all at once, showing their
progress, and says which of them run their new application.

    python3 bench.py app.dwx /dev/ttyUSB0 /dev/ttyUSB1      # device files, or COM numbers
"""

import sys
from typing import Dict, List

import zavurudiv


def main(arguments: List[str]) -> int:
    if len(arguments) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    info = zavurudiv.image.inspect(open(arguments[1], "rb").read())
    if not info.accepted:
        print("%s: refused: %s" % (arguments[1], info.problems[0].text), file=sys.stderr)
        return 1
    devices = [zavurudiv.Device(int(port) if port.isdigit() else port) for port in arguments[2:]]
    steps: Dict[str, int] = {}

    def show(device: zavurudiv.Device, step: int, text: str) -> None:
        steps[device.name] = step
        print("  ".join("%s %2d" % item for item in steps.items()), end="\r", flush=True)

    try:
        results = zavurudiv.upgrade_all(devices, arguments[1], progress=show, retries=1,
                                        expect_sha256=info.sha256)
    except zavurudiv.UpgradeInterrupted as interrupted:
        results = interrupted.results
    print()
    for result in results:
        if result.succeeded:
            print("%s: upgraded, %s running" % (result.device.name, result.mode.value))
        else:
            print("%s: %s (%s running)" % (result.device.name, result.text, result.mode.value))
    for device in devices:
        device.close()
    return 0 if all(result.succeeded for result in results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
