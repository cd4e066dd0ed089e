#!/usr/bin/env bash
# run-suite.sh [--quick] [--baud B] [--out DIR] [--peer PYTHON] [--relay ZVTOOL] [--only LIST] -- ZVBENCH...
#
# Runs the benchmarks against the simulator that tests/with-zvsim.sh started (its
# --baud must be the B given here; 0 or none: unpaced). ZVBENCH is the command that
# runs zvbench (natively the binary, under Wine "env WINEPREFIX=... wine zvbench.exe").
# Paced, it measures the round trips and the upgrade; unpaced, the round trips, the
# idle cost, the parallel scaling and the allocations. --peer also runs bench/peer.py
# with that interpreter. --relay runs the round trips again with `ZVTOOL sniff` in front
# of every device (tests/capture/relay_proxy.py), labelled relay. --only picks benchmarks (latency,upgrade,idle,scale,alloc).
# --quick: every benchmark once, briefly, whatever the rate. Tables go to stdout, CSV files to DIR.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
quick=0
baud=0
out=.
peer=
relay=
only=
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  case $1 in
    --quick) quick=1; shift ;;
    --baud) baud=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --peer) peer=$2; shift 2 ;;
    --relay) relay=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    *) echo "run-suite.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ "${1:-}" = "--" ] || { echo "usage: run-suite.sh [options] -- ZVBENCH..." >&2; exit 2; }
shift
mkdir -p "$out"
rm -f "$out"/*.csv # the benchmarks append to their CSV files

wanted() {
  if [ -n "$only" ]; then
    case ",$only," in *",$1,"*) return 0 ;; *) return 1 ;; esac
  fi
  [ "$quick" = 0 ] || return 0 # quick: everything, once
  case $1 in
    upgrade) [ "$baud" != 0 ] ;;
    idle | scale | alloc) [ "$baud" = 0 ] ;;
    *) return 0 ;;
  esac
}

if [ "$quick" = 1 ]; then
  count=20 records=8 idle_devices=1,16 idle_seconds=1 scale_devices=1,8 scale_seconds=1
else
  count=2000 records=8,32,64,171 idle_devices=1,16,64 idle_seconds=10 scale_devices=1,8,32
  scale_seconds=5
fi

wanted latency && "$@" latency --baud "$baud" --count "$count" --out "$out"
if [ -n "$relay" ] && wanted latency; then
  python3 "$here/../tests/capture/relay_proxy.py" --zvtool "$relay" --work "$out/relay-work" \
    -- "$@" latency --baud "$baud" --count "$count" --label relay --out "$out"
fi
if [ -n "$peer" ] && wanted latency; then
  "$peer" "$here/peer.py" --baud "$baud" --count "$count" --out "$out"
fi
wanted upgrade && "$@" upgrade --baud "$baud" --records "$records" --out "$out"
wanted idle && "$@" idle --devices "$idle_devices" --seconds "$idle_seconds" --out "$out"
wanted scale && "$@" scale --devices "$scale_devices" --seconds "$scale_seconds" --out "$out"
wanted alloc && "$@" alloc --count "$count" --out "$out"
exit 0
