#!/usr/bin/env bash
# One-command demo: builds the Windows DLL and zvtool.exe and the native simulator,
# then drives a simulated device on a COM port of a fresh Wine prefix with zvtool
# under Wine: version, ports, info, status, control words, and a firmware upgrade
# of a generated 64-record image that the simulator then checks against its flash.
#
# Everything it makes (Wine prefix, image, logs) goes to one new directory under
# ${TMPDIR:-/tmp}, printed at the end; the prefix is removed again unless
# ZVDEMO_KEEP_PREFIX=1. It stops every process it started, also when a step fails.
# ZVDEMO_COM picks the COM port number (default 40).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

com=${ZVDEMO_COM:-40}
logs=$(mktemp -d "${TMPDIR:-/tmp}/zvdemo.XXXXXX")
prefix=$logs/wineprefix

step() { printf '\n=== %s\n' "$*"; }
fail() {
  echo "demo: $*" >&2
  exit 1
}

sim_pid=""
server_pid=""
sim_control=""

# Asks the simulator's control channel one question; prints the reply up to its
# first "ok"/"err" line, or up to "end" for listings.
control() {
  local line
  exec 3<>"/dev/tcp/127.0.0.1/$sim_control"
  printf '%s\n' "$*" >&3
  while IFS= read -r -t 10 line <&3; do
    printf '%s\n' "$line"
    case "$line" in ok* | err* | end) break ;; esac
  done
  exec 3<&- 3>&-
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    if [ -n "$sim_control" ]; then
      control quit >/dev/null 2>&1 || true
    fi
    for _ in $(seq 50); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  if [ -d "$prefix" ]; then
    # Ends the Wine processes of this prefix only (wineboot's too, if it failed),
    # then the server itself.
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  fi
  if [ -n "$server_pid" ]; then
    for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  # The prefix is some 600 MB and no log.
  if [ "${ZVDEMO_KEEP_PREFIX:-0}" != 1 ]; then
    rm -rf "$prefix"
  fi
  echo
  if [ "$status" -eq 0 ]; then
    echo "demo finished; logs in $logs"
  else
    echo "demo FAILED (exit $status); logs in $logs" >&2
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "dependencies"
bash scripts/install-deps.sh

step "build: linux (zvsim), win32 (zavurudiv.dll, zvtool.exe)"
{
  cmake --preset linux &&
    cmake --build --preset linux --target zvsim &&
    cmake --preset win32 &&
    cmake --build --preset win32 --target zvtool
} >"$logs/build.log" 2>&1 || fail "build failed, see $logs/build.log"
echo "built (log: $logs/build.log)"
zvsim=$root/build/linux/tools/zvsim/zvsim
zvtool_exe=$root/build/win32/zvtool.exe

step "Wine prefix $prefix"
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
start=$SECONDS
wineboot -i >"$logs/wineboot.log" 2>&1 || fail "wineboot failed, see $logs/wineboot.log"
wineserver -w
# Our own server, started before any pty exists, so that it never picks one up as
# its controlling terminal and its output goes to a log rather than to a step.
setsid wineserver -f -p </dev/null >"$logs/wineserver.log" 2>&1 &
server_pid=$!
echo "prefix ready in $((SECONDS - start)) s"

step "zvsim: one device on COM$com of the prefix"
setsid "$zvsim" --wine-prefix "$prefix" --wine-com "$com" --control 0 \
  --log "$logs/zvsim-requests.jsonl" --info-file "$logs/zvsim.info" --exit-with-parent \
  </dev/null >"$logs/zvsim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  grep -qx ready "$logs/zvsim.out" 2>/dev/null && break
  kill -0 "$sim_pid" 2>/dev/null || fail "zvsim exited, see $logs/zvsim.out"
  sleep 0.1
done
grep -qx ready "$logs/zvsim.out" || fail "zvsim did not get ready, see $logs/zvsim.out"
sim_control=$(sed -n 's/^control 127\.0\.0\.1://p' "$logs/zvsim.out")
cat "$logs/zvsim.out"

# The first Wine program starts the prefix's services, which keep the output they
# inherit for as long as the server runs: start them with nothing attached.
wine cmd.exe /c exit </dev/null >/dev/null 2>&1

# Runs zvtool.exe in the log directory (its paths are relative to it), with its
# output on the screen and in zvtool.log.
zvtool() {
  printf '$ zvtool %s\n' "$*" | tee -a "$logs/zvtool.log"
  (cd "$logs" && wine "$zvtool_exe" "$@") 2>&1 | tee -a "$logs/zvtool.log"
  return "${PIPESTATUS[0]}"
}

step "library and ports"
zvtool version
zvtool ports

step "device on COM$com"
zvtool --port "$com" info
zvtool --port "$com" status

step "control words"
zvtool --port "$com" control set 1 2 3 4
control_words=$(zvtool --port "$com" control get)
printf '%s\n' "$control_words"
[ "$(printf '%s\n' "$control_words" | awk '/^ *\[/ {printf "%s ", $NF}')" = "1 2 3 4 " ] ||
  fail "control get did not return the words that control set sent"

step "firmware image: 64 records of deterministic pseudo-random data"
python3 - "$logs/app.bin" <<'EOF'
import random, sys
open(sys.argv[1], "wb").write(random.Random(20240611).randbytes(64 * 1536))
EOF
zvtool image pack --base 0x08000000 --version 0x0102 app.bin app.dwx
zvtool image info app.dwx

step "upgrade on COM$com"
if [ -t 1 ]; then
  # On a terminal the bar redraws in place; a log would only keep the last frame.
  printf '$ zvtool --port %s upgrade app.dwx\n' "$com" | tee -a "$logs/zvtool.log"
  (cd "$logs" && wine "$zvtool_exe" --port "$com" upgrade app.dwx)
  echo "(upgrade shown on the terminal only)" >>"$logs/zvtool.log"
else
  zvtool --port "$com" upgrade app.dwx
fi

step "simulator: does the flash hold the image?"
verdict=$(control verify "$logs/app.dwx")
echo "verify app.dwx -> $verdict"
control get flash | sed 's/^/get flash -> /'
case "$verdict" in
  "ok records=64 extra=0"*) ;;
  *) fail "the simulator's flash does not match the image" ;;
esac
