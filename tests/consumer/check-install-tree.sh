#!/usr/bin/env bash
# check-install-tree.sh PREFIX linux|windows: what an install tree must hold: the header,
# the library, the documents (README and licence, the API reference, the guides, the
# examples) with every link between them resolving inside the tree; on Windows README and
# licence under share/doc, not at the root; on Linux the man pages, clean for groff, and
# the programs and library stripped, their symbols (if built with any) under lib/debug.
set -u
here=$(cd "$(dirname "$0")" && pwd)
prefix=$1
platform=$2
failures=0
fail() { echo "install tree: $*" >&2; failures=$((failures + 1)); }
has() { [ -e "$prefix/$1" ] || fail "no $1"; }

doc=share/doc/zavurudiv
for file in include/zavurudiv.h $doc/README.md $doc/LICENSE $doc/html/index.html \
            $doc/docs/USING.md $doc/docs/ARCHITECTURE.md $doc/docs/IMAGE-FORMAT.md \
            $doc/docs/ZVTOOL.md $doc/docs/BUILDING.md \
            $doc/examples/CMakeLists.txt $doc/examples/status.c; do
  has "$file"
done
/usr/bin/python3 "$here/check-links.py" "$prefix/$doc" || fail "links that leave the tree"

if [ "$platform" = windows ]; then
  for file in bin/zavurudiv.dll bin/zvtool.exe lib/libzavurudiv.dll.a lib/zavurudiv.lib \
              wireshark/plugins/zavurudiv.lua share/zavurudiv/zavurudiv.colorfilters; do
    has "$file"
  done
  for file in README.md LICENSE; do
    [ ! -e "$prefix/$file" ] || fail "$file at the prefix's root, not under $doc"
  done
else
  for page in man1/zvtool.1 man1/zvsim.1 man3/zavurudiv.h.3 man3/ZAVURUDIV_OpenDevice.3 \
              man3/ZAVURUDIV_UpdateFirmware.3; do
    has "share/man/$page"
    warnings=$(groff -man -ww -z "$prefix/share/man/$page" 2>&1)
    [ -z "$warnings" ] || fail "groff warns on $page: $warnings"
  done
  has share/zavurudiv/zavurudiv.colorfilters
  ls "$prefix"/lib/*/wireshark/plugins/zavurudiv.lua > /dev/null 2>&1 ||
    fail "no lib/<triplet>/wireshark/plugins/zavurudiv.lua"
  pages=$(find "$prefix/share/man/man3" -name 'ZAVURUDIV_*.3' | wc -l)
  [ "$pages" -eq 17 ] || fail "$pages man pages of exports, not 17"
  for file in bin/zvtool bin/zvsim "$(cd "$prefix" && ls lib/*/libzavurudiv.so.*.*)"; do
    readelf -S "$prefix/$file" | grep -q '\.debug_info' && fail "$file is not stripped"
    # A build with debug symbols (RelWithDebInfo) has them split off.
    if [ -d "$prefix/lib/debug" ]; then
      id=$(readelf -n "$prefix/$file" | sed -n 's/^ *Build ID: *//p')
      has "lib/debug/.build-id/${id:0:2}/${id:2}.debug"
    fi
  done
fi
[ "$failures" -eq 0 ] || { echo "install tree: $failures failure(s)" >&2; exit 1; }
echo "install tree: complete"
