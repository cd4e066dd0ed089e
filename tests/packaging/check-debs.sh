#!/usr/bin/env bash
# check-debs.sh SOURCE_DIR WORK_DIR: builds the Debian packages the Debian way and checks
# them. The upstream tarball (packaging/make-orig.sh) and debian/ make the source package
# (dpkg-source -b); it is unpacked again (dpkg-source -x) and built there by
# dpkg-buildpackage -us -uc in a clean environment. Then: lintian --pedantic tells no
# error, warning or pedantic tag about the source or any package; every package is at
# the changelog's version, whose upstream part is the header's; each file is where Debian
# puts it, the relations between the packages hold, the library has its symbols file and
# the programs and library are stripped with their symbols in -dbgsym packages.
set -u
source=$(cd "$1" && pwd)
work=$2
rm -rf "$work"
mkdir -p "$work/orig" "$work/unpacked"
failures=0
fail() { echo "debian_packages: $*" >&2; failures=$((failures + 1)); }
stop() { echo "debian_packages: $*" >&2; exit 1; }

version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
upstream=${version%-*}
header=$(sed -n 's/^#define ZAVURUDIV_VERSION_\(MAJOR\|MINOR\|PATCH\|BUILD\) *\([0-9]*\).*/\2/p' \
  "$source/include/zavurudiv.h" | paste -sd.)
[ "$upstream" = "$header" ] || fail "debian/changelog is at $version, the header at $header: add an entry"
[ "$upstream" != "$version" ] || fail "the version $version has no Debian revision"

# The source package, made as a maintainer makes it, then unpacked and built elsewhere.
orig=$("$source/packaging/make-orig.sh" "$source" "$work/orig") || stop "no upstream tarball"
tar -C "$work/orig" -xzf "$orig"
cp -r "$source/debian" "$work/orig/zavurudiv-$upstream/"
(cd "$work/orig" && dpkg-source -b "zavurudiv-$upstream") >"$work/source.log" 2>&1 ||
  { cat "$work/source.log"; stop "dpkg-source -b failed"; }
