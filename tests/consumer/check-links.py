#!/usr/bin/env python3
"""check-links.py DIR: every relative link in the Markdown and HTML files under DIR (an
installed share/doc/zavurudiv) names a file that is there: the installed documents are
read in the installed tree, not beside the sources."""

import os
import re
import sys

MARKDOWN_LINK = re.compile(r"\]\(([^)\s]+)\)")
HTML_LINK = re.compile(r"""(?:href|src)="([^"]+)\"""")


def targets(path):
    text = open(path, encoding="utf-8", errors="replace").read()
    if path.endswith(".md"):
        # Code blocks and spans hold no links.
        text = re.sub(r"```.*?```", "", text, flags=re.S)
        text = re.sub(r"`[^`\n]*`", "", text)
        return MARKDOWN_LINK.findall(text)
    return HTML_LINK.findall(text)


def main():
    top = sys.argv[1]
    broken = []
    checked = 0
    for folder, _dirs, files in os.walk(top):
        for name in files:
            if not name.endswith((".md", ".html")):
                continue
            path = os.path.join(folder, name)
            for link in targets(path):
                if re.match(r"[a-z][a-z0-9+.-]*:", link) or link.startswith("#"):
                    continue
                target = os.path.normpath(os.path.join(folder, link.split("#")[0]))
                checked += 1
                if not os.path.exists(target):
                    broken.append("%s: %s" % (os.path.relpath(path, top), link))
    for line in broken:
        print("broken link in " + line)
    print("%d relative links, %d broken" % (checked, len(broken)))
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
