#!/bin/sh
# Runs a Windows test program under Wine, quickly and with the program's own exit code.
# usage: wine-run.sh [--win32 | --win64] PROGRAM [ARGS...]   (--win32 is the default)
# Wine's server and background processes inherit the output of whoever starts them, and a
# test runner waits for its pipe to close: so the wrapper starts them itself with their
# output discarded (and the server kept up for 30 s between tests), boots the prefix once,
# and only then runs the program. A 32-bit prefix stays 32-bit where 64-bit Wine is
# installed too; 64-bit programs get a 64-bit prefix of their own beside it.
arch=win32
case "$1" in
  --win32 | --win64) arch=${1#--}; shift ;;
esac
suffix=
[ "$arch" = win64 ] && suffix=-win64
: "${WINEPREFIX:=${KOCORE_WINEPREFIX:-$HOME/.cache/kocore-wine}$suffix}"
: "${WINEDEBUG:=-all,err+module}"
: "${WINEDLLOVERRIDES:=mscoree,mshtml=}"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
mkdir -p "$WINEPREFIX"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.kocore-booted" ]; then
    WINEARCH=$arch wineboot -i >/dev/null 2>&1 9>&-
    touch "$WINEPREFIX/.kocore-booted"
  fi
  # Becomes the server when none runs (in the background), else just sets persistence.
  wineserver -p30 >/dev/null 2>&1 9>&- &
  wine cmd /c exit >/dev/null 2>&1 9>&- </dev/null
) 9>"$WINEPREFIX.lock"
exec wine "$@"
