#!/usr/bin/env bash
# Runs one test program and fails when it fails or when its stderr shows an
# unhandled exception (Wine reports a crashed thread there and may still exit 0).
set -u
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$@" 2> >(tee "$log" >&2)
status=$?
wait
if grep -q -a "Unhandled" "$log"; then
  echo "run-gtest: an unhandled exception was reported on stderr" >&2
  [ "$status" -eq 0 ] && status=1
fi
exit "$status"
