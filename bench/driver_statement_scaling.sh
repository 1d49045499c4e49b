#!/usr/bin/env bash
# What a long statement costs kodrv and the SQLite ODBC driver (package libsqliteodbc), at
# n, 2n and 4n: a sum of N terms (SELECT 1+1+...+1 FROM t) and a list of N values
# (SELECT a FROM t WHERE a IN (1, 1, ...)), over a table of 3 rows, through bench/odbc_fetch. Each size
# runs RUNS times (default 5) per driver, interleaved; the least CPU time of execute + fetch
# counts. Linear cost: the milliseconds double from one size to the next.
#
#   bench/driver_statement_scaling.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
runs=${2:-5}
work="$build/bench-statements"
rm -rf "$work" && mkdir -p "$work/data"
work=$(cd "$work" && pwd)
. bench/odbc_peers.sh
odbc_peers "$build" "$work"
printf 'a\n1\n2\n3\n' > "$work/data/t.csv"
sqlite3 "$work/t.db" "CREATE TABLE t(a INTEGER); INSERT INTO t VALUES (1), (2), (3);"

statement() {  # kind n
  if [ "$1" = sum ]; then
    printf 'SELECT 1'; for _ in $(seq 2 "$2"); do printf '+1'; done; printf ' FROM t'
  else
    printf 'SELECT a FROM t WHERE a IN (1'; for _ in $(seq 2 "$2"); do printf ', 1'; done; printf ')'
  fi
}
least() {  # the least of the CPU milliseconds of execute 1 + fetch 1 given on stdin
  sort -n | head -1
}
printf '%-12s %8s %14s %14s\n' statement N "kodrv ms" "SQLite ms"
for kind in sum in; do
  if [ "$kind" = sum ]; then sizes="250 500 1000"; else sizes="10000 20000 40000"; fi
  for n in $sizes; do
    sql=$(statement "$kind" "$n")
    k=() s=()
    for _ in $(seq "$runs"); do  # interleaved, so both see the same load
      k+=("$("$fetch" "DRIVER={kodrv};Database=$work/data" "$sql" | awk '{print $8 + $9}')")
      s+=("$("$fetch" "DRIVER={sqlite3};Database=$work/t.db" "$sql" | awk '{print $8 + $9}')")
    done
    printf '%-12s %8d %14.1f %14.1f\n' "$kind" "$n" "$(printf '%s\n' "${k[@]}" | least)" "$(printf '%s\n' "${s[@]}" | least)"
  done
done
echo "(CPU milliseconds of execute + fetch, least of $runs runs; load: $(cut -d' ' -f1-3 /proc/loadavg))"
