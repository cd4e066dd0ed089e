#!/usr/bin/env python3
"""check-layers.py [SRC]: fails on an #include in SRC (default: the repository's src/)
that runs up the chain of layers that SRC/CMakeLists.txt builds (ZAVURUDIV_LAYERS):

    base <- platform <- transport <- client <- update <- interface

A file may include its own layer and the layers to its left, with no exception.
Includes are read as written ("client/KXClient.h") and as paths relative to the
including file ("../client/KXClient.h"); anything else (the public header, system
headers) belongs to no layer. A folder of SRC that is not a layer fails
too, so that a new one is placed in the chain before it is used."""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
LAYER_LIST = re.compile(r"^set\(ZAVURUDIV_LAYERS([^)]*)\)", re.MULTILINE)
LAYERS = []


def read_layers(src):
    match = LAYER_LIST.search((src / "CMakeLists.txt").read_text(encoding="utf-8"))
    if not match:
        sys.exit(f"check-layers: no set(ZAVURUDIV_LAYERS ...) in {src / 'CMakeLists.txt'}")
    return match.group(1).split()


def layer_of(relative):
    parts = relative.parts
    return parts[0] if parts and parts[0] in LAYERS else None


def included_path(src, including, name):
    """The included file as a path below src, or None when it is outside every layer."""
    written = pathlib.PurePosixPath(name)
    if layer_of(written):
        return written
    beside = (including.parent / name).resolve()
    try:
        relative = pathlib.PurePosixPath(beside.relative_to(src.resolve()).as_posix())
    except ValueError:
        return None
    return relative if layer_of(relative) else None


def check(src):
    problems = []
    for path in sorted(src.rglob("*")):
        if not path.is_file() or path.suffix not in (".h", ".cpp", ".in"):
            continue
        relative = pathlib.PurePosixPath(path.relative_to(src).as_posix())
        source = layer_of(relative)
        if source is None:
            if len(relative.parts) > 1:
                problems.append(f"{path}: {relative.parts[0]}/ is not a layer of {' <- '.join(LAYERS)}")
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = included_path(src, path, match.group(1))
            if target is None:
                continue
            layer = layer_of(target)
            if LAYERS.index(layer) <= LAYERS.index(source):
                continue
            problems.append(f"{path}:{number}: {source}/ includes {target}, a layer above it")
    return problems


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "src")
    LAYERS.extend(read_layers(src))
    problems = check(src)
    for problem in problems:
        print(problem)
    if problems:
        print(f"check-layers: {len(problems)} file(s) or include(s) against the layer chain", file=sys.stderr)
        return 1
    print("check-layers: every include keeps to the layer chain")
    return 0


if __name__ == "__main__":
    sys.exit(main())
