# shellcheck shell=bash
# The verdict of one planted case, for the *-planted.sh checks, which source this file:
#   planted_verdict EXPECTED RESULT PATTERN LABEL OUTPUT
# EXPECTED is pass or fail, RESULT the check's exit status, PATTERN what a failing
# check's OUTPUT must hold (a grep pattern: the file or check it names). A case that
# goes the wrong way is printed with the output and counted in `failures`.
failures=0

planted_verdict() {
  local expected=$1 result=$2 pattern=$3 label=$4 output=$5
  if [ "$expected" = fail ] && { [ "$result" = 0 ] || ! grep -q -- "$pattern" <<<"$output"; }; then
    echo "FAIL: $label was not reported:"; echo "$output"; failures=$((failures + 1))
  elif [ "$expected" = pass ] && [ "$result" != 0 ]; then
    echo "FAIL: $label was reported:"; echo "$output"; failures=$((failures + 1))
  else
    echo "ok: $expected: $label"
  fi
}

# Exits 1 if any case went the wrong way.
planted_exit() {
  exit $((failures > 0))
}
