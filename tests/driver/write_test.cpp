// kodrv changing tables, in-process through its own entry points with the library's test
// hooks (Linux: it forks writers and kills them):
//   driver_write WORKDIR [PART]
// - each statement, its row count and its errors (42S01, 42S02, 42S22, 22018, 22003, 23000,
//   21S01), the declared types through SQLColumns;
// - text that CSV has to quote comes back the same, NULL apart from the empty text;
// - a write that fails at any point (I/O faults) leaves the table's bytes as they were;
// - a writer process killed in the middle of big UPDATEs leaves the old table or the new,
//   never a mixture, and the next writer goes on;
// - writers in two processes and in two threads adding 1 to a counter lose no update;
// - a writer that cannot have the lock within the wait reports the table busy;
// - a read-only data source refuses every change; autocommit only;
// - a connection's cached table is read again after each of two quick same-size changes.
#include <sql.h>
#include <sqlext.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ko/bos.h"
#include "ko/testhooks.h"

namespace {

int failures = 0;

void fail(const std::string& what) {
  std::printf("FAIL: %s\n", what.c_str());
  std::fflush(stdout);
  ++failures;
}

std::string dataDir;

struct Conn {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT st = SQL_NULL_HSTMT;
  explicit Conn(const std::string& extra = "") {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::string cs = "Database=" + dataDir + ";" + extra;
    SQLRETURN r = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(&cs[0]), SQL_NTS, nullptr, 0, nullptr,
                                   SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(r)) fail("connect " + cs);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  }
  ~Conn() {
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  // Runs sql: its return code; state gets the first SQLSTATE ("" on success), rows the
  // row count.
  SQLRETURN run(const std::string& sql, std::string* state = nullptr, SQLLEN* rows = nullptr) {
    SQLFreeStmt(st, SQL_CLOSE);
    std::string text = sql;
    SQLRETURN r = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(&text[0]), static_cast<SQLINTEGER>(text.size()));
    if (state) *state = r == SQL_ERROR ? stateOf(SQL_HANDLE_STMT, st) : "";
    if (rows) {
      *rows = -2;
      SQLRowCount(st, rows);
    }
    return r;
  }
  std::string stateOf(SQLSMALLINT type, SQLHANDLE h, std::string* text = nullptr) {
    SQLCHAR state[6] = "", msg[512] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (SQLGetDiagRec(type, h, 1, state, &native, msg, sizeof msg, &len) != SQL_SUCCESS) return "none";
    if (text) *text = reinterpret_cast<char*>(msg);
    return reinterpret_cast<char*>(state);
  }
  // The rows of a query, each field as text ("<NULL>" for NULL), fields joined with "|".
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    std::string state;
    if (!SQL_SUCCEEDED(run(sql, &state))) {
      fail(sql + ": " + state);
      return out;
    }
    SQLSMALLINT cols = 0;
    SQLNumResultCols(st, &cols);
    while (SQLFetch(st) == SQL_SUCCESS) {
      std::string row;
      for (SQLUSMALLINT c = 1; c <= cols; ++c) {
        std::vector<char> buf(1 << 16);
        SQLLEN ind = 0;
        SQLGetData(st, c, SQL_C_CHAR, buf.data(), static_cast<SQLLEN>(buf.size()), &ind);
        if (c > 1) row += "|";
        row += ind == SQL_NULL_DATA ? std::string("<NULL>") : std::string(buf.data(), static_cast<size_t>(ind));
      }
      out.push_back(row);
    }
    SQLFreeStmt(st, SQL_CLOSE);
    return out;
  }
  std::string one(const std::string& sql) {
    std::vector<std::string> r = rows(sql);
    return r.size() == 1 ? r[0] : "<" + std::to_string(r.size()) + " rows>";
  }
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string tablePath(const char* name) { return dataDir + "/" + name + ".csv"; }

