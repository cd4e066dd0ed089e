#!/usr/bin/env bash
# run-examples.sh DIR LIBRARY [--wine PREFIX ARCH]: run by tests/with-zvsim.sh with one
# simulated device at COM 240. Runs each example against it as a user would: the
# status reader, the settings' round trips, the upgrade with its progress poll, the run-time loader.
set -u
dir=$1
library=$2
shift 2
port=240
run=()
ext=
if [ "${1:-}" = --wine ]; then
  run=(env WINEPREFIX="$2" WINEARCH="$3" WINEDEBUG=-all WINEPATH="$(dirname "$library")"
       "WINEDLLOVERRIDES=mscoree,mshtml=" wine)
  ext=.exe
else
  # Natively the port is named to the library as a user names a USB adapter.
  export "ZAVURUDIV_COM$port=$ZVSIM_LINK_DIR/com$port"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
expect() { # NAME REGEX[;REGEX...] CMD...: each regex must match a line of the output
  local name=$1 regexes=$2
  shift 2
  local out
  out=$("$@" 2>&1 | tr -d '\r')
  local rc=${PIPESTATUS[0]} regex missing=
  IFS=';' read -r -a patterns <<<"$regexes"
  for regex in "${patterns[@]}"; do
    grep -Eq "$regex" <<<"$out" || missing="$missing '$regex'"
  done
  if [ "$rc" -ne 0 ] || [ -n "$missing" ]; then
    echo "$name: exit $rc, no line matches$missing:"
    echo "$out"
    failures=$((failures + 1))
  else
    echo "$name: ok"
  fi
}

# Four records of 1536 bytes at 0x08000000, version 0x0102.
/usr/bin/python3 - "$work/app.dwx" <<'PY'
import struct, sys
image = bytes([0xAA, 0x01, 0x02, 0x00, 0x0A, 0x00])
for k in range(4):
    image += bytes([0xAA]) + struct.pack("<II", 0x08000000 + 1536 * k, 1536)
    image += bytes((i * 7 + k) & 0xFF for i in range(1536))
open(sys.argv[1], "wb").write(image)
PY

expect status "status words" "${run[@]}" "$dir/zavurudiv-status-example$ext" $port
expect settings "^device: ZVSIM;^control: 3 words written and read back$;^calibration: 1536 bytes;^mode: application$" \
  "${run[@]}" "$dir/zavurudiv-settings-example$ext" $port
# Step 97 lasts the ten 100 ms pauses before the repeated starts: the poll sees it.
expect upgrade "^step +97 +Validating$;^upgrade: 0 $" \
  "${run[@]}" "$dir/zavurudiv-upgrade-example$ext" $port "$work/app.dwx"
expect load "^loaded zavurudiv 1\.0\.0\.14$" "${run[@]}" "$dir/zavurudiv-load-example$ext" "$library"
exit $((failures > 0))
