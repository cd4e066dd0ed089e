#!/usr/bin/env bash
# A long fuzz run of one target: PROCESSES processes on one shared working corpus (a
# copy of the committed seeds), each stopping after RUNS executions, then the total.
# Usage: scripts/fuzz-long.sh TARGET RUNS PROCESSES [WORKDIR]
#   TARGET is frame_parser, image_reader, command_reply or field_upgrade.
# Example: scripts/fuzz-long.sh command_reply 2000000 5   (10^7 executions in all)
set -euo pipefail

target=${1:?target}
runs=${2:?runs per process}
processes=${3:?processes}
root=$(cd "$(dirname "$0")/.." && pwd)
work=${4:-$root/build/fuzz/long/$target}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${target}_fuzz" >/dev/null

rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts" "$work/logs"
cp "$root/fuzz/corpus/$target"/* "$work/corpus/"

export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16}
start=$(date +%s)
pids=()
for i in $(seq 1 "$processes"); do
    "$root/build/fuzz/fuzz/${target}_fuzz" -runs="$runs" -seed="$i" -print_final_stats=1 \
        -dict="$root/fuzz/$target.dict" -artifact_prefix="$work/artifacts/" \
        "$work/corpus" >"$work/logs/$i.log" 2>&1 &
    pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
elapsed=$(( $(date +%s) - start ))

# libFuzzer ends each log with "Done <n> runs in <s> second(s)".
total=$(awk '/^Done [0-9]+ runs in/ { n += $2 } END { print n + 0 }' "$work"/logs/*.log)
echo "$target: $processes processes, ${total:-0} executions in ${elapsed} s wall"
ls "$work/artifacts" | sed 's/^/finding: /'
if [ "$failed" -ne 0 ] || [ -n "$(ls "$work/artifacts")" ]; then
    echo "$target: a process failed; see $work/logs and $work/artifacts" >&2
    exit 1
fi
