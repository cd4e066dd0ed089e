#!/usr/bin/env bash
# make-man-page.sh PROGRAM SOURCE VERSION DATE OUTPUT: writes PROGRAM's man page from its
# own help and the sections in SOURCE (docs/man/tool-man.py). DATE (as date(1) reads it,
# the Debian changelog's) goes on the page instead of today's. Fails when groff or man
# finds anything to warn about in the page.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1 source=$2 version=$3 date=$4 output=$5
name=$(basename "$program")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 "$here/tool-man.py" "$program" "$source" "$version" \
  "$(date -u -d "$date" +%Y-%m-%d)" "$work/$name.1"
# Lines of the help hold long runs without a blank (JSON, lists): a break point after
# each comma in the text lets a line end there.
sed -e '/^[.'"'"']/!s/,\([^ ]\)/,\\:\1/g' "$work/$name.1" >"$work/page"

warnings=$(groff -man -ww -z "$work/page" 2>&1)
if command -v man >/dev/null; then
  # What lintian runs on a packaged page.
  warnings+=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
                "$work/page" 2>&1 >/dev/null)
fi
if [ -n "$warnings" ]; then
  echo "$name.1:" >&2
  echo "$warnings" >&2
  exit 1
fi
mv "$work/page" "$output"
