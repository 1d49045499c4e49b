/* A small C client of kodrv through unixODBC's driver manager (libodbc), or with
 * KODRV_DIRECT through the driver's own entry points, loaded by the client (direct.h).
 *
 *   driver_client api     DRIVER WORKDIR        the result and diagnostic calls one by one, and
 *                                               what the driver lets a hostile caller do
 *   driver_client threads DRIVER WORKDIR [N]    N threads (default 6) with handles of their own,
 *                                               two more sharing one connection, all at once
 *
 * It writes its tables, odbcinst.ini and odbc.ini into WORKDIR and points unixODBC there
 * (ODBCSYSINI, ODBCINI), so nothing outside WORKDIR is used; connecting directly, the
 * connection strings name the data directory themselves. Built with -fsanitize=thread in
 * the tsan preset (together with the driver and kocore), the threads run is the driver's
 * thread-sanitizer test: unixODBC's own code is not instrumented, but its locks are seen
 * through the sanitizer's interceptors. On Windows (always direct) the api run alone is
 * built. Exit status 0 when every check passed. */
#if defined(KODRV_DIRECT)
#include "direct.h"
#else
#include <sql.h>
#include <sqlext.h>
#endif
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#if defined(_WIN32)
#include <direct.h>
#define mkdir(path, mode) _mkdir(path)
#else
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

static int failures = 0;
#if defined(_WIN32)
#define pthread_mutex_lock(lock)
#define pthread_mutex_unlock(lock)
#else
static pthread_mutex_t report_lock = PTHREAD_MUTEX_INITIALIZER;
#endif

static void fail(const char* fmt, ...) {
  va_list ap;
  pthread_mutex_lock(&report_lock);
  va_start(ap, fmt);
  fputs("FAIL: ", stdout);
  vprintf(fmt, ap);
  fputc('\n', stdout);
  va_end(ap);
  ++failures;
  pthread_mutex_unlock(&report_lock);
}

/* The first diagnostic of a handle: its SQLSTATE, and its text when text is given. */
static void diag(SQLSMALLINT type, SQLHANDLE h, char state[6], char* text, size_t size) {
  SQLINTEGER native = 0;
  SQLCHAR msg[512] = "";
  SQLSMALLINT len = 0;
  strcpy(state, "-----");
  if (SQLGetDiagRec(type, h, 1, (SQLCHAR*)state, &native, msg, sizeof msg, &len) == SQL_NO_DATA) strcpy(state, "none");
  if (text) snprintf(text, size, "%s", (char*)msg);
}

