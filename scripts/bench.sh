#!/usr/bin/env bash
# bench.sh [--quick] [--results DIR] [--no-wine]
#
# Builds the simulator, the native benchmark and the Windows DLL with its benchmark,
# runs every benchmark natively and under Wine against zvsim (round trips unpaced and
# at 115200 baud with the python3-serial peer beside them, the upgrade at 115200 baud,
# idle cost, parallel scaling, allocations per exchange), and writes under DIR
# (default build/bench-results): the tables as text (*.txt), the figures as CSV, the
# markdown tables (tables.md) and the plots (*.png). A full run also copies the plots
# and tables into docs/perf/. --quick runs each benchmark once, briefly, and leaves
# docs/ alone. Nothing here judges the figures: it fails only when something does not run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

quick=0
wine=1
results=$root/build/bench-results
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1; shift ;;
    --no-wine) wine=0; shift ;;
    --results) results=$(realpath -m "$2"); shift 2 ;;
    *) echo "usage: $0 [--quick] [--results DIR] [--no-wine]" >&2; exit 2 ;;
  esac
done

readonly BAUD=115200
readonly PYTHON=/usr/bin/python3 # Debian's, with python3-serial
quick_flag=()
[ "$quick" = 1 ] && quick_flag=(--quick)
count=2000
[ "$quick" = 1 ] && count=20

echo "== build"
cmake --preset linux >/dev/null
cmake --build build/linux --target zvsim zvbench zvtool -j8 >/dev/null
if [ "$wine" = 1 ]; then
  cmake --preset win32 >/dev/null
  cmake --build build/win32 --target zavurudiv zvbench -j8 >/dev/null
fi

zvsim=$root/build/linux/tools/zvsim/zvsim
zvbench=$root/build/linux/bench/zvbench
# The round trips again through `zvtool sniff`: what the relay adds.
zvtool=$root/build/linux/zvtool
with_zvsim=$root/tests/with-zvsim.sh
suite=$root/bench/run-suite.sh
prefix=$root/build/bench-wineprefix

rm -rf "$results"
mkdir -p "$results/raw"

{
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "kernel: $(uname -srm)"
  lscpu | grep -E '^(Model name|CPU\(s\)|Thread\(s\) per core|Core\(s\) per socket|Hypervisor vendor|CPU max MHz|L3 cache)' | sed 's/  */ /g'
  echo "memory: $(free -g | awk '/^Mem:/ {print $2 " GiB"}')"
  echo "compiler: $(g++ --version | head -1); $(i686-w64-mingw32-g++-posix --version | head -1)"
  [ "$wine" = 1 ] && echo "wine: $(wine --version)"
  echo "python: $($PYTHON --version) with pyserial $($PYTHON -c 'import serial; print(serial.__version__)')"
  echo "mode: $([ "$quick" = 1 ] && echo quick || echo full)"
} >"$results/machine.txt"

wine_env=(env WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEPATH="$root/build/win32"
          "WINEDLLOVERRIDES=mscoree,mshtml=")
if [ "$wine" = 1 ]; then
  echo "== wine prefix $prefix"
  "$root/tests/wine-setup.sh" start "$prefix"
  trap '"$root/tests/wine-setup.sh" stop "$prefix"' EXIT
fi
wine_bench=("${wine_env[@]}" wine "$root/build/win32/bench/zvbench.exe")

# run NAME COM BAUD [--wine] -- CMD...: one simulator for CMD, its output in NAME.txt.
run() {
  local name=$1 com=$2 baud=$3
  shift 3
  local links=("$results/raw/$name-links")
  if [ "$1" = --wine ]; then
    links=("$results/raw/$name-links" --wine-prefix "$prefix")
    shift
    # The server leaves 60 s after its last client; started again by a Wine program, it
    # would write into that program's output. Start it here, with its output discarded.
    "$root/tests/wine-setup.sh" start "$prefix" 2>/dev/null
  fi
  shift # --
  local pace=()
  [ "$baud" != 0 ] && pace=(--baud "$baud")
  mkdir -p "$results/raw/$name"
  "$with_zvsim" "$zvsim" "${links[@]}" --com "$com" "${pace[@]}" -- "$@" >"$results/raw/$name.txt" 2>&1 ||
    { echo "bench: $name failed:" >&2; cat "$results/raw/$name.txt" >&2; return 1; }
  cat "$results/raw/$name.txt"
}

# Round trips and the upgrade: the three clients side by side, each on a simulator of
# its own (they wait on the line, not on the CPU; this machine has $(nproc) CPUs).
echo "== round trips and upgrade"
pids=()
(
  run native-paced 100 $BAUD -- "$suite" "${quick_flag[@]}" --baud $BAUD --only latency,upgrade \
    --relay "$zvtool" --out "$results/raw/native-paced" -- "$zvbench"
  run native-unpaced 110 0 -- "$suite" "${quick_flag[@]}" --only latency \
    --relay "$zvtool" --out "$results/raw/native-unpaced" -- "$zvbench"
) >"$results/raw/job-native.log" 2>&1 &
pids+=($!)
(
  run peer-paced 120 $BAUD -- $PYTHON bench/peer.py --baud $BAUD --count $count --out "$results/raw/peer-paced"
  run peer-unpaced 130 0 -- $PYTHON bench/peer.py --count $count --out "$results/raw/peer-unpaced"
) >"$results/raw/job-peer.log" 2>&1 &
pids+=($!)
if [ "$wine" = 1 ]; then
  (
    run wine-paced 140 $BAUD --wine -- "$suite" "${quick_flag[@]}" --baud $BAUD --only latency,upgrade \
      --out "$results/raw/wine-paced" -- "${wine_bench[@]}"
    run wine-unpaced 150 0 --wine -- "$suite" "${quick_flag[@]}" --only latency \
      --out "$results/raw/wine-unpaced" -- "${wine_bench[@]}"
  ) >"$results/raw/job-wine.log" 2>&1 &
  pids+=($!)
fi
failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
cat "$results"/raw/job-*.log
[ "$failed" = 0 ] || { echo "bench: a round-trip job failed" >&2; exit 1; }

# CPU-bound or CPU-measuring benchmarks, one at a time.
echo "== idle cost, scaling, allocations"
run native-host 160 0 -- "$suite" "${quick_flag[@]}" --only idle,scale,alloc \
  --out "$results/raw/native-host" -- "$zvbench"
if [ "$wine" = 1 ]; then
  run wine-host 170 0 --wine -- "$suite" "${quick_flag[@]}" --only idle,scale \
    --out "$results/raw/wine-host" -- "${wine_bench[@]}"
fi

echo "== tables and plots"
# One CSV per kind from the per-job files; the sample files are moved up as they are.
for csv in latency upgrade idle scale alloc; do
  files=("$results"/raw/*/"$csv".csv)
  [ -e "${files[0]}" ] || continue
  head -1 "${files[0]}" >"$results/$csv.csv"
  for file in "${files[@]}"; do tail -n +2 "$file"; done >>"$results/$csv.csv"
done
mv "$results"/raw/*/samples-*.csv "$results/"
cat "$results"/raw/*.txt >"$results/all.txt"
$PYTHON bench/report.py "$results"
gnuplot -e "results='$results'" bench/plots.gp

if [ "$quick" = 0 ]; then
  mkdir -p docs/perf
  cp "$results"/*.png "$results/tables.md" "$results/machine.txt" docs/perf/
  echo "== copied the plots and tables to docs/perf/"
fi
echo "== results in $results"
