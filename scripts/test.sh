#!/usr/bin/env bash
# Builds kocore for every target and runs the whole test suite: native, address and
# undefined-behaviour sanitizers, and the 32-bit Windows DLL under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for preset in native asan win32; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
