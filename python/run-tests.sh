#!/usr/bin/env bash
# run-tests.sh LIBRARY WORK_DIR: run by tests/with-zvsim.sh with one simulated device at
# COM 260. Installs the package into a fresh venv as a user would (offline, Debian's
# setuptools), then runs its tests against the device with the built library.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
library=$1
work=$2
rm -rf "$work"
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
# From a copy: a build leaves its files beside the sources.
mkdir -p "$work/src"
cp -r "$here/pyproject.toml" "$here/README.md" "$here/zavurudiv" "$work/src/"
"$work/venv/bin/pip" install --quiet --no-build-isolation --no-index "$work/src" >"$work/pip.log" 2>&1 ||
  { cat "$work/pip.log"; exit 1; }
export ZAVURUDIV_LIBRARY=$library
export ZAVURUDIV_COM260=$ZVSIM_LINK_DIR/com260
cd "$work"
exec "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$here/tests"
