#!/usr/bin/env bash
# run-consumer.sh BUILD_DIR WORK_DIR [--toolchain FILE --wine-prefix P --wine-arch A]
# Installs BUILD_DIR into WORK_DIR/prefix, then builds the consumer project against the
# installed tree with find_package (and, natively, a second time with pkg-config) and
# runs it (under Wine for Windows): it must print the library's version.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$1
work=$2
shift 2
toolchain=() wine=()
while [ $# -gt 0 ]; do
  case $1 in
    --toolchain) toolchain=(--toolchain "$2"); shift 2 ;;
    --wine-prefix) wine_prefix=$2; shift 2 ;;
    --wine-arch) wine_arch=$2; shift 2 ;;
    *) echo "usage: $0 BUILD_DIR WORK_DIR [--toolchain F --wine-prefix P --wine-arch A]" >&2; exit 2 ;;
  esac
done
expected="zavurudiv 1.0.0.14"
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

fail() { echo "consumer: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "install failed"
if [ -n "${wine_prefix:-}" ]; then
  wine=(env WINEPREFIX="$wine_prefix" WINEARCH="$wine_arch" WINEDEBUG=-all
        WINEPATH="$prefix/bin" "WINEDLLOVERRIDES=mscoree,mshtml=" wine)
fi

cmake -S "$here" -B "$work/cmake" "${toolchain[@]}" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "find_package failed"; }
cmake --build "$work/cmake" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build failed"; }
exe=$(ls "$work/cmake"/consumer "$work/cmake"/consumer.exe 2>/dev/null | head -n 1)
out=$("${wine[@]}" "$exe" 2>&1 | tr -d '\r')
echo "find_package consumer: $out"
[ "$out" = "$expected" ] || fail "expected '$expected'"

if [ ${#toolchain[@]} -eq 0 ]; then
  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  flags=$(pkg-config --cflags --libs zavurudiv) || fail "pkg-config does not know zavurudiv"
  # shellcheck disable=SC2086
  cc -std=c99 -Wall -Wextra -Werror "$here/main.c" $flags -Wl,-rpath,"$prefix/lib" \
    -o "$work/pkg-config-consumer" || fail "pkg-config build failed"
  out=$("$work/pkg-config-consumer")
  echo "pkg-config consumer: $out"
  [ "$out" = "$expected" ] || fail "expected '$expected'"
fi
