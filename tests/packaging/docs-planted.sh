#!/usr/bin/env bash
# docs-planted.sh DOXYFILE HEADER WORK_DIR: the reference's build fails on an export
# without documentation and on a parameter that its comment does not name. Runs the
# build's doxygen set-up on copies of the header: as it is (must pass), without the
# comment of ZAVURUDIV_GetStatus, and with a parameter of it renamed (each must fail and
# name what is undocumented).
set -u
doxyfile=$1
header=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
failures=0

# plant NAME PYTHON-EXPRESSION: a copy of the header with `text` changed by the expression.
plant() {
  mkdir -p "$work/$1"
  /usr/bin/python3 -c "import sys; text = open(sys.argv[1]).read(); new = $2
assert new != text or sys.argv[2] == 'as-is', 'nothing planted'
open(sys.argv[3], 'w').write(new)" "$header" "$1" "$work/$1/zavurudiv.h"
}
# run NAME: doxygen on the copy; its messages in WORK/NAME.log
run() {
  { cat "$doxyfile"; echo "INPUT = $work/$1/zavurudiv.h"; echo "OUTPUT_DIRECTORY = $work/$1/out"; } |
    doxygen - >"$work/$1.log" 2>&1
}
expect_failure() { # NAME MESSAGE
  if run "$1"; then
    echo "docs_planted: $1: the reference built" >&2
    failures=$((failures + 1))
  elif ! grep -qF -- "$2" "$work/$1.log"; then
    cat "$work/$1.log" >&2
    echo "docs_planted: $1: failed without naming '$2'" >&2
    failures=$((failures + 1))
  else
    echo "$1: fails: $(grep -F -- "$2" "$work/$1.log" | head -n 1)"
  fi
}

plant as-is "text"
if ! run as-is; then
  cat "$work/as-is.log" >&2
  echo "docs_planted: the header as it is does not build" >&2
  exit 1
fi
getstatus="int32_t ZAVURUDIV_CALL ZAVURUDIV_GetStatus("
plant undocumented-export "text[:text.rindex('/*', 0, text.index('$getstatus'))] + text[text.index('$getstatus'):]"
expect_failure undocumented-export "ZAVURUDIV_GetStatus"
plant undocumented-parameter "text.replace('$getstatus' + 'int32_t handle, int32_t* words, uint32_t capacity', '$getstatus' + 'int32_t handle, int32_t* words, uint32_t room')"
expect_failure undocumented-parameter "parameter 'room'"
[ "$failures" -eq 0 ] || exit 1
