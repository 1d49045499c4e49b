#!/usr/bin/env bash
# Builds kocore for every target and runs the whole test suite: native, address and
# undefined-behaviour sanitizers, the 32-bit and the 64-bit Windows DLL under Wine, and the
# test programs that run threads against each other under the thread sanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for preset in native asan win32 win64; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
echo "== tsan (programs with threads)"
threaded="kocore_frame_tests kocore_storage_tests kocore_sync_tests kocore_trace_tests"
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target $threaded driver_client
for program in $threaded; do
  build/tsan/bin/$program --gtest_brief=1  # a data race fails the run (exit 66)
done
# The example driver under a driver manager, its connections on several threads at once.
ctest --preset tsan -R '^driver\.threads$'
