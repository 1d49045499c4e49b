#!/usr/bin/env bash
# The installed tree works where it lands: installs the build into a scratch prefix, moves
# the prefix, and runs its kotool, which finds its libkocore.so.0 through its RUNPATH
# ($ORIGIN/../lib) alone. The test hooks' header is not installed.
# usage: check-install.sh CMAKE BUILD_DIR SCRATCH_PARENT
set -euo pipefail
cmake=$1
build=$2
mkdir -p "$3"
scratch=$(mktemp -d "$3/install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
"$cmake" --install "$build" --prefix "$scratch/installed" >/dev/null
mv "$scratch/installed" "$scratch/moved"
out=$(env -u LD_LIBRARY_PATH "$scratch/moved/bin/kotool" connstr "DSN=sales;UID=ann")
if [ "$out" != $'DSN=sales\nUID=ann' ]; then
  echo "the installed kotool printed: $out"
  exit 1
fi
hooks=$(cd "$scratch/moved/include/ko" && ls -- *hooks.h 2>/dev/null || true)
if [ -n "$hooks" ]; then
  echo "test hooks are installed: $hooks"
  exit 1
fi
echo "the installed kotool runs from a moved prefix ($(readelf -d "$scratch/moved/bin/kotool" | grep -o 'runpath: .*'))"
