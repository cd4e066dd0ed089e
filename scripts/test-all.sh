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
for preset in "${presets[@]}"; do
  echo "=== $preset"
  log="build/$preset-ctest.log"
  mkdir -p build
  if ! cmake --preset "$preset" -DZAVURUDIV_WERROR="$werror" >/dev/null ||
    ! cmake --build --preset "$preset"; then
    summary+=("$preset: BUILD FAILED")
    status=1
    break
  fi
  ctest --preset "$preset" 2>&1 | tee "$log"
  result=${PIPESTATUS[0]}
  summary+=("$preset: $(grep -E 'tests passed|tests failed' "$log" | tail -n1)")
  if [ "$result" -ne 0 ]; then
    status=1
    break
  fi
done

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
exit "$status"
