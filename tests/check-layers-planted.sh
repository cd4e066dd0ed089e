#!/usr/bin/env bash
# check-layers-planted.sh PYTHON CHECK SRC: plants one include at a time into a copy of
# SRC and runs the layer check on it. Upward includes must fail it, naming the file;
# downward ones must pass.
set -uo pipefail
python=$1 check=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=support/planted.sh
source "$(dirname "$0")/support/planted.sh"
# expected result, file to plant into, line to plant
cases=(
  fail transport/SerialPort.h '#include "interface/DeviceTable.h"'
  fail platform/posix/Sync.cpp '#include "client/KXClient.h"'
  fail base/ZobAssert.cpp '#include "../transport/OS_Event.h"'
  fail transport/FrameParser.cpp '#  include <update/FirmwareImage.h>'
  fail update/FirmwareImage.cpp '#include "interface/DeviceTable.h"'
  fail client/KXClient.cpp '#include "../update/FirmwareImage.h"'
  fail update/FieldUpgrade.cpp '#include "interface/ResultText.h"'
  pass update/FieldUpgrade.cpp '#include "base/ResultText.h"'
  pass interface/DeviceTable.cpp '#include "update/FirmwareImage.h"'
  pass client/Commands.cpp '#include "../transport/FrameParser.h"'
  fail extra/Helper.cpp '#include "base/ZobAssert.h"'
)
while [ ${#cases[@]} -gt 0 ]; do
  expected=${cases[0]} file=${cases[1]} line=${cases[2]}
  cases=("${cases[@]:3}")
  rm -rf "$work/src"
  cp -r "$src" "$work/src"
  mkdir -p "$(dirname "$work/src/$file")"
  printf '%s\n' "$line" >>"$work/src/$file"
  output=$("$python" "$check" "$work/src" 2>&1)
  planted_verdict "$expected" $? "$file" "$line in $file" "$output"
done
planted_exit
