#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang, address and undefined-behaviour
# sanitizers) and runs each of them for the given number of seconds (default 60), one
# after the other. Each starts from its seeds in fuzz/corpus/<target>/ and keeps what it
# learns in build/fuzz/corpus/<target>/; a crash leaves its input in
# build/fuzz/artifacts/<target>/ and makes the script fail. The inputs in
# fuzz/regressions/<target>/ (those campaigns found) are seeds too.
#   scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
if [ $# -eq 0 ]; then
  set -- $(cd fuzz && ls *_fuzz.cpp | sed 's/\.cpp$//')
fi
failed=()
for target in "$@"; do
  name="${target%_fuzz}"
  corpus="build/fuzz/corpus/$name"
  artifacts="build/fuzz/artifacts/$name/"
  mkdir -p "$corpus" "$artifacts" "fuzz/corpus/$name" "fuzz/regressions/$name"
  echo "== $target for ${seconds}s"
  if ! "build/fuzz/bin/$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$artifacts" "$corpus" "fuzz/corpus/$name" "fuzz/regressions/$name" 2>"build/fuzz/$target.log"; then
    failed+=("$target")
    tail -n 40 "build/fuzz/$target.log"
  else
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "build/fuzz/$target.log" | tail -n 2 || true
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failed: ${failed[*]} (inputs in build/fuzz/artifacts/)"
  exit 1
fi
echo "fuzz: all targets ran clean"
