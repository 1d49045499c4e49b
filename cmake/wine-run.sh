#!/bin/sh
# Runs a Win32 test program under Wine. One persistent wineserver serves every test, and the
# prefix is booted once with its chatter discarded, so a test costs a fraction of a second.
: "${WINEPREFIX:=${KOCORE_WINEPREFIX:-$HOME/.cache/kocore-wine}}"
: "${WINEDEBUG:=-all,err+module}"
: "${WINEDLLOVERRIDES:=mscoree,mshtml=}"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
mkdir -p "$WINEPREFIX"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.kocore-booted" ]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.kocore-booted"
  fi
  wineserver -p30 >/dev/null 2>&1
) 9>"$WINEPREFIX.lock"
exec wine "$@"
