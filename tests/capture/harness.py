"""What the capture tests share: their command line's work folder, and `zvtool trace`'s
JSON read back."""

import json
import os
import shutil
import subprocess
import sys


def parse(parser):
    """The command line, with a --work folder emptied for this run; what the parser does
    not know is left in sys.argv for unittest."""
    parser.add_argument("--work", required=True)
    args, rest = parser.parse_known_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    sys.argv[1:] = rest
    return args


def trace(zvtool, path):
    """`zvtool --json trace` of a capture: its frames, and its summary."""
    done = subprocess.run([zvtool, "--json", "trace", path], capture_output=True,
                          text=True, timeout=60, check=True)
    objects = [json.loads(line) for line in done.stdout.splitlines()]
    return objects[:-1], objects[-1]["summary"]
