#!/usr/bin/env bash
# check-dll-imports.sh OBJDUMP DLL: the DLL may import from KERNEL32.dll and msvcrt.dll
# only (no runtime DLL such as libwinpthread-1.dll may be needed beside it), and must
# hold no winpthreads code.
set -eu
objdump=$1
dll=$2
imports=$("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | tr '\n' ' ')
echo "imports: $imports"
if [ "$imports" != "KERNEL32.dll msvcrt.dll " ]; then
  echo "unexpected imports" >&2
  exit 1
fi
if "$objdump" -t "$dll" | grep -q '_pthread_'; then
  echo "winpthreads is linked in" >&2
  exit 1
fi
