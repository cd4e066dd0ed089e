#!/usr/bin/env bash
# run-consumer.sh BUILD_DIR WORK_DIR [--toolchain FILE --wine-prefix P --wine-arch A]
# Installs BUILD_DIR into WORK_DIR/prefix and checks the tree (check-install-tree.sh).
# Then builds host projects against the installed tree as users would, and runs them
# (under Wine for Windows); each must print the version of the installed header:
# - this directory's project with find_package and CMAKE_PREFIX_PATH (with the build's
#   toolchain file for Windows), natively also with pkg-config by hand;
# - for Windows, the same project with a common MinGW toolchain file
#   (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY) that has the prefix in CMAKE_FIND_ROOT_PATH,
#   run with the DLL beside the program;
# - the installed examples, with the CMake project installed beside them.
# Last, find_package must refuse the tree to a build of another platform or pointer
# size: an x86_64 MinGW build the Linux tree; a native build, and a MinGW build of the
# other pointer size, a Windows tree.
set -u
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$1
work=$2
shift 2
toolchain=() wine=() wine_arch=
while [ $# -gt 0 ]; do
  case $1 in
    --toolchain) toolchain=(--toolchain "$2"); shift 2 ;;
    --wine-prefix) wine_prefix=$2; shift 2 ;;
    --wine-arch) wine_arch=$2; shift 2 ;;
    *) echo "usage: $0 BUILD_DIR WORK_DIR [--toolchain F --wine-prefix P --wine-arch A]" >&2; exit 2 ;;
  esac