#define CHECK(call, want)                                                                           \
  do {                                                                                              \
    SQLRETURN r_ = (call);                                                                          \
    if (r_ != (want)) fail("%s:%d: %s returned %d, expected %d", __FILE__, __LINE__, #call, r_, want); \
  } while (0)

static void expect_state(SQLSMALLINT type, SQLHANDLE h, const char* want, const char* what) {
  char state[6], text[512];
  diag(type, h, state, text, sizeof text);
  if (strcmp(state, want)) fail("%s: SQLSTATE %s (%s), expected %s", what, state, text, want);
}

static void write_file(const char* path, const char* text) {
  FILE* f = fopen(path, "w");
  if (!f) {
    perror(path);
    exit(2);
  }
  fputs(text, f);
  fclose(f);
}

static void make_dirs(const char* dir) {
  char path[4096];
  snprintf(path, sizeof path, "%s", dir);
  for (char* p = path + 1; *p; ++p)
    if (*p == '/' || *p == '\\') {
      char separator = *p;
      *p = 0;
      mkdir(path, 0700);
      *p = separator;
    }
  mkdir(path, 0700);
}

static char work_dir[2048];

/* Tables and driver manager settings in dir. */
static void set_up(const char* driver, const char* dir, int big_rows) {
  char path[4096], text[8192];
#if defined(_WIN32)
  /* Under Wine the Unix path of the work area is reached through drive Z:, in the form a
     Windows driver takes. */
  snprintf(work_dir, sizeof work_dir, "%s%s", dir[0] == '/' ? "Z:" : "", dir);
  for (char* p = work_dir; *p; ++p)
    if (*p == '/') *p = '\\';
  dir = work_dir;
#else
  snprintf(work_dir, sizeof work_dir, "%s", dir);
#endif
  make_dirs(dir);
  snprintf(path, sizeof path, "%s/data", dir);
  mkdir(path, 0700);
  snprintf(path, sizeof path, "%s/data/t.csv", dir);
  write_file(path,
             "id,name,n,numtext,word\n"
             "1,alpha,10,12,x\n"
             "2,the longest name of all,20,-7,y\n"
             "3,,30,40000,z\n"
             "4,delta,,5,w\n");
  snprintf(path, sizeof path, "%s/data/big.csv", dir);
  FILE* f = fopen(path, "w");
  if (!f) {
    perror(path);
    exit(2);
  }
  /* Sorted by k, pad, s and id, a record takes some 60 bytes: more rows than the sort's
     4 MB hold go to runs in a temporary file of the sort's own. */
  fputs("id,k,s,pad\n", f);
  unsigned x = 12345;
  for (int i = 1; i <= big_rows; ++i) {
    x = x * 1103515245u + 12345u;
    fprintf(f, "%d,%u,w%08u,pad-%036u\n", i, (x >> 16) % 1000, (x >> 3) % 100000000u, (x >> 7) % 1000u);
  }
  fclose(f);
  snprintf(path, sizeof path, "%s/odbcinst.ini", dir);
  snprintf(text, sizeof text, "[kodrv]\nDriver = %s\nThreading = 0\n", driver);
  write_file(path, text);
  snprintf(path, sizeof path, "%s/odbc.ini", dir);
  snprintf(text, sizeof text,
           "[kothreads]\nDriver = kodrv\nDatabase = %s/data\n\n"
           "[kotraced]\nDriver = kodrv\nDatabase = %s/data\nTrace = 1\nTraceFile = %s/threads.trc\n",
           dir, dir, dir);
  write_file(path, text);
#if defined(KODRV_DIRECT)
  (void)driver;
#else
  setenv("ODBCSYSINI", dir, 1);
  snprintf(path, sizeof path, "%s/odbc.ini", dir);
  setenv("ODBCINI", path, 1);
#endif
}

/* A connection string for data source dsn of odbc.ini with the attributes more (or ""):
 * through the driver manager the DSN, connecting directly its settings spelt out. */
static void connection_string(char* out, size_t size, const char* dsn, const char* more) {
#if defined(KODRV_DIRECT)
  if (!strcmp(dsn, "kotraced"))
    snprintf(out, size, "Database=%s/data;Trace=1;TraceFile=%s/threads.trc;%s", work_dir, work_dir, more);
  else
    snprintf(out, size, "Database=%s/data;%s", work_dir, more);
#else
  snprintf(out, size, "DSN=%s;%s", dsn, more);
#endif
}

/* Connects with the attributes more over DSN dsn; the driver's answer. */
static SQLRETURN try_connect(SQLHDBC dbc, const char* dsn, const char* more) {
  char in[8192];
  connection_string(in, sizeof in, dsn, more);
  return SQLDriverConnect(dbc, NULL, (SQLCHAR*)in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
}

static SQLHDBC connect_to(SQLHENV env, const char* dsn) {
  SQLHDBC dbc = SQL_NULL_HDBC;
  CHECK(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  SQLRETURN r = try_connect(dbc, dsn, "");
  if (!SQL_SUCCEEDED(r)) {
    char state[6], text[512];
    diag(SQL_HANDLE_DBC, dbc, state, text, sizeof text);
    fail("connecting to %s: %s %s", dsn, state, text);
  }
  return dbc;
}

static void disconnect(SQLHDBC dbc) {
  CHECK(SQLDisconnect(dbc), SQL_SUCCESS);
  CHECK(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
}

/* ---- api ----------------------------------------------------------------------------- */

static void api(SQLHENV env) {
  SQLHDBC dbc = connect_to(env, "kothreads");
  SQLHSTMT st;
  CHECK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);

  /* Described once prepared, before it runs. */
  CHECK(SQLPrepare(st, (SQLCHAR*)"SELECT id, name AS who, n, numtext, word FROM t ORDER BY id DESC", SQL_NTS),
        SQL_SUCCESS);
  SQLSMALLINT cols = 0;
  CHECK(SQLNumResultCols(st, &cols), SQL_SUCCESS);
  if (cols != 5) fail("SQLNumResultCols: %d", cols);
  SQLCHAR name[64];
  SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  CHECK(SQLDescribeCol(st, 2, name, sizeof name, &nameLen, &type, &size, &digits, &nullable), SQL_SUCCESS);
  if (strcmp((char*)name, "who") || type != SQL_VARCHAR || size != 23 || nullable != SQL_NULLABLE)
    fail("SQLDescribeCol 2: %s type %d size %lu nullable %d", name, type, (unsigned long)size, nullable);
  CHECK(SQLDescribeCol(st, 1, name, sizeof name, &nameLen, &type, &size, &digits, &nullable), SQL_SUCCESS);
  if (strcmp((char*)name, "id") || type != SQL_INTEGER || nullable != SQL_NO_NULLS)
    fail("SQLDescribeCol 1: %s type %d nullable %d", name, type, nullable);
  CHECK(SQLDescribeCol(st, 9, name, sizeof name, &nameLen, &type, &size, &digits, &nullable), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "07009", "SQLDescribeCol 9");
  SQLLEN num = 0;
  CHECK(SQLColAttribute(st, 3, SQL_DESC_DISPLAY_SIZE, NULL, 0, NULL, &num), SQL_SUCCESS);
  if (num != 11) fail("display size of an INTEGER: %ld", (long)num);
  CHECK(SQLColAttribute(st, 1, SQL_DESC_COUNT, NULL, 0, NULL, &num), SQL_SUCCESS);
  if (num != 5) fail("SQL_DESC_COUNT: %ld", (long)num);
  SQLCHAR label[64];
  SQLSMALLINT labelLen = 0;
  CHECK(SQLColAttribute(st, 2, SQL_DESC_LABEL, label, sizeof label, &labelLen, NULL), SQL_SUCCESS);
  if (strcmp((char*)label, "who") || labelLen != 3) fail("SQL_DESC_LABEL: %s", label);
  CHECK(SQLColAttribute(st, 2, SQL_DESC_BASE_COLUMN_NAME, label, sizeof label, &labelLen, NULL), SQL_SUCCESS);
  if (strcmp((char*)label, "name")) fail("SQL_DESC_BASE_COLUMN_NAME: %s", label);
  CHECK(SQLColAttribute(st, 4, SQL_DESC_TYPE_NAME, label, sizeof label, &labelLen, NULL), SQL_SUCCESS);
  if (strcmp((char*)label, "INTEGER")) fail("SQL_DESC_TYPE_NAME: %s", label);

  /* Bound columns: an integer and a text cut to its buffer. */
  SQLINTEGER id = 0;
  SQLLEN idInd = 0, whoInd = 0;
  char who[6];
  CHECK(SQLBindCol(st, 1, SQL_C_SLONG, &id, 0, &idInd), SQL_SUCCESS);
  CHECK(SQLBindCol(st, 2, SQL_C_CHAR, who, sizeof who, &whoInd), SQL_SUCCESS);
  CHECK(SQLExecute(st), SQL_SUCCESS);
  SQLLEN rows = 0;
  CHECK(SQLRowCount(st, &rows), SQL_SUCCESS);
  if (rows != 4) fail("SQLRowCount after an ordered SELECT: %ld", (long)rows);
  CHECK(SQLFetch(st), SQL_SUCCESS);
  if (id != 4 || strcmp(who, "delta") || whoInd != 5) fail("row 1: %d %s %ld", (int)id, who, (long)whoInd);
  CHECK(SQLFetch(st), SQL_SUCCESS);
  if (id != 3 || whoInd != SQL_NULL_DATA) fail("row 2: %d ind %ld", (int)id, (long)whoInd);
  CHECK(SQLFetch(st), SQL_SUCCESS_WITH_INFO);
  expect_state(SQL_HANDLE_STMT, st, "01004", "a bound text cut");
  if (id != 2 || strcmp(who, "the l") || whoInd != 23) fail("row 3: %d %s %ld", (int)id, who, (long)whoInd);

  /* SQLGetData: a text in pieces, then numbers as several C types. */
  char piece[8];
  SQLLEN ind = 0;
  char whole[64] = "";
  SQLRETURN r;
  int calls = 0;
  CHECK(SQLBindCol(st, 2, SQL_C_CHAR, NULL, 0, NULL), SQL_SUCCESS); /* unbind: SQLGetData may read it */
  while ((r = SQLGetData(st, 2, SQL_C_CHAR, piece, sizeof piece, &ind)) != SQL_NO_DATA) {
    if (r == SQL_ERROR) {
      fail("SQLGetData in pieces failed");
      break;
    }
    strcat(whole, piece);
    ++calls;
  }
  if (strcmp(whole, "the longest name of all") || calls != 4) fail("pieces: '%s' in %d calls", whole, calls);
  SQLINTEGER n32 = 0;
  SQLBIGINT n64 = 0;
  SQLSMALLINT n16 = 0;
  double d = 0;
  CHECK(SQLGetData(st, 3, SQL_C_SLONG, &n32, 0, &ind), SQL_SUCCESS);
  CHECK(SQLGetData(st, 4, SQL_C_SBIGINT, &n64, 0, &ind), SQL_SUCCESS);
  CHECK(SQLGetData(st, 4, SQL_C_SSHORT, &n16, 0, &ind), SQL_NO_DATA); /* read already */
  if (n32 != 20 || n64 != -7) fail("numbers: %d %lld", (int)n32, (long long)n64);
  CHECK(SQLGetData(st, 5, SQL_C_SLONG, &n32, 0, &ind), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "22018", "a word as an integer");
  SQLWCHAR wide[8];
  CHECK(SQLGetData(st, 5, SQL_C_WCHAR, wide, sizeof wide, &ind), SQL_SUCCESS);
  if (wide[0] != 'y' || wide[1] != 0 || ind != 2) fail("SQL_C_WCHAR: %d %ld", wide[0], (long)ind);
  CHECK(SQLFetch(st), SQL_SUCCESS);
  CHECK(SQLGetData(st, 4, SQL_C_SSHORT, &n16, 0, &ind), SQL_SUCCESS);
  CHECK(SQLGetData(st, 3, SQL_C_DOUBLE, &d, 0, &ind), SQL_SUCCESS);
  if (n16 != 12 || d != 10.0) fail("text 12 as a short: %d, 10 as a double: %g", n16, d);
  CHECK(SQLFetch(st), SQL_NO_DATA);
  CHECK(SQLMoreResults(st), SQL_NO_DATA);
  CHECK(SQLFreeStmt(st, SQL_UNBIND), SQL_SUCCESS);

  /* Executed again, and read with a NULL and no indicator; a number out of a short's range. */
  CHECK(SQLExecute(st), SQL_SUCCESS);
  CHECK(SQLFetch(st), SQL_SUCCESS); /* id 4: n is NULL */
  CHECK(SQLGetData(st, 3, SQL_C_SLONG, &n32, 0, NULL), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "22002", "NULL without an indicator");
  CHECK(SQLFetch(st), SQL_SUCCESS); /* id 3: numtext 40000 */
  CHECK(SQLGetData(st, 4, SQL_C_SSHORT, &n16, 0, &ind), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "22003", "40000 as a short");
  CHECK(SQLCloseCursor(st), SQL_SUCCESS);
  CHECK(SQLCloseCursor(st), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "24000", "closing a closed cursor");

  /* The diagnostic fields of an error. */
  CHECK(SQLExecDirect(st, (SQLCHAR*)"SELECT * FROM t WHERE name LIKE", SQL_NTS), SQL_ERROR);
  SQLINTEGER count = 0, native = 0;
  SQLCHAR state[6], text[256], origin[32];
  SQLSMALLINT len = 0;
  CHECK(SQLGetDiagField(SQL_HANDLE_STMT, st, 0, SQL_DIAG_NUMBER, &count, 0, NULL), SQL_SUCCESS);
  CHECK(SQLGetDiagField(SQL_HANDLE_STMT, st, 1, SQL_DIAG_SQLSTATE, state, sizeof state, &len), SQL_SUCCESS);
  CHECK(SQLGetDiagField(SQL_HANDLE_STMT, st, 1, SQL_DIAG_NATIVE, &native, 0, NULL), SQL_SUCCESS);
  CHECK(SQLGetDiagField(SQL_HANDLE_STMT, st, 1, SQL_DIAG_MESSAGE_TEXT, text, sizeof text, &len), SQL_SUCCESS);
  CHECK(SQLGetDiagField(SQL_HANDLE_STMT, st, 1, SQL_DIAG_CLASS_ORIGIN, origin, sizeof origin, &len), SQL_SUCCESS);
  if (count != 1 || strcmp((char*)state, "42000") || native != 25001 || !strstr((char*)text, "stops at") ||
      strcmp((char*)origin, "ISO 9075"))
    fail("diagnostic fields: %d %s %d %s %s", (int)count, state, (int)native, text, origin);
  CHECK(SQLGetDiagRec(SQL_HANDLE_STMT, st, 2, state, &native, text, sizeof text, &len), SQL_NO_DATA);

  /* At most so many rows. */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_MAX_ROWS, (SQLPOINTER)2, 0), SQL_SUCCESS);
  CHECK(SQLExecDirect(st, (SQLCHAR*)"SELECT id FROM t", SQL_NTS), SQL_SUCCESS);
  int fetched = 0;
  while (SQLFetch(st) == SQL_SUCCESS) ++fetched;
  if (fetched != 2) fail("SQL_ATTR_MAX_ROWS 2: %d rows", fetched);
  CHECK(SQLFreeHandle(SQL_HANDLE_STMT, st), SQL_SUCCESS);
  disconnect(dbc);
}

/* ---- a hostile caller ----------------------------------------------------------------- */

static char* read_file(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  char* text = malloc((size_t)n + 1);
  size_t got = fread(text, 1, (size_t)n, f);
  text[got] = 0;
  fclose(f);
  return text;
}

static int count_of(const char* text, const char* what) {
  int n = 0;
  for (const char* p = text; p && (p = strstr(p, what)); p += strlen(what)) ++n;
  return n;
}

/* A statement that must fail with state want and a message holding has. */
static void expect_refused(SQLHSTMT st, const char* sql, const char* want, const char* has) {
  if (SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS) != SQL_ERROR) {
    fail("%.60s: not refused", sql);
    SQLCloseCursor(st);
    return;
  }
  char state[6], text[512];
  diag(SQL_HANDLE_STMT, st, state, text, sizeof text);
  if (strcmp(state, want) || !strstr(text, has)) fail("%.60s: %s %s, expected %s with '%s'", sql, state, text, want, has);
}

