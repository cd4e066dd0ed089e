#!/usr/bin/env bash
# run-tests.sh [LIBRARY [WORK_DIR]]: installs the package into a fresh venv as a user
# would (offline, Debian's setuptools) and runs python/tests in it with pytest against
# LIBRARY (default: build/linux's). The tests start the simulator themselves: ZVSIM_BIN
# and ZVTOOL_BIN name it and zvtool where they are not build/linux's. WORK_DIR (default: a
# temporary directory, removed afterwards) is emptied first.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
library=${1:-$here/../build/linux/libzavurudiv.so.1}
if [ ! -e "$library" ]; then
  echo "run-tests.sh: no library at $library: build it (cmake --preset linux && cmake --build --preset linux) or name it" >&2
  exit 1
fi
if [ $# -ge 2 ]; then
  work=$2
  rm -rf "$work"
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
# From a copy: a build leaves its files beside the sources.
mkdir -p "$work/src"
cp -r "$here/pyproject.toml" "$here/README.md" "$here/zavurudiv" "$work/src/"
"$work/venv/bin/pip" install --quiet --no-build-isolation --no-index "$work/src" >"$work/pip.log" 2>&1 ||
  { cat "$work/pip.log"; exit 1; }
export ZAVURUDIV_LIBRARY=$library
cd "$work"
"$work/venv/bin/python" -m pytest -q "$here/tests"