done
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
failures=0
fail() { echo "consumer: $*" >&2; failures=$((failures + 1)); }
finish() { [ "$failures" -eq 0 ] || { echo "consumer: $failures failure(s)" >&2; exit 1; }; exit 0; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { fail "install failed"; finish; }
platform=linux
[ -n "$wine_arch" ] && platform=windows
"$here/check-install-tree.sh" "$prefix" "$platform" || fail "the install tree is incomplete"

version=$(sed -n 's/^#define ZAVURUDIV_VERSION_\(MAJOR\|MINOR\|PATCH\|BUILD\) *\([0-9]*\).*/\2/p' \
  "$prefix/include/zavurudiv.h" | paste -sd.)
expected="zavurudiv $version"
if [ -n "$wine_arch" ]; then
  wine=(env WINEPREFIX="$wine_prefix" WINEARCH="$wine_arch" WINEDEBUG=-all
        "WINEDLLOVERRIDES=mscoree,mshtml=" wine)
fi

configure() { # NAME SOURCE ARGS...: configures SOURCE in WORK/NAME, output in WORK/NAME.log
  local name=$1 source=$2
  shift 2
  cmake -S "$source" -B "$work/$name" -DCMAKE_BUILD_TYPE=Release "$@" >"$work/$name.log" 2>&1
}
build() { # NAME SOURCE ARGS...: configures and builds, or says why not
  local name=$1
  configure "$@" || { cat "$work/$name.log"; fail "$name: configure failed"; return 1; }
  cmake --build "$work/$name" >>"$work/$name.log" 2>&1 ||
    { cat "$work/$name.log"; fail "$name: build failed"; return 1; }
}
expect() { # NAME EXPECTED CMD...: CMD prints EXPECTED
  local name=$1 want=$2 out
  shift 2
  out=$("$@" 2>&1 | tr -d '\r')
  echo "$name: $out"
  [ "$out" = "$want" ] || fail "$name: expected '$want'"
}
program() { # BUILD NAME: the program NAME built in WORK/BUILD
  if [ -f "$work/$1/$2.exe" ]; then echo "$work/$1/$2.exe"; else echo "$work/$1/$2"; fi
}

# find_package with CMAKE_PREFIX_PATH.
if build find-package "$here" "${toolchain[@]}" -DCMAKE_PREFIX_PATH="$prefix"; then
  expect find-package "$expected" env WINEPATH="$prefix/bin" "${wine[@]}" "$(program find-package consumer)"
fi

if [ "$platform" = linux ]; then
  pc=$(find "$prefix" -name zavurudiv.pc | head -n 1)
  export PKG_CONFIG_PATH=${pc%/*}
  if flags=$(pkg-config --cflags --libs zavurudiv); then
    libdir=$(pkg-config --variable=libdir zavurudiv)
    # shellcheck disable=SC2086
    if cc -std=c99 -Wall -Wextra -pedantic -Werror "$here/main.c" $flags -Wl,-rpath,"$libdir" \
         -o "$work/pkg-config-consumer"; then
      expect pkg-config "$expected" "$work/pkg-config-consumer"
    else
      fail "pkg-config build failed"
    fi
  else
    fail "pkg-config does not know zavurudiv"
  fi
  unset PKG_CONFIG_PATH
else
  # The common toolchain file finds packages only below CMAKE_FIND_ROOT_PATH.
  case $wine_arch in
    win64) triplet=x86_64-w64-mingw32 ;;
    *) triplet=i686-w64-mingw32 ;;
  esac
  printf 'set(MINGW_TRIPLET %s)\ninclude("%s")\nlist(APPEND CMAKE_FIND_ROOT_PATH "%s")\n' \
    "$triplet" "$here/mingw-toolchain.cmake" "$prefix" >"$work/toolchain.cmake"
  if build find-root-path "$here" --toolchain "$work/toolchain.cmake"; then
    # No WINEPATH: Windows loads the DLL from the program's directory.
    cp "$prefix/bin/zavurudiv.dll" "$work/find-root-path/"
    expect find-root-path "$expected" "${wine[@]}" "$(program find-root-path consumer)"
  fi
fi

# The installed examples, built by their own CMake project.
if build examples "$prefix/share/doc/zavurudiv/examples" "${toolchain[@]}" -DCMAKE_PREFIX_PATH="$prefix" \
     -DZAVURUDIV_WERROR=ON; then
  if [ "$platform" = windows ]; then
    library=$prefix/bin/zavurudiv.dll
  else
    library=$(find "$prefix/lib" -name 'libzavurudiv.so.?' | head -n 1)
  fi
  expect examples "loaded $expected" "${wine[@]}" "$(program examples zavurudiv-load-example)" "$library"
fi

refused() { # NAME WHY ARGS...: configuring the consumer with ARGS fails at find_package, the
  # log matching the extended regex WHY
  local name=$1 why=$2
  shift 2
  if configure "$name" "$here" "$@"; then
    fail "$name: find_package took the $platform tree"
  elif ! grep -qE -- "$why" "$work/$name.log"; then
    cat "$work/$name.log"
    fail "$name: configure failed, but not with '$why'"
  else
    echo "$name: refused, $(grep -oE -- "$why" "$work/$name.log" | head -n 1)"
  fi
}
mingw() { # PROCESSOR: the build's toolchain file for it, if its compiler is installed
  command -v "$1-w64-mingw32-gcc-posix" >/dev/null && echo "$repo/cmake/mingw-w64-$1.cmake"
}
if [ "$platform" = linux ]; then
  if x64=$(mingw x86_64); then
    config_dir=$(dirname "$(find "$prefix" -name zavurudivConfig.cmake | head -n 1)")
    refused refuse-mingw "\(for Linux, not Windows\)" --toolchain "$x64" -Dzavurudiv_DIR="$config_dir"
    refused refuse-mingw-prefix "Could not find a" --toolchain "$x64" -DCMAKE_PREFIX_PATH="$prefix"
  else
    echo "refuse-mingw: skipped, no x86_64 MinGW compiler"
  fi
else
  # A 32-bit tree is refused for its pointer size first.
  refused refuse-native "\((for Windows, not Linux|32bit)\)" -DCMAKE_PREFIX_PATH="$prefix"
  if [ "$wine_arch" = win64 ]; then other=i686 bits=64; else other=x86_64 bits=32; fi
  if other_toolchain=$(mingw $other); then
    refused refuse-$other "\(${bits}bit\)" --toolchain "$other_toolchain" -DCMAKE_PREFIX_PATH="$prefix"
  else
    echo "refuse-$other: skipped, no $other MinGW compiler"
  fi
fi
finish
