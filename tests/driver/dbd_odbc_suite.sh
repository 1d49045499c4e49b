#!/usr/bin/env bash
# Runs DBD::ODBC's test files (the t/ folder of its repository) against kodrv and against the
# SQLite ODBC driver side by side, and prints a table: every file's result on each driver
# (PASS, FAIL or SKIP, with its ok/not ok counts) and the totals. Not part of CI.
#
#   tests/driver/dbd_odbc_suite.sh SUITE [KODRV] [--logs DIR] [--only REGEX]
#
# SUITE is the t/ folder (or the folder that holds it); KODRV the driver library (default:
# build/native/lib/libkodrv.so of this tree). --logs keeps every file's output as
# DIR/<driver>/<file>.log; --only runs the files whose names match. A file gets
# DBD_SUITE_TIMEOUT seconds (default 120). Needs perl's DBD::ODBC (libdbd-odbc-perl),
# unixODBC, sqlite3 and libsqliteodbc (scripts/setup.sh installs them).
#
# Both drivers work on copies of the same data folder (the demo tables): kodrv reads the
# CSV files, SQLite gets a database in its copy with the same tables imported. The driver
# manager's settings (ODBCSYSINI, ODBCINI) are private to a temporary folder, removed at exit.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
suite="" kodrv="" logs="" only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --logs) logs="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) if [ -z "$suite" ]; then suite="$1"; elif [ -z "$kodrv" ]; then kodrv="$1"; else
         echo "unexpected argument: $1" >&2; exit 2; fi; shift ;;
  esac
done
[ -n "$suite" ] || { sed -n '2,15p' "$0" >&2; exit 2; }
[ -d "$suite/t" ] && suite="$suite/t"
ls "$suite"/*.t >/dev/null 2>&1 || { echo "no *.t files in $suite" >&2; exit 2; }
suite="$(cd "$suite" && pwd)"
kodrv="${kodrv:-$root/build/native/lib/libkodrv.so}"
[ -f "$kodrv" ] || { echo "kodrv not found at $kodrv: build it (cmake --build --preset native --target kodrv)" >&2; exit 2; }
kodrv="$(cd "$(dirname "$kodrv")" && pwd)/$(basename "$kodrv")"
sqliteodbc=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so
for need in perl sqlite3 timeout; do
  command -v "$need" >/dev/null || { echo "$need is missing: run scripts/setup.sh" >&2; exit 2; }
done
[ -f "$sqliteodbc" ] || { echo "$sqliteodbc is missing: run scripts/setup.sh (libsqliteodbc)" >&2; exit 2; }
perl -MDBD::ODBC -e1 2>/dev/null || { echo "perl's DBD::ODBC is missing: run scripts/setup.sh (libdbd-odbc-perl)" >&2; exit 2; }
limit="${DBD_SUITE_TIMEOUT:-120}"

tmp="$(mktemp -d "${TMPDIR:-/tmp}/dbd-odbc-suite.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT

# The same data twice: CSV files for kodrv, a database of the same tables for SQLite.
mkdir -p "$tmp/kodrv" "$tmp/sqlite"
cp "$root"/examples/driver/demo/*.csv "$tmp/kodrv/"
cp "$root"/examples/driver/demo/*.csv "$tmp/sqlite/"
for csv in "$tmp"/sqlite/*.csv; do
  sqlite3 "$tmp/sqlite/suite.db" ".import --csv $csv $(basename "$csv" .csv)"
done

export ODBCSYSINI="$tmp" ODBCINI="$tmp/odbc.ini"
cat >"$tmp/odbcinst.ini" <<EOF
[kodrv]
Driver = $kodrv
Threading = 0

[sqliteodbc]
Driver = $sqliteodbc
EOF
cat >"$tmp/odbc.ini" <<EOF
[kodrv]
Driver = kodrv
Database = $tmp/kodrv

[sqlite]
Driver = sqliteodbc
Database = $tmp/sqlite/suite.db
EOF

# Runs one file on one DSN; prints "STATUS ok notok skipped" (TAP counted as a harness
# would: a TODO failure is no failure, a file passes with exit 0, no failure and its plan met).
run_one() {
  local dsn="$1" file="$2" log="$3" rc=0
  (cd "$(dirname "$suite")" && DBI_DSN="dbi:ODBC:$dsn" DBI_USER="" DBI_PASS="" \
     timeout -k 5 "$limit" perl -I"$suite" "$file" </dev/null >"$log" 2>&1) || rc=$?
  perl -ne '
    BEGIN { ($ok, $nok, $skip, $plan, $all) = (0, 0, 0, -1, 0) }
    if (/^1\.\.(\d+)/) { $plan = $1; $all = 1 if $1 == 0 && /skip/i }
    elsif (/^not ok\b.*#\s*TODO/i) { $ok++ }
    elsif (/^not ok\b/) { $nok++ }
    elsif (/^ok\b/) { $ok++; $skip++ if /#\s*skip/i }
    END {
      my $rc = '"$rc"';
      my $st = $all ? "SKIP" : ($rc == 0 && $nok == 0 && $plan == $ok + $nok && $plan > 0) ? "PASS" : "FAIL";
      $st = "TIME" if $rc == 124 || $rc == 137;
      print "$st $ok $nok $skip\n";
    }' "$log"
}

declare -A total
printf '%-28s  %-30s  %-30s\n' "file" "kodrv" "sqlite"
printf '%-28s  %-30s  %-30s\n' "----" "-----" "------"
files=0
for path in "$suite"/*.t; do
  name="$(basename "$path")"
  if [ -n "$only" ] && ! [[ "$name" =~ $only ]]; then continue; fi
  files=$((files + 1))
  line="$(printf '%-28s' "$name")"
  for dsn in kodrv sqlite; do
    log="$tmp/$dsn-$name.log"
    read -r st ok nok skip < <(run_one "$dsn" "$path" "$log")
    total[$dsn,$st]=$(( ${total[$dsn,$st]:-0} + 1 ))
    line+="$(printf '  %-30s' "$st ok $ok, fail $nok, skip $skip")"
    if [ -n "$logs" ]; then
      mkdir -p "$logs/$dsn"
      cp "$log" "$logs/$dsn/$name.log"
    fi
  done
  echo "$line"
done
echo
for dsn in kodrv sqlite; do
  printf '%-7s %d files: %d pass, %d fail, %d skipped, %d timed out\n' "$dsn" "$files" \
    "${total[$dsn,PASS]:-0}" "${total[$dsn,FAIL]:-0}" "${total[$dsn,SKIP]:-0}" "${total[$dsn,TIME]:-0}"
done
