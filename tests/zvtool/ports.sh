#!/usr/bin/env bash
# ports.sh native|wine ZVTOOL_COMMAND...: run by tests/with-zvsim.sh with two simulated devices,
# COM 228 and 229. `zvtool ports` lists both, each with its bare line: the system
# tells nothing of an adapter behind a pseudo-terminal, natively or under Wine, whose
# SetupAPI has no serial devices (and must not make the listing fail). Natively the
# command carries --port-prefix, which must also reach a device by its number, and
# yield to a ZAVURUDIV_COM<n> of the user's.
set -u
host=$1
shift
out=$("$@" ports 2>&1)
rc=$?
failures=0
if [ "$rc" -ne 0 ]; then
  echo "zvtool ports: exit $rc"
  failures=1
fi
for com in 228 229; do
  if [ "$host" = wine ]; then
    # The path is the device list's target, or a note that the port answers an open.
    line="COM$com +[^ ].*"
  else
    line="COM$com  $ZVSIM_LINK_DIR/com$com"
  fi
  if ! grep -Exq "$line" <<<"${out//$'\r'/}" || grep -Eq "^COM$com .*  (usb|serial|name|by-id|by-path) " <<<"$out"; then
    echo "no line '$line' for COM$com, or one with details"
    failures=1
  fi
done
[ "$failures" -eq 0 ] || echo "$out"
if [ "$host" = native ]; then
  if ! opened=$("$@" --port 228 mode 2>&1); then
    echo "zvtool --port 228 mode under --port-prefix failed: $opened"
    failures=1
  fi
  named=$(ZAVURUDIV_COM228=/nonexistent/ttyUSB0 "$@" --port 228 mode 2>&1)
  rc=$?
  if [ "$rc" -ne 1 ] || ! grep -q "COM228 (/nonexistent/ttyUSB0): -1 " <<<"$named"; then
    echo "ZAVURUDIV_COM228 did not take precedence over --port-prefix (exit $rc): $named"
    failures=1
  fi
fi
exit "$failures"
