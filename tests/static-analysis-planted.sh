#!/usr/bin/env bash
# static-analysis-planted.sh SOURCE_DIR WORK_DIR FILE: plants one fault at a time into a
# copy of FILE (a source of SOURCE_DIR) and runs scripts/static-analysis.sh on the copy
# with FILE's compile command. Each fault must fail it, naming its check; the copy
# without a fault must pass, so that a failure is the fault's.
set -uo pipefail
source_dir=$1 work=$2 file=$3
analysis=$source_dir/scripts/static-analysis.sh
rm -rf "$work"
mkdir -p "$work"

# The compile database of the project, and FILE as it is.
if ! bash "$analysis" "$source_dir" "$work/database" "$file"; then
  echo "FAIL: $file does not pass as it is"
  exit 1
fi

# shellcheck source=support/planted.sh
source "$(dirname "$0")/support/planted.sh"
# expected result, the check that must report it, code appended to the copy
cases=(
  pass - ''
  fail bugprone-use-after-move '#include <string>
#include <utility>
int PlantedUseAfterMove(std::string text) {
    const std::string taken = std::move(text);
    return static_cast<int>(text.size() + taken.size());
}'
  fail clang-analyzer-core.NullDereference 'int PlantedNullDereference() {
    const int* value = nullptr;
    return *value;
}'
  fail concurrency-mt-unsafe '#include <cstdlib>
void PlantedSetenv() {
    setenv("ZAVURUDIV_COM1", "/dev/null", 1);
}'
  fail performance-for-range-copy '#include <string>
#include <vector>
size_t PlantedCopies(const std::vector<std::string>& texts) {
    size_t total = 0;
    for (std::string text : texts) {
        total += text.size();
    }
    return total;
}'
)
n=0
while [ ${#cases[@]} -gt 0 ]; do
  expected=${cases[0]} check=${cases[1]} code=${cases[2]}
  cases=("${cases[@]:3}")
  n=$((n + 1))
  dir=$work/case$n
  copy=$dir/$(basename "$file")
  mkdir -p "$dir"
  { cat "$file"; printf '\n%s\n' "$code"; } >"$copy"
  /usr/bin/python3 - "$work/database/compile_commands.json" "$file" "$copy" "$dir/compile_commands.json" <<'PY'
import json, os, shlex, sys
database, original, copy, out = sys.argv[1:]
entry = next(e for e in json.load(open(database)) if e["file"] == original)
entry = {k: v.replace(original, copy) for k, v in entry.items()}
# The original's own folder, where its quoted includes are found first.
entry["command"] += " -iquote " + shlex.quote(os.path.dirname(original))
json.dump([entry], open(out, "w"))
PY
  label="a fault for $check"
  [ "$expected" = pass ] && label="the copy without a fault"
  output=$(bash "$analysis" --no-configure "$source_dir" "$dir" "$copy" 2>&1)
  planted_verdict "$expected" $? "$copy:.*\[$check" "$label" "$output"
done
planted_exit
