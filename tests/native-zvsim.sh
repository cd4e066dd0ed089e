#!/usr/bin/env bash
# native-zvsim.sh SOURCE_DIR ZVSIM_BIN: the Wine tests drive the native simulator. When
# ZVSIM_BIN is the linux preset's and that has not been built yet, it is built here, so
# that the win32 tests need no other command first.
set -u
src=$1
bin=$2
if [ "$bin" = "$src/build/linux/tools/zvsim/zvsim" ]; then
  cd "$src" || exit 1
  if [ ! -f build/linux/CMakeCache.txt ]; then
    cmake --preset linux >/dev/null || exit 1
  fi
  cmake --build --preset linux --target zvsim >/dev/null || exit 1
fi
if [ ! -x "$bin" ]; then
  echo "no native simulator at $bin: build it first with 'cmake --preset linux && cmake --build --preset linux --target zvsim'" >&2
  exit 1
fi
