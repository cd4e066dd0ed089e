#!/usr/bin/env bash
# wine-setup.sh start|stop PREFIX [ARCH]: creates the test prefix (ARCH win32, the
# default, or win64) once and keeps one
# wineserver running for the test run, started here with its output redirected so
# that it neither dumps into a test's stderr nor takes a pseudo-terminal as its
# controlling terminal (it detaches into a session of its own).
#
# The server must be this one for the whole run: a Wine program whose wineserver ends
# under it (killed, or a server that Wine started on its own and that ends a few
# seconds after its last client) exits with status 1, sometimes 0, writing nothing.
# Started in the background, it could lose the race to the first program below,
# which would then start a short-lived server of its own.
set -eu
action=$1
export WINEPREFIX=$2 WINEARCH=${3:-win32} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case "$action" in
  start)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      mkdir -p "$WINEPREFIX"
      wineboot -i >/dev/null 2>&1
      wineserver -w
    fi
    # Returns once the server listens; one left running by an earlier run is kept.
    wineserver -k0 2>/dev/null || wineserver -p1800 </dev/null >/dev/null 2>&1
    # The first program starts Wine's service processes, which inherit its output and
    # live as long as the server: start them here with nothing attached, or every
    # test's output pipe would stay open until the server exits.
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
esac
