"""The tests' client of a running simulator's control channel (zvsim's README lists the
commands): one line out, one reply line back, or a listing that ends with "end".
Standard library only, so that the simulator's own tests need nothing of the library."""

import json
import os
import socket

WAIT = 10.0  # seconds: the longest one reply is waited for


class ControlError(AssertionError):
    """The simulator refused a line (its "err ..." reply is the message) or hung up."""


def fields(reply):
    """The key=value words of a reply, as a dict of strings."""
    return dict(item.split("=", 1) for item in reply.split() if "=" in item)


class SimControl:
    """One connection to the channel at `endpoint` (host:port; by default ZVSIM_CONTROL,
    which tests/with-zvsim.sh sets)."""

    def __init__(self, endpoint=None, timeout=WAIT):
        host, port = (endpoint or os.environ["ZVSIM_CONTROL"]).rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)), timeout=timeout)
        self.reader = self.sock.makefile("r", encoding="ascii", newline="\n")

    def close(self):
        self.reader.close()
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def exchange(self, line, listing=False):
        """The reply's lines as they come: one, or for a listing every line up to and with
        "end" (or the lone "err ..." that refuses it); a channel that closes ends them."""
        self.sock.sendall((line + "\n").encode("ascii"))
        lines = []
        while True:
            got = self.reader.readline()
            lines.append(got.rstrip("\n"))
            if not got or not listing or lines[-1] == "end" or (
                    len(lines) == 1 and lines[0].startswith("err")):
                return lines

    def reply(self, line):
        """The reply line, whatever it says."""
        return self.exchange(line)[0]

    def __call__(self, line):
        """What follows "ok" in the reply; any other reply raises ControlError."""
        reply = self.reply(line)
        if reply != "ok" and not reply.startswith("ok "):
            raise ControlError(f"zvsim: {line!r} -> {reply!r}")
        return reply[3:]

    def listing(self, line):
        """The lines of a listing without its "end"; a refusal raises ControlError."""
        lines = self.exchange(line, listing=True)
        if lines[-1] != "end":
            raise ControlError(f"zvsim: {line!r} -> {lines[-1]!r}")
        return lines[:-1]

    def log(self, dev):
        """The requests device `dev` has seen, oldest first, each a dict."""
        return [json.loads(line) for line in self.listing(f"log dev={dev}")]
