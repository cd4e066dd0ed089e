#!/usr/bin/env bash
# static-analysis.sh [--no-configure] SOURCE_DIR WORK_DIR [FILE...]
#
# Runs clang-tidy-14 with the checks of SOURCE_DIR/.clang-tidy over the library, zvtool
# and zvsim (every file of the compile database under src/ and tools/, or the FILEs
# given) and fails on any finding. The compile database comes from a clang configure
# of the project in WORK_DIR (nothing is built): one from g++ holds flags that clang
# rejects. --no-configure takes WORK_DIR's compile_commands.json as it is (the planted
# test writes its own). Files run in parallel (ZAVURUDIV_TIDY_JOBS, default: one per
# processor).
set -euo pipefail

configure=yes
if [ "${1:-}" = --no-configure ]; then
  configure=no
  shift
fi
if [ $# -lt 2 ]; then
  echo "usage: $0 [--no-configure] SOURCE_DIR WORK_DIR [FILE...]" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd)
work_dir=$2
shift 2

tidy=$(command -v clang-tidy-14 || true)
if [ -z "$tidy" ]; then
  echo "static-analysis: clang-tidy-14 is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

mkdir -p "$work_dir"
if [ "$configure" = yes ] && ! cmake -S "$source_dir" -B "$work_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$work_dir/configure.log" 2>&1; then
  cat "$work_dir/configure.log" >&2
  echo "static-analysis: the clang configure failed" >&2
  exit 1
fi

files=()
for file in "$@"; do
  files+=("$(realpath "$file")")
done
if [ ${#files[@]} -eq 0 ]; then
  mapfile -t files < <(/usr/bin/python3 - "$work_dir/compile_commands.json" "$source_dir" <<'PY'
import json, sys
database, source = sys.argv[1], sys.argv[2]
roots = tuple(f"{source}/{part}/" for part in ("src", "tools"))
print("\n".join(sorted({e["file"] for e in json.load(open(database)) if e["file"].startswith(roots)})))
PY
)
fi

echo "static-analysis: ${#files[@]} files"
jobs=${ZAVURUDIV_TIDY_JOBS:-$(nproc)}
# Headers of the project are checked too, those of the system and of libraries not.
if printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$jobs" "$tidy" -p "$work_dir" --quiet \
  --config-file="$source_dir/.clang-tidy" --header-filter="^$source_dir/(src|tools)/"; then
  echo "static-analysis: no findings"
else
  echo "static-analysis: findings above (checks and reasons: $source_dir/.clang-tidy)" >&2
  exit 1
fi
