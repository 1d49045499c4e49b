#!/bin/sh
# Runs a command (a Win32 test program under Wine) with a private virtual X display, for the
# tests that create real windows. Xvfb picks a free display number itself, and goes when
# the command ends. Without Xvfb the command runs with no display, and the window tests skip
# saying so.
if ! command -v Xvfb >/dev/null 2>&1; then
  unset DISPLAY
  exec "$@"
fi
# Wine's desktop process belongs to the display of the program that started it and dies
# with it: these runs get a prefix of their own, away from the one every other test program
# shares, and take turns in it, so that no run loses its desktop to another's ending.
: "${KOCORE_WINEPREFIX:=${HOME}/.cache/kocore-wine-display}"
export KOCORE_WINEPREFIX
# With a display, a program that crashes would wait for a click in the debugger's dialog
# until the test runner's time-out: without the debugger it ends at once, and fails.
: "${WINEDLLOVERRIDES:=mscoree,mshtml=;winedbg.exe=d}"
export WINEDLLOVERRIDES
mkdir -p "$(dirname "$KOCORE_WINEPREFIX")"
exec 8>"$KOCORE_WINEPREFIX.display-lock"
flock 8
dir=$(mktemp -d "${TMPDIR:-/tmp}/kocore-xvfb.XXXXXX") || exit 1
mkfifo "$dir/displayfd"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$dir/displayfd" >/dev/null 2>&1 8>&- &
xvfb=$!
read -r number <"$dir/displayfd"
rm -rf "$dir"
if [ -n "$number" ]; then
  DISPLAY=":$number"
  export DISPLAY
else
  unset DISPLAY
fi
"$@" 8>&-
status=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $status
