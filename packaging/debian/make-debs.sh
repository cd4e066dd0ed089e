#!/usr/bin/env bash
# make-debs.sh STAGING OUT VERSION LICENSE: the Debian packages of the install components
# that CPack staged in STAGING/<component>/ (packaging/debian/make-debs.cmake runs it),
# made as debhelper would make them: libzavurudiv1 (runtime), libzavurudiv-dev (dev) and
# zavurudiv-tools (tools), each stripped, with its debug symbols in a -dbgsym .ddeb, its
# copyright file and changelog; the library with shlibs and the ldconfig trigger. The
# fields come from control, changelog and doc-base beside this script, the version from
# the header through CMake. Writes the .deb and .ddeb files into OUT.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
staging=$1 out=$2 version=$3 license=$4

fail() { echo "make-debs: $*" >&2; exit 1; }

work=$out/build
rm -rf "$work"
mkdir -p "$work/debian" "$out"
cp "$here/control" "$here/changelog" "$work/debian/"
cd "$work"

latest=$(dpkg-parsechangelog -l debian/changelog -S Version)
[ "$latest" = "$version" ] ||
  fail "the latest entry of packaging/debian/changelog is $latest, the version $version: add an entry"

# The machine-readable copyright file, with the licence text of LICENSE.
{
  echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  echo "Upstream-Name: zavurudiv"
  echo
  echo "Files: *"
  echo "Copyright: $(sed -n 's/^Copyright (c) //p' "$license" | head -n 1)"
  echo "License: Expat"
  sed -e '1,/^Copyright/d' -e '/./!s/^/./' -e 's/^/ /' "$license" | sed -e '1{/^ \.$/d}'
} >debian/copyright

declare -A component=([libzavurudiv1]=runtime [libzavurudiv-dev]=dev [zavurudiv-tools]=tools)
packages=(libzavurudiv1 libzavurudiv-dev zavurudiv-tools)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)

is_elf() { [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ]; }

# Moves the debug symbols of each ELF file of package $1 into debian/$1-dbgsym, as
# dh_strip does, and strips the file.
split_debug() {
  local pkg=$1 file id dbg ids=()
  while IFS= read -r -d '' file; do
    is_elf "$file" || continue
    id=$(readelf -n "$file" | sed -n 's/^ *Build ID: *//p')
    [ -n "$id" ] || fail "$file has no build id"
    dbg=debian/$pkg-dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    mkdir -p "$(dirname "$dbg")"
    objcopy --only-keep-debug --compress-debug-sections "$file" "$dbg"
    if [[ $(readelf -h "$file") == *"DYN (Shared object file)"* && $file == *.so* ]]; then
      strip --remove-section=.comment --remove-section=.note --strip-unneeded "$file"
    else
      strip --remove-section=.comment --remove-section=.note "$file"
    fi
    ids+=("$id")
  done < <(find "debian/$pkg" -type f -print0)
  echo "${ids[*]}"
}

fix_permissions() { # as dh_fixperms: directories 755, files 644, programs 755
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -type f -exec chmod 0644 {} +
  if [ -d "$1/usr/bin" ]; then
    find "$1/usr/bin" -type f -exec chmod 0755 {} +
  fi
}

write_md5sums() {
  (cd "$1" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | LC_ALL=C sort -z |
     xargs -0r md5sum) >"$1/DEBIAN/md5sums"
  [ -s "$1/DEBIAN/md5sums" ] || rm "$1/DEBIAN/md5sums"
}

declare -A build_ids
for pkg in "${packages[@]}"; do
  dir=debian/$pkg
  [ -d "$staging/${component[$pkg]}" ] || fail "nothing staged for ${component[$pkg]}"
  mkdir -p "$dir/DEBIAN"
  cp -a "$staging/${component[$pkg]}/." "$dir/"
  doc=$dir/usr/share/doc/$pkg
  mkdir -p "$doc"
  cp debian/copyright "$doc/copyright"
  gzip -9n -c debian/changelog >"$doc/changelog.gz"
  if [ -d "$dir/usr/share/man" ]; then
    find "$dir/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} +
  fi
  build_ids[$pkg]=$(split_debug "$pkg")
