#!/usr/bin/env bash
# device-file.sh ZVTOOL: run by tests/with-zvsim.sh with one simulated device, COM 200.
# zvtool reaches it by its device file alone, as a user reaches a USB adapter: --port
# PATH, with nothing else pointing the library at the simulator.
set -u
zvtool=$1
failures=0
expect() { # STATUS REGEX ARGS...
  local status=$1 regex=$2
  shift 2
  local out rc
  out=$("$zvtool" "$@" 2>&1)
  rc=$?
  if [ "$rc" -ne "$status" ] || ! grep -Eq "$regex" <<<"$out"; then
    echo "zvtool $*: exit $rc (expected $status), output does not match '$regex':"
    echo "$out"
    failures=$((failures + 1))
  fi
}
expect 0 "^status: [0-9]+ words?" --port "$ZVSIM_LINK_DIR/com200" status
ZAVURUDIV_COM7=$ZVSIM_LINK_DIR/com200 expect 0 "^status: " --port 7 status
expect 1 "cannot open the device on COM1 \(/nonexistent/ttyUSB0\): -1 ZOBA_DI_PortOpenFailed" \
  --port /nonexistent/ttyUSB0 status
expect 2 "not a COM port number from 1 to 65535" --port ttyUSB0 status
# A file that opens but is no terminal: the library's -16, and zvtool says why.
plain=$(mktemp)
expect 1 ": -16 ZOBA_DI_PortGetTimeoutsFailed \(not a terminal\)" --port "$plain" status
rm -f "$plain"
exit $((failures > 0))