/* The first column of every row as text, joined with "|". */
static void rows_of(SQLHSTMT st, const char* sql, char* out, size_t size) {
  out[0] = 0;
  if (!SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS))) {
    char state[6], text[512];
    diag(SQL_HANDLE_STMT, st, state, text, sizeof text);
    fail("%.60s: %s %s", sql, state, text);
    return;
  }
  char value[256];
  SQLLEN ind = 0;
  while (SQLFetch(st) == SQL_SUCCESS) {
    if (!SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_CHAR, value, sizeof value, &ind))) strcpy(value, "?");
    if (ind == SQL_NULL_DATA) strcpy(value, "NULL");
    snprintf(out + strlen(out), size - strlen(out), "%s%s", out[0] ? "|" : "", value);
  }
  SQLCloseCursor(st);
}

/* Table names lead nowhere but to regular files directly inside the Database directory;
 * FIFOs, directories and links are no tables, and the catalog lists only real ones. */
static void hostile_names(SQLHSTMT st) {
  char path[4096], target[4096];
  snprintf(path, sizeof path, "%s/outside", work_dir);
  mkdir(path, 0700);
  snprintf(path, sizeof path, "%s/outside/secret.csv", work_dir);
  write_file(path, "secret\n42\n");
  snprintf(path, sizeof path, "%s/data/sub", work_dir);
  mkdir(path, 0700);
  snprintf(path, sizeof path, "%s/data/sub/t.csv", work_dir);
  write_file(path, "x\n1\n");
  snprintf(path, sizeof path, "%s/data/dir.csv", work_dir);
  mkdir(path, 0700);
#if !defined(_WIN32)
  snprintf(target, sizeof target, "%s/outside/secret.csv", work_dir);
  snprintf(path, sizeof path, "%s/data/link.csv", work_dir);
  unlink(path);
  if (symlink(target, path)) fail("symlink %s", path);
  snprintf(path, sizeof path, "%s/data/fifo.csv", work_dir);
  unlink(path);
  if (mkfifo(path, 0600)) fail("mkfifo %s", path);
#else
  (void)target;
#endif
  char tooLong[400];
  snprintf(tooLong, sizeof tooLong, "SELECT * FROM \"%0300d\"", 7);
  static const struct {
    const char* sql;
    const char* why;
  } cases[] = {
      {"SELECT * FROM \"../outside/secret\"", "holds no path"},
      {"SELECT * FROM \"..\\outside\\secret\"", "holds no path"},
      {"SELECT * FROM \"sub/t\"", "holds no path"},
      {"SELECT * FROM \"C:t\"", "holds no path"},
      {"SELECT * FROM \"..\"", "not a directory"},
      {"SELECT * FROM \"t\001\"", "control character"},
      {"SELECT * FROM dir", "not a regular file"},
      {"SELECT * FROM \"NUL\"", "not found"},
#if !defined(_WIN32)
      {"SELECT * FROM link", "is a link"},
      {"SELECT * FROM fifo", "not a regular file"},  /* before: the statement hung */
#endif
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) expect_refused(st, cases[i].sql, "42S02", cases[i].why);
  expect_refused(st, tooLong, "42S02", "too long");

  /* The catalog: the regular tables, never the link, the FIFO or the directory. */
  char names[1024] = "", value[256];
  SQLLEN ind = 0;
  CHECK(SQLTables(st, NULL, 0, NULL, 0, NULL, 0, NULL, 0), SQL_SUCCESS);
  while (SQLFetch(st) == SQL_SUCCESS && SQL_SUCCEEDED(SQLGetData(st, 3, SQL_C_CHAR, value, sizeof value, &ind)))
    snprintf(names + strlen(names), sizeof names - strlen(names), "%s ", value);
  SQLCloseCursor(st);
  if (!strstr(names, "t ") || strstr(names, "link") || strstr(names, "fifo") || strstr(names, "dir") ||
      strstr(names, "secret"))
    fail("SQLTables lists %s", names);
  int columns = 0, foreign = 0;
  CHECK(SQLColumns(st, NULL, 0, NULL, 0, NULL, 0, NULL, 0), SQL_SUCCESS); /* opens every table: no FIFO */
  while (SQLFetch(st) == SQL_SUCCESS && SQL_SUCCEEDED(SQLGetData(st, 3, SQL_C_CHAR, value, sizeof value, &ind))) {
    ++columns;
    foreign += !strcmp(value, "link") || !strcmp(value, "fifo") || !strcmp(value, "dir");
  }
  SQLCloseCursor(st);
  if (columns < 5 || foreign) fail("SQLColumns: %d columns, %d of no table", columns, foreign);
}

