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
# The Release type once, warnings as errors, build only: the presets build RelWithDebInfo,
# and GCC finds more at -O3, the type packagers and most users pick. The library, kotool and
# the example driver (no tests: the presets run those).
echo "== release (build only, -Werror)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOCORE_WERROR=ON -DKOCORE_TESTS=OFF >/dev/null
cmake --build build/release
echo "== tsan (programs with threads)"
threaded="kocore_frame_tests kocore_storage_tests kocore_sync_tests kocore_trace_tests"
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target $threaded driver_client
for program in $threaded; do
  build/tsan/bin/$program --gtest_brief=1  # a data race fails the run (exit 66)
done
# The example driver under a driver manager, its connections on several threads at once.
ctest --preset tsan -R '^driver\.threads$'
