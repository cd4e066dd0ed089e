#!/usr/bin/env bash
# make-orig.sh SOURCE_DIR OUT_DIR: the upstream tarball that the Debian source package
# builds on, OUT_DIR/zavurudiv_<version>.orig.tar.gz, from the files of SOURCE_DIR without
# debian/, the build trees and git's own. Made the same byte for byte from the same files:
# names sorted, owners and times fixed (the time of debian/changelog's latest entry).
set -euo pipefail
source=$(cd "$1" && pwd)
out=$2
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
upstream=${version%-*}
epoch=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Timestamp)
mkdir -p "$out"
tarball=$out/zavurudiv_$upstream.orig.tar.gz
tar -C "$source" --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner \
    --mode='u+rw,go=rX' --exclude=./.git --exclude=./build --exclude=./debian \
    --exclude='__pycache__' --transform="s|^\.|zavurudiv-$upstream|" -cf - . |
  gzip -9n >"$tarball"
echo "$tarball"
