#!/usr/bin/env python3
"""check-docs.py SOURCE_DIR: the repository's documents hold together.

- Every relative link in README.md and the Markdown files under docs/, tools/, python/
  and fuzz/ names a file of the repository (the installed tree is checked by
  tests/consumer/check-links.py).
- No fact is written twice: no sentence of 12 words or more, and no table row, appears
  in two places among those documents and the public header's comments. A fact lives
  in one place and the others link to it.
"""

import os
import re
import sys

MARKDOWN_LINK = re.compile(r"\]\(([^)\s]+)\)")
MIN_WORDS = 12
# Facts that are easily written again in other words: each has one home.
ONE_HOME = {
    "the open and close rule": r"no other export (runs|is running)",
    "one call per handle at a time": r"one call at a time per handle|calls on one handle (must not|never) overlap",
    "frames carry no request number": r"carry no request (identifier|number)",
}


def documents(top):
    yield "README.md"
    for folder in ("docs", "tools", "python", "fuzz", "examples"):
        for root, dirs, files in os.walk(os.path.join(top, folder)):
            # docs/perf holds the benchmark report's own output, which PERFORMANCE.md quotes.
            dirs[:] = [d for d in dirs if d not in ("build", "__pycache__", "perf")
                       and not d.startswith(".")]
            for name in sorted(files):
                if name.endswith(".md"):
                    yield os.path.relpath(os.path.join(root, name), top)


def prose(text):
    """The text without code blocks and code spans' backquotes."""
    text = re.sub(r"```.*?```", "", text, flags=re.S)
    return text


def header_comments(path):
    text = open(path, encoding="utf-8").read()
    parts = re.findall(r"/\*(.*?)\*/", text, flags=re.S)
    return "\n".join(re.sub(r"^\s*\*(?!/) ?", "", part, flags=re.M) for part in parts)


def normalise(sentence):
    sentence = re.sub(r"[`*_\[\]]", "", sentence)
    sentence = re.sub(r"\]\([^)]*\)", "", sentence)
    sentence = re.sub(r"[\\@]\w+\s", " ", sentence)  # doxygen commands
    return re.sub(r"\s+", " ", sentence).strip().lower()


def facts(text):
    """Sentences of MIN_WORDS words or more, and table rows that are not separators."""
    found = []
    rows = [line for line in text.splitlines() if line.startswith("|")]
    for row in rows:
        cells = [c.strip() for c in row.strip("|").split("|")]
        if all(re.fullmatch(r":?-+:?", c) for c in cells if c):
            continue
        if len(normalise(row).split()) >= MIN_WORDS:
            found.append(normalise(row))
    # A paragraph ends a sentence; headings and table rows are no sentences.
    for paragraph in re.split(r"\n\s*\n", text):
        lines = [l for l in paragraph.splitlines() if not l.lstrip().startswith(("|", "#"))]
        flowing = re.sub(r"\s+", " ", " ".join(lines))
        for sentence in re.split(r"(?<=[.;:!?])\s+(?=[A-Z`(\"])", flowing):
            words = normalise(sentence)
            if len(words.split()) >= MIN_WORDS:
                found.append(words)
    return found


def main():
    top = sys.argv[1]
    failures = []
    links = 0
    seen = {}
    homes = {fact: set() for fact in ONE_HOME}
    sources = list(documents(top))
    texts = []
    for relative in sources:
        path = os.path.join(top, relative)
        text = prose(open(path, encoding="utf-8").read())
        for link in MARKDOWN_LINK.findall(re.sub(r"`[^`\n]*`", "", text)):
            if re.match(r"[a-z][a-z0-9+.-]*:", link) or link.startswith("#"):
                continue
            links += 1
            target = os.path.normpath(os.path.join(os.path.dirname(path), link.split("#")[0]))
            if not os.path.exists(target):
                failures.append("%s: broken link %s" % (relative, link))
        texts.append((relative, text))
    texts.append(("include/zavurudiv.h", header_comments(os.path.join(top, "include", "zavurudiv.h"))))
    for relative, text in texts:
        for fact in facts(text):
            seen.setdefault(fact, set()).add(relative)
        flat = re.sub(r"\s+", " ", re.sub(r"[`*]", "", text)).lower()
        for fact, pattern in ONE_HOME.items():
            if re.search(pattern, flat):
                homes[fact].add(relative)
    for fact, places in sorted(homes.items()):
        if len(places) > 1:
            failures.append("%s is written in %s" % (fact, " and ".join(sorted(places))))
    for fact, places in sorted(seen.items()):
        if len(places) > 1:
            failures.append("written in %s: \"%s\"" % (" and ".join(sorted(places)), fact[:140]))
    for line in failures:
        print(line)
    print("%d documents, %d relative links, %d failure(s)" % (len(sources), links, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