/* Files a table cannot be read from: more columns than a result can have, a quote that is
 * never closed. */
static void hostile_files(SQLHSTMT st) {
  char path[4096];
  static const int widths[] = {40000, 65536};
  for (int w = 0; w < 2; ++w) {
    snprintf(path, sizeof path, "%s/data/wide%d.csv", work_dir, widths[w]);
    FILE* f = fopen(path, "w");
    for (int c = 0; c < widths[w]; ++c) fprintf(f, "%sc%d", c ? "," : "", c);
    fputs("\n1\n", f);
    fclose(f);
    char sql[64], has[32];
    snprintf(sql, sizeof sql, "SELECT * FROM wide%d", widths[w]);
    snprintf(has, sizeof has, "has %d columns", widths[w]);
    expect_refused(st, sql, "HY000", has);
  }
  snprintf(path, sizeof path, "%s/data/open.csv", work_dir);
  write_file(path, "a,b\n1,x\n2,\"never closed\n3,y\n");
  expect_refused(st, "SELECT * FROM open", "HY000", "line 3 has a quote that is never closed");
}

/* Statements past the driver's limits fail at once, within bounded memory. */
static void hostile_statements(SQLHSTMT st) {
  const size_t terms = 500000; /* "1+" a term: a statement of 1 MB */
  char* sql = malloc(terms * 2 + 32);
  strcpy(sql, "SELECT 1");
  char* p = sql + strlen(sql);
  for (size_t i = 1; i < terms; ++i) p[0] = '+', p[1] = '1', p += 2;
  strcpy(p, " FROM t");
#if !defined(_WIN32)
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
#endif
  clock_t started = clock();
  expect_refused(st, sql, "42000", "too complex");
  double seconds = (double)(clock() - started) / CLOCKS_PER_SEC;
#if !defined(_WIN32)
  getrusage(RUSAGE_SELF, &after);
  long grown = (after.ru_maxrss - before.ru_maxrss) / 1024; /* MB */
  if (grown > 100) fail("a 1 MB statement took %ld MB", grown);
  printf("a 1 MB statement: %.2f s of processor time, %ld MB more memory at most\n", seconds, grown);
#endif
  /* Within the limits: 999 terms run, and the column's name is the whole expression. */
  strcpy(sql, "SELECT 1");
  p = sql + strlen(sql);
  for (int i = 1; i < 999; ++i) p[0] = '+', p[1] = '1', p += 2;
  strcpy(p, " FROM t");
  char out[64];
  rows_of(st, sql, out, sizeof out);
  if (strcmp(out, "999|999|999|999")) fail("999 terms: %s", out);
  SQLSMALLINT labelLen = 0;
  char label[8];
  CHECK(SQLPrepare(st, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS);
  SQLColAttribute(st, 1, SQL_DESC_LABEL, label, sizeof label, &labelLen, NULL);
  if (labelLen != 999 + 998 * 3) fail("the name of 999 terms is %d bytes", labelLen);
  /* Nested 1001 levels, and a result of 40,000 columns. */
  strcpy(sql, "SELECT ");
  for (int i = 0; i < 1001; ++i) strcat(sql, "-");
  strcat(sql, "1 FROM t");
  expect_refused(st, sql, "42000", "");
  strcpy(sql, "SELECT n");
  for (int i = 1; i < 40000; ++i) strcat(sql + 7 + 2 * (i - 1), ",n");
  strcat(sql, " FROM t");
  expect_refused(st, sql, "42000", "32767 columns");
  free(sql);
  (void)seconds;
}

/* Integers at the edges of their types, integers and reals in one order, and NaN. */
static void integer_edges(SQLHSTMT st) {
  char path[4096], out[512];
  snprintf(path, sizeof path, "%s/data/edge.csv", work_dir);
  /* txt: texts (a blank before each) that are numbers; r: reals, infinities among them. */
  write_file(path,
             "k,big,txt,r\n"
             "4000000000000000000,9223372036854775807, 9223372036854775808,1e999\n"
             "9000000000000000000,1, 18446744073709551615,-1e999\n"
             "-4611686018427387904,2, 1e19,1.5\n");
  /* k + k: an integer, a real past the integers, the least integer: ordered as numbers. */
  rows_of(st, "SELECT k + k FROM edge ORDER BY k + k", out, sizeof out);
  if (strcmp(out, "-9223372036854775808|8000000000000000000|1.8e+19")) fail("ORDER BY k + k: %s", out);
  rows_of(st, "SELECT k FROM edge ORDER BY k + k DESC", out, sizeof out);
  if (strcmp(out, "9000000000000000000|4000000000000000000|-4611686018427387904")) fail("DESC: %s", out);
  /* An integer that overflows is a real, which a 64-bit integer cannot hold. */
  rows_of(st, "SELECT big + 1 FROM edge", out, sizeof out);
  if (strcmp(out, "9.22337203685478e+18|2|3")) fail("big + 1: %s", out);
  SQLBIGINT i64 = 0;
  SQLUBIGINT u64 = 0;
  SQLLEN ind = 0;
  CHECK(SQLExecDirect(st, (SQLCHAR*)"SELECT big + 1, txt, 9223372036854775808.0, 10000000000000000000.0 FROM edge",
                      SQL_NTS),
        SQL_SUCCESS);
  CHECK(SQLFetch(st), SQL_SUCCESS);
  for (SQLUSMALLINT col = 1; col <= 3; ++col) {
    CHECK(SQLGetData(st, col, SQL_C_SBIGINT, &i64, 0, &ind), SQL_ERROR);
    expect_state(SQL_HANDLE_STMT, st, "22003", "9223372036854775808 as SQL_C_SBIGINT");
  }
  CHECK(SQLGetData(st, 4, SQL_C_UBIGINT, &u64, 0, &ind), SQL_SUCCESS);
  if (u64 != 10000000000000000000ull) fail("1e19 as SQL_C_UBIGINT: %llu", (unsigned long long)u64);
  CHECK(SQLFetch(st), SQL_SUCCESS);
  CHECK(SQLGetData(st, 2, SQL_C_UBIGINT, &u64, 0, &ind), SQL_SUCCESS);
  if (u64 != 18446744073709551615ull) fail("'18446744073709551615' as SQL_C_UBIGINT: %llu", (unsigned long long)u64);
  CHECK(SQLFetch(st), SQL_SUCCESS);
  CHECK(SQLGetData(st, 2, SQL_C_UBIGINT, &u64, 0, &ind), SQL_SUCCESS);
  if (u64 != 10000000000000000000ull) fail("'1e19' as SQL_C_UBIGINT: %llu", (unsigned long long)u64);
  CHECK(SQLGetData(st, 3, SQL_C_UBIGINT, &u64, 0, &ind), SQL_SUCCESS);
  if (u64 != 9223372036854775808ull) fail("9223372036854775808.0 as SQL_C_UBIGINT: %llu", (unsigned long long)u64);
  SQLCloseCursor(st);
  /* 2^64 as a real is past SQL_C_UBIGINT. */
  CHECK(SQLExecDirect(st, (SQLCHAR*)"SELECT 18446744073709551616.0 FROM edge", SQL_NTS), SQL_SUCCESS);
  CHECK(SQLFetch(st), SQL_SUCCESS);
  CHECK(SQLGetData(st, 1, SQL_C_UBIGINT, &u64, 0, &ind), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "22003", "2^64 as SQL_C_UBIGINT");
  SQLCloseCursor(st);
  /* Infinity less infinity is NULL, which equals nothing. */
  rows_of(st, "SELECT r - r FROM edge", out, sizeof out);
  if (strcmp(out, "NULL|NULL|0.0")) fail("inf - inf: %s", out);
  rows_of(st, "SELECT k FROM edge WHERE r - r = 12345", out, sizeof out);
  if (out[0]) fail("NaN compared equal: %s", out);
  /* Integers and reals compare exactly: 2^63 - 1 is less than the real 2^63. */
  rows_of(st, "SELECT big FROM edge WHERE big < 9223372036854775808.0 AND big >= 9223372036854775807", out,
          sizeof out);
  if (strcmp(out, "9223372036854775807")) fail("2^63 - 1 against the real 2^63: %s", out);
}

/* Bytes that are not UTF-8 become one UTF-16 unit each (Latin-1), never a lone surrogate. */
static void wide_text(SQLHSTMT st) {
  char path[4096];
  snprintf(path, sizeof path, "%s/data/utf.csv", work_dir);
  write_file(path, "w\n\xED\xA0\x80\n\xF4\x90\x80\x80\n\xC0\xAF\n\xC3\xA9\n\xF0\x9F\x98\x80\n");
  static const SQLWCHAR want[][5] = {{0xED, 0xA0, 0x80}, {0xF4, 0x90, 0x80, 0x80}, {0xC0, 0xAF}, {0xE9}, {0xD83D, 0xDE00}};
  CHECK(SQLExecDirect(st, (SQLCHAR*)"SELECT w FROM utf", SQL_NTS), SQL_SUCCESS);
  for (int row = 0; row < 5; ++row) {
    SQLWCHAR got[8];
    SQLLEN ind = 0;
    memset(got, 0, sizeof got);
    CHECK(SQLFetch(st), SQL_SUCCESS);
    CHECK(SQLGetData(st, 1, SQL_C_WCHAR, got, sizeof got, &ind), SQL_SUCCESS);
    size_t units = 0;
    while (want[row][units]) ++units;
    if (ind != (SQLLEN)(units * 2) || memcmp(got, want[row], (units + 1) * sizeof(SQLWCHAR)))
      fail("row %d as SQL_C_WCHAR: %ld bytes, %04x %04x %04x %04x", row + 1, (long)ind, got[0], got[1], got[2], got[3]);
  }
  SQLCloseCursor(st);
}

/* The trace: never through a link at its name; one file per process and path that later
 * connections add to, failed logins included; "~" is the home directory. */
static void trace_file(SQLHENV env) {
  char path[2200], more[4800];
  SQLHDBC dbc = SQL_NULL_HDBC;
  CHECK(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
#if !defined(_WIN32)
  char victim[4096];
  snprintf(victim, sizeof victim, "%s/victim.txt", work_dir);
  write_file(victim, "not a trace");
  snprintf(path, sizeof path, "%s/planted.trc", work_dir);
  unlink(path);
  if (symlink(victim, path)) fail("symlink %s", path);
  snprintf(more, sizeof more, "Trace=1;TraceFile=%s", path);
  CHECK(try_connect(dbc, "kothreads", more), SQL_SUCCESS_WITH_INFO);
  expect_state(SQL_HANDLE_DBC, dbc, "01000", "a trace file that is a link");
  CHECK(SQLDisconnect(dbc), SQL_SUCCESS);
  char* kept = read_file(victim);
  if (!kept || strcmp(kept, "not a trace")) fail("the link's target now holds '%s'", kept ? kept : "(nothing)");
  free(kept);
  /* "~": HOME. */
  setenv("HOME", work_dir, 1);
  CHECK(try_connect(dbc, "kothreads", "Trace=1;TraceFile=~/home-%p.trc"), SQL_SUCCESS);
  CHECK(SQLDisconnect(dbc), SQL_SUCCESS);
  snprintf(path, sizeof path, "%s/home-%ld.trc", work_dir, (long)getpid());
  char* home = read_file(path);
  if (!home || !strstr(home, "SQLDriverConnect")) fail("no trace in %s", path);
  free(home);
#endif
  snprintf(path, sizeof path, "%s/shared.trc", work_dir);
  snprintf(more, sizeof more, "Trace=1;TraceFile=%s", path);
  CHECK(try_connect(dbc, "kothreads", more), SQL_SUCCESS);
  CHECK(SQLDisconnect(dbc), SQL_SUCCESS);
  /* A login that fails: a Database that is not there, over the DSN's (or alone). */
#if defined(KODRV_DIRECT)
  snprintf(more, sizeof more, "Database=%s/missing;Trace=1;TraceFile=%s", work_dir, path);
#else
  snprintf(more, sizeof more, "DSN=kothreads;Database=%s/missing;Trace=1;TraceFile=%s", work_dir, path);
#endif
  CHECK(SQLDriverConnect(dbc, NULL, (SQLCHAR*)more, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT), SQL_ERROR);
  expect_state(SQL_HANDLE_DBC, dbc, "08001", "a Database that is not there");
  snprintf(more, sizeof more, "Trace=1;TraceFile=%s", path);
  CHECK(try_connect(dbc, "kothreads", more), SQL_SUCCESS);
  CHECK(SQLDisconnect(dbc), SQL_SUCCESS);
  CHECK(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  char* text = read_file(path);
  if (count_of(text, "connecting:") != 3 || count_of(text, "08001") != 1)
    fail("the shared trace keeps %d connections and %d failed logins of 3 and 1", count_of(text, "connecting:"),
         count_of(text, "08001"));
  free(text);
}

static void hostile(SQLHENV env) {
  SQLHDBC dbc = connect_to(env, "kothreads");
  SQLHSTMT st;
  CHECK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
  hostile_names(st);
  hostile_files(st);
  hostile_statements(st);
  integer_edges(st);
  wide_text(st);
  CHECK(SQLFreeHandle(SQL_HANDLE_STMT, st), SQL_SUCCESS);
  disconnect(dbc);
  trace_file(env);
}

/* ---- changing tables ------------------------------------------------------------------ */

/* Runs a change: it succeeds with no result columns and rows changed. */
static void expect_change(SQLHSTMT st, const char* sql, SQLLEN rows) {
  SQLRETURN r = SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS);
  if (r != SQL_SUCCESS) {
    char state[6], text[512];
    diag(SQL_HANDLE_STMT, st, state, text, sizeof text);
    fail("%.60s: %d %s %s", sql, r, state, text);
    return;
  }
  SQLLEN got = -9;
  SQLSMALLINT cols = -1;
  CHECK(SQLRowCount(st, &got), SQL_SUCCESS);
  CHECK(SQLNumResultCols(st, &cols), SQL_SUCCESS);
  if (got != rows || cols != 0) fail("%.60s: %ld rows, %d columns; expected %ld rows", sql, (long)got, cols, (long)rows);
}

/* The statements that change tables, on every target (the Windows file calls too), and a
 * read-only connection refusing them. */
static void changes(SQLHENV env) {
  SQLHDBC dbc = connect_to(env, "kothreads");
  SQLHSTMT st;
  char got[1024];
  CHECK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
  expect_change(st, "CREATE TABLE notes (id INTEGER NOT NULL, body VARCHAR(40))", 0);
  expect_refused(st, "CREATE TABLE NOTES (x INTEGER)", "42S01", "already exists");
  expect_change(st, "INSERT INTO notes VALUES (1, 'a, \"b\"')", 1);
  expect_change(st, "INSERT INTO notes VALUES (2, ' two\nlines ')", 1);
  expect_change(st, "INSERT INTO notes (id, body) VALUES (3, '')", 1);
  expect_change(st, "INSERT INTO notes SELECT id + 10, body FROM notes", 3);
  expect_change(st, "UPDATE notes SET body = body || '!' WHERE id > 10", 3);
  expect_change(st, "DELETE FROM notes WHERE id = 12", 1);
  expect_refused(st, "INSERT INTO notes VALUES ('x', 'y')", "22018", "does not fit");
  rows_of(st, "SELECT body FROM notes ORDER BY id", got, sizeof got);
  if (strcmp(got, "a, \"b\"| two\nlines ||a, \"b\"!|!")) fail("notes after the changes: [%s]", got);
  SQLHDBC reader;
  SQLHSTMT rst;
  CHECK(SQLAllocHandle(SQL_HANDLE_DBC, env, &reader), SQL_SUCCESS);
  if (!SQL_SUCCEEDED(try_connect(reader, "kothreads", "ReadOnly=1"))) fail("connecting with ReadOnly=1");
  CHECK(SQLAllocHandle(SQL_HANDLE_STMT, reader, &rst), SQL_SUCCESS);
  expect_refused(rst, "DELETE FROM notes", "HY000", "read-only");
  expect_refused(rst, "DROP TABLE notes", "HY000", "read-only");
  rows_of(rst, "SELECT id FROM notes ORDER BY id", got, sizeof got);
  if (strcmp(got, "1|2|3|11|13")) fail("notes through a read-only connection: [%s]", got);
  CHECK(SQLFreeHandle(SQL_HANDLE_STMT, rst), SQL_SUCCESS);
  disconnect(reader);
  expect_change(st, "DROP TABLE notes", 0);
  expect_refused(st, "DROP TABLE notes", "42S02", "not found");
  CHECK(SQLFreeHandle(SQL_HANDLE_STMT, st), SQL_SUCCESS);
  disconnect(dbc);
}

static SQLHENV shared_env;

#if !defined(_WIN32)
/* ---- threads ------------------------------------------------------------------------- */

static long expected_sum = 0;
enum { kIterations = 2 };

/* Sorts big (it spills) and folds the order into one number. */
static long sorted_sum(SQLHSTMT st) {
  SQLINTEGER id = 0, k = 0;
  SQLLEN ind1, ind2;
  long sum = 0, pos = 0;
  if (!SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"SELECT id, k FROM big ORDER BY k DESC, pad, s, id", SQL_NTS))) {
    char state[6], text[512];
    diag(SQL_HANDLE_STMT, st, state, text, sizeof text);
    fail("sort: %s %s", state, text);
    return -1;
  }
  SQLBindCol(st, 1, SQL_C_SLONG, &id, 0, &ind1);
  SQLBindCol(st, 2, SQL_C_SLONG, &k, 0, &ind2);
  while (SQLFetch(st) == SQL_SUCCESS) sum = (sum * 31 + id * 7 + k + ++pos) % 1000000007L;
  SQLCloseCursor(st);
  SQLFreeStmt(st, SQL_UNBIND);
  return sum;
}

