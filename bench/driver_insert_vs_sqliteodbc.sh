#!/usr/bin/env bash
# Inserting rows: kodrv against the SQLite ODBC driver (package libsqliteodbc), each through
# unixODBC with bench/odbc_insert: CREATE TABLE w, then ROWS (default 10,000) statements
# INSERT INTO w VALUES (...), one a row, each committed as it runs (autocommit).
#
# Then ARRAY_ROWS (default 100,000) rows by one prepared INSERT INTO w VALUES (?, ?, ?) executed
# once with an array of that many parameter sets: kodrv writes them all in one pass (one
# lock, one copy of the table, one replacement); the SQLite driver runs it in one
# transaction (manual commit, SQLEndTran at the end: in autocommit it commits and syncs
# each set, about 5 ms a row).
#
#   bench/driver_insert_vs_sqliteodbc.sh [BUILD_DIR] [ROWS] [ARRAY_ROWS]
#
# kodrv writes every change whole to a new file that replaces the table, so a statement
# copies the table's bytes: ROWS single-row statements cost in all about ROWS^2/2 rows'
# bytes copied. An application inserting many rows gives them in one statement (INSERT ...
# SELECT, or one execution of a prepared INSERT with an array of parameters). SQLite
# journals and syncs every autocommitted statement instead.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
rows=${2:-10000}
array_rows=${3:-100000}
work="$build/bench-insert"
rm -rf "$work"
mkdir -p "$work/data"
work=$(cd "$work" && pwd)
. bench/odbc_peers.sh
odbc_peers "$build" "$work"
insert="$build/bin/odbc_insert"
[ -x "$insert" ] || { echo "missing: $insert"; exit 1; }
compare() {  # title, then odbc_insert's arguments after the connection string
  local title=$1
  shift
  k=$("$insert" "DRIVER={kodrv};Database=$work/data" "$@")
  s=$("$insert" "DRIVER={sqlite3};Database=$work/w.db" "$@")
  echo "$title; milliseconds (wall-clock, and CPU in brackets)"
  set -- $k; printf '%-8s %8s [%7s]\n' kodrv "$2" "$3"; kw=$2; kc=$3
  set -- $s; printf '%-8s %8s [%7s]\n' sqlite "$2" "$3"; sw=$2; sc=$3
  awk -v a="$kw" -v b="$sw" -v c="$kc" -v d="$sc" \
    'BEGIN { printf "kodrv / sqlite: wall %.2f, CPU %.2f\n", (b > 0 ? a / b : 0), (d > 0 ? c / d : 0) }'
}
compare "$rows single-row INSERT statements, autocommit" "$rows"
compare "$array_rows rows by one prepared INSERT with an array of parameter sets, one transaction" "$array_rows" array
rm -rf "$work"
