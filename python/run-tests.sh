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
# The tests run in the work directory.
library=$(cd "$(dirname "$library")" && pwd)/$(basename "$library")
if [ $# -ge 2 ]; then
  work=$2
  rm -rf "$work"
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
# From a copy laid out as the repository is, which the install must leave as it was.
src=$work/repo/python
mkdir -p "$src"
cp -r "$here/pyproject.toml" "$here/setup.cfg" "$here/README.md" "$here/zavurudiv" "$src/"
find "$src" -name __pycache__ -prune -exec rm -rf {} +
listing() { (cd "$src" && find . | LC_ALL=C sort); }
before=$(listing)
"$work/venv/bin/pip" install --quiet --no-build-isolation --no-index "$src" >"$work/pip.log" 2>&1 ||
  { cat "$work/pip.log"; exit 1; }
if [ "$(listing)" != "$before" ]; then
  echo "run-tests.sh: installing from the sources left files beside them:" >&2
  diff <(echo "$before") <(listing) >&2
  exit 1
fi
export ZAVURUDIV_LIBRARY=$library
cd "$work"
"$work/venv/bin/python" -m pytest -q "$here/tests"
