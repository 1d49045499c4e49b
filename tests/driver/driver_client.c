/* A small C client of kodrv through unixODBC's driver manager (libodbc).
 *
 *   driver_client api     DRIVER WORKDIR        the result and diagnostic calls, one by one
 *   driver_client threads DRIVER WORKDIR [N]    N threads (default 6) with handles of their own,
 *                                               two more sharing one connection, all at once
 *
 * It writes its tables, odbcinst.ini and odbc.ini into WORKDIR and points unixODBC there
 * (ODBCSYSINI, ODBCINI), so nothing outside WORKDIR is used. Built with -fsanitize=thread in
 * the tsan preset (together with the driver and kocore), the threads run is the driver's
 * thread-sanitizer test: unixODBC's own code is not instrumented, but its locks are seen
 * through the sanitizer's interceptors. Exit status 0 when every check passed. */
#include <pthread.h>
#include <sql.h>
#include <sqlext.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static int failures = 0;
static pthread_mutex_t report_lock = PTHREAD_MUTEX_INITIALIZER;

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
    if (*p == '/') {
      *p = 0;
      mkdir(path, 0700);
      *p = '/';
    }
  mkdir(path, 0700);
}

/* Tables and driver manager settings in dir. */
static void set_up(const char* driver, const char* dir, int big_rows) {
  char path[4096], text[8192];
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
  setenv("ODBCSYSINI", dir, 1);
  snprintf(path, sizeof path, "%s/odbc.ini", dir);
  setenv("ODBCINI", path, 1);
}

static SQLHDBC connect_to(SQLHENV env, const char* dsn) {
  SQLHDBC dbc = SQL_NULL_HDBC;
  char in[256];
  CHECK(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  snprintf(in, sizeof in, "DSN=%s", dsn);
  SQLRETURN r = SQLDriverConnect(dbc, NULL, (SQLCHAR*)in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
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

/* ---- threads ------------------------------------------------------------------------- */

static SQLHENV shared_env;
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

int main(int argc, char** argv) {
  if (argc < 4 || (strcmp(argv[1], "api") && strcmp(argv[1], "threads"))) {
    fprintf(stderr, "usage: driver_client api|threads DRIVER WORKDIR [THREADS] [ROWS]\n");
    return 2;
  }
  int n = argc > 4 ? atoi(argv[4]) : 6;
  if (n < 1 || n > 62) n = 6;
  int rows = argc > 5 ? atoi(argv[5]) : 100000;
  set_up(argv[2], argv[3], rows);
  CHECK(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &shared_env), SQL_SUCCESS);
  CHECK(SQLSetEnvAttr(shared_env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0), SQL_SUCCESS);
  if (!strcmp(argv[1], "api")) api(shared_env);
  else threads(n);
  CHECK(SQLFreeHandle(SQL_HANDLE_ENV, shared_env), SQL_SUCCESS);
  printf(failures ? "%d failures\n" : "all checks passed\n", failures);
  return failures ? 1 : 0;
}
