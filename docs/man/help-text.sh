#!/usr/bin/env bash
# help-text.sh PROGRAM --help|--version: what help2man reads to write PROGRAM's man page.
# --help prints PROGRAM's help and, after it, the help of every subcommand, nested ones
# included, under a heading line per command, without the lines that repeat the
# program's own help. --version prints "NAME VERSION" with the version from
# ZV_MAN_VERSION. The page is thus made from the binary's own help, in step with it.
set -euo pipefail
program=$1
name=$(basename "$program")
case ${2:-} in
  --version) echo "$name ${ZV_MAN_VERSION:?}"; exit 0 ;;
  --help) ;;
  *) echo "usage: $0 PROGRAM --help|--version" >&2; exit 2 ;;
esac

top=$("$program" --help)
printf '%s\n' "$top"
# The text after the top-level help's subcommand list, which every subcommand repeats.
footer=$(awk 'f && /^$/ {p = 1; next} /^Subcommands:/ {f = 1} p' <<<"$top")

subcommands() { # the subcommands that CMD... lists in its help
  "$program" "$@" --help | awk '/^Subcommands:/ {s = 1; next} s && /^  [a-z]/ {print $1} s && /^$/ {exit}'
}

walk() { # CMD...: the help of each subcommand of CMD..., depth first
  local sub help usage
  for sub in $(subcommands "$@"); do
    help=$("$program" "$@" "$sub" --help)
    if [ -n "$footer" ]; then
      help=${help%"$footer"}
    fi
    usage=$(sed -n 's/^Usage: //p' <<<"$help" | head -n 1)
    printf '\n%s:\n' "$usage"
    # The description, then the options and positionals without their headings, the
    # help option and the list of subcommands (each has an entry of its own).
    awk '/^Usage: / {next} /^Subcommands:/ {skip = 1; next} skip && /^$/ {skip = 0}
         skip || /^(Options|Positionals):$/ || /^  -h,--help / {next} {print}' <<<"$help" |
      sed -e '/^$/d'
    walk "$@" "$sub"
  done
}
walk
