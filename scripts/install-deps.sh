#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 (run as root, or with sudo
# available). Does nothing when everything is present already.
set -euo pipefail

packages=(
  cmake make g++ pkg-config python3 python3-pefile python3-venv python3-setuptools python3-pytest
  python3-wheel python3-mypy
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 llvm-14 icoutils
  wine wine32:i386 wine64
  googletest libgtest-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-tidy-14 shellcheck git
  libcli11-dev nlohmann-json3-dev zlib1g-dev nettle-dev
  python3-serial gnuplot-nox valgrind
  doxygen groff lintian dpkg-dev python3-sphinx
  debhelper dh-python python3-all pybuild-plugin-pyproject libjs-jquery debootstrap
  tshark tmux
  qemu-system-x86 busybox-static kmod cpio
)

# --list prints the packages, one line, for callers that install them themselves.
if [ "${1:-}" = "--list" ]; then
  echo "${packages[*]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "missing packages: ${missing[*]}; run this as root (or install sudo)" >&2
    exit 1
  fi
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
# Wine's 32-bit side comes from the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
echo "installing: ${missing[*]}"
# A new machine may still be running its own package jobs: wait for their lock.
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" </dev/null
