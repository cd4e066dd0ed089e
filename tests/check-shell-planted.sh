#!/usr/bin/env bash
# check-shell-planted.sh SOURCE_DIR: runs scripts/check-shell.sh on a small git checkout
# made of copies of the project's scripts, with one fault at a time planted into a
# script. Each must fail it, naming the script: one ending in .sh, and ones without an
# extension found by their shell shebang. A script of another language must not be
# taken for a shell script.
set -uo pipefail
source_dir=$1
check=$source_dir/scripts/check-shell.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=support/planted.sh
source "$(dirname "$0")/support/planted.sh"
# expected result, script to plant into (made if missing), its first line if made,
# line to plant
cases=(
  pass - - ''
  fail tests/run-gtest.sh - 'items=($ITEMS)'
  fail .ci/run - 'cd "$(dirname "$0")/work"'
  fail tools/wrapper '#!/bin/sh' 'cd /tmp'
  pass tools/notes '#!/usr/bin/env python3' 'cd $HOME'
)
while [ ${#cases[@]} -gt 0 ]; do
  expected=${cases[0]} file=${cases[1]} first=${cases[2]} line=${cases[3]}
  cases=("${cases[@]:4}")
  repo=$work/repo
  rm -rf "$repo"
  mkdir -p "$repo/tests" "$repo/.ci" "$repo/tools"
  cp "$source_dir/tests/run-gtest.sh" "$repo/tests/"
  cp "$source_dir/.ci/run" "$repo/.ci/"
  git -C "$repo" init -q
  if [ "$file" != - ]; then
    [ -e "$repo/$file" ] || printf '%s\n' "$first" >"$repo/$file"
    printf '%s\n' "$line" >>"$repo/$file"
  fi
  output=$(bash "$check" "$repo" 2>&1)
  planted_verdict "$expected" $? "^In $file line" "$line in $file" "$output"
done
planted_exit
