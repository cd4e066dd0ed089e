#!/usr/bin/env bash
# check-docs-planted.sh SOURCE_DIR WORK_DIR: check-docs.py on copies of the documents:
# as they are (must pass), with a link to a missing file, with a sentence of one guide
# copied into another, and with the header's thread rule written again in a guide (each
# must fail and name the document).
set -u
here=$(cd "$(dirname "$0")" && pwd)
source=$1
work=$2
# shellcheck source=../support/planted.sh
. "$here/../support/planted.sh"

# plant NAME FILE PYTHON-EXPRESSION: a copy of the documents with FILE's `text` changed.
plant() {
  rm -rf "${work:?}/$1"
  mkdir -p "$work/$1/include"
  cp -r "$source/README.md" "$source/LICENSE" "$source/docs" "$source/tools" "$source/python" "$source/fuzz" \
    "$source/examples" "$work/$1/"
  cp "$source/include/zavurudiv.h" "$work/$1/include/"
  [ -n "$2" ] || return 0
  /usr/bin/python3 -c "import sys; text = open(sys.argv[1]).read(); new = $3
assert new != text, 'nothing planted'
open(sys.argv[1], 'w').write(new)" "$work/$1/$2"
}
check() { # NAME EXPECTED PATTERN
  local output result
  output=$(/usr/bin/python3 "$here/check-docs.py" "$work/$1" 2>&1)
  result=$?
  planted_verdict "$2" "$result" "$3" "$1" "$output"
}

plant as-is ""
check as-is pass ""
plant broken-link README.md "text.replace('(docs/USING.md)', '(docs/USNIG.md)', 1)"
check broken-link fail "README.md: broken link docs/USNIG.md"
plant copied-sentence docs/ARCHITECTURE.md \
  "text + '\n' + [s for s in open(sys.argv[1].replace('ARCHITECTURE', 'USING')).read().split('\n\n') if len(s.split()) > 30 and not s.startswith(('|', '\`', '#', '-'))][0] + '\n'"
check copied-sentence fail "docs/ARCHITECTURE.md and docs/USING.md"
plant copied-rule docs/USING.md "text + '\nCalls on one handle must not overlap.\n'"
check copied-rule fail "one call per handle at a time is written in docs/USING.md and include/zavurudiv.h"
planted_exit
