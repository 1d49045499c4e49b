#!/usr/bin/env bash
# kodrv's grouping against the SQLite ODBC driver (package libsqliteodbc) on the same data:
#   SELECT k, COUNT(*), SUM(v) FROM t GROUP BY k
# over ROWS rows (default 1,000,000) with 1,000 groups and with ROWS / 2 groups, through
# unixODBC with bench/odbc_fetch (columns bound, every row fetched). kodrv reads the CSV
# files; SQLite reads the same rows imported into a database file. Each driver runs RUNS
# times (default 3, a fresh process each time); the run with the least CPU time counts.
#
#   bench/driver_group_vs_sqliteodbc.sh [BUILD_DIR] [ROWS] [RUNS]
#
# Prints per table and driver the first execute + fetch (the table read from its file) and
# the second (kodrv's table loaded) in ms, and the ratios kodrv / SQLite.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
rows=${2:-1000000}
runs=${3:-3}
work="$build/bench-group"
mkdir -p "$work/data"
work=$(cd "$work" && pwd)
. bench/odbc_peers.sh
odbc_peers "$build" "$work"

few=1000
many=$((rows / 2))
if [ "$(head -1 "$work/rows" 2>/dev/null)" != "$rows" ]; then
  echo "writing $rows rows to $work/data/g$few.csv and g$many.csv, and to $work/t.db"
  for groups in $few $many; do
    awk -v n="$rows" -v g="$groups" 'BEGIN {
      srand(31); print "k,v";
      for (i = 1; i <= n; i++) printf "%d,%d\n", int(rand() * g), int(rand() * 1000) }' > "$work/data/g$groups.csv"
  done
  rm -f "$work/t.db"
  sqlite3 "$work/t.db" <<SQL
CREATE TABLE g$few(k INTEGER, v INTEGER);
CREATE TABLE g$many(k INTEGER, v INTEGER);
.import --csv --skip 1 $work/data/g$few.csv g$few
.import --csv --skip 1 $work/data/g$many.csv g$many
SQL
  echo "$rows" > "$work/rows"
fi

for groups in $few $many; do
  query="SELECT k, COUNT(*), SUM(v) FROM g$groups GROUP BY k"
  k=$(best_run "DRIVER={kodrv};Database=$work/data" "$query")
  s=$(best_run "DRIVER={sqlite3};Database=$work/t.db" "$query")
  echo "$query: $rows rows, $(echo "$k" | awk '{print $1}') groups, best of $runs runs; CPU milliseconds"
  printf '%-8s %18s %18s\n' driver "execute+fetch 1" "execute+fetch 2"
  for pair in "kodrv:$k" "sqlite:$s"; do
    name=${pair%%:*}; set -- ${pair#*:}
    printf '%-8s %18s %18s\n' "$name" "$(awk -v a="$8" -v b="$9" 'BEGIN { print a + b }')" \
      "$(awk -v a="${10}" -v b="${11}" 'BEGIN { print a + b }')"
  done
  [ "$(echo "$k" | awk '{print $7}')" = "$(echo "$s" | awk '{print $7}')" ] || echo "warning: the drivers' rows differ"
  awk -v k="$k" -v s="$s" 'BEGIN { split(k, a, " "); split(s, b, " ");
    printf "kodrv / SQLite ODBC, CPU: first %.2f, second %.2f\n\n", (a[8] + a[9]) / (b[8] + b[9]), (a[10] + a[11]) / (b[10] + b[11]) }'
done
