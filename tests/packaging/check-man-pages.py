#!/usr/bin/env python3
"""check-man-pages.py MAN_DIR ZVTOOL ZVSIM: the tools' man pages as man renders them.
- The sections come in the usual order, NAME, SYNOPSIS, DESCRIPTION, COMMANDS, OPTIONS,
  ENVIRONMENT, EXIT STATUS, FILES, EXAMPLES, SEE ALSO; zvtool(1) has every one of them.
- Every example line of every command's --help is a line of the page of its own, as the
  help prints it (not run into the next one).
- Every exit status of the help's "Exit status:" note is an entry of EXIT STATUS."""

import os
import re
import subprocess
import sys

ORDER = ["NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "ENVIRONMENT",
         "EXIT STATUS", "FILES", "EXAMPLES", "SEE ALSO"]


def rendered(page):
    env = dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
    text = subprocess.run(["man", "-l", "-Tutf8", page], capture_output=True, text=True,
                          env=env, check=True).stdout
    return re.sub(r".\x08", "", text).replace("\u2010", "-").replace("\u2212", "-")


def helps(program, words=()):
    text = subprocess.run([program, *words, "--help"], capture_output=True, text=True,
                          check=True).stdout
    yield list(words), text
    block = text.split("\nSubcommands:\n", 1)
    if len(block) == 2:
        for line in block[1].split("\n\n", 1)[0].splitlines():
            if line.startswith("  ") and line.strip():
                yield from helps(program, (*words, line.split()[0]))


def examples(text):
    part = text.split("\nExamples:\n", 1)
    if len(part) < 2:
        return []
    return [l.strip() for l in part[1].split("\n\n", 1)[0].splitlines() if l.strip()]


def check(page, program, required):
    failures = []
    text = rendered(page)
    lines = [l.rstrip() for l in text.splitlines()]
    headings = [l for l in lines if l in ORDER]
    if headings != [s for s in ORDER if s in headings]:
        failures.append("sections out of order: " + ", ".join(headings))
    for section in required:
        if section not in headings:
            failures.append("no section " + section)
    stripped = {l.strip() for l in lines}
    count = 0
    for words, help_text in helps(program):
        for example in examples(help_text):
            count += 1
            if example not in stripped:
                failures.append("%s: example not on a line of its own: %s"
                                % (" ".join(words) or "top", example))
    status = re.search(r"^Exit status: (.*?)(?:\n(?!  )|\Z)", next(helps(program))[1], re.S | re.M)
    if status:
        body = text.split("\nEXIT STATUS\n", 1)[-1]
        for code in re.findall(r"(?:^|[;,] )(\d+) ", " ".join(status.group(1).split())):
            if not re.search(r"^\s+%s\s" % code, body, re.M):
                failures.append("exit status %s is not an entry of EXIT STATUS" % code)
    name = os.path.basename(page)
    for f in failures:
        print("%s: %s" % (name, f))
    print("%s: sections %s; %d example lines" % (name, ", ".join(headings), count))
    return failures


def main():
    man_dir, zvtool, zvsim = sys.argv[1:4]
    failures = check(os.path.join(man_dir, "zvtool.1"), zvtool, ORDER)
    failures += check(os.path.join(man_dir, "zvsim.1"), zvsim,
                      ["NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "EXIT STATUS",
                       "EXAMPLES", "SEE ALSO"])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
