# Sourced by the driver benchmarks. odbc_peers BUILD_DIR WORK_DIR finds bench/odbc_fetch and
# kodrv in the build and the SQLite ODBC driver (package libsqliteodbc) on the machine, and
# registers both drivers with unixODBC in WORK_DIR alone (ODBCSYSINI, ODBCINI): "kodrv" and
# "sqlite3". It sets fetch, kodrv and sqliteodbc, and exits when one of them is missing.
# best_run CONNECTION QUERY runs bench/odbc_fetch $runs times and prints the line of the run
# with the least CPU time for the first execute + fetch.
odbc_peers() {
  fetch="$1/bin/odbc_fetch"
  kodrv="$(cd "$1/lib" && pwd)/libkodrv.so"
  sqliteodbc=$(ls /usr/lib/*/odbc/libsqlite3odbc.so 2>/dev/null | head -1 || true)
  for need in "$fetch" "$kodrv" "$sqliteodbc"; do
    [ -n "$need" ] && [ -e "$need" ] || { echo "missing: ${need:-libsqlite3odbc.so (package libsqliteodbc)}"; exit 1; }
  done
  cat > "$2/odbcinst.ini" <<INI
[kodrv]
Driver = $kodrv
Threading = 0
[sqlite3]
Driver = $sqliteodbc
INI
  : > "$2/odbc.ini"
  export ODBCSYSINI="$2" ODBCINI="$2/odbc.ini"
}

best_run() {
  local conn=$1 query=$2 line ms bestline="" bestms=""
  for _ in $(seq "$runs"); do
    line=$("$fetch" "$conn" "$query")
    ms=$(echo "$line" | awk '{print $9 + $10}')
    if [ -z "$bestms" ] || awk -v a="$ms" -v b="$bestms" 'BEGIN { exit !(a < b) }'; then
      bestms=$ms; bestline=$line
    fi
  done
  echo "$bestline"
}