void expect(Conn& c, const std::string& sql, SQLRETURN want, const char* wantState, SQLLEN wantRows) {
  std::string state;
  SQLLEN rows = 0;
  SQLRETURN r = c.run(sql, &state, &rows);
  if (r != want || state != wantState || (want != SQL_ERROR && rows != wantRows))
    fail(sql + ": returned " + std::to_string(r) + " " + state + " rows " + std::to_string(rows) + ", expected " +
         std::to_string(want) + " " + wantState + " rows " + std::to_string(wantRows));
}

void statements() {
  Conn c;
  struct Case {
    const char* sql;
    SQLRETURN r;
    const char* state;
    SQLLEN rows;
  };
  const Case cases[] = {
      {"CREATE TABLE people (id INTEGER NOT NULL, name VARCHAR(30), score DOUBLE, big BIGINT)", SQL_SUCCESS, "", 0},
      {"CREATE TABLE People (x INTEGER)", SQL_ERROR, "42S01", 0},
      {"INSERT INTO people VALUES (1, 'ann', 1.5, 10)", SQL_SUCCESS, "", 1},
      {"INSERT INTO people (id, name) VALUES (2, 'bob')", SQL_SUCCESS, "", 1},
      {"INSERT INTO people (name, id, score) VALUES ('cy', 1 + 2, 7 / 2)", SQL_SUCCESS, "", 1},
      {"INSERT INTO people (id, score) VALUES ('4', '2.25')", SQL_SUCCESS, "", 1},
      {"INSERT INTO people SELECT id + 10, name || '2', score * 2, big FROM people WHERE id <= 2", SQL_SUCCESS, "", 2},
      {"INSERT INTO people SELECT id FROM people WHERE id > 100", SQL_ERROR, "21S01", 0},
      {"INSERT INTO people (id) SELECT id FROM people WHERE id > 100", SQL_SUCCESS, "", 0},
      {"UPDATE people SET score = score + 1, name = name || '!' WHERE score IS NOT NULL", SQL_SUCCESS, "", 4},
      {"UPDATE people SET big = id * 1000000000000", SQL_SUCCESS, "", 6},
      {"UPDATE people SET name = 'none' WHERE id = 99", SQL_SUCCESS, "", 0},
      {"DELETE FROM people WHERE id >= 11", SQL_SUCCESS, "", 2},
      {"DELETE FROM people WHERE name LIKE 'zz%'", SQL_SUCCESS, "", 0},
      // Failures: the table stays as it is.
      {"INSERT INTO people (id) VALUES ('seven')", SQL_ERROR, "22018", 0},
      {"UPDATE people SET score = 'high' WHERE id = 1", SQL_ERROR, "22018", 0},
      {"INSERT INTO people (id) VALUES (1.5)", SQL_ERROR, "22018", 0},
      {"INSERT INTO people (id) VALUES (3000000000)", SQL_ERROR, "22003", 0},
      {"INSERT INTO people (name) VALUES ('no id')", SQL_ERROR, "23000", 0},
      {"UPDATE people SET id = NULL", SQL_ERROR, "23000", 0},
      {"INSERT INTO people (id, name) VALUES (5)", SQL_ERROR, "21S01", 0},
      {"INSERT INTO people (nope) VALUES (5)", SQL_ERROR, "42S22", 0},
      {"UPDATE people SET nope = 1", SQL_ERROR, "42S22", 0},
      {"DELETE FROM people WHERE nope = 1", SQL_ERROR, "42S22", 0},
      {"INSERT INTO ghosts VALUES (1)", SQL_ERROR, "42S02", 0},
      {"DROP TABLE ghosts", SQL_ERROR, "42S02", 0},
      {"DROP TABLE \"../people\"", SQL_ERROR, "42S02", 0},
      {"CREATE TABLE \"../escape\" (a INTEGER)", SQL_ERROR, "42S02", 0},
      {"CREATE TABLE odd (a BINARY(4))", SQL_ERROR, "HYC00", 0},
      {"CREATE TABLE twice (a INTEGER, A VARCHAR)", SQL_ERROR, "42S21", 0},
  };
  for (const Case& k : cases) expect(c, k.sql, k.r, k.state, k.rows);
  const std::vector<std::string> want = {"1|ann!|2.5|1000000000000", "2|bob|<NULL>|2000000000000",
                                         "3|cy!|4.0|3000000000000", "4|<NULL>|3.25|4000000000000"};
  if (c.rows("SELECT * FROM people ORDER BY id") != want) fail("people after the statements");
  // A change has no result columns and no cursor.
  c.run("INSERT INTO people (id) VALUES (50)");
  SQLSMALLINT cols = -1;
  SQLNumResultCols(c.st, &cols);
  if (cols != 0) fail("SQLNumResultCols after INSERT: " + std::to_string(cols));
  if (SQLFetch(c.st) != SQL_ERROR || c.stateOf(SQL_HANDLE_STMT, c.st) != "24000") fail("SQLFetch after INSERT");
  // A prepared INSERT runs again and again.
  std::string ins = "INSERT INTO people (id, name) VALUES (60, 'again')";
  SQLPrepare(c.st, reinterpret_cast<SQLCHAR*>(&ins[0]), SQL_NTS);
  for (int i = 0; i < 3; ++i)
    if (SQLExecute(c.st) != SQL_SUCCESS) fail("prepared INSERT, execution " + std::to_string(i + 1));
  if (c.rows("SELECT id FROM people WHERE id = 60").size() != 3)
    fail("three prepared INSERTs");
  // Declared types, sizes and NOT NULL through SQLColumns.
  SQLFreeStmt(c.st, SQL_CLOSE);
  if (SQLColumns(c.st, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(const_cast<char*>("people")), SQL_NTS,
                 nullptr, 0) != SQL_SUCCESS)
    fail("SQLColumns");
  std::string got;
  while (SQLFetch(c.st) == SQL_SUCCESS) {
    char name[64], type[64];
    SQLINTEGER size = 0;
    SQLSMALLINT nullable = 0;
    SQLGetData(c.st, 4, SQL_C_CHAR, name, sizeof name, nullptr);
    SQLGetData(c.st, 6, SQL_C_CHAR, type, sizeof type, nullptr);
    SQLGetData(c.st, 7, SQL_C_SLONG, &size, 0, nullptr);
    SQLGetData(c.st, 11, SQL_C_SSHORT, &nullable, 0, nullptr);
    got += std::string(name) + " " + type + " " + std::to_string(size) + " " + std::to_string(nullable) + ";";
  }
  if (got != "id INTEGER 10 0;name VARCHAR 30 1;score DOUBLE 53 1;big BIGINT 19 1;") fail("SQLColumns: " + got);
  expect(c, "DROP TABLE people", SQL_SUCCESS, "", 0);
  if (std::filesystem::exists(tablePath("people"))) fail("DROP TABLE left the file");
  // A table made again under the name has the new types only.
  expect(c, "CREATE TABLE people (id VARCHAR(5))", SQL_SUCCESS, "", 0);
  expect(c, "INSERT INTO people VALUES ('x')", SQL_SUCCESS, "", 1);
  expect(c, "DROP TABLE people", SQL_SUCCESS, "", 0);
}

