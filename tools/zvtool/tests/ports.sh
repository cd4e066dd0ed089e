#!/usr/bin/env bash
# ports.sh native|wine ZVTOOL_COMMAND...: run by tests/with-zvsim.sh with two simulated devices,
# COM 228 and 229. `zvtool ports` lists both, each with its bare line: the system
# tells nothing of an adapter behind a pseudo-terminal, natively or under Wine, whose
# SetupAPI has no serial devices (and must not make the listing fail).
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
exit "$failures"
