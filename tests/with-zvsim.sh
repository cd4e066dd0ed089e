#!/usr/bin/env bash
# with-zvsim.sh ZVSIM_BIN LINKDIR [--wine-prefix P] [ZVSIM_OPTION...] -- CMD...
#
# Runs CMD while a simulator serves: zvsim starts with a control channel on a free
# port and links LINKDIR/comN (or, with --wine-prefix, P/dosdevices/comN; LINKDIR is
# then unused), COM numbers from 40 (or --com N), no devices unless --devices is passed on.
# CMD finds it through ZVSIM_CONTROL (127.0.0.1:PORT) and ZVSIM_LINK_DIR. The exit
# status is CMD's; zvsim is stopped on every way out (TERM, then KILL), and started
# with --exit-with-parent so that it goes even if this script is killed outright.
set -u

readonly READY_TRIES=100      # 10 s in steps of 0.1 s
readonly STOP_TRIES=50        # 5 s before KILL
first_com=40

usage() {
  echo "usage: $0 ZVSIM_BIN LINKDIR [--wine-prefix P] [ZVSIM_OPTION...] -- CMD..." >&2
  exit 2
}

[ $# -ge 4 ] || usage
bin=$1
ZVSIM_LINK_DIR=$2
shift 2
links=(--link-dir "$ZVSIM_LINK_DIR")
passed=()
devices=(--devices 0)
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  case $1 in
    --wine-prefix)
      [ $# -ge 2 ] || usage
      links=(--wine-prefix "$2")
      ZVSIM_LINK_DIR=$2/dosdevices
      shift 2
      ;;
    --com)
      [ $# -ge 2 ] || usage
      first_com=$2
      shift 2
      ;;
    --devices | --devices=*)
      devices=()
      passed+=("$1")
      shift
      ;;
    *)
      passed+=("$1")
      shift
      ;;
  esac
done
[ "${1:-}" = "--" ] || usage
shift
[ $# -ge 1 ] || usage

scratch=$(mktemp -d)
zvsim_pid=
cmd_pid=

stop_zvsim() {
  [ -n "$zvsim_pid" ] || return 0
  kill -TERM "$zvsim_pid" 2>/dev/null
  for _ in $(seq 1 "$STOP_TRIES"); do
    kill -0 "$zvsim_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$zvsim_pid" 2>/dev/null
  wait "$zvsim_pid" 2>/dev/null
  zvsim_pid=
}

cleanup() {
  [ -n "$cmd_pid" ] && kill -TERM "$cmd_pid" 2>/dev/null
  stop_zvsim
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$bin" --control 0 "${links[@]}" --com "$first_com" "${devices[@]}" --info-file "$scratch/info" \
  --exit-with-parent "${passed[@]}" >"$scratch/stdout" </dev/null &
zvsim_pid=$!

for _ in $(seq 1 "$READY_TRIES"); do
  grep -qx ready "$scratch/info" 2>/dev/null && break
  if ! kill -0 "$zvsim_pid" 2>/dev/null; then
    echo "with-zvsim: zvsim exited before it was ready" >&2
    exit 1
  fi
  sleep 0.1
done
if ! grep -qx ready "$scratch/info" 2>/dev/null; then
  echo "with-zvsim: zvsim was not ready within $((READY_TRIES / 10)) s" >&2
  exit 1
fi

ZVSIM_CONTROL=$(sed -n 's/^control //p' "$scratch/info")
export ZVSIM_CONTROL ZVSIM_LINK_DIR

# In the background (stdin kept) so that a signal to this script is acted on at once.
"$@" <&0 &
cmd_pid=$!
wait "$cmd_pid"
status=$?
cmd_pid=
exit "$status"
