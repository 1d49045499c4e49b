#!/usr/bin/python3
"""kodrv driven by real clients: unixODBC's isql and Debian's pyodbc run a table of queries
over CSV files, and each result must equal what the sqlite3 shell gives for the same query
on the same data imported from the same files. Then errors and their SQLSTATEs, a wrong
password that never shows, a sort that spills, and the trace.

Run with the Debian interpreter (/usr/bin/python3, which has python3-pyodbc):
  clients_test.py --driver build/native/lib/libkodrv.so --work DIR
Everything lives in DIR: the tables, odbcinst.ini and odbc.ini (ODBCSYSINI, ODBCINI), the
SQLite database and the trace; nothing outside it is touched."""

import argparse
import datetime
import math
import os
import random
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TEMPLATE = os.path.join(HERE, "..", "..", "examples", "driver", "kodrv.ini.in")
RIGHT_PASSWORD = "Right-Pass-4711"
WRONG_PASSWORD = "Wrong-Secret-0815"

failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what, flush=True)


# ---- data --------------------------------------------------------------------------------

NAMES = ["Ann", "bob", "Cy", "O'Brien", "Zoë", "Dee Ray", "eve_lin", "Fay, Jr.", "Gus \"G\" Ho", "Hal",
         "ida", "Jo", "Kim", "Lu", "Mo", "Ned", "Ola", "Pia", "Quin", "Rae"]
CITIES = ["Boise", "Austin", "Cork", "boise", "Zürich", "Ann Arbor", None]


def csv_field(v):
    if v is None:
        return ""
    s = str(v)
    if any(c in s for c in ',"\n') or s.startswith(" ") or s.endswith(" "):
        return '"' + s.replace('"', '""') + '"'
    return s


def write_csv(path, header, rows):
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(",".join(header) + "\r\n")  # CRLF on purpose; LF is tested by the other files
        for r in rows:
            f.write(",".join(csv_field(v) for v in r) + "\r\n")


def make_data(data):
    rnd = random.Random(25)
    people = []
    ids = list(range(1, 201))
    rnd.shuffle(ids)
    for i in ids:
        age = None if i % 11 == 0 else rnd.randint(18, 80)
        score = rnd.choice([round(rnd.uniform(-50, 100), 2), float(rnd.randint(0, 9))])
        note = rnd.choice([None, "likes tea", "said \"hi\", left", "a,b,c", "  spaced", "x_y", "50% off"])
        people.append([i, rnd.choice(NAMES) + ("" if i % 3 else " " + str(i % 7)), rnd.choice(CITIES), age, score, note])
    write_csv(os.path.join(data, "people.csv"), ["id", "name", "city", "age", "score", "note"], people)
    # Texts longer than the 64 bytes the sort keeps inline: these go by pointer.
    longrows = []
    for i in range(1, 301):
        stem = rnd.choice(["alpha", "beta", "gamma"]) * rnd.randint(14, 24)
        longrows.append([i, stem + "".join(rnd.choice("abc") for _ in range(rnd.randint(0, 6))), i % 5])
    with open(os.path.join(data, "long.csv"), "w", newline="") as f:
        f.write("id,txt,grp\n")
        for r in longrows:
            f.write(",".join(csv_field(v) for v in r) + "\n")
    # Larger than the sort's memory (64 buffers of 64 KB): it spills to runs.
    with open(os.path.join(data, "big.csv"), "w", newline="") as f:
        f.write("id,k1,k2,v\n")
        for i in range(1, 300001):
            k2 = "".join(rnd.choice("abcdefghij") for _ in range(rnd.randint(6, 12)))
            f.write("%d,%d,%s,%s\n" % (i, rnd.randint(0, 999), k2, repr(round(rnd.uniform(0, 1000), 3))))
    # Dates, times and timestamps in ISO form (a fraction without trailing zeros, as the
    # driver gives them back), and a text past VARCHAR's 255 bytes: LONGVARCHAR.
    events = []
    for i in range(1, 41):
        day = "%04d-%02d-%02d" % (rnd.randint(2023, 2025), rnd.randint(1, 12), rnd.randint(1, 28))
        clock = "%02d:%02d:%02d" % (rnd.randint(0, 23), rnd.randint(0, 59), rnd.randint(0, 59))
        stamp = day + " " + clock + rnd.choice(["", "", ".5", ".25", ".123456"])
        memo = "m" * 280 if i == 1 else rnd.choice(["short", "x" * rnd.randint(250, 290), None])
        events.append([i, None if i % 9 == 0 else day, clock, stamp, memo])
    write_csv(os.path.join(data, "events.csv"), ["id", "d", "t", "ts", "memo"], events)


SCHEMAS = {
    "people": [("id", "INTEGER"), ("name", "TEXT"), ("city", "TEXT"), ("age", "INTEGER"), ("score", "REAL"),
               ("note", "TEXT")],
    "long": [("id", "INTEGER"), ("txt", "TEXT"), ("grp", "INTEGER")],
    "big": [("id", "INTEGER"), ("k1", "INTEGER"), ("k2", "TEXT"), ("v", "REAL")],
    "events": [("id", "INTEGER"), ("d", "TEXT"), ("t", "TEXT"), ("ts", "TEXT"), ("memo", "TEXT")],
}


def make_sqlite(work, data):
    db = os.path.join(work, "ref.db")
    script = []
    for table, cols in SCHEMAS.items():
        script.append("CREATE TABLE %s(%s);" % (table, ", ".join("%s %s" % c for c in cols)))
        script.append(".import --csv --skip 1 %s %s" % (os.path.join(data, table + ".csv"), table))
        # An empty field is NULL in kodrv; the shell imports it as ''.
        for c, _ in cols:
            script.append("UPDATE %s SET %s = NULL WHERE %s = '';" % (table, c, c))
    run(["sqlite3", db], "\n".join(script) + "\n")
    return db


# ---- running the clients -----------------------------------------------------------------

