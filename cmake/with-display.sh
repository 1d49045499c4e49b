#!/bin/sh
# Runs a command (a Win32 test program under Wine) with a private virtual X display, for the
# tests that create real windows. Xvfb picks a free display number itself, so parallel runs
# never meet; it goes when the command ends. Without Xvfb the command runs with no display,
# and the window tests skip saying so.
if ! command -v Xvfb >/dev/null 2>&1; then
  unset DISPLAY
  exec "$@"
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/kocore-xvfb.XXXXXX") || exit 1
mkfifo "$dir/displayfd"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$dir/displayfd" >/dev/null 2>&1 &
xvfb=$!
read -r number <"$dir/displayfd"
rm -rf "$dir"
if [ -n "$number" ]; then
  DISPLAY=":$number"
  export DISPLAY
else
  unset DISPLAY
fi
# Wine's desktop process of a display ends with it; a prefix of its own keeps that away
# from the prefix that every other test program shares.
: "${KOCORE_WINEPREFIX:=${HOME}/.cache/kocore-wine-display}"
export KOCORE_WINEPREFIX
"$@"
status=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $status