/* Small queries and an error on a traced connection: the trace and the error lists. */
static void small_work(SQLHSTMT st, int seed) {
  char sql[128];
  snprintf(sql, sizeof sql, "SELECT id, name FROM t WHERE id > %d OR name LIKE '%%a%%' ORDER BY name DESC, id", seed % 3);
  for (int i = 0; i < 5; ++i) {
    if (!SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS))) fail("small query failed");
    int rows = 0;
    while (SQLFetch(st) == SQL_SUCCESS) ++rows;
    if (rows < 2) fail("small query: %d rows", rows);
    SQLCloseCursor(st);
    if (SQLExecDirect(st, (SQLCHAR*)"SELECT nope FROM t", SQL_NTS) != SQL_ERROR) fail("no error for a missing column");
    expect_state(SQL_HANDLE_STMT, st, "42S22", "a missing column in a thread");
  }
}

static void* own_handles(void* arg) {
  int seed = (int)(long)arg;
  for (int it = 0; it < kIterations; ++it) {
    SQLHDBC dbc = connect_to(shared_env, "kothreads"), traced = connect_to(shared_env, "kotraced");
    SQLHSTMT st, st2;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLAllocHandle(SQL_HANDLE_STMT, traced, &st2);
    long sum = sorted_sum(st);
    if (sum != expected_sum) fail("thread %d: the sort gave %ld, expected %ld", seed, sum, expected_sum);
    small_work(st2, seed + it);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLFreeHandle(SQL_HANDLE_STMT, st2);
    disconnect(dbc);
    disconnect(traced);
  }
  return NULL;
}

