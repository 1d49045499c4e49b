#!/usr/bin/env bash
# kodrv against the SQLite ODBC driver (package libsqliteodbc) on the same data:
#   SELECT * FROM t ORDER BY a, b   over ROWS rows (default 1,000,000)
# through unixODBC with bench/odbc_fetch (columns bound, every row fetched). kodrv reads
# t.csv; SQLite reads the same rows imported into a database file. Each driver runs RUNS
# times (default 3, fresh process and connection each time); the run with the least CPU
# time counts (wall-clock time swings with the machine's load, CPU time much less).
#
#   bench/driver_vs_sqliteodbc.sh [BUILD_DIR] [ROWS] [RUNS]
#
# Prints, per driver, connect / first execute / first fetch / second execute / second fetch
# in ms (the second run is on the same connection, with kodrv's table already loaded), and
# the ratios kodrv / SQLite of execute + fetch (the first is what an application sees).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
rows=${2:-1000000}
runs=${3:-3}
work="$build/bench-driver"
mkdir -p "$work/data"
work=$(cd "$work" && pwd)
. bench/odbc_peers.sh
odbc_peers "$build" "$work"

if [ ! -s "$work/data/t.csv" ] || [ "$(head -1 "$work/rows" 2>/dev/null)" != "$rows" ]; then
  echo "writing $rows rows to $work/data/t.csv and $work/t.db"
  # a: 10,000 values (about 100 rows each), b: 8 random letters, c: a real, d: a short text.
  awk -v n="$rows" 'BEGIN {
    srand(25); print "a,b,c,d";
    for (i = 1; i <= n; i++) {
      b = ""; for (k = 0; k < 8; k++) b = b sprintf("%c", 97 + int(rand() * 26));
      printf "%d,%s,%.3f,item %d of the bench\n", int(rand() * 10000), b, rand() * 1000, i
    } }' > "$work/data/t.csv"
  rm -f "$work/t.db"
  sqlite3 "$work/t.db" <<SQL
CREATE TABLE t(a INTEGER, b TEXT, c REAL, d TEXT);
.import --csv --skip 1 $work/data/t.csv t
SQL
  echo "$rows" > "$work/rows"
fi

query="SELECT * FROM t ORDER BY a, b"
k=$(best_run "DRIVER={kodrv};Database=$work/data" "$query")
s=$(best_run "DRIVER={sqlite3};Database=$work/t.db" "$query")
echo "$query, $rows rows, best of $runs runs; milliseconds (wall-clock, and CPU in brackets)"
printf '%-8s %8s %18s %18s %18s %18s\n' driver connect execute1 fetch1 execute2 fetch2
for pair in "kodrv:$k" "sqlite:$s"; do
  name=${pair%%:*}; set -- ${pair#*:}
  printf '%-8s %8s %8s [%7s] %8s [%7s] %8s [%7s] %8s [%7s]\n' "$name" "$2" "$3" "$8" "$4" "$9" "$5" "${10}" "$6" "${11}"
done
[ "$(echo "$k" | awk '{print $7}')" = "$(echo "$s" | awk '{print $7}')" ] || echo "warning: the drivers' rows differ"
awk -v k="$k" -v s="$s" 'BEGIN { split(k, a, " "); split(s, b, " ");
  printf "kodrv / SQLite ODBC, first execute + fetch: %.2f wall-clock, %.2f CPU\n", (a[3] + a[4]) / (b[3] + b[4]), (a[8] + a[9]) / (b[8] + b[9]);
  printf "                    second, same connection: %.2f wall-clock, %.2f CPU\n", (a[5] + a[6]) / (b[5] + b[6]), (a[10] + a[11]) / (b[10] + b[11]) }'