// Texts that CSV has to quote, and NULL: the same after a new connection reads the file,
// and after an UPDATE of another column writes every row again.
void roundTrip() {
  const std::vector<std::string> texts = {"",        " ",      "a,b",       "\"",         "say \"hi\"", "line\nbreak",
                                          "\r\n",    "cr\r",   " lead",     "trail ",     "\ttab",      "\"\"",
                                          ",",       "é ü €",  "NULL",      "007",        "1e5",        "x\"\ny,z"};
  {
    Conn c;
    expect(c, "CREATE TABLE texts (n INTEGER, t VARCHAR(40), u VARCHAR(40))", SQL_SUCCESS, "", 0);
    for (size_t i = 0; i < texts.size(); ++i) {
      std::string quoted;
      for (char ch : texts[i]) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
      expect(c, "INSERT INTO texts (n, t) VALUES (" + std::to_string(i) + ", '" + quoted + "')", SQL_SUCCESS, "", 1);
    }
  }
  for (int pass = 0; pass < 2; ++pass) {
    Conn c;
    std::vector<std::string> got = c.rows("SELECT t, u FROM texts ORDER BY n");
    if (got.size() != texts.size()) {
      fail("round trip: " + std::to_string(got.size()) + " rows");
    } else {
      for (size_t i = 0; i < texts.size(); ++i)
        if (got[i] != texts[i] + "|<NULL>") fail("round trip of text " + std::to_string(i) + ": [" + got[i] + "]");
    }
    if (c.rows("SELECT n FROM texts WHERE t = ''").size() != 1 || c.rows("SELECT n FROM texts WHERE t IS NULL").size())
      fail("the empty text is not NULL");
    if (pass == 0) expect(c, "UPDATE texts SET u = NULL WHERE n >= 0", SQL_SUCCESS, "", static_cast<SQLLEN>(texts.size()));
  }
  Conn c;
  expect(c, "DROP TABLE texts", SQL_SUCCESS, "", 0);
}

