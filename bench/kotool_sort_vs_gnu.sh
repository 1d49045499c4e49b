#!/bin/sh
# kotool sort against GNU sort as whole processes on the same 1,000,000 fixed-width lines
# (100 bytes each, about 100 MB) with the same keys: an 8-letter word ascending, then a
# 10-digit number descending. GNU sort runs in the C locale on one thread with 4 MB of
# memory, as the record sort has at most 4 MB; both spill to temporary files.
#
# usage: bench/kotool_sort_vs_gnu.sh [KOTOOL] [LINES]
set -eu

kotool=${1:-build/native/bin/kotool}
lines=${2:-1000000}
work=$(mktemp -d "${TMPDIR:-/tmp}/kosortbench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

awk -v n="$lines" 'BEGIN {
  srand(42);
  pad = sprintf("%79s", ""); gsub(/ /, "x", pad);
  for (i = 0; i < n; i++) {
    w = "";
    for (j = 0; j < 8; j++) w = w sprintf("%c", 97 + int(rand() * 6));
    printf "%s %010d %s\n", w, int(rand() * 2147483647), pad;
  }
}' > "$work/in.txt"

# Elapsed and processor seconds (user + system) of one process. On a shared machine the
# processor time is the fairer measure; both are shown.
measure() {
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@"
  read -r elapsed user system < "$work/time"
  echo "$elapsed $(echo "$user + $system" | bc)"
}

set -- $(measure "$kotool" sort --record-length 100 --key 0:8 --key 9:10:desc "$work/in.txt" "$work/ko.txt")
ko_elapsed=$1 ko=$2
set -- $(measure env LC_ALL=C sort --parallel=1 -S 4M -T "$work" -t '~' -k1.1,1.8 -k1.10,1.19r -o "$work/gnu.txt" "$work/in.txt")
gnu_elapsed=$1 gnu=$2

# The same key sequence: every pair of keys is compared, equal keys may differ in order.
if ! cut -c1-19 "$work/ko.txt" | cmp -s - "$(cut -c1-19 "$work/gnu.txt" > "$work/gnu.keys"; echo "$work/gnu.keys")"; then
  echo "kotool sort and GNU sort disagree on the key order" >&2
  exit 1
fi

bytes=$(wc -c < "$work/in.txt")
echo "records:    $lines ($bytes bytes)"
echo "kotool sort: ${ko}s processor, ${ko_elapsed}s elapsed ($(echo "$lines / $ko" | bc) records per processor second)"
echo "GNU sort:    ${gnu}s processor, ${gnu_elapsed}s elapsed ($(echo "$lines / $gnu" | bc) records per processor second)"
echo "ratio kotool/GNU: $(echo "scale=3; $ko / $gnu" | bc) processor, $(echo "scale=3; $ko_elapsed / $gnu_elapsed" | bc) elapsed (goal <= 1.0)"
