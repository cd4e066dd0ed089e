"""The host's end of a simulated device for the Python tests: the pty slave behind a link."""

import os
import select
import tty


class PtyPort:
    """A raw, non-blocking pty slave, read with a silence time-out."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd)

    def close(self):
        os.close(self.fd)

    def write(self, data):
        os.write(self.fd, data)

    def read(self, size, timeout=10.0):
        """`size` bytes, or fewer if the line ends or nothing comes for `timeout` seconds."""
        data = b""
        while len(data) < size:
            if not select.select([self.fd], [], [], timeout)[0]:
                break
            try:
                chunk = os.read(self.fd, size - len(data))
            except OSError:  # EIO: the device hung up
                break
            if not chunk:
                break
            data += chunk
        return data