// A table of rows rows: id, v (all rows the same v), pad.
void makeBig(Conn& c, const char* name, int rows) {
  expect(c, std::string("CREATE TABLE ") + name + " (id INTEGER, v INTEGER, pad VARCHAR(40))", SQL_SUCCESS, "", 0);
  std::ofstream out(tablePath(name), std::ios::app | std::ios::binary);
  for (int i = 0; i < rows; ++i) out << i << ",0,padding padding padding\n";
}

// Every I/O fault in an UPDATE, an INSERT and a CREATE leaves the table's bytes as they were.
void faults() {
  Conn c;
  makeBig(c, "faulty", 20000);
  const int32_t filesBefore = koTestOpenFiles();
  struct Kind {
    uint32_t mask;
    const char* name;
  } kinds[] = {{KoTestIoWrite, "write"}, {KoTestIoWrite | KoTestIoPartial, "partial write"},
               {KoTestIoOpen, "open"}, {KoTestIoRead, "read"}};
  const char* changes[] = {"UPDATE faulty SET v = v + 1", "INSERT INTO faulty VALUES (-1, -1, 'new')",
                           "INSERT INTO faulty SELECT id + 100000, v, 'copy' FROM faulty WHERE id < 3"};
  for (const Kind& k : kinds)
    for (const char* sql : changes) {
      bool fired = true;
      for (uint32_t nth = 1; fired && nth < 200; ++nth) {
        const std::string before = readFile(tablePath("faulty"));
        std::string state;
        koTestFailIo(k.mask, nth);
        SQLRETURN r = c.run(sql, &state);
        fired = koTestIoFaultFired();
        koTestFailIo(0, 0);
        if (!fired) {
          if (r != SQL_SUCCESS) {
            std::string text;
            c.stateOf(SQL_HANDLE_STMT, c.st, &text);
            fail(std::string(sql) + " without a fault: " + state + " " + text);
          }
          break;
        }
        if (r == SQL_SUCCESS) continue;  // a fault the statement does not depend on (the schema file)
        if (r != SQL_ERROR || state.empty()) fail(std::string(sql) + ": a " + k.name + " fault without an error");
        if (readFile(tablePath("faulty")) != before)
          fail(std::string(sql) + ": the table changed after a " + k.name + " fault at " + std::to_string(nth));
        if (std::filesystem::exists(tablePath("faulty") + "~")) fail("a failed change left its twin");
      }
      if (fired) fail(std::string(sql) + ": faults never stopped");
    }
  if (koTestOpenFiles() != filesBefore) fail("files left open after the faults");
  // CREATE failing leaves no table and no declared types.
  for (uint32_t nth = 1; nth < 50; ++nth) {
    koTestFailIo(KoTestIoWrite, nth);
    SQLRETURN r = c.run("CREATE TABLE made (a INTEGER)");
    bool fired = koTestIoFaultFired();
    koTestFailIo(0, 0);
    if (!fired) break;
    if (r == SQL_SUCCESS) {
      expect(c, "DROP TABLE made", SQL_SUCCESS, "", 0);
      continue;
    }
    if (std::filesystem::exists(tablePath("made"))) fail("a failed CREATE TABLE left its file");
  }
  expect(c, "DROP TABLE made", SQL_SUCCESS, "", 0);
  expect(c, "DROP TABLE faulty", SQL_SUCCESS, "", 0);
}