done

# The documents: the reference uses Debian's jQuery rather than a copy of its own and is
# registered with doc-base; the licence is in the copyright file.
dev=debian/libzavurudiv-dev
jquery=$dev/usr/share/doc/zavurudiv/html/jquery.js
[ -f "$jquery" ] || fail "no $jquery"
ln -sf ../../../javascript/jquery/jquery.js "$jquery"
mkdir -p "$dev/usr/share/doc-base"
cp "$here/doc-base" "$dev/usr/share/doc-base/zavurudiv"
rm "$dev/usr/share/doc/zavurudiv/LICENSE"
# Installed where it is, the pkg-config file names /usr as it is, not relative to itself:
# pkg-config then leaves out the system's own -I and -L.
sed -i 's|^prefix=.*|prefix=/usr|' "$dev"/usr/lib/*/pkgconfig/zavurudiv.pc

# The runtime package provides the library to what links it, and runs ldconfig by trigger.
lib=debian/libzavurudiv1
soname=$(readelf -d "$lib"/usr/lib/*/libzavurudiv.so.*.* | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[[ $soname =~ ^libzavurudiv\.so\.([0-9]+)$ ]] || fail "unexpected soname '$soname'"
echo "libzavurudiv ${BASH_REMATCH[1]} libzavurudiv${BASH_REMATCH[1]} (>= $version)" >"$lib/DEBIAN/shlibs"
echo "activate-noawait ldconfig" >"$lib/DEBIAN/triggers"

dpkg-shlibdeps -Tdebian/libzavurudiv1.substvars "$lib"/usr/lib/*/libzavurudiv.so.*.*
# zvtool links the library being packaged: dpkg-shlibdeps finds it and its shlibs in
# debian/libzavurudiv1.
dpkg-shlibdeps -Tdebian/zavurudiv-tools.substvars -Sdebian/libzavurudiv1 \
  debian/zavurudiv-tools/usr/bin/*

for pkg in "${packages[@]}"; do
  dir=debian/$pkg
  substvars=()
  [ -f "debian/$pkg.substvars" ] && substvars=(-Tdebian/"$pkg".substvars)
  dpkg-gencontrol -p"$pkg" -P"$dir" "${substvars[@]}" -v"$version"
  write_md5sums "$dir"
  fix_permissions "$dir"
  dpkg-deb --root-owner-group -Zxz --build "$dir" "$out/${pkg}_${version}_${arch}.deb" >/dev/null

  pkg_ids=${build_ids[$pkg]}
  [ -n "$pkg_ids" ] || continue
  dbg=debian/$pkg-dbgsym
  mkdir -p "$dbg/usr/share/doc"
  ln -s "$pkg" "$dbg/usr/share/doc/$pkg-dbgsym"
  mkdir -p "$dbg/DEBIAN"
  multiarch=$(sed -n 's/^Multi-Arch: //p' "$dir/DEBIAN/control")
  {
    echo "Package: $pkg-dbgsym"
    echo "Source: zavurudiv"
    echo "Version: $version"
    echo "Auto-Built-Package: debug-symbols"
    echo "Architecture: $arch"
    echo "Maintainer: $(sed -n 's/^Maintainer: //p' "$dir/DEBIAN/control")"
    echo "Installed-Size: $(du -sk --exclude=DEBIAN "$dbg" | cut -f1)"
    echo "Depends: $pkg (= $version)"
    echo "Section: debug"
    echo "Priority: optional"
    [ -n "$multiarch" ] && echo "Multi-Arch: $multiarch"
    echo "Description: debug symbols for $pkg"
    echo "Build-Ids: $pkg_ids"
  } >"$dbg/DEBIAN/control"
  write_md5sums "$dbg"
  fix_permissions "$dbg"
  dpkg-deb --root-owner-group -Zxz --build "$dbg" "$out/${pkg}-dbgsym_${version}_${arch}.ddeb" >/dev/null
done
