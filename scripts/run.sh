#!/usr/bin/env bash
# Builds kocore and kotool natively and runs kotool's walk through the library (kotool
# demo), or the kotool subcommand given as arguments. Each stage says what it does, in one
# line on standard error; a stage that fails shows what went wrong (for the build, the
# compiler's errors) and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
log=$(mktemp "${TMPDIR:-/tmp}/kocore-run.XXXXXX")
trap 'rm -f "$log"' EXIT

# stage DESCRIPTION COMMAND...: runs the command with its output kept aside.
stage() {
  local what=$1
  shift
  echo "run.sh: $what" >&2
  if "$@" >"$log" 2>&1; then
    return
  fi
  echo "run.sh: failed: $what" >&2
  if grep -q '^FAILED: ' "$log"; then
    # ninja: from the first failed step on, which holds the compiler's errors
    sed -n '/^FAILED: /,$p' "$log" | head -n 80 >&2
  else
    tail -n 40 "$log" >&2
  fi
  exit 1
}

stage "packages: checking, installing what is missing (the first time takes some minutes)" bash scripts/setup.sh
stage "configure: cmake --preset native (build/native)" cmake --preset native
stage "build: kocore and kotool (the first build takes a few minutes)" \
  cmake --build --preset native --target kotool
if [ $# -eq 0 ]; then set -- demo; fi
echo "run.sh: running build/native/bin/kotool $*" >&2
exec build/native/bin/kotool "$@"