// An array of parameter sets is one change: a fault anywhere in its pass writes none of the
// sets (the table keeps its bytes, every set fails), and without one all of them are in.
void arrayFaults() {
  Conn c;
  makeBig(c, "arr", 2000);
  constexpr SQLULEN kSets = 20;
  SQLINTEGER ids[kSets];
  SQLUSMALLINT status[kSets];
  for (SQLULEN i = 0; i < kSets; ++i) ids[i] = static_cast<SQLINTEGER>(100000 + i);
  std::string sql = "INSERT INTO arr (id, v) VALUES (?, 1)";
  SQLHSTMT ins = SQL_NULL_HSTMT;  // c.st checks the table
  SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &ins);
  if (SQLPrepare(ins, reinterpret_cast<SQLCHAR*>(&sql[0]), SQL_NTS) != SQL_SUCCESS) fail("preparing " + sql);
  SQLSetStmtAttr(ins, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0);
  SQLSetStmtAttr(ins, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  SQLBindParameter(ins, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr);
  SQLULEN written = 0;  // rows of the arrays that went in
  for (uint32_t mask : {uint32_t(KoTestIoWrite), uint32_t(KoTestIoOpen), uint32_t(KoTestIoRead)}) {
    bool fired = true;
    for (uint32_t nth = 1; fired && nth < 100; ++nth) {
      const std::string before = readFile(tablePath("arr"));
      koTestFailIo(mask, nth);
      SQLRETURN r = SQLExecute(ins);
      fired = koTestIoFaultFired();
      koTestFailIo(0, 0);
      if (!fired) {
        SQLLEN count = 0;
        SQLRowCount(ins, &count);
        if (r != SQL_SUCCESS || count != static_cast<SQLLEN>(kSets)) fail("the array without a fault");
        written += kSets;
        if (c.one("SELECT COUNT(*) FROM arr WHERE id >= 100000") != std::to_string(written)) fail("the array's rows");
        break;
      }
      if (r == SQL_SUCCESS) fail("the array succeeded with a fault");
      if (readFile(tablePath("arr")) != before)
        fail("the table changed after a fault in the array's pass at " + std::to_string(nth));
      for (SQLULEN i = 0; i < kSets; ++i)
        if (status[i] != SQL_PARAM_ERROR) fail("a set not marked failed after a fault in the pass");
    }
    if (fired) fail("faults in the array's pass never stopped");
  }
  SQLFreeHandle(SQL_HANDLE_STMT, ins);
  expect(c, "DROP TABLE arr", SQL_SUCCESS, "", 0);
}

// Writers killed at random points of big UPDATEs: every reader finds each row at the same
// version, and the next writer goes on.
void killedWriter() {
  const int rows = 100000;
  {
    Conn c;
    makeBig(c, "big", rows);
  }
  for (int round = 0; round < 6; ++round) {
    pid_t child = fork();
    if (child == 0) {
      Conn c;
      for (;;) c.run("UPDATE big SET v = v + 1");
    }
    // Once the child has replaced the table (it is in its loop, a machine's load
    // notwithstanding), it is killed at a point of a later UPDATE.
    const auto start = std::filesystem::last_write_time(tablePath("big"));
    for (int wait = 0; wait < 12000 && std::filesystem::last_write_time(tablePath("big")) == start; ++wait) usleep(5000);
    usleep(static_cast<useconds_t>(3000 + round * 23000));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    Conn c;
    std::vector<std::string> got = c.rows("SELECT v FROM big");
    bool same = got.size() == static_cast<size_t>(rows);
    for (const std::string& v : got) same = same && v == got[0];
    if (!same) fail("a killed writer left a table of mixed versions (round " + std::to_string(round) + ")");
  }
  Conn c;
  const std::string v = c.rows("SELECT v FROM big WHERE id = 0").at(0);
  if (v == "0") fail("no killed writer ever changed the table: the test saw no write to interrupt");
  expect(c, "UPDATE big SET v = v + 1", SQL_SUCCESS, "", rows);
  if (c.one("SELECT v FROM big WHERE id = 7") != std::to_string(std::stoll(v) + 1)) fail("the writer after a killed one");
  expect(c, "DROP TABLE big", SQL_SUCCESS, "", 0);
}

