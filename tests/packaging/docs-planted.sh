#!/usr/bin/env bash
# docs-planted.sh DOXYFILE HEADER CHECK WORK_DIR: the reference's build fails on an export
# without documentation, on a parameter that its comment does not name or gives no
# description of its own, on one without a direction, and on an export whose results are
# not listed. Runs the build's doxygen set-up, and CHECK (docs/api/check-reference.py) on
# its XML, on copies of the header: as it is (must pass), and with one fault planted in
# each other copy (each must fail and name what is wrong).
set -u
here=$(cd "$(dirname "$0")" && pwd)
doxyfile=$1
header=$2
check=$3
work=$4
rm -rf "$work"
mkdir -p "$work"
# shellcheck source=../support/planted.sh
. "$here/../support/planted.sh"

# plant NAME PYTHON-EXPRESSION: a copy of the header with `text` changed by the expression.
plant() {
  mkdir -p "$work/$1"
  /usr/bin/python3 -c "import re, sys; text = open(sys.argv[1]).read(); new = $2
assert new != text or sys.argv[2] == 'as-is', 'nothing planted'
open(sys.argv[3], 'w').write(new)" "$header" "$1" "$work/$1/zavurudiv.h"
}
# run NAME: doxygen on the copy (the rest of the set-up as the build has it), then the
# check of its XML; all messages on stdout.
run() {
  { sed "s|$header|$work/$1/zavurudiv.h|" "$doxyfile"; echo "OUTPUT_DIRECTORY = $work/$1/out"; } |
    doxygen - 2>&1 && /usr/bin/python3 "$check" "$work/$1/out/xml"
}
case_() { # EXPECTED NAME PATTERN
  local output result
  output=$(run "$2")
  result=$?
  planted_verdict "$1" "$result" "$3" "$2" "$output"
}

getstatus="int32_t ZAVURUDIV_CALL ZAVURUDIV_GetStatus("
plant as-is "text"
case_ pass as-is ""
plant undocumented-export "text[:text.rindex('/**', 0, text.index('$getstatus'))] + text[text.index('$getstatus'):]"
case_ fail undocumented-export "ZAVURUDIV_GetStatus"
plant undocumented-parameter "text.replace('$getstatus' + 'int32_t handle, int32_t* words, uint32_t capacity', '$getstatus' + 'int32_t handle, int32_t* words, uint32_t room')"
case_ fail undocumented-parameter "parameter 'room'"
# The description of GetStatus's capacity removed with its line.
plant parameter-without-description "re.sub(r'( \* @param\[in\] capacity [^\n]*\n(?: \*      [^\n]*\n)*)(?= \* @param\[out\] count)', '', text, count=1)"
case_ fail parameter-without-description "parameter 'capacity'"
plant parameter-with-another-description "re.sub(r' \* @param\[in\] capacity [^\n]*\n(?: \*      [^\n]*\n)*(?= \* @param\[out\] count)', ' * @param[in] capacity a handle from ZAVURUDIV_OpenDevice()\n', text, count=1)"
case_ fail parameter-with-another-description "parameters handle and capacity have the same description"
plant parameter-without-direction "text.replace('@param[in] capacity', '@param capacity', 1)"
case_ fail parameter-without-direction "parameter capacity has no direction"
plant results-not-listed "text.replace(' * @retval 0 #ZOBA_DI_OK: always\n', '', 1)"
case_ fail results-not-listed "return type of member ZAVURUDIV_GetVersion is not documented"
planted_exit