def run(cmd, stdin="", env=None, check=True):
    p = subprocess.run(cmd, input=stdin.encode(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    out, err = p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")
    if check and p.returncode != 0:
        raise RuntimeError("%s failed (%d): %s%s" % (cmd[0], p.returncode, out, err))
    return out, err


def parse_quote_line(line):
    """One row of the sqlite3 shell's quote mode: NULL, numbers, 'texts' with '' inside."""
    values, i = [], 0
    while i < len(line):
        if line[i] == "'":
            j, s = i + 1, ""
            while True:
                if line[j] == "'" and j + 1 < len(line) and line[j + 1] == "'":
                    s, j = s + "'", j + 2
                elif line[j] == "'":
                    break
                else:
                    s, j = s + line[j], j + 1
            values.append(s)
            i = j + 1
        else:
            j = line.find(",", i)
            j = len(line) if j < 0 else j
            tok = line[i:j]
            values.append(None if tok == "NULL" else int(tok) if tok.lstrip("-").isdigit() else float(tok))
            i = j
        if i < len(line):
            assert line[i] == ","
            i += 1
    return tuple(values)


def sqlite_rows(db, sql):
    sql = SQLITE_FORM.get(sql, sql)
    out, _ = run(["sqlite3", "-header", "-cmd", ".mode quote", db, sql])
    lines = out.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if not lines:
        return [], []
    names = [n for n in parse_quote_line(lines[0])]
    return names, [parse_quote_line(l) for l in lines[1:]]


def sqlite_text(db, sql):
    sql = SQLITE_FORM.get(sql, sql)
    out, _ = run(["sqlite3", "-list", "-separator", "\x1f", "-nullvalue", "", db, sql])
    return out.split("\n")[:-1]


def same_value(a, b):
    if isinstance(a, float) or isinstance(b, float):
        return a is not None and b is not None and math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-12)
    return a == b


def same_rows(got, want, ordered):
    if not ordered:
        key = lambda r: tuple((v is None, str(type(v)), v if v is not None else 0) for v in r)
        got, want = sorted(got, key=key), sorted(want, key=key)
    if len(got) != len(want):
        return "%d rows, expected %d" % (len(got), len(want))
    for n, (g, w) in enumerate(zip(got, want)):
        if len(g) != len(w) or not all(same_value(x, y) for x, y in zip(g, w)):
            return "row %d is %r, expected %r" % (n + 1, g, w)
    return None


# The table of queries: (statement, ordered). Every ordered one orders completely (id last),
# so that equal keys cannot come out in two right orders.
QUERIES = [
    ("SELECT * FROM people", False),
    ("SELECT id, name FROM people WHERE age > 30", False),
    ("SELECT id FROM people WHERE age >= 30 AND age <= 40", False),
    ("SELECT id, age FROM people WHERE age BETWEEN 30 AND 40", False),
    ("SELECT id, age FROM people WHERE age NOT BETWEEN 30 AND 70", False),
    ("SELECT id FROM people WHERE city IS NULL", False),
    ("SELECT id, city FROM people WHERE city IS NOT NULL AND NOT age IS NULL", False),
    ("SELECT id, name FROM people WHERE name LIKE 'a%'", False),
    ("SELECT id, name FROM people WHERE name LIKE '_o%'", False),
    ("SELECT id, name FROM people WHERE name NOT LIKE '%e%'", False),
    ("SELECT id, note FROM people WHERE note LIKE '%!_%' ESCAPE '!'", False),
    ("SELECT id, note FROM people WHERE note LIKE '50!%%' ESCAPE '!'", False),
    ("SELECT id FROM people WHERE id IN (1, 5, 7, 300)", False),
    ("SELECT id FROM people WHERE id NOT IN (1, 2, 3) AND id < 10", False),
    ("SELECT id, age, score FROM people WHERE (age < 20 OR age > 60) AND NOT score < 0", False),
    ("SELECT id FROM people WHERE age < 20 OR age > 60 AND score > 10", False),
    ("SELECT id, city FROM people WHERE city = 'Boise'", False),
    ("SELECT id, city FROM people WHERE city <> 'Boise'", False),
    ("SELECT id, city FROM people WHERE city != 'boise' AND city >= 'Cork'", False),
    ("SELECT id, name FROM people WHERE name >= 'M'", False),
    ("SELECT id, name FROM people WHERE name = 'O''Brien'", False),
    ("SELECT id, score FROM people WHERE score * 2 > 50", False),
    ("SELECT id, score FROM people WHERE score < -1.5", False),
    ("SELECT id FROM people WHERE 30 < age", False),
    ("SELECT id FROM people WHERE id = '5'", False),
    ("SELECT id, age FROM people WHERE age LIKE '3%'", False),
    ("SELECT id, age + 1, score / 2, age / 3, -score, age * age - id FROM people", False),
    ("SELECT name || ' from ' || city AS label FROM people WHERE city IS NOT NULL", False),
    ("SELECT id, name, city FROM people ORDER BY city, id", True),
    ("SELECT * FROM people ORDER BY city DESC, age DESC, id", True),
    ("SELECT id, score FROM people ORDER BY score, id", True),
    ("SELECT id, score FROM people ORDER BY score DESC, id DESC", True),
    ("SELECT name, id FROM people ORDER BY 1 DESC, 2", True),
    ("SELECT id AS k, name FROM people ORDER BY k DESC", True),
    ("SELECT name, age FROM people WHERE age > 25 ORDER BY name, age DESC, id", True),
    ("SELECT id, note FROM people ORDER BY note, id", True),
    ("SELECT p.id, p.name FROM people p WHERE p.age > 50 ORDER BY p.id", True),
    ("SELECT people.* FROM people AS people WHERE id < 20 ORDER BY id", True),
    ("SELECT \"name\", \"id\" FROM \"people\" WHERE \"id\" = 3", False),
    ("select ID, Name from PEOPLE where Age is null order by Id", True),
    ("SELECT id, age - 20 AS younger FROM people ORDER BY age - 20 DESC, id", True),
    ("SELECT 1, 'a', 2.5", False),
    ("SELECT id, txt FROM long ORDER BY txt DESC, id", True),
    ("SELECT grp, txt, id FROM long WHERE txt LIKE 'beta%' ORDER BY grp, txt, id", True),
]


def sqlite_form(sql):
    """A query as the sqlite3 shell takes it: the ODBC escapes {fn ...} opened, and the ODBC
    names SQLite lacks under its names. "query => sqlite query" gives it outright."""
    if " => " in sql:
        return sql.split(" => ", 1)[1]
    out, depth, opened = "", 0, []
    i = 0
    while i < len(sql):
        if sql.startswith("{fn ", i):
            opened.append(depth)
            i += 4
            continue
        c = sql[i]
        depth += c == "("
        depth -= c == ")"
        if c == "}" and opened and opened[-1] == depth:
            opened.pop()
        else:
            out += c
        i += 1
    for odbc, lite in (("UCASE(", "upper("), ("LCASE(", "lower("), ("CHAR_LENGTH(", "length(")):
        out = out.replace(odbc, lite)
    return out


SQLITE_FORM = {}


def load_queries(path):
    """A query file: a query a line, "ordered: " before one compared in order."""
    out = []
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if line and not line.startswith("#"):
            ordered = line.startswith("ordered:")
            sql = line[len("ordered:"):].strip() if ordered else line
            kodrv = sql.split(" => ", 1)[0]
            SQLITE_FORM[kodrv] = sqlite_form(sql)
            out.append((kodrv, ordered))
    return out


# Reporting SQL: functions, text arithmetic, DISTINCT, aggregates and grouping.
QUERIES += load_queries(os.path.join(HERE, "report_queries.txt"))
SPILL_QUERY = "SELECT id, k1, k2, v FROM big ORDER BY k2, k1 DESC, id"
# Over DATE, TIME, TIMESTAMP and LONGVARCHAR columns: SQLite holds the same ISO texts, which
# pyodbc's date, time and datetime objects are turned back into (iso) before comparing.
DATE_QUERIES = [
    ("SELECT * FROM events", False),
    ("SELECT id, d FROM events WHERE d >= '2024-06-01'", False),
    ("SELECT id, ts FROM events WHERE ts BETWEEN '2024-01-01 00:00:00' AND '2024-12-31 23:59:59.9'", False),
    ("SELECT id, t FROM events WHERE t < '12:00:00' ORDER BY t, id", True),
    ("SELECT id, d, ts FROM events ORDER BY d DESC, ts, id", True),
    ("SELECT id, memo FROM events WHERE memo LIKE 'x%' ORDER BY id", True),
]


def iso(v):
    if isinstance(v, datetime.datetime):
        s = v.strftime("%Y-%m-%d %H:%M:%S")
        return s + ((".%06d" % v.microsecond).rstrip("0") if v.microsecond else "")
    if isinstance(v, (datetime.date, datetime.time)):
        return v.isoformat()
    return v

GROUP_SPILL_QUERY = "SELECT k2, k1, COUNT(*), SUM(v) FROM big GROUP BY k2, k1"

# CASE, CAST, UNION and subqueries, compared with the shell as the queries above.
QUERIES += [
    ("SELECT id, CASE WHEN age < 30 THEN 'young' WHEN age < 60 THEN 'mid' ELSE 'old' END AS band FROM people",
     False),
    ("SELECT id, CASE city WHEN 'Boise' THEN 1 WHEN 'Cork' THEN 2 END AS c FROM people", False),
    ("SELECT id, CASE WHEN score > 50 THEN score ELSE 0.0 END AS s FROM people", False),
    ("SELECT id FROM people WHERE CASE WHEN age IS NULL THEN 0 ELSE age END > 70", False),
    ("SELECT id, CASE WHEN note IS NULL THEN name END AS n, CASE age WHEN NULL THEN 1 ELSE 2 END AS z "
     "FROM people ORDER BY id", True),
    ("SELECT id, CAST(score AS INTEGER) AS i, CAST(age AS VARCHAR(10)) AS t, CAST(id AS DOUBLE) AS d FROM people",
     False),
    ("SELECT id FROM people WHERE CAST(age AS CHAR(5)) LIKE '3%'", False),
    ("SELECT CAST(id AS DOUBLE), CAST(name AS VARCHAR(20)), CAST(score AS DECIMAL(10, 2)) FROM people", False),
    ("SELECT CAST('12' AS INTEGER) + 1 AS a, CAST(' 2.5 ' AS DOUBLE) AS b, CAST(7 AS CHAR(3)) || 'x' AS c, "
     "CAST('-3.9' AS BIGINT) AS d, CAST(NULL AS INT) AS e", False),
    ("SELECT id, name FROM people WHERE age < 25 UNION SELECT id, txt FROM long WHERE id < 5 ORDER BY 1, 2", True),
    ("SELECT city FROM people UNION SELECT name FROM people ORDER BY city", True),
    ("SELECT age FROM people UNION ALL SELECT grp FROM long ORDER BY age DESC", True),
    ("SELECT city, age FROM people UNION SELECT city, age FROM people", False),
    ("SELECT id FROM people WHERE id < 5 UNION ALL SELECT id FROM people WHERE id < 3 "
     "UNION SELECT id FROM long WHERE id < 4", False),
    ("SELECT id FROM long WHERE id < 4 UNION SELECT id FROM people WHERE id < 3 "
     "UNION ALL SELECT grp FROM long WHERE id < 6", False),
    ("SELECT id, name FROM people WHERE id IN (SELECT id FROM long WHERE grp = 2)", False),
    ("SELECT id FROM people WHERE age NOT IN (SELECT grp * 10 FROM long)", False),
    ("SELECT id FROM people WHERE city IN (SELECT city FROM people WHERE age > 70)", False),
    ("SELECT id FROM people WHERE id NOT IN (SELECT age FROM people)", False),
    ("SELECT id FROM people WHERE id IN (SELECT age FROM people WHERE id < 0)", False),
    ("SELECT id, (SELECT name FROM people WHERE id = 7) AS n7 FROM long WHERE id < 4", False),
    ("SELECT id FROM people WHERE age > (SELECT age FROM people WHERE id = 3)", False),
    ("SELECT id, (SELECT name FROM people WHERE id = 999) AS none FROM long WHERE id < 3", False),
    ("SELECT id FROM long WHERE EXISTS (SELECT id FROM people WHERE age > 79)", False),
    ("SELECT id FROM long WHERE id < 5 AND NOT EXISTS (SELECT * FROM people WHERE age > 200)", False),
    ("SELECT id FROM people WHERE id IN (SELECT id FROM long WHERE grp IN (SELECT grp FROM long WHERE id = 7))",
     False),
    ("SELECT id FROM people WHERE id IN (SELECT id FROM long WHERE id < 9) UNION SELECT grp FROM long ORDER BY 1",
     True),
    ("SELECT id, CASE WHEN id IN (SELECT grp FROM long) THEN 'g' ELSE '-' END AS m FROM people WHERE id < 8", False),
    # correlated: run again for each row of the query around them
    ("SELECT id, name FROM people p WHERE EXISTS (SELECT * FROM long WHERE long.id = p.id AND grp = 1)", False),
    ("SELECT id, (SELECT txt FROM long WHERE long.id = people.id * 3) AS t FROM people WHERE id < 30", False),
    ("SELECT id FROM people WHERE age IN (SELECT grp * 20 FROM long WHERE long.id = people.id)", False),
    ("SELECT id FROM long WHERE NOT EXISTS (SELECT id FROM people WHERE people.id = long.id)", False),
    ("SELECT id, grp FROM long WHERE grp < (SELECT age - 30 FROM people WHERE people.id = grp)", False),
    ("SELECT id FROM people WHERE id < 20 ORDER BY (SELECT grp FROM long WHERE long.id = people.id * 7), id", True),
    ("SELECT id FROM people WHERE age > (SELECT age FROM people q WHERE q.id = people.id + 1)", False),
]

# (statement, SQLSTATE, text the message must hold)
ERRORS = [
    ("SELECT id FROM people x y", "42000", 'stops at "y"'),
    ("SELEC * FROM people", "42000", "stops at"),
    ("SELECT * FROM people WHERE", "42000", "stops at the end of the statement"),
    ("SELECT * FROM nope", "42S02", "'nope'"),
    ("SELECT nope FROM people", "42S22", "'nope'"),
    ("SELECT x.id FROM people p", "42S22", "'x.id'"),
    ("SELECT * FROM people ORDER BY 9", "42000", "position 9"),
    ("CREATE INDEX i ON people (id)", "HYC00", "create-index"),
    ("SELECT NOPE(id) FROM people", "42000", "no function NOPE"),
    ("SELECT {fn UCASE(name, city)} FROM people", "42000", "UCASE takes 1 argument, not 2"),
    ("SELECT SUBSTRING(name) FROM people", "42000", "SUBSTRING takes 2 to 3 arguments, not 1"),
    ("SELECT ABS(name) FROM people", "22018", "(argument of ABS) is not a number"),
    ("SELECT id, age + name FROM people", "22018", "(operand of +) is not a number"),
    ("SELECT {fn MOD(id, 'x')} FROM people", "22018", "'x' (argument of MOD)"),
    ("SELECT SUM(name) FROM people", "22018", "(argument of SUM)"),
    ("SELECT SUM(id + 9223372036854775000) FROM people", "22003", "integer SUM overflows"),
    ("SELECT name, COUNT(*) FROM people", "42000", "'name' is neither in GROUP BY nor inside an aggregate"),
    ("SELECT city, age FROM people GROUP BY city", "42000", "'age' is neither in GROUP BY"),
    ("SELECT id FROM people WHERE COUNT(*) > 1", "42000", "stands where aggregates cannot"),
    ("SELECT MAX(MIN(age)) FROM people", "42000", "stands where aggregates cannot"),
    ("SELECT * FROM people, long", "HYC00", "one table"),
    ("SELECT * FROM people WHERE name LIKE 'a' ESCAPE 'ab'", "22019", "ESCAPE"),
]
ERRORS += [
    ("SELECT id FROM people WHERE id = (SELECT id FROM long)", "21000", "more than one row"),
    ("SELECT id FROM people UNION SELECT id, txt FROM long", "21S01", "query 2 of the UNION has 2 columns"),
    ("SELECT id FROM people WHERE id IN (SELECT id, grp FROM long)", "21S01", "the subquery has 2 columns"),
    ("SELECT id FROM people ORDER BY CAST(name AS INTEGER)", "22018", "is not a number"),
    ("SELECT id FROM people p WHERE EXISTS (SELECT * FROM long l WHERE EXISTS (SELECT * FROM big WHERE big.id = p.id))",
     "HYC00", "two levels out"),
    ("SELECT id FROM people UNION SELECT id FROM long ORDER BY nope", "42S22", "'nope'"),
]


def check_pyodbc(db, conn_str, big_rows):
    import pyodbc
    cnx = pyodbc.connect(conn_str)
    cur = cnx.cursor()
    for sql, ordered in QUERIES + [(SPILL_QUERY, True)]:
        try:
            cur.execute(sql)
            got = [tuple(r) for r in cur.fetchall()]
            names = [d[0] for d in cur.description]
        except pyodbc.Error as e:
            fail("pyodbc: %s: %s" % (sql, e))
            continue
        want_names, want = big_rows if sql == SPILL_QUERY else sqlite_rows(db, sql)
        why = same_rows(got, want, ordered)
        if why:
            fail("pyodbc: %s: %s" % (sql, why))
        if [n.lower() for n in names] != [n.lower() for n in want_names] and want and SQLITE_FORM.get(sql, sql) == sql:
            fail("pyodbc: %s: columns %r, expected %r" % (sql, names, want_names))
    # Describing: types as the data decides them.
    cur.execute("SELECT id, name, score FROM people WHERE id < 0")
    types = [d[1] for d in cur.description]
    if types != [int, str, float]:
        fail("pyodbc: column types %r" % types)
    check_pyodbc_dates(db, cur)
    for sql, state, text in ERRORS:
        try:
            cur.execute(sql).fetchall()  # a value that fails does so when its row is read
            fail("pyodbc: %s: no error" % sql)
        except pyodbc.Error as e:
            if e.args[0] != state or text not in e.args[1]:
                fail("pyodbc: %s: %r, expected %s with %r" % (sql, e.args, state, text))
    # Catalog functions as pyodbc asks for them.
    tables = sorted(t.table_name for t in cur.tables())
    if tables != ["big", "events", "long", "people"]:
        fail("pyodbc: tables %r" % tables)
    cols = [(c.column_name, c.type_name, c.ordinal_position) for c in cur.columns(table="people")]
    if cols != [("id", "INTEGER", 1), ("name", "VARCHAR", 2), ("city", "VARCHAR", 3), ("age", "INTEGER", 4),
                ("score", "DOUBLE", 5), ("note", "VARCHAR", 6)]:
        fail("pyodbc: columns %r" % cols)
    if [c.column_name for c in cur.columns(table="peo%", column="%e")] != ["name", "age", "score", "note"]:
        fail("pyodbc: column pattern")
    if sorted(r.type_name for r in cur.getTypeInfo()) != ["BIGINT", "DATE", "DOUBLE", "INTEGER", "LONGVARCHAR", "TIME",
                                                           "TIMESTAMP", "VARCHAR"]:
        fail("pyodbc: type info %r" % [r.type_name for r in cur.getTypeInfo()])
    if [(r.type_name, r.data_type) for r in cur.getTypeInfo(pyodbc.SQL_TYPE_TIMESTAMP)] != [("TIMESTAMP", 93)]:
        fail("pyodbc: type info of SQL_TYPE_TIMESTAMP")
    cols = [(c.column_name, c.type_name, c.column_size) for c in cur.columns(table="events")]
    if [c[:2] for c in cols] != [("id", "INTEGER"), ("d", "DATE"), ("t", "TIME"), ("ts", "TIMESTAMP"),
                                 ("memo", "LONGVARCHAR")] or cols[3][2] != 26 or cols[4][2] <= 255:
        fail("pyodbc: columns of events %r" % cols)
    if cnx.getinfo(pyodbc.SQL_DATA_SOURCE_READ_ONLY) not in ("N", False):
        fail("pyodbc: read-only info of a writable data source")
    check_pyodbc_catalog(cur, int(sqlite_text(db, "SELECT COUNT(*) FROM people")[0]))
    cnx.close()


def check_pyodbc_dates(db, cur):
    """DATE, TIME and TIMESTAMP columns come back as date, time and datetime objects."""
    import pyodbc
    for sql, ordered in DATE_QUERIES:
        try:
            cur.execute(sql)
            got = [tuple(iso(v) for v in r) for r in cur.fetchall()]
        except pyodbc.Error as e:
            fail("pyodbc: %s: %s" % (sql, e))
            continue
        why = same_rows(got, sqlite_rows(db, sql)[1], ordered)
        if why:
            fail("pyodbc: %s: %s" % (sql, why))
    cur.execute("SELECT d, t, ts, memo FROM events WHERE id = 1")
    types = [d[1] for d in cur.description]
    row = cur.fetchone()
    if types != [datetime.date, datetime.time, datetime.datetime, str] or not isinstance(row[0], datetime.date) or \
            not isinstance(row[1], datetime.time) or not isinstance(row[2], datetime.datetime):
        fail("pyodbc: date column types %r, values %r" % (types, row))
    # The ODBC escapes select what the same ISO texts select in SQLite.
    day, clock, stamp = sqlite_rows(db, "SELECT d, t, ts FROM events WHERE id = 2")[1][0]
    for sql, text in [("SELECT id FROM events WHERE d = {d '%s'}" % day, "SELECT id FROM events WHERE d = '%s'" % day),
                      ("SELECT id FROM events WHERE t >= {t '%s'}" % clock, "SELECT id FROM events WHERE t >= '%s'" % clock),
                      ("SELECT id FROM events WHERE ts < {ts '%s'}" % stamp, "SELECT id FROM events WHERE ts < '%s'" % stamp)]:
        got = sorted(r[0] for r in cur.execute(sql).fetchall())
        want = sorted(r[0] for r in sqlite_rows(db, text)[1])
        if got != want or not got:
            fail("pyodbc: %s gives %r, expected %r" % (sql, got, want))
    # A parameter compared with a date column takes the column's form, as a literal does: a
    # timestamp spelled with 'T' and trailing zeros finds the row, a date finds its day.
    spelled = stamp.replace(" ", "T") + ("000" if "." in stamp else ".000")
    for sql, value in [("SELECT id FROM events WHERE ts = ?", spelled),
                       ("SELECT id FROM events WHERE d = ?", datetime.date.fromisoformat(day))]:
        got = [r[0] for r in cur.execute(sql, value).fetchall()]
        if 2 not in got:
            fail("pyodbc: %s with %r gives %r" % (sql, value, got))
    try:
        cur.execute("SELECT id FROM events WHERE d = {d '2024-02-30'}")
        fail("pyodbc: a bad date escape ran")
    except pyodbc.Error as e:
        if e.args[0] != "22007":
            fail("pyodbc: a bad date escape: %r" % (e.args,))


# The catalog calls as pyodbc makes them: each runs and answers with ODBC's columns.
CATALOG_COLUMNS = {
    "tables": "table_cat table_schem table_name table_type remarks",
    "columns": "table_cat table_schem table_name column_name data_type type_name column_size buffer_length "
               "decimal_digits num_prec_radix nullable remarks column_def sql_data_type sql_datetime_sub "
               "char_octet_length ordinal_position is_nullable",
    "primaryKeys": "table_cat table_schem table_name column_name key_seq pk_name",
    "foreignKeys": "pktable_cat pktable_schem pktable_name pkcolumn_name fktable_cat fktable_schem fktable_name "
                   "fkcolumn_name key_seq update_rule delete_rule fk_name pk_name deferrability",
    "statistics": "table_cat table_schem table_name non_unique index_qualifier index_name type ordinal_position "
                  "column_name asc_or_desc cardinality pages filter_condition",
    "rowIdColumns": "scope column_name data_type type_name column_size buffer_length decimal_digits pseudo_column",
    "procedures": "procedure_cat procedure_schem procedure_name num_input_params num_output_params "
                  "num_result_sets remarks procedure_type",
    "procedureColumns": "procedure_cat procedure_schem procedure_name column_name column_type data_type type_name "
                        "column_size buffer_length decimal_digits num_prec_radix nullable remarks column_def "
                        "sql_data_type sql_datetime_sub char_octet_length ordinal_position is_nullable",
    "getTypeInfo": "type_name data_type column_size literal_prefix literal_suffix create_params nullable "
                   "case_sensitive searchable unsigned_attribute fixed_prec_scale auto_unique_value "
                   "local_type_name minimum_scale maximum_scale sql_data_type sql_datetime_sub num_prec_radix "
                   "interval_precision",
}


def check_pyodbc_catalog(cur, people_rows):
    import pyodbc
    calls = {
        "tables": lambda: cur.tables(table="people"),
        "columns": lambda: cur.columns(table="people"),
        "primaryKeys": lambda: cur.primaryKeys("people"),
        "foreignKeys": lambda: cur.foreignKeys(table="people"),
        "statistics": lambda: cur.statistics("people"),
        "rowIdColumns": lambda: cur.rowIdColumns("people"),
        "procedures": lambda: cur.procedures(),
        "procedureColumns": lambda: cur.procedureColumns(),
        "getTypeInfo": lambda: cur.getTypeInfo(),
    }
    want_rows = {"tables": 1, "columns": 6, "primaryKeys": 0, "foreignKeys": 0, "statistics": 1, "rowIdColumns": 0,
                 "procedures": 0, "procedureColumns": 0}
    for name, call in calls.items():
        try:
            rows = call().fetchall()
        except pyodbc.Error as e:
            fail("pyodbc: %s: %s" % (name, e))
            continue
        names = " ".join(d[0].lower() for d in cur.description)
        if names != CATALOG_COLUMNS[name]:
            fail("pyodbc: %s columns %r" % (name, names))
        if name in want_rows and len(rows) != want_rows[name]:
            fail("pyodbc: %s: %d rows" % (name, len(rows)))
    # The table's statistics row (SQL_TABLE_STAT) counts its rows.
    stat = [tuple(r) for r in cur.statistics("people", quick=False).fetchall()]
    if [(r[2], r[6], r[10]) for r in stat] != [("people", 0, people_rows)]:
        fail("pyodbc: statistics %r, expected %d rows" % (stat, people_rows))


# Parameters: (statement with markers, values, the same statement with the values written
# in, for the sqlite3 shell).
PARAMETER_QUERIES = [
    ("SELECT id, name FROM people WHERE id = ?", (7,), "SELECT id, name FROM people WHERE id = 7"),
    ("SELECT id FROM people WHERE id = ?", ("7",), "SELECT id FROM people WHERE id = 7"),
    ("SELECT id, score FROM people WHERE score > ? AND age < ?", (50.5, 40),
     "SELECT id, score FROM people WHERE score > 50.5 AND age < 40"),
    ("SELECT id, city FROM people WHERE city = ? OR name = ?", ("Zürich", "O'Brien"),
     "SELECT id, city FROM people WHERE city = 'Zürich' OR name = 'O''Brien'"),
    ("SELECT id FROM people WHERE name = ?", ("x' OR 'a'='a",), "SELECT id FROM people WHERE name = 'x'' OR ''a''=''a'"),
    ("SELECT id, age + ? FROM people WHERE age BETWEEN ? AND ? ORDER BY id", (1, 30, 35),
     "SELECT id, age + 1 FROM people WHERE age BETWEEN 30 AND 35 ORDER BY id"),
    ("SELECT id FROM people WHERE city = ?", (None,), "SELECT id FROM people WHERE city = NULL"),
    ("SELECT id FROM people WHERE note LIKE ? AND id IN (?, ?, ?)", ("%a%", 3, 4, 5),
     "SELECT id FROM people WHERE note LIKE '%a%' AND id IN (3, 4, 5)"),
]


def check_parameters(db, conn_str, work):
    import datetime
    import pyodbc
    cnx = pyodbc.connect(conn_str)
    cur = cnx.cursor()
    for sql, values, literal in PARAMETER_QUERIES:
        try:
            got = [tuple(r) for r in cur.execute(sql, *values).fetchall()]
        except pyodbc.Error as e:
            fail("pyodbc: %s %r: %s" % (sql, values, e))
            continue
        why = same_rows(got, sqlite_rows(db, literal)[1], "ORDER BY" in sql)
        if why:
            fail("pyodbc: %s %r: %s" % (sql, values, why))
    # Values of every type come back as the driver holds them: numbers, texts, ISO dates.
    long_text = "é" * 20000 + "end"  # far longer than the 255 characters a VARCHAR marker is described with
    for value, want in [(5, "5"), (-2.25, "-2.25"), ("Zoë", "Zoë"), (None, None), (long_text, long_text),
                        (datetime.date(2024, 2, 29), "2024-02-29"), (datetime.time(13, 14, 15), "13:14:15"),
                        (datetime.datetime(2024, 2, 29, 13, 14, 15), "2024-02-29 13:14:15")]:
        try:
            got = cur.execute("SELECT ?", value).fetchone()[0]
        except pyodbc.Error as e:
            fail("pyodbc: SELECT ? with %r: %s" % (type(value), e))
            continue
        if got != want:
            fail("pyodbc: SELECT ? with %r gave %r" % (type(value), str(got)[:40]))
    # One prepared statement, executed again with new values.
    for i in (3, 4, 3):
        rows = cur.execute("SELECT id FROM people WHERE id = ? OR id = ? + 1000", i, i).fetchall()
        if [r[0] for r in rows] != [i]:
            fail("pyodbc: executed again with %d: %r" % (i, rows))
    cnx.close()
    # executemany over 10,000 rows: SQLExecute once a row, or (fast_executemany) once for
    # arrays of rows; one SQLPrepare either way, as the trace of this process shows.
    trace = os.path.join(work, "kotrace-%d.trc" % os.getpid())
    rows = [(i % 250,) for i in range(10000)]
    for fast in (False, True):
        cnx = pyodbc.connect("DSN=kotrace;UID=ann;PWD={%s}" % RIGHT_PASSWORD)
        cur = cnx.cursor()
        cur.fast_executemany = fast
        before = open(trace, encoding="utf-8", errors="replace").read()
        try:
            cur.executemany("SELECT id, name FROM people WHERE id = ?", rows)
        except pyodbc.Error as e:
            fail("pyodbc: executemany (fast %s): %s" % (fast, e))
        after = open(trace, encoding="utf-8", errors="replace").read()[len(before):]
        executes = after.count(" SQLExecute = ")
        prepares = after.count(" SQLPrepare = ")
        if prepares != 1 or not (executes < 10 if fast else executes == 10000):
            fail("pyodbc: executemany (fast %s): %d SQLPrepare and %d SQLExecute" % (fast, prepares, executes))
        print("pyodbc: executemany of 10000 rows (fast_executemany %s): %d SQLPrepare, %d SQLExecute" % (
            fast, prepares, executes), flush=True)
        cnx.close()


def check_pyodbc_cursors(db, conn_str):
    """fetchmany in steps that do not divide the result; cursor.cancel() from a second thread
    while a long sort runs (big: 300,000 rows, a condition that costs on every row)."""
    import threading
    import time
    import pyodbc
    cnx = pyodbc.connect(conn_str)
    cur = cnx.cursor()
    sql = "SELECT id, name, score FROM people ORDER BY score DESC, id"
    cur.execute(sql)
    got, sizes = [], []
    while True:
        rows = cur.fetchmany(7)
        if not rows:
            break
        sizes.append(len(rows))
        got += [tuple(r) for r in rows]
    why = same_rows(got, sqlite_rows(db, sql)[1], True)
    if why or sizes[:-1] != [7] * (len(sizes) - 1):
        fail("pyodbc fetchmany(7): %s, sizes %r" % (why, sizes))
    slow = " OR ".join("k2 LIKE '%%%s%%x%%'" % chr(ord("k") + i % 16) for i in range(200))
    slow_sql = "SELECT id FROM big WHERE NOT (%s) ORDER BY k2, id" % slow
    # What the executing thread does after the cancel, in its own processor time (which a
    # busy machine does not stretch).
    main_clock = time.pthread_getcpuclockid(threading.get_ident())
    canceled_at = []

    def cancel():
        canceled_at.append(time.clock_gettime(main_clock))
        cur.cancel()
    timer = threading.Timer(0.1, cancel)
    started = time.monotonic()
    timer.start()
    try:
        cur.execute(slow_sql)
        fail("pyodbc cancel: the long query ran to its end in %.2f s" % (time.monotonic() - started))
    except pyodbc.Error as e:
        late = time.clock_gettime(main_clock) - canceled_at[0] if canceled_at else -1
        if e.args[0] != "HY008":
            fail("pyodbc cancel: %r" % (e.args,))
        elif not 0 <= late < 0.1:
            fail("pyodbc cancel: back after %.3f s of processor time from cursor.cancel()" % late)
    timer.join()
    cur.execute("SELECT id FROM people WHERE id <= 3 ORDER BY id")
    if [r[0] for r in cur.fetchall()] != [1, 2, 3]:
        fail("pyodbc cancel: the cursor does not run again")
    cnx.close()


# Changes run through pyodbc on kodrv and in the sqlite3 shell on an empty database: the
# rows each changed, then the table, must agree.
WRITES = [
    "INSERT INTO w VALUES (1, 'comma, here', 1.5)",
    "INSERT INTO w VALUES (2, 'quote \"q\" and ''s''', 2.25)",
    "INSERT INTO w VALUES (3, ' spaced ', NULL)",
    "INSERT INTO w (id, name) VALUES (4, '')",
    "INSERT INTO w (amount, id) VALUES (10, 5)",
    "INSERT INTO w SELECT id + 10, name || '+', amount * 2 FROM w WHERE id <= 3",
    "UPDATE w SET amount = amount + 1 WHERE amount > 2",
    "UPDATE w SET name = 'was ' || name, amount = id WHERE id = 13 OR name IS NULL",
    "DELETE FROM w WHERE id = 12 OR name = ''",
    "UPDATE w SET name = NULL WHERE id = 99",
]


def check_writes(work):
    import pyodbc
    create = "CREATE TABLE w (id INTEGER NOT NULL, name VARCHAR(30), amount DOUBLE)"
    data = os.path.join(work, "writes")
    os.makedirs(data)
    db = os.path.join(work, "writes.db")
    script = create + ";\n" + "".join(s + ";\nSELECT changes();\n" for s in WRITES)
    want_counts = [int(x) for x in run(["sqlite3", db], stdin=script)[0].split()]
    cnx = pyodbc.connect("DRIVER={kodrv};Database=%s" % data)  # asks for manual commit: 01S02
    cur = cnx.cursor()
    cur.execute(create)
    for sql, want in zip(WRITES, want_counts):
        try:
            cur.execute(sql)
            if cur.rowcount != want:
                fail("pyodbc write: %s: %d rows, sqlite3 %d" % (sql, cur.rowcount, want))
        except pyodbc.Error as e:
            fail("pyodbc write: %s: %s" % (sql, e))
    cnx.commit()
    query = "SELECT id, name, amount FROM w ORDER BY id"
    got = [tuple(r) for r in pyodbc.connect("DRIVER={kodrv};Database=%s" % data).execute(query).fetchall()]
    why = same_rows(got, sqlite_rows(db, query)[1], True)
    if why:
        fail("pyodbc writes: the table differs from sqlite3's: %s" % why)
    try:
        cur.execute("INSERT INTO w (name) VALUES ('no id')")
        fail("pyodbc write: NULL into a NOT NULL column was taken")
    except pyodbc.Error as e:
        if e.args[0] != "23000":
            fail("pyodbc write: NULL into NOT NULL: %s" % e)
    cnx.close()
    ro = pyodbc.connect("DRIVER={kodrv};Database=%s;ReadOnly=1" % data, autocommit=True)
    if ro.getinfo(pyodbc.SQL_DATA_SOURCE_READ_ONLY) not in ("Y", True):
        fail("pyodbc: read-only info with ReadOnly=1")
    try:
        ro.execute("DELETE FROM w")
        fail("pyodbc: a read-only data source took a DELETE")
    except pyodbc.Error as e:
        if "read-only" not in str(e):
            fail("pyodbc: DELETE on a read-only data source: %s" % e)
    ro.close()


def isql(dsn, stdin, env, extra=()):
    return run(["isql", "-b", "-3", "-v", "-x0x1f", dsn, "ann", RIGHT_PASSWORD] + list(extra), stdin, env, check=False)


def check_isql(db, env):
    for sql, ordered in QUERIES + [(SPILL_QUERY, True)] + DATE_QUERIES:
        if sql == "SELECT * FROM people WHERE id < 0":
            continue
        out, err = isql("kotest", sql + "\n", env)
        got = out.split("\n")[:-1]
        want = sqlite_text(db, sql)
        if not ordered:
            got, want = sorted(got), sorted(want)
        if got != want:
            first = next((i for i, (g, w) in enumerate(zip(got, want)) if g != w), min(len(got), len(want)))
            fail("isql: %s: %d lines, expected %d; line %d: %r, expected %r%s" % (
                sql, len(got), len(want), first + 1, got[first] if first < len(got) else None,
                want[first] if first < len(want) else None, (" stderr: " + err) if err else ""))
    for sql, state, text in ERRORS:
        out, err = isql("kotest", sql + "\n", env)
        if "[%s][kocore][kodrv]" % state not in out + err or text not in out + err:
            fail("isql: %s: %r, expected %s with %r" % (sql, (out + err).strip(), state, text))


def check_connections(env, work):
    import pyodbc
    for conn_str, state, text in [
        ("DSN=kobad", "08001", "cannot be opened"),
        ("DSN=konodb", "08001", "No Database directory"),
        ("DSN=kotrace;UID=ann;PWD=" + WRONG_PASSWORD, "28000", "wrong password"),
        ("DSN=kotrace;UID=ann", "28000", "wrong password"),
        ("DSN=kotrace;UID=ann;PWD={" + WRONG_PASSWORD, "08001", "offset"),
        ("DSN=kotrace;PWD=a;Password=b", "08001", "specified twice"),
    ]:
        try:
            pyodbc.connect(conn_str)
            fail("pyodbc: connecting with %s worked" % conn_str)
        except pyodbc.Error as e:
            msg = str(e.args)
            if e.args[0] != state or text not in msg:
                fail("pyodbc: %s: %r, expected %s with %r" % (conn_str, e.args, state, text))
            if WRONG_PASSWORD in msg or RIGHT_PASSWORD in msg:
                fail("pyodbc: a password is in the diagnostic: %r" % msg)
    # A connection string with braces, its value holding the separator.
    try:
        pyodbc.connect("DSN=kobraces;UID=ann;PWD={semi;colon}}x}").close()
    except pyodbc.Error as e:
        fail("pyodbc: braced password refused: %r" % (e.args,))
    # Straight to the driver, without a DSN.
    try:
        cnx = pyodbc.connect("DRIVER={kodrv};DATABASE=%s" % os.path.join(work, "data"))
        if cnx.cursor().execute("SELECT id FROM people WHERE id = 7").fetchall()[0][0] != 7:
            fail("pyodbc: DSN-less connection read the wrong row")
        cnx.close()
    except pyodbc.Error as e:
        fail("pyodbc: DSN-less connection: %r" % (e.args,))
    # isql (SQLConnect) with a wrong password, and with none.
    for args in (["ann", WRONG_PASSWORD], ["ann"]):
        out, err = run(["isql", "-b", "-3", "-v", "kotrace"] + args, "", env, check=False)
        if "[28000]" not in out + err or "[kocore][kodrv]Login failed" not in out + err:
            fail("isql: connecting with %r: %r" % (args, out + err))
        if WRONG_PASSWORD in out + err:
            fail("isql: the wrong password is printed")
    out, err = run(["isql", "-b", "-3", "-v", "kobad"], "", env, check=False)
    if "[08001]" not in out + err or "[kocore][kodrv]The Database directory" not in out + err:
        fail("isql: bad directory: %r" % (out + err))


def traced_session():
    """A session on the traced data source: a sort that spills and an error."""
    import pyodbc
    cnx = pyodbc.connect("DSN=kotrace;UID=ann;PWD={%s}" % RIGHT_PASSWORD)
    cur = cnx.cursor()
    if len(cur.execute(SPILL_QUERY).fetchmany(3)) != 3:
        fail("traced session: no rows")
    # Groups too many for memory: grouped through the sort, which spills.
    if len(cur.execute(GROUP_SPILL_QUERY).fetchall()) < 1000:
        fail("traced session: too few groups")
    cur.close()
    try:
        cnx.cursor().execute("SELECT * FROM nope")
    except pyodbc.Error:
        pass
    cnx.close()


def check_trace(work):
    files = [os.path.join(work, f) for f in os.listdir(work) if f.startswith("kotrace-") and f.endswith(".trc")]
    if len(files) < 2:
        fail("trace: %d trace files, one a process expected" % len(files))
    text = "".join(open(f, encoding="utf-8", errors="replace").read() for f in files)
    for password in (RIGHT_PASSWORD, WRONG_PASSWORD):
        if password in text:
            fail("trace: a password is in the trace")
    if "PWD=***" not in text:
        fail("trace: the connection is not traced with its password masked")
    for needed in ["SQLExecDirect", "SQLFetch", "42S02 Table 'nope' not found.", "28000 Login failed"]:
        if needed not in text:
            fail("trace: no %r" % needed)
    groups = [l for l in text.split("\n") if "GROUP BY: 300000 rows" in l]
    if not groups or "spilled to a temporary file" not in groups[0]:
        fail("trace: the big grouping did not spill: %r" % groups)
    else:
        print("trace: " + groups[0].strip())
    spill = [l for l in text.split("\n") if "ORDER BY: 300000 rows" in l]
    if not spill or "spilled to a temporary file" not in spill[0]:
        fail("trace: the big sort did not spill: %r" % spill)
    else:
        print("trace: " + spill[0].strip())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--work", required=True)
    a = ap.parse_args()
    for tool in ("isql", "odbcinst", "sqlite3"):
        if not shutil.which(tool):
            print("%s is missing: run scripts/setup.sh (packages unixodbc, odbcinst, sqlite3)" % tool)
            return 1
    try:
        import pyodbc  # noqa: F401
    except ImportError:
        print("pyodbc is missing from %s: run scripts/setup.sh (package python3-pyodbc)" % sys.executable)
        return 1

    work = os.path.abspath(a.work)
    shutil.rmtree(work, ignore_errors=True)
    data = os.path.join(work, "data")
    os.makedirs(data)
    make_data(data)
    trace = os.path.join(work, "kotrace-%p.trc")  # a file a process: KoTrace starts it afresh
    # Private driver manager settings, then the driver registered from its template.
    os.environ["ODBCSYSINI"] = work
    os.environ["ODBCINI"] = os.path.join(work, "odbc.ini")
    for f in ("odbcinst.ini", "odbc.ini"):
        open(os.path.join(work, f), "w").close()
    ini = open(TEMPLATE).read().replace("@KODRV_PATH@", os.path.abspath(a.driver))
    with open(os.path.join(work, "kodrv.ini"), "w") as f:
        f.write(ini)
    run(["odbcinst", "-i", "-d", "-f", os.path.join(work, "kodrv.ini")])
    dsns = ("[kotest]\nDriver = kodrv\nDatabase = %s\nPassword = %s\n\n"
            "[kotrace]\nDriver = kodrv\nDatabase = %s\nTrace = 1\nTraceFile = %s\nPassword = %s\n\n"
            "[kobad]\nDriver = kodrv\nDatabase = %s\n\n[konodb]\nDriver = kodrv\n\n"
            "[kobraces]\nDriver = kodrv\nDatabase = %s\nPassword = semi;colon}x\n" % (
                data, RIGHT_PASSWORD, data, trace, RIGHT_PASSWORD, os.path.join(work, "no-such-dir"), data))
    with open(os.path.join(work, "dsn.ini"), "w") as f:
        f.write(dsns)
    run(["odbcinst", "-i", "-s", "-h", "-f", os.path.join(work, "dsn.ini")])
    env = dict(os.environ)

    db = make_sqlite(work, data)
    big_rows = sqlite_rows(db, SPILL_QUERY)
    conn = "DSN=kotest;UID=ann;PWD={%s}" % RIGHT_PASSWORD
    check_pyodbc(db, conn, big_rows)
    print("pyodbc: %d queries and %d errors checked" % (len(QUERIES) + 1 + len(DATE_QUERIES), len(ERRORS)), flush=True)
    check_parameters(db, conn, work)
    check_pyodbc_cursors(db, conn)
    print("pyodbc: fetchmany and cursor.cancel() checked", flush=True)
    check_isql(db, env)
    print("isql: %d queries and %d errors checked" % (len(QUERIES) + 1 + len(DATE_QUERIES), len(ERRORS)), flush=True)
    check_writes(work)
    print("pyodbc: %d changes compared with sqlite3" % len(WRITES), flush=True)
    check_connections(env, work)
    traced_session()
    check_trace(work)
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("all client checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