void increment(int times) {
  Conn c;
  for (int i = 0; i < times; ++i) {
    std::string state;
    if (c.run("UPDATE counter SET n = n + 1 WHERE k = 'x'", &state) != SQL_SUCCESS) fail("increment: " + state);
  }
}

// Two processes, then two threads of one, add to one counter: no update is lost.
void twoWriters() {
  const int times = 150;
  Conn c;
  expect(c, "CREATE TABLE counter (k VARCHAR(5), n INTEGER)", SQL_SUCCESS, "", 0);
  expect(c, "INSERT INTO counter VALUES ('x', 0)", SQL_SUCCESS, "", 1);
  expect(c, "INSERT INTO counter SELECT 'y', 0 FROM counter", SQL_SUCCESS, "", 1);
  pid_t kids[2];
  for (pid_t& kid : kids)
    if ((kid = fork()) == 0) {
      failures = 0;  // the child's own
      increment(times);
      std::fflush(stdout);
      _exit(failures ? 1 : 0);
    }
  for (pid_t kid : kids) {
    int status = 0;
    waitpid(kid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status)) fail("a writer process failed");
  }
  const std::string counted = c.one("SELECT n FROM counter WHERE k = 'x'");
  if (counted != std::to_string(2 * times)) fail("two processes lost updates: n is " + counted);
  std::thread a(increment, times), b(increment, times);
  a.join();
  b.join();
  const std::string total = c.one("SELECT n FROM counter WHERE k = 'x'");
  if (total != std::to_string(4 * times)) fail("two threads lost updates: n is " + total);
  // Busy: a writer that holds the lock beyond the statement's wait.
  BosFileLock lock;
  if (bosLockFile(tablePath("counter").c_str(), 0, &lock)) {
    fail("taking the table's lock");
  } else {
    SQLSetStmtAttr(c.st, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0);
    std::string state, text;
    if (c.run("UPDATE counter SET n = 0", &state) != SQL_ERROR || state != "HY000") fail("a held lock: " + state);
    c.stateOf(SQL_HANDLE_STMT, c.st, &text);
    if (text.find("busy") == std::string::npos) fail("the busy message: " + text);
    bosUnlockFile(&lock);
    SQLSetStmtAttr(c.st, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0);
  }
  expect(c, "UPDATE counter SET n = 0 WHERE k = 'y'", SQL_SUCCESS, "", 1);
}

// Another connection's cache sees two quick changes of the same size.
void cache() {
  Conn a, b;
  expect(a, "CREATE TABLE cached (v INTEGER)", SQL_SUCCESS, "", 0);
  expect(a, "INSERT INTO cached VALUES (1)", SQL_SUCCESS, "", 1);
  if (b.one("SELECT v FROM cached") != "1") fail("cache: first read");
  for (int v = 2; v <= 5; ++v) {
    expect(a, "UPDATE cached SET v = " + std::to_string(v), SQL_SUCCESS, "", 1);
    if (b.one("SELECT v FROM cached") != std::to_string(v)) fail("cache: a same-size change unseen: " + std::to_string(v));
  }
  expect(a, "DROP TABLE cached", SQL_SUCCESS, "", 0);
  expect(b, "SELECT v FROM cached", SQL_ERROR, "42S02", 0);
}