dsc=$work/orig/zavurudiv_$version.dsc
(cd "$work/unpacked" && dpkg-source -x "$dsc" zavurudiv) >>"$work/source.log" 2>&1 ||
  { cat "$work/source.log"; stop "dpkg-source -x failed"; }
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4
(cd "$work/unpacked/zavurudiv" &&
   env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work" LC_ALL=C.UTF-8 \
     DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc) >"$work/build.log" 2>&1 ||
  { tail -n 60 "$work/build.log"; stop "dpkg-buildpackage failed (log: $work/build.log)"; }
out=$work/unpacked
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

root=$work/root
mkdir -p "$root"
declare -A deb
for pkg in libzavurudiv1 libzavurudiv-dev zavurudiv-tools zavurudiv-doc python3-zavurudiv; do
  found=("$out/${pkg}_${version}_"*.deb)
  deb[$pkg]=${found[0]}
  [ -f "${deb[$pkg]}" ] || { fail "no $pkg package"; continue; }
  dpkg-deb -c "${deb[$pkg]}" >"$work/contents-$pkg"
  dpkg-deb -x "${deb[$pkg]}" "$root"
  dpkg-deb -e "${deb[$pkg]}" "$work/control-$pkg"
  [ -f "$root/usr/share/doc/$pkg/copyright" ] || fail "$pkg has no copyright file"
done
[ "$failures" -eq 0 ] || stop "$failures failure(s)"

field() { dpkg-deb -f "${deb[$1]}" "$2"; }
expect_field() { # PACKAGE FIELD VALUE-REGEX
  [[ $(field "$1" "$2") =~ $3 ]] || fail "$1: $2 is '$(field "$1" "$2")', not /$3/"
}
expect_field libzavurudiv1 Multi-Arch '^same$'
expect_field libzavurudiv-dev Multi-Arch '^same$'
expect_field libzavurudiv-dev Depends "libzavurudiv1 \(= $version\)"
expect_field libzavurudiv-dev Recommends '(^|, )zavurudiv-doc($|,)'
expect_field libzavurudiv-dev Suggests '(^|, )zavurudiv-tools($|,)'
expect_field zavurudiv-tools Multi-Arch '^foreign$'
expect_field zavurudiv-tools Depends "libzavurudiv1 \(>= $upstream\)"
expect_field zavurudiv-doc Architecture '^all$'
expect_field zavurudiv-doc Multi-Arch '^foreign$'
expect_field python3-zavurudiv Architecture '^all$'
expect_field python3-zavurudiv Depends '(^|, )libzavurudiv1($|,| )'
expect_field python3-zavurudiv Depends 'python3'
grep -q "^libzavurudiv.so.1 libzavurudiv1 #MINVER#" "$work/control-libzavurudiv1/symbols" ||
  fail "libzavurudiv1 has no symbols file"
[ "$(grep -c '^ ZAVURUDIV_.*@Base' "$work/control-libzavurudiv1/symbols")" -eq 17 ] ||
  fail "the symbols file does not list the 17 exports"

owns() { # PACKAGE PATH
  grep -q " \./$2\( -> .*\)\?$" "$work/contents-$1" || fail "$1 does not hold /$2"
}
lib=usr/lib/$multiarch
doc=usr/share/doc/zavurudiv
owns libzavurudiv1 "$lib/libzavurudiv.so.$upstream"
owns libzavurudiv1 "$lib/libzavurudiv.so.1"
owns libzavurudiv-dev "$lib/libzavurudiv.so"
owns libzavurudiv-dev "$lib/pkgconfig/zavurudiv.pc"
owns libzavurudiv-dev "$lib/cmake/zavurudiv/zavurudivConfig.cmake"
owns libzavurudiv-dev usr/include/zavurudiv.h
owns libzavurudiv-dev usr/share/man/man3/ZAVURUDIV_UpdateFirmware.3.gz
owns libzavurudiv-dev usr/share/man/man3/zavurudiv.h.3.gz
for file in README.md docs/USING.md docs/ZVTOOL.md docs/IMAGE-FORMAT.md examples/CMakeLists.txt \
            examples/status.c; do
  owns libzavurudiv-dev "$doc/$file"
done
owns zavurudiv-doc "$doc/html/index.html"
owns zavurudiv-doc "$doc/python-html/index.html"
grep -q ' \./usr/share/doc/zavurudiv/html' "$work/contents-libzavurudiv-dev" &&
  fail "libzavurudiv-dev holds the HTML reference"
owns zavurudiv-tools "$lib/wireshark/plugins/zavurudiv.lua"
owns python3-zavurudiv usr/lib/python3/dist-packages/zavurudiv/__init__.py
for tool in zvtool zvsim; do
  owns zavurudiv-tools "usr/bin/$tool"
  owns zavurudiv-tools "usr/share/man/man1/$tool.1.gz"
done
for page in "$root"/usr/share/man/man*/*.gz; do
  warnings=$(zcat "$page" | groff -man -ww -z 2>&1)
  [ -z "$warnings" ] || fail "groff warns on ${page#"$root"/}: $warnings"
done

# Stripped, without a RUNPATH, and the symbols in the -dbgsym package by build id.
for file in "$lib/libzavurudiv.so.$upstream" usr/bin/zvtool usr/bin/zvsim; do
  readelf -S "$root/$file" | grep -q '\.debug_info' && fail "/$file is not stripped"
  readelf -d "$root/$file" | grep -q 'R\(UN\)\?PATH' && fail "/$file has a RUNPATH"
  id=$(readelf -n "$root/$file" | sed -n 's/^ *Build ID: *//p')
  pkg=zavurudiv-tools
  [[ $file == usr/lib/* ]] && pkg=libzavurudiv1
  dpkg-deb -c "$out/${pkg}-dbgsym_${version}_$arch.deb" 2>&1 |
    grep -q "usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug$" ||
    fail "no symbols of /$file in ${pkg}-dbgsym"
done

changes=$out/zavurudiv_${version}_$arch.changes
tags=$(lintian --pedantic --display-info "$changes" 2>/dev/null)
echo "lintian --pedantic:"
echo "${tags:-(nothing)}"
bad=$(grep -E '^[EWP]: ' <<<"$tags")
[ -z "$bad" ] || fail "lintian: $bad"

[ "$failures" -eq 0 ] || stop "$failures failure(s)"
echo "debian_packages: $(cd "$out" && echo ./*.deb) ok"
