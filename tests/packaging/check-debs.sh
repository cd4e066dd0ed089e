#!/usr/bin/env bash
# check-debs.sh BUILD_DIR WORK_DIR: makes the Debian packages of BUILD_DIR as its package
# target does (cpack, External generator), in WORK_DIR, and checks them: lintian
# --display-info tells no error, warning or hardening tag; the packages are at the
# header's version and hold their files where Debian puts them, the library with shlibs
# and the ldconfig trigger; the programs and the library are stripped, their symbols in
# the -dbgsym packages; the man pages are clean for groff.
set -u
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "debian_packages: $*" >&2; failures=$((failures + 1)); }

cpack -G External --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "debian_packages: cpack failed" >&2; exit 1; }

arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
packages=(libzavurudiv1 libzavurudiv-dev zavurudiv-tools)
debs=()
root=$work/root
mkdir -p "$root"
for pkg in "${packages[@]}"; do
  found=("$work/out/${pkg}"_*_"$arch".deb)
  deb=${found[0]}
  if [ ! -f "$deb" ]; then
    fail "no $pkg package"
    continue
  fi
  debs+=("$deb")
  dpkg-deb -c "$deb" >"$work/contents-$pkg"
  dpkg-deb -x "$deb" "$root"
  dpkg-deb -e "$deb" "$work/control-$pkg"
  [ -f "$root/usr/share/doc/$pkg/copyright" ] || fail "$pkg has no copyright file"
  [ -f "$root/usr/share/doc/$pkg/changelog.gz" ] || fail "$pkg has no changelog"
done
[ ${#debs[@]} -eq 3 ] || { echo "debian_packages: $failures failure(s)" >&2; exit 1; }

# The version: the packages', as the header in the package sets it.
version=$(sed -n 's/^#define ZAVURUDIV_VERSION_\(MAJOR\|MINOR\|PATCH\|BUILD\) *\([0-9]*\).*/\2/p' \
  "$root/usr/include/zavurudiv.h" | paste -sd.)
echo "header version $version"
for deb in "${debs[@]}"; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$(basename "$deb") is not at $version"
done
grep -q "^Depends:.*libzavurudiv1 (= $version)" "$work/control-libzavurudiv-dev/control" ||
  fail "libzavurudiv-dev does not depend on libzavurudiv1 (= $version)"
grep -q "^Depends:.*libzavurudiv1 (>= $version)" "$work/control-zavurudiv-tools/control" ||
  fail "zavurudiv-tools does not depend on libzavurudiv1 (>= $version)"
[ "$(cat "$work/control-libzavurudiv1/shlibs")" = "libzavurudiv 1 libzavurudiv1 (>= $version)" ] ||
  fail "libzavurudiv1 has no shlibs for libzavurudiv.so.1"
[ "$(cat "$work/control-libzavurudiv1/triggers")" = "activate-noawait ldconfig" ] ||
  fail "libzavurudiv1 has no ldconfig trigger"

# Each file in its package, where Debian puts it.
owns() { # PACKAGE PATH
  grep -q " \./$2\( -> .*\)\?$" "$work/contents-$1" || fail "$1 does not hold /$2"
}
lib=usr/lib/$multiarch
owns libzavurudiv1 "$lib/libzavurudiv.so.$version"
owns libzavurudiv1 "$lib/libzavurudiv.so.1"
owns libzavurudiv-dev "$lib/libzavurudiv.so"
owns libzavurudiv-dev "$lib/pkgconfig/zavurudiv.pc"
owns libzavurudiv-dev "$lib/cmake/zavurudiv/zavurudivConfig.cmake"
owns libzavurudiv-dev usr/include/zavurudiv.h
for doc in html/index.html README.md docs/USING.md docs/ARCHITECTURE.md docs/IMAGE-FORMAT.md \
           examples/CMakeLists.txt examples/status.c; do
  owns libzavurudiv-dev "usr/share/doc/zavurudiv/$doc"
done
for tool in zvtool zvsim; do
  owns zavurudiv-tools "usr/bin/$tool"
  owns zavurudiv-tools "usr/share/man/man1/$tool.1.gz"
  page=$(zcat "$root/usr/share/man/man1/$tool.1.gz" | groff -man -ww -z 2>&1)
  [ -z "$page" ] || fail "groff warns on $tool.1: $page"
done
[ "$(PKG_CONFIG_PATH='' PKG_CONFIG_LIBDIR=$root/$lib/pkgconfig pkg-config --modversion zavurudiv)" = "$version" ] ||
  fail "pkg-config does not read zavurudiv.pc"

# Stripped, without a RUNPATH, and the symbols in the -dbgsym package by build id.
for file in "$lib/libzavurudiv.so.$version" usr/bin/zvtool usr/bin/zvsim; do
  readelf -S "$root/$file" | grep -q '\.debug_info' && fail "/$file is not stripped"
  readelf -d "$root/$file" | grep -q 'R\(UN\)\?PATH' && fail "/$file has a RUNPATH"
  id=$(readelf -n "$root/$file" | sed -n 's/^ *Build ID: *//p')
  pkg=zavurudiv-tools
  [[ $file == usr/lib/* ]] && pkg=libzavurudiv1
  ddeb=$work/out/${pkg}-dbgsym_${version}_$arch.ddeb
  dpkg-deb -c "$ddeb" >"$work/contents-$pkg-dbgsym" 2>&1
  grep -q "usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug$" "$work/contents-$pkg-dbgsym" ||
    fail "no symbols of /$file in $(basename "$ddeb")"
done

tags=$(lintian --display-info "${debs[@]}" 2>/dev/null)
echo "lintian:"
echo "${tags:-(nothing)}"
bad=$(grep -E '^[EW]: |hardening' <<<"$tags")
[ -z "$bad" ] || fail "lintian: $bad"

[ "$failures" -eq 0 ] || { echo "debian_packages: $failures failure(s)" >&2; exit 1; }
echo "debian_packages: ${debs[*]##*/} ok"