// Read-only data sources and modes; autocommit only.
void readOnly() {
  {
    Conn c;
    expect(c, "CREATE TABLE kept (v INTEGER)", SQL_SUCCESS, "", 0);
    char yes[4] = "";
    SQLGetInfo(c.dbc, SQL_DATA_SOURCE_READ_ONLY, yes, sizeof yes, nullptr);
    if (std::string(yes) != "N") fail("SQL_DATA_SOURCE_READ_ONLY of a writable source: " + std::string(yes));
    if (SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_ROLLBACK) != SQL_SUCCESS) fail("SQLEndTran in autocommit mode");
    // Manual-commit mode is not entered (01S02, autocommit stays on); a ROLLBACK of changes
    // made since then fails, a COMMIT succeeds.
    SQLUINTEGER mode = 99;
    if (SQLSetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0) !=
            SQL_SUCCESS_WITH_INFO ||
        c.stateOf(SQL_HANDLE_DBC, c.dbc) != "01S02")
      fail("manual-commit mode is not refused with 01S02");
    SQLGetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT, &mode, 0, nullptr);
    if (mode != SQL_AUTOCOMMIT_ON) fail("autocommit is not on after asking for manual commit");
    if (SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_ROLLBACK) != SQL_SUCCESS) fail("a ROLLBACK of nothing");
    expect(c, "INSERT INTO kept VALUES (0)", SQL_SUCCESS, "", 1);
    if (SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_ROLLBACK) != SQL_ERROR || c.stateOf(SQL_HANDLE_DBC, c.dbc) != "HYC00")
      fail("a ROLLBACK of committed changes succeeded");
    expect(c, "DELETE FROM kept", SQL_SUCCESS, "", 1);
    if (SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT) != SQL_SUCCESS) fail("a COMMIT in autocommit-only mode");
    SQLUSMALLINT txn = 99;
    SQLGetInfo(c.dbc, SQL_TXN_CAPABLE, &txn, sizeof txn, nullptr);
    if (txn != SQL_TC_NONE) fail("SQL_TXN_CAPABLE");
    SQLSetConnectAttr(c.dbc, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);
    expect(c, "INSERT INTO kept VALUES (1)", SQL_ERROR, "HY000", 0);
    SQLSetConnectAttr(c.dbc, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_WRITE), 0);
    expect(c, "INSERT INTO kept VALUES (1)", SQL_SUCCESS, "", 1);
  }
  const std::string before = readFile(tablePath("kept"));
  Conn c("ReadOnly=1");
  char yes[4] = "";
  SQLGetInfo(c.dbc, SQL_DATA_SOURCE_READ_ONLY, yes, sizeof yes, nullptr);
  if (std::string(yes) != "Y") fail("SQL_DATA_SOURCE_READ_ONLY with ReadOnly=1: " + std::string(yes));
  SQLSetConnectAttr(c.dbc, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_WRITE), 0);
  for (const char* sql : {"CREATE TABLE other (v INTEGER)", "DROP TABLE kept", "INSERT INTO kept VALUES (2)",
                          "UPDATE kept SET v = 3", "DELETE FROM kept"}) {
    std::string state, text;
    if (c.run(sql, &state) != SQL_ERROR || state != "HY000") fail(std::string(sql) + " on a read-only source: " + state);
    c.stateOf(SQL_HANDLE_STMT, c.st, &text);
    if (text.find("read-only") == std::string::npos) fail(std::string(sql) + ": " + text);
  }
  if (c.one("SELECT v FROM kept") != "1" || readFile(tablePath("kept")) != before) fail("a read-only source changed");
  Conn w;
  expect(w, "DROP TABLE kept", SQL_SUCCESS, "", 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: driver_write WORKDIR\n");
    return 2;
  }
  std::filesystem::remove_all(argv[1]);
  dataDir = std::string(argv[1]) + "/data";
  std::filesystem::create_directories(dataDir);
  // A part by name (second argument), or all of them.
  const struct {
    const char* name;
    void (*run)();
  } parts[] = {{"statements", statements}, {"roundtrip", roundTrip}, {"faults", faults},
               {"arrayfaults", arrayFaults}, {"killed", killedWriter}, {"writers", twoWriters},
               {"cache", cache},             {"readonly", readOnly}};
  for (const auto& part : parts)
    if (argc < 3 || std::strcmp(argv[2], part.name) == 0) part.run();
  std::filesystem::remove_all(argv[1]);
  std::printf("%s\n", failures ? "driver_write: FAILED" : "driver_write: all checks passed");
  return failures ? 1 : 0;
}
