#!/usr/bin/env bash
# Installs what is missing, then configures, builds and tests every preset: native,
# ASan+UBSan, TSan, the Windows DLL under Wine (32-bit, and 64-bit in a 64-bit prefix),
# and the fuzz targets (corpus replay and a short run). Fails on the first failure; ends with each preset's test summary.
# Warnings are errors here (ZAVURUDIV_WERROR=OFF in the environment keeps them warnings,
# for a compiler newer than CI's).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

# A fresh machine gets what building and testing need first (as root or with sudo).
if ! bash scripts/install-deps.sh; then
  echo "test-all: the packages the build needs could not be installed (see above)" >&2
  exit 1
fi

read -r -a presets <<<"${ZAVURUDIV_PRESETS:-linux linux-asan linux-tsan win32 win64 fuzz}"
werror=${ZAVURUDIV_WERROR:-ON}
summary=()
status=0
mkdir -p build

build_preset() {
  cmake --preset "$1" -DZAVURUDIV_WERROR="$werror" >/dev/null && cmake --build --preset "$1"
}
# Each preset after the first is configured and built while the previous one's tests run,
# at the lowest priority, so that it takes only the cores the tests leave idle (the tests
# that wait on Wine, the simulator or time-outs). What it prints waits in
# build/PRESET-build.log and is shown in its turn, after the previous preset's tests.
export werror
export -f build_preset
build_pid=
stop_build() {
  if [ -n "$build_pid" ]; then
    kill -- -"$build_pid" 2>/dev/null
    wait "$build_pid" 2>/dev/null
    build_pid=
  fi
}
trap stop_build EXIT

for i in "${!presets[@]}"; do
  preset=${presets[$i]}
  echo "=== $preset"
  if [ -z "$build_pid" ]; then
    build_preset "$preset"
    built=$?
  else
    wait "$build_pid"
    built=$?
    build_pid=
    cat "build/$preset-build.log"
  fi
  if [ "$built" -ne 0 ]; then
    summary+=("$preset: BUILD FAILED")
    status=1
    break
  fi
  next=${presets[$((i + 1))]:-}
  if [ -n "$next" ]; then
    setsid nice -n 19 bash -c 'build_preset "$1"' build "$next" >"build/$next-build.log" 2>&1 &
    build_pid=$!
  fi
  log="build/$preset-ctest.log"
  ctest --preset "$preset" 2>&1 | tee "$log"
  result=${PIPESTATUS[0]}
  summary+=("$preset: $(grep -E 'tests passed|tests failed' "$log" | tail -n1)")
  if [ "$result" -ne 0 ]; then
    status=1
    break
  fi
done
stop_build

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
exit "$status"