static SQLHDBC shared_dbc;

static void* shared_connection(void* arg) {
  int seed = (int)(long)arg;
  for (int it = 0; it < kIterations; ++it) {
    SQLHSTMT st;
    if (SQLAllocHandle(SQL_HANDLE_STMT, shared_dbc, &st) != SQL_SUCCESS) {
      fail("statement on the shared connection");
      return NULL;
    }
    long sum = sorted_sum(st);
    if (sum != expected_sum) fail("shared %d: the sort gave %ld, expected %ld", seed, sum, expected_sum);
    small_work(st, seed);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  return NULL;
}

static void threads(int n) {
  SQLHDBC dbc = connect_to(shared_env, "kothreads");
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  expected_sum = sorted_sum(st);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  disconnect(dbc);
  shared_dbc = connect_to(shared_env, "kothreads");
  pthread_t t[64];
  int total = n + 2;
  for (int i = 0; i < total; ++i)
    pthread_create(&t[i], NULL, i < n ? own_handles : shared_connection, (void*)(long)i);
  for (int i = 0; i < total; ++i) pthread_join(t[i], NULL);
  disconnect(shared_dbc);
  printf("threads: %d threads with their own connections and 2 on a shared one, %d sorts each\n", n, kIterations);
}

#endif

int main(int argc, char** argv) {
  if (argc < 4 || (strcmp(argv[1], "api") && strcmp(argv[1], "threads"))) {
    fprintf(stderr, "usage: driver_client api|threads DRIVER WORKDIR [THREADS] [ROWS]\n");
    return 2;
  }
  int n = argc > 4 ? atoi(argv[4]) : 6;
  if (n < 1 || n > 62) n = 6;
  int rows = argc > 5 ? atoi(argv[5]) : 100000;
#if defined(KODRV_DIRECT)
  if (!load_driver(argv[2])) return 2;
#endif
  set_up(argv[2], argv[3], rows);
  CHECK(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &shared_env), SQL_SUCCESS);
  CHECK(SQLSetEnvAttr(shared_env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0), SQL_SUCCESS);
  if (!strcmp(argv[1], "api")) {
    api(shared_env);
    hostile(shared_env);
    changes(shared_env);
  } else {
#if defined(_WIN32)
    fprintf(stderr, "threads: not built for Windows\n");
    return 2;
#else
    threads(n);
#endif
  }
  CHECK(SQLFreeHandle(SQL_HANDLE_ENV, shared_env), SQL_SUCCESS);
  printf(failures ? "%d failures\n" : "all checks passed\n", failures);
  return failures ? 1 : 0;
}
