#!/usr/bin/env bash
# check-shell.sh SOURCE_DIR: shellcheck -S warning over every shell script of the
# project, the *.sh files and those without an extension whose first line is a shell's
# shebang (.ci/run), as git lists them (tracked, or new and not ignored). Fails on any
# finding.
set -euo pipefail
cd "$1"
if ! command -v shellcheck >/dev/null; then
  echo "check-shell: shellcheck is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

shebang='^#![[:space:]]*/(usr/)?bin/(env[[:space:]]+)?(ba|da|k)?sh([[:space:]]|$)'
scripts=()
while IFS= read -r -d '' file; do
  [ -f "$file" ] || continue
  case ${file##*/} in
    *.sh) scripts+=("$file") ;;
    *.*) ;;
    *) if head -n 1 "$file" | grep -Eq "$shebang"; then scripts+=("$file"); fi ;;
  esac
done < <(git ls-files -z --cached --others --exclude-standard)

if [ ${#scripts[@]} -eq 0 ]; then
  echo "check-shell: no shell scripts found in $PWD (is it a git checkout?)" >&2
  exit 1
fi
echo "check-shell: ${#scripts[@]} scripts"
shellcheck -S warning "${scripts[@]}"
echo "check-shell: no findings"
