/* A small C client of kodrv through unixODBC's driver manager (libodbc), or with
 * KODRV_DIRECT through the driver's own entry points, loaded by the client (direct.h).
 *
 *   driver_client api     DRIVER WORKDIR        the result and diagnostic calls one by one, and
 *                                               what the driver lets a hostile caller do
 *   driver_client threads DRIVER WORKDIR [N]    N threads (default 6) with handles of their own,
 *                                               two more sharing one connection, all at once
 *   driver_client cancel DRIVER WORKDIR         SQLCancel from a second thread during a long sort
 *                                               and a long scan, the query timeout, and (direct)
 *                                               SQLCancel while statements are freed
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
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#if defined(_WIN32)
#include <direct.h>
/* _mkdir takes no mode, so the 0700 given at each call is dropped on Windows. */
#define mkdir(path, mode) _mkdir(path)
#else
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

/* The count of failed checks, shared by all threads; main turns it into the closing line and the
   exit status. */
static int failures = 0;
#if defined(_WIN32)
/* No threads are built on Windows, so the lock calls expand to nothing. The macro discards its
   argument, which is why report_lock needs no declaration there. */
#define pthread_mutex_lock(lock)
#define pthread_mutex_unlock(lock)
#else
/* Guards failures and the output of fail, so lines from concurrent threads are not mixed and no
   increment is lost. */
static pthread_mutex_t report_lock = PTHREAD_MUTEX_INITIALIZER;
#endif

/* Prints one FAIL line, with a printf format, and counts it. It never stops the run, so every
   later check still reports. */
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
  /* Starts empty, so text is "" when the handle has no diagnostic record. */
  SQLCHAR msg[512] = "";
  SQLSMALLINT len = 0;
  /* A placeholder in case SQLGetDiagRec fails without writing a state, e.g. on an invalid handle,
     so the caller still gets a printable string of five characters. */
  strcpy(state, "-----");
  /* SQL_NO_DATA means the handle holds no record, and state becomes "none", which matches no
     SQLSTATE a check expects. state must hold 6 bytes: five characters and the terminator. */
  if (SQLGetDiagRec(type, h, 1, (SQLCHAR*)state, &native, msg, sizeof msg, &len) == SQL_NO_DATA) strcpy(state, "none");
  /* snprintf bounds the copy to size and always terminates it. */
  if (text) snprintf(text, size, "%s", (char*)msg);
}

/* Evaluates the call once. On a return other than want, it records the file, the line and the
   call's text as written. It does not stop the caller, so later steps run on whatever state the
   call left. */
#define CHECK(call, want)                                                                           \
  do {                                                                                              \
    SQLRETURN r_ = (call);                                                                          \
    if (r_ != (want)) fail("%s:%d: %s returned %d, expected %d", __FILE__, __LINE__, #call, r_, want); \
  } while (0)

/* Fails when the SQLSTATE of the first diagnostic record differs from want. what names the check
   in the message, which also shows the driver's text. */
static void expect_state(SQLSMALLINT type, SQLHANDLE h, const char* want, const char* what) {
  char state[6], text[512];
  diag(type, h, state, text, sizeof text);
  if (strcmp(state, want)) fail("%s: SQLSTATE %s (%s), expected %s", what, state, text, want);
}

/* Stops the run with status 2, not the 1 of failed checks, when a file cannot be made, since every
   later check depends on the files. */
static void write_file(const char* path, const char* text) {
  FILE* f = fopen(path, "w");
  if (!f) {
    perror(path);
    exit(2);
  }
  fputs(text, f);
  fclose(f);
}

/* Makes every ancestor of dir, then dir itself. Each mkdir's error is ignored, so directories that
   already exist pass; one that cannot be made only shows when a file inside it cannot be written. */
static void make_dirs(const char* dir) {
  char path[4096];
  /* A copy, since separators are cut in place; the path is bounded to 4095 bytes. */
  snprintf(path, sizeof path, "%s", dir);
  /* Starts after the first character so that a leading separator does not give an empty name. For
     example, "/a/b" makes "/a" in the loop and "/a/b" after it. */
  for (char* p = path + 1; *p; ++p)
    if (*p == '/' || *p == '\\') {
      /* Both separators count, as Windows paths use either. The one found is put back after the
         mkdir. */
      char separator = *p;
      *p = 0;
      mkdir(path, 0700);
      *p = separator;
    }
  mkdir(path, 0700);
}

/* The work area as the driver is to read it. set_up fills it, and every check that builds a path
   under WORKDIR uses it. */
static char work_dir[2048];

/* Tables and driver manager settings in dir. */
static void set_up(const char* driver, const char* dir, int big_rows) {
  char path[4096], text[8192];
#if defined(_WIN32)
  /* Under Wine the Unix path of the work area is reached through drive Z:, in the form a
     Windows driver takes. */
  snprintf(work_dir, sizeof work_dir, "%s%s", dir[0] == '/' ? "Z:" : "", dir);
  /* Every '/' becomes a backslash. With the prefix above, "/tmp/w" becomes "Z:\tmp\w", while a
     path that already has a drive only has its separators turned. */
  for (char* p = work_dir; *p; ++p)
    if (*p == '/') *p = '\\';
  /* From here on dir is the converted form, so the ini files and the data paths name it as the
     driver will. */
  dir = work_dir;
#else
  /* Elsewhere the directory is used as given. */
  snprintf(work_dir, sizeof work_dir, "%s", dir);
#endif
  /* The work area itself may not exist yet; data is made inside it. */
  make_dirs(dir);
  snprintf(path, sizeof path, "%s/data", dir);
  mkdir(path, 0700);
  /* t has 4 rows. Row 3's empty name and row 4's empty n read as NULL. Row 2's name, at 23
     characters, is the longest. numtext holds only integer texts and word only letters. Later
     checks count on each of these facts. */
  snprintf(path, sizeof path, "%s/data/t.csv", dir);
  write_file(path,
             "id,name,n,numtext,word\n"
             "1,alpha,10,12,x\n"
             "2,the longest name of all,20,-7,y\n"
             "3,,30,40000,z\n"
             "4,delta,,5,w\n");
  /* big has big_rows rows (100000 unless main is told otherwise) and is the table the sort and
     cancel checks run on. */
  snprintf(path, sizeof path, "%s/data/big.csv", dir);
  FILE* f = fopen(path, "w");
  if (!f) {
    perror(path);
    exit(2);
  }
  /* Sorted by k, pad, s and id, a record takes some 60 bytes: more rows than the sort's
     4 MB hold go to runs in a temporary file of the sort's own. */
  fputs("id,k,s,pad\n", f);
  /* A fixed seed, so every run writes the same rows and the sort's checksum is the same in every
     thread. */
  unsigned x = 12345;
  for (int i = 1; i <= big_rows; ++i) {
    /* The multiplication wraps as unsigned arithmetic does, so the sequence is defined and
       repeatable. */
    x = x * 1103515245u + 12345u;
    /* k is below 1000; s is 'w' and eight digits; pad is "pad-" and 36 digits of a number below
       1000. Many rows share k and pad, so the sort must look at s and id to order them. s never
       holds an 'x', which slow_condition relies on. */
    fprintf(f, "%d,%u,w%08u,pad-%036u\n", i, (x >> 16) % 1000, (x >> 3) % 100000000u, (x >> 7) % 1000u);
  }
  fclose(f);
  snprintf(path, sizeof path, "%s/odbcinst.ini", dir);
  /* odbcinst.ini names the driver's library under [kodrv], with a Threading setting that
     unixODBC's manager reads for that driver. */
  snprintf(text, sizeof text, "[kodrv]\nDriver = %s\nThreading = 0\n", driver);
  write_file(path, text);
  snprintf(path, sizeof path, "%s/odbc.ini", dir);
  /* Two data sources over the same folder; kotraced also writes a trace to threads.trc in the work
     area. */
  snprintf(text, sizeof text,
           "[kothreads]\nDriver = kodrv\nDatabase = %s/data\n\n"
           "[kotraced]\nDriver = kodrv\nDatabase = %s/data\nTrace = 1\nTraceFile = %s/threads.trc\n",
           dir, dir, dir);
  write_file(path, text);
#if defined(KODRV_DIRECT)
  (void)driver;
#else
  /* ODBCSYSINI names the directory of odbcinst.ini, and ODBCINI the path of odbc.ini itself. main
     calls set_up before it allocates the environment, so both are in place before the manager
     looks for them. */
  setenv("ODBCSYSINI", dir, 1);
  snprintf(path, sizeof path, "%s/odbc.ini", dir);
  setenv("ODBCINI", path, 1);
#endif
}

/* A connection string for data source dsn of odbc.ini with the attributes more (or ""):
 * through the driver manager the DSN, connecting directly its settings spelt out. */
static void connection_string(char* out, size_t size, const char* dsn, const char* more) {
#if defined(KODRV_DIRECT)
  /* The settings odbc.ini gives kotraced, spelt out; any other name gets kothreads' Database
     alone. more comes last, so an attribute it repeats follows the one given here. */
  if (!strcmp(dsn, "kotraced"))
    snprintf(out, size, "Database=%s/data;Trace=1;TraceFile=%s/threads.trc;%s", work_dir, work_dir, more);
  else
    snprintf(out, size, "Database=%s/data;%s", work_dir, more);
#else
  /* The manager finds the DSN's entries in odbc.ini, and the attributes of more follow the DSN. */
  snprintf(out, size, "DSN=%s;%s", dsn, more);
#endif
}

/* Connects with the attributes more over DSN dsn; the driver's answer. */
static SQLRETURN try_connect(SQLHDBC dbc, const char* dsn, const char* more) {
  /* 8 KB leaves room for work_dir twice and for more. */
  char in[8192];
  connection_string(in, sizeof in, dsn, more);
  /* No window and no output buffer: the driver may not prompt, so a string it cannot complete
     makes the connect fail. */
  return SQLDriverConnect(dbc, NULL, (SQLCHAR*)in, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
}

static SQLHDBC connect_to(SQLHENV env, const char* dsn) {
  /* A failed connect is recorded and the handle is returned anyway, allocated but not connected;
     callers go on with it. */
  SQLHDBC dbc = SQL_NULL_HDBC;
  CHECK(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  SQLRETURN r = try_connect(dbc, dsn, "");
  /* SQL_SUCCEEDED accepts SQL_SUCCESS_WITH_INFO as well. */
  if (!SQL_SUCCEEDED(r)) {
    char state[6], text[512];
    diag(SQL_HANDLE_DBC, dbc, state, text, sizeof text);
    fail("connecting to %s: %s %s", dsn, state, text);
  }
  return dbc;
}

static void disconnect(SQLHDBC dbc) {
  /* Both calls are checked; a disconnect that fails counts as a failure of its own. */
  CHECK(SQLDisconnect(dbc), SQL_SUCCESS);
  CHECK(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
}

/* ---- rowsets and scrolling ------------------------------------------------------------ */

/* Rowsets of 3 over the 4 rows of t in id order: bound column-wise (arrays) and row-wise
 * (structures, moved by the bind offset), with row statuses and rows fetched; the second
 * rowset is cut short by the end. */
static void rowsets(SQLHSTMT st) {
  /* Rows fetched by each SQLFetch, written through SQL_ATTR_ROWS_FETCHED_PTR. */
  SQLULEN got = 0;
  /* Closes whatever cursor the caller left open; api's last query is still open when this runs. */
  CHECK(SQLFreeStmt(st, SQL_CLOSE), SQL_SUCCESS);
  /* api set SQL_ATTR_MAX_ROWS to 2 on this statement. Left in place, it would cut the rowsets to
     two rows. */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_MAX_ROWS, (SQLPOINTER)0, 0), SQL_SUCCESS);
  SQLUSMALLINT status[3];
  SQLINTEGER ids[3];
  SQLLEN idInd[3], nameInd[3];
  /* Six bytes hold five characters and the terminator, so "the longest name of all" arrives as
     "the l" with an indicator of 23, its whole length. */
  char names[3][6];
  /* Each SQLFetch now fills three elements of every bound array. */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS);
  /* One status per row of the rowset. The pointer is cleared at the end of the function, since
     status lives on this stack. */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &got, 0), SQL_SUCCESS);
  SQLULEN size = 0;
  /* Read back: the driver keeps the size it was given. */
  CHECK(SQLGetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, NULL), SQL_SUCCESS);
  if (size != 3) fail("SQL_ATTR_ROW_ARRAY_SIZE reads %lu", (unsigned long)size);
  /* Column-wise binding: element i of ids and idInd is row i of the rowset. A fixed-size C type
     needs no buffer length. */
  CHECK(SQLBindCol(st, 1, SQL_C_SLONG, ids, 0, idInd), SQL_SUCCESS);
  /* For a text, the buffer length is also the stride between rows, so row i's name is at names[i]. */
  CHECK(SQLBindCol(st, 2, SQL_C_CHAR, names, sizeof names[0], nameInd), SQL_SUCCESS);
  /* Bound before the execution; the bindings apply to the rowsets of this result. */
  CHECK(SQLExecDirect(st, (SQLCHAR*)"SELECT id, name FROM t ORDER BY id", SQL_NTS), SQL_SUCCESS);
  /* Row 2's name is cut (a warning for the rowset), row 3's is NULL. */
  CHECK(SQLFetch(st), SQL_SUCCESS_WITH_INFO);
  /* Row 2's text is cut (indicator 23), row 3's name is NULL, and only row 2's status shows the
     warning. */
  if (got != 3 || ids[0] != 1 || ids[1] != 2 || ids[2] != 3 || strcmp(names[0], "alpha") || strcmp(names[1], "the l") ||
      nameInd[1] != 23 || nameInd[2] != SQL_NULL_DATA || status[0] != SQL_ROW_SUCCESS ||
      status[1] != SQL_ROW_SUCCESS_WITH_INFO || status[2] != SQL_ROW_SUCCESS)
    fail("column-wise rowset 1: %lu rows, ids %d %d %d, '%s' '%s' %ld, status %d %d %d", (unsigned long)got,
         (int)ids[0], (int)ids[1], (int)ids[2], names[0], names[1], (long)nameInd[2], status[0], status[1], status[2]);
  /* SQLGetData reads the rowset's first row, then the row SQLSetPos names. */
  char text[32];
  SQLLEN ind = 0;
  /* With a rowset fetched, SQLGetData reads the row the cursor is on, which is the rowset's first. */
  CHECK(SQLGetData(st, 2, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS);
  if (strcmp(text, "alpha")) fail("SQLGetData in a rowset, row 1: %s", text);
  /* SQLSetPos counts rows from 1 within the rowset. */
  CHECK(SQLSetPos(st, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
  CHECK(SQLGetData(st, 2, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS);
  if (strcmp(text, "the longest name of all")) fail("SQLGetData at row 2 of a rowset: %s", text);
  SQLULEN number = 0;
  /* SQL_ATTR_ROW_NUMBER counts in the result, not in the rowset; for the first rowset the two
     agree. */
  CHECK(SQLGetStmtAttr(st, SQL_ATTR_ROW_NUMBER, &number, 0, NULL), SQL_SUCCESS);
  if (number != 2) fail("SQL_ATTR_ROW_NUMBER at row 2 of the first rowset: %lu", (unsigned long)number);
  /* Row 4 is past the row array size of 3, which gives HY107. */
  CHECK(SQLSetPos(st, 4, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "HY107", "SQLSetPos past the rowset");
  /* Only SQL_POSITION is supported; SQL_UPDATE gives HYC00. */
  CHECK(SQLSetPos(st, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "HYC00", "SQLSetPos SQL_UPDATE");
  /* The second rowset holds row 4 alone. got is 1, and the other two statuses say there is no row. */
  CHECK(SQLFetch(st), SQL_SUCCESS);
  if (got != 1 || ids[0] != 4 || strcmp(names[0], "delta") || status[0] != SQL_ROW_SUCCESS ||
      status[1] != SQL_ROW_NOROW || status[2] != SQL_ROW_NOROW)
    fail("column-wise rowset 2: %lu rows, id %d, status %d %d %d", (unsigned long)got, (int)ids[0], status[0],
         status[1], status[2]);
  /* Row 2 is within the array size but not in this rowset, which gives HY109, unlike the HY107
     past the array size. */
  CHECK(SQLSetPos(st, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "HY109", "SQLSetPos on a row the rowset does not have");
  /* At the end SQLFetch returns SQL_NO_DATA, and the rows-fetched count is set to 0. */
  CHECK(SQLFetch(st), SQL_NO_DATA);
  if (got != 0) fail("rows fetched at the end: %lu", (unsigned long)got);
  /* Neither call is checked; the cursor is closed either way before the next execution. */
  SQLCloseCursor(st);
  SQLFreeStmt(st, SQL_UNBIND);

  /* Row-wise: one structure a row; the bind offset moves every address by a whole array. */
  struct Row {
    SQLLEN idInd;
    SQLBIGINT n;
    SQLLEN nInd;
    SQLINTEGER id;
  } rows[2][3];
  /* Zeroed, so rows[0], which the bindings never reach, reads id 0, as the check after the fetch
     requires. */
  memset(rows, 0, sizeof rows);
  /* One whole array of three rows, so every bound address moves from rows[0][i] to rows[1][i]. */
  SQLULEN offset = sizeof rows[0];
  /* Row-wise binding: row i of a column is at its bound address, plus the offset, plus i times
     sizeof(struct Row). For example, the third row's id lands in rows[1][2].id. */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)sizeof(struct Row), 0), SQL_SUCCESS);
  /* The offset is read through this pointer at each fetch. The pointer is cleared before the
     function returns, as offset lives on this stack. */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
  CHECK(SQLBindCol(st, 1, SQL_C_SLONG, &rows[0][0].id, 0, &rows[0][0].idInd), SQL_SUCCESS);
  CHECK(SQLBindCol(st, 2, SQL_C_SBIGINT, &rows[0][0].n, 0, &rows[0][0].nInd), SQL_SUCCESS);
  /* DESC order puts ids 4, 3 and 2 in the rowset; id 4's n is NULL. */
  CHECK(SQLExecDirect(st, (SQLCHAR*)"SELECT id, n FROM t ORDER BY id DESC", SQL_NTS), SQL_SUCCESS);
  CHECK(SQLFetch(st), SQL_SUCCESS);
  /* The indicator of a fixed-size SQLINTEGER is its size, 4 bytes. */
  if (got != 3 || rows[0][0].id || rows[1][0].id != 4 || rows[1][0].nInd != SQL_NULL_DATA || rows[1][1].id != 3 ||
      rows[1][1].n != 30 || rows[1][2].id != 2 || rows[1][2].n != 20 || rows[1][2].idInd != 4)
    fail("row-wise rowset: %lu rows, %d %d/%ld %d/%lld %d/%lld", (unsigned long)got, (int)rows[0][0].id,
         (int)rows[1][0].id, (long)rows[1][0].nInd, (int)rows[1][1].id, (long long)rows[1][1].n, (int)rows[1][2].id,
         (long long)rows[1][2].n);
  SQLCloseCursor(st);
  SQLFreeStmt(st, SQL_UNBIND);
  /* Back to column-wise binding with no offset, which the statements after this function expect. */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)SQL_BIND_BY_COLUMN, 0), SQL_SUCCESS);
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_OFFSET_PTR, NULL, 0), SQL_SUCCESS);
  /* A forward-only cursor scrolls nowhere but on. */
  CHECK(SQLExecDirect(st, (SQLCHAR*)"SELECT id FROM t", SQL_NTS), SQL_SUCCESS);
  /* The statement's cursor is forward-only unless set otherwise, so SQL_FETCH_PRIOR gives HY106. */
  CHECK(SQLFetchScroll(st, SQL_FETCH_PRIOR, 0), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "HY106", "SQL_FETCH_PRIOR on a forward-only cursor");
  SQLCloseCursor(st);
  /* A row array size of 0 is refused with HY024. */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)0, 0), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "HY024", "a rowset of no rows");
  /* Back to single rows. The status and count pointers are cleared because status and got go out
     of scope when this returns. */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0), SQL_SUCCESS);
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, NULL, 0), SQL_SUCCESS);
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, NULL, 0), SQL_SUCCESS);
}

/* A static cursor over the 4 rows of t (ids 1-4) with rowsets of 3: every orientation from
 * where the one before left the cursor, the ends included. first: the rowset's first id
 * (-1: the call fails and the rowset is not looked at); state: the warning or error. */
static void scrolling(SQLHSTMT st) {
  /* type holds the cursor type read back; got holds the rows fetched per call, through
     SQL_ATTR_ROWS_FETCHED_PTR. */
  SQLULEN type = 0, got = 0;
  SQLUSMALLINT status[3];
  SQLINTEGER ids[3];
  SQLLEN ind[3];
  /* A keyset-driven cursor is not offered. The driver takes the nearest type it has, static, and
     says so with 01S02. */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0), SQL_SUCCESS_WITH_INFO);
  expect_state(SQL_HANDLE_STMT, st, "01S02", "a keyset-driven cursor");
  CHECK(SQLGetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, &type, 0, NULL), SQL_SUCCESS);
  if (type != SQL_CURSOR_STATIC) fail("a keyset-driven cursor became %lu, not static", (unsigned long)type);
  /* SQL_ATTR_CURSOR_SCROLLABLE sets the cursor type too: nonscrollable gives forward-only, and
     scrollable gives static. */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_CURSOR_SCROLLABLE, (SQLPOINTER)SQL_NONSCROLLABLE, 0), SQL_SUCCESS);
  CHECK(SQLGetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, &type, 0, NULL), SQL_SUCCESS);
  if (type != SQL_CURSOR_FORWARD_ONLY) fail("SQL_NONSCROLLABLE leaves cursor type %lu", (unsigned long)type);
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_CURSOR_SCROLLABLE, (SQLPOINTER)SQL_SCROLLABLE, 0), SQL_SUCCESS);
  CHECK(SQLGetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, &type, 0, NULL), SQL_SUCCESS);
  if (type != SQL_CURSOR_STATIC) fail("SQL_SCROLLABLE gives cursor type %lu", (unsigned long)type);
  /* Rowsets of 3 for the steps below; status and got are cleared again at the end. */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS);
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &got, 0), SQL_SUCCESS);
  CHECK(SQLBindCol(st, 1, SQL_C_SLONG, ids, 0, ind), SQL_SUCCESS);
  /* Unordered, a forward-only cursor cannot tell its rows before the end; a static one can. */
  SQLLEN count = 0;
  /* Even unordered, a static cursor knows its 3 rows as soon as the statement executes. */
  CHECK(SQLExecDirect(st, (SQLCHAR*)"SELECT id FROM t WHERE id > 1", SQL_NTS), SQL_SUCCESS);
  CHECK(SQLRowCount(st, &count), SQL_SUCCESS);
  if (count != 3) fail("a static cursor's row count, unordered: %ld", (long)count);
  SQLCloseCursor(st);
  /* Sorted: 4 rows, ids 1 to 4, the result the steps scroll over. */
  CHECK(SQLExecDirect(st, (SQLCHAR*)"SELECT id FROM t ORDER BY id", SQL_NTS), SQL_SUCCESS);
  CHECK(SQLRowCount(st, &count), SQL_SUCCESS);
  if (count != 4) fail("a static cursor's row count: %ld", (long)count);
  /* The cursor type cannot change while a cursor is open (24000), and the open cursor stays for
     the steps. */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_FORWARD_ONLY, 0), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "24000", "the cursor type of an open cursor");
  /* A step gives the orientation and offset for SQLFetchScroll, the expected return, the first id,
     the row count of the rowset, and the SQLSTATE when the step has one. Each step starts where
     the last one left the cursor, so adding or removing a step changes the ones after it. For
     example, PRIOR from after the end of 4 rows gives rows 2 to 4, the last full rowset of 3.
     PRIOR again would start at row -1, so it is cut to rows 1 to 3 with 01S06. */
  static const struct {
    SQLSMALLINT orientation;
    SQLLEN offset;
    SQLRETURN ret;
    int first;
    SQLULEN rows;
    const char* state;
  } steps[] = {
      {SQL_FETCH_PRIOR, 0, SQL_NO_DATA, 0, 0, NULL},                   /* before the start already */
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, 3, NULL},                    /* from before the start: row 1 */
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 4, 1, NULL},                    /* a partial rowset at the end */
      {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0, 0, NULL},                    /* after the end */
      {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0, 0, NULL},                    /* stays there */
      {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 2, 3, NULL},                   /* from after the end: the last full rowset */
      {SQL_FETCH_PRIOR, 0, SQL_SUCCESS_WITH_INFO, 1, 3, "01S06"},      /* 1 < start <= 3: cut at row 1 */
      {SQL_FETCH_PRIOR, 0, SQL_NO_DATA, 0, 0, NULL},                   /* from row 1: before the start */
      {SQL_FETCH_RELATIVE, 2, SQL_SUCCESS, 2, 3, NULL},                /* before the start, forward: absolute */
      {SQL_FETCH_RELATIVE, 0, SQL_SUCCESS, 2, 3, NULL},                /* the same rowset again */
      {SQL_FETCH_RELATIVE, -1, SQL_SUCCESS, 1, 3, NULL},
      {SQL_FETCH_RELATIVE, -1, SQL_NO_DATA, 0, 0, NULL},               /* from row 1 back: before the start */
      {SQL_FETCH_ABSOLUTE, 3, SQL_SUCCESS, 3, 2, NULL},
      {SQL_FETCH_RELATIVE, -2, SQL_SUCCESS, 1, 3, NULL},
      {SQL_FETCH_RELATIVE, 1, SQL_SUCCESS, 2, 3, NULL},
      {SQL_FETCH_RELATIVE, -2, SQL_SUCCESS_WITH_INFO, 1, 3, "01S06"},  /* before row 1 by less than a rowset */
      {SQL_FETCH_RELATIVE, 4, SQL_NO_DATA, 0, 0, NULL},                /* past the last row */
      {SQL_FETCH_RELATIVE, -2, SQL_SUCCESS, 3, 2, NULL},               /* after the end, back: absolute -2 */
      {SQL_FETCH_RELATIVE, -9, SQL_NO_DATA, 0, 0, NULL},               /* before row 1 by more than a rowset */
      {SQL_FETCH_ABSOLUTE, -1, SQL_SUCCESS, 4, 1, NULL},               /* the last row */
      {SQL_FETCH_ABSOLUTE, -4, SQL_SUCCESS, 1, 3, NULL},
      {SQL_FETCH_ABSOLUTE, -5, SQL_NO_DATA, 0, 0, NULL},               /* past the first, by more than a rowset */
      {SQL_FETCH_ABSOLUTE, 0, SQL_NO_DATA, 0, 0, NULL},
      {SQL_FETCH_ABSOLUTE, 5, SQL_NO_DATA, 0, 0, NULL},
      {SQL_FETCH_LAST, 0, SQL_SUCCESS, 2, 3, NULL},
      {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1, 3, NULL},
      {SQL_FETCH_BOOKMARK, 0, SQL_ERROR, -1, 0, "HY106"},              /* no bookmarks; the cursor stays */
      {99, 0, SQL_ERROR, -1, 0, "HY106"},
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 4, 1, NULL},
  };
  /* Runs the steps in order on the one open cursor. */
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    /* Values no step expects. A call that does not write the count, or a rowset that leaves ids[0]
       alone, cannot pass on a value from the step before. */
    got = 99;
    ids[0] = 0;
    SQLRETURN r = SQLFetchScroll(st, steps[i].orientation, steps[i].offset);
    char state[6];
    /* Read after every call, but compared only for the steps that name a state. */
    diag(SQL_HANDLE_STMT, st, state, NULL, 0);
    /* A first of -1 skips the rowset checks; a step with no rows checks only that got is 0. */
    if (r != steps[i].ret || (steps[i].state && strcmp(state, steps[i].state)) ||
        (steps[i].first >= 0 && (got != steps[i].rows || (steps[i].rows && ids[0] != steps[i].first))))
      fail("scroll step %u (%d, %ld): returned %d %s, %lu rows from id %d; expected %d %s, %lu rows from id %d",
           (unsigned)i, steps[i].orientation, (long)steps[i].offset, r, state, (unsigned long)got, (int)ids[0],
           steps[i].ret, steps[i].state ? steps[i].state : "", (unsigned long)steps[i].rows, steps[i].first);
    /* In a partial rowset, the status just past the last row must read SQL_ROW_NOROW. For example,
       after ABSOLUTE 3, which fetches rows 3 and 4, status[2] must say no row. */
    if (steps[i].first > 0 && steps[i].rows < 3 && status[steps[i].rows] != SQL_ROW_NOROW)
      fail("scroll step %u: status past the last row %d", (unsigned)i, status[steps[i].rows]);
  }
  /* SQLGetData after a scroll reads the rowset's rows, by SQLSetPos. */
  CHECK(SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS);
  CHECK(SQLSetPos(st, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
  SQLINTEGER id = 0;
  SQLLEN idInd = 0;
  CHECK(SQLGetData(st, 1, SQL_C_SLONG, &id, 0, &idInd), SQL_SUCCESS);
  SQLULEN number = 0;
  CHECK(SQLGetStmtAttr(st, SQL_ATTR_ROW_NUMBER, &number, 0, NULL), SQL_SUCCESS);
  if (id != 4 || number != 4)
    fail("SQLGetData at row 3 of the rowset from row 2: id %d, row number %lu", (int)id, (unsigned long)number);
  SQLCloseCursor(st);
  /* SQL_UNBIND drops the binding of ids before the six-element array is bound below. */
  SQLFreeStmt(st, SQL_UNBIND);
  /* An empty result: FIRST and LAST find nothing. */
  CHECK(SQLExecDirect(st, (SQLCHAR*)"SELECT id FROM t WHERE id > 9", SQL_NTS), SQL_SUCCESS);
  /* On an empty static result, both ends give SQL_NO_DATA. */
  CHECK(SQLFetchScroll(st, SQL_FETCH_LAST, 0), SQL_NO_DATA);
  CHECK(SQLFetchScroll(st, SQL_FETCH_FIRST, 0), SQL_NO_DATA);
  SQLCloseCursor(st);
  /* SQLExtendedFetch: SQL_ROWSET_SIZE rows, its count and statuses in its own arguments.
     A rowset larger than the result: LAST starts at row 1, and so does a position before
     the first row by less than a rowset (with 01S06). */
  SQLUSMALLINT ext[6];
  /* SQLExtendedFetch returns its row count and statuses through its own arguments, extGot and ext,
     while the statement's pointers still name status and got. */
  SQLULEN extGot = 0;
  SQLINTEGER six[6];
  SQLLEN sixInd[6];
  /* SQL_ROWSET_SIZE is the ODBC 2 attribute that sizes SQLExtendedFetch's rowset.
     SQL_ATTR_ROW_ARRAY_SIZE is still 3 here. */
  CHECK(SQLSetStmtAttr(st, SQL_ROWSET_SIZE, (SQLPOINTER)6, 0), SQL_SUCCESS);
  CHECK(SQLBindCol(st, 1, SQL_C_SLONG, six, 0, sixInd), SQL_SUCCESS);
  CHECK(SQLExecDirect(st, (SQLCHAR*)"SELECT id FROM t ORDER BY id DESC", SQL_NTS), SQL_SUCCESS);
  /* In DESC order the ids are 4 to 1. LAST with a rowset of 6 over 4 rows cannot start before row
     1, so all four rows come back and the fifth status is SQL_ROW_NOROW. */
  CHECK(SQLExtendedFetch(st, SQL_FETCH_LAST, 0, &extGot, ext), SQL_SUCCESS);
  if (extGot != 4 || six[0] != 4 || six[3] != 1 || ext[3] != SQL_ROW_SUCCESS || ext[4] != SQL_ROW_NOROW)
    fail("SQLExtendedFetch LAST: %lu rows from %d", (unsigned long)extGot, (int)six[0]);
  /* ABSOLUTE -5 of 4 rows points before row 1 by less than the rowset of 6, so it returns the
     first rowset, from id 4, with 01S06. */
  CHECK(SQLExtendedFetch(st, SQL_FETCH_ABSOLUTE, -5, &extGot, ext), SQL_SUCCESS_WITH_INFO);
  expect_state(SQL_HANDLE_STMT, st, "01S06", "ABSOLUTE -5 of 4 rows in rowsets of 6");
  if (extGot != 4 || six[0] != 4) fail("SQLExtendedFetch ABSOLUTE -5: %lu rows from %d", (unsigned long)extGot, (int)six[0]);
  SQLCloseCursor(st);
  SQLFreeStmt(st, SQL_UNBIND);
  /* Back to the defaults that api's later code expects. The pointers named arrays on this stack. */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_FORWARD_ONLY, 0), SQL_SUCCESS);
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0), SQL_SUCCESS);
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, NULL, 0), SQL_SUCCESS);
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, NULL, 0), SQL_SUCCESS);
}

/* What SQLGetInfo says of cursors is what they do. */
static void cursor_info(SQLHDBC dbc) {
  /* Each information type and the exact bitmask it must give; a bit added or missing fails the
     check. */
  static const struct {
    SQLUSMALLINT type;
    SQLUINTEGER want;
  } cases[] = {
      {SQL_SCROLL_OPTIONS, SQL_SO_FORWARD_ONLY | SQL_SO_STATIC},
      {SQL_STATIC_CURSOR_ATTRIBUTES1,
       SQL_CA1_NEXT | SQL_CA1_ABSOLUTE | SQL_CA1_RELATIVE | SQL_CA1_POS_POSITION | SQL_CA1_LOCK_NO_CHANGE},
      {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, SQL_CA1_NEXT | SQL_CA1_POS_POSITION | SQL_CA1_LOCK_NO_CHANGE},
      {SQL_KEYSET_CURSOR_ATTRIBUTES1, 0},
      {SQL_DYNAMIC_CURSOR_ATTRIBUTES1, 0},
      {SQL_POS_OPERATIONS, SQL_POS_POSITION},
      {SQL_GETDATA_EXTENSIONS, SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND | SQL_GD_BLOCK},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    /* A value no case expects, so an answer that writes nothing fails. */
    SQLUINTEGER v = 12345;
    /* A 32-bit buffer; each of these types answers with an SQLUINTEGER mask. */
    CHECK(SQLGetInfo(dbc, cases[i].type, &v, sizeof v, NULL), SQL_SUCCESS);
    if (v != cases[i].want)
      fail("SQLGetInfo %d: 0x%lx, expected 0x%lx", cases[i].type, (unsigned long)v, (unsigned long)cases[i].want);
  }
  /* A string answer, "N" here; four bytes hold it with room to spare. */
  char updates[4] = "";
  CHECK(SQLGetInfo(dbc, SQL_ROW_UPDATES, updates, sizeof updates, NULL), SQL_SUCCESS);
  if (strcmp(updates, "N")) fail("SQL_ROW_UPDATES: %s", updates);
}

/* ---- api ----------------------------------------------------------------------------- */

static void api(SQLHENV env) {
  /* A connection of its own, freed at the end. */
  SQLHDBC dbc = connect_to(env, "kothreads");
  SQLHSTMT st;
  /* One statement serves every check of this function and of rowsets and scrolling, which it calls
     at its end. Each step relies on the state the one before leaves. */
  CHECK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);

  /* Described once prepared, before it runs. */
  CHECK(SQLPrepare(st, (SQLCHAR*)"SELECT id, name AS who, n, numtext, word FROM t ORDER BY id DESC", SQL_NTS),
        SQL_SUCCESS);
  SQLSMALLINT cols = 0;
  CHECK(SQLNumResultCols(st, &cols), SQL_SUCCESS);
  /* SQLNumResultCols answers for a statement that is prepared but has not run. */
  if (cols != 5) fail("SQLNumResultCols: %d", cols);
  SQLCHAR name[64];
  SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  /* Column 2 is named by its alias. Its size, 23, is the longest name in t, and it is nullable
     because row 3's name is empty. */
  CHECK(SQLDescribeCol(st, 2, name, sizeof name, &nameLen, &type, &size, &digits, &nullable), SQL_SUCCESS);
  if (strcmp((char*)name, "who") || type != SQL_VARCHAR || size != 23 || nullable != SQL_NULLABLE)
    fail("SQLDescribeCol 2: %s type %d size %lu nullable %d", name, type, (unsigned long)size, nullable);
  /* id has a value in every row, so it is described as SQL_NO_NULLS. */
  CHECK(SQLDescribeCol(st, 1, name, sizeof name, &nameLen, &type, &size, &digits, &nullable), SQL_SUCCESS);
  if (strcmp((char*)name, "id") || type != SQL_INTEGER || nullable != SQL_NO_NULLS)
    fail("SQLDescribeCol 1: %s type %d nullable %d", name, type, nullable);
  /* Column 9 of 5 gives 07009, an invalid descriptor index. */
  CHECK(SQLDescribeCol(st, 9, name, sizeof name, &nameLen, &type, &size, &digits, &nullable), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "07009", "SQLDescribeCol 9");
  SQLLEN num = 0;
  /* An INTEGER shows in at most 11 characters: a sign and ten digits. */
  CHECK(SQLColAttribute(st, 3, SQL_DESC_DISPLAY_SIZE, NULL, 0, NULL, &num), SQL_SUCCESS);
  if (num != 11) fail("display size of an INTEGER: %ld", (long)num);
  /* SQL_DESC_COUNT ignores the column number and gives the result's 5 columns. */
  CHECK(SQLColAttribute(st, 1, SQL_DESC_COUNT, NULL, 0, NULL, &num), SQL_SUCCESS);
  if (num != 5) fail("SQL_DESC_COUNT: %ld", (long)num);
  SQLCHAR label[64];
  SQLSMALLINT labelLen = 0;
  /* The label is the alias, and the base column name is the table's own name for the column. */
  CHECK(SQLColAttribute(st, 2, SQL_DESC_LABEL, label, sizeof label, &labelLen, NULL), SQL_SUCCESS);
  if (strcmp((char*)label, "who") || labelLen != 3) fail("SQL_DESC_LABEL: %s", label);
  CHECK(SQLColAttribute(st, 2, SQL_DESC_BASE_COLUMN_NAME, label, sizeof label, &labelLen, NULL), SQL_SUCCESS);
  if (strcmp((char*)label, "name")) fail("SQL_DESC_BASE_COLUMN_NAME: %s", label);
  /* numtext holds only integer texts (12, -7, 40000 and 5), so it is an INTEGER column. */
  CHECK(SQLColAttribute(st, 4, SQL_DESC_TYPE_NAME, label, sizeof label, &labelLen, NULL), SQL_SUCCESS);
  if (strcmp((char*)label, "INTEGER")) fail("SQL_DESC_TYPE_NAME: %s", label);

  /* Bound columns: an integer and a text cut to its buffer. */
  SQLINTEGER id = 0;
  SQLLEN idInd = 0, whoInd = 0;
  /* Five characters and the terminator, the same cut as in rowsets. */
  char who[6];
  CHECK(SQLBindCol(st, 1, SQL_C_SLONG, &id, 0, &idInd), SQL_SUCCESS);
  CHECK(SQLBindCol(st, 2, SQL_C_CHAR, who, sizeof who, &whoInd), SQL_SUCCESS);
  /* Runs the prepared statement with the columns that were bound before it ran. */
  CHECK(SQLExecute(st), SQL_SUCCESS);
  SQLLEN rows = 0;
  /* A sorted result knows its row count, 4, once it runs. */
  CHECK(SQLRowCount(st, &rows), SQL_SUCCESS);
  if (rows != 4) fail("SQLRowCount after an ordered SELECT: %ld", (long)rows);
  /* In DESC order the first row is id 4, delta, which fits whole with an indicator of 5. */
  CHECK(SQLFetch(st), SQL_SUCCESS);
  if (id != 4 || strcmp(who, "delta") || whoInd != 5) fail("row 1: %d %s %ld", (int)id, who, (long)whoInd);
  /* Row id 3: its empty name is NULL, so who is not written and the indicator is SQL_NULL_DATA. */
  CHECK(SQLFetch(st), SQL_SUCCESS);
  if (id != 3 || whoInd != SQL_NULL_DATA) fail("row 2: %d ind %ld", (int)id, (long)whoInd);
  /* Row id 2: the name is cut to "the l", with 01004 and the whole length, 23. */
  CHECK(SQLFetch(st), SQL_SUCCESS_WITH_INFO);
  expect_state(SQL_HANDLE_STMT, st, "01004", "a bound text cut");
  if (id != 2 || strcmp(who, "the l") || whoInd != 23) fail("row 3: %d %s %ld", (int)id, who, (long)whoInd);

  /* SQLGetData: a text in pieces, then numbers as several C types. */
  char piece[8];
  SQLLEN ind = 0;
  char whole[64] = "";
  SQLRETURN r;
  /* Counts the calls that returned data, the last one included. */
  int calls = 0;
  CHECK(SQLBindCol(st, 2, SQL_C_CHAR, NULL, 0, NULL), SQL_SUCCESS); /* unbind: SQLGetData may read it */
  /* piece holds 7 characters and the terminator. The 23 characters come in pieces of 7, 7, 7 and
     2, four calls, after which SQL_NO_DATA ends the loop. Only an error stops it early. */
  while ((r = SQLGetData(st, 2, SQL_C_CHAR, piece, sizeof piece, &ind)) != SQL_NO_DATA) {
    if (r == SQL_ERROR) {
      fail("SQLGetData in pieces failed");
      break;
    }
    /* whole has room for all 23 characters. */
    strcat(whole, piece);
    ++calls;
  }
  if (strcmp(whole, "the longest name of all") || calls != 4) fail("pieces: '%s' in %d calls", whole, calls);
  SQLINTEGER n32 = 0;
  SQLBIGINT n64 = 0;
  SQLSMALLINT n16 = 0;
  double d = 0;
  /* Row id 2: n is 20, and numtext is -7 as a 64-bit integer. */
  CHECK(SQLGetData(st, 3, SQL_C_SLONG, &n32, 0, &ind), SQL_SUCCESS);
  CHECK(SQLGetData(st, 4, SQL_C_SBIGINT, &n64, 0, &ind), SQL_SUCCESS);
  /* n16 stays 0, and the check after does not look at it. */
  CHECK(SQLGetData(st, 4, SQL_C_SSHORT, &n16, 0, &ind), SQL_NO_DATA); /* read already */
  if (n32 != 20 || n64 != -7) fail("numbers: %d %lld", (int)n32, (long long)n64);
  /* The word 'y' is no integer, which gives 22018. */
  CHECK(SQLGetData(st, 5, SQL_C_SLONG, &n32, 0, &ind), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "22018", "a word as an integer");
  SQLWCHAR wide[8];
  /* After the failed conversion, column 5 is read again as UTF-16: 'y' and its terminator, an
     indicator of 2 bytes. */
  CHECK(SQLGetData(st, 5, SQL_C_WCHAR, wide, sizeof wide, &ind), SQL_SUCCESS);
  if (wide[0] != 'y' || wide[1] != 0 || ind != 2) fail("SQL_C_WCHAR: %d %ld", wide[0], (long)ind);
  /* Row id 1: numtext's "12" as a short, and n's 10 as a double. */
  CHECK(SQLFetch(st), SQL_SUCCESS);
  CHECK(SQLGetData(st, 4, SQL_C_SSHORT, &n16, 0, &ind), SQL_SUCCESS);
  CHECK(SQLGetData(st, 3, SQL_C_DOUBLE, &d, 0, &ind), SQL_SUCCESS);
  if (n16 != 12 || d != 10.0) fail("text 12 as a short: %d, 10 as a double: %g", n16, d);
  /* Rows 4, 3, 2 and 1 have been read, so the fifth fetch finds none, and the statement has no
     second result. */
  CHECK(SQLFetch(st), SQL_NO_DATA);
  CHECK(SQLMoreResults(st), SQL_NO_DATA);
  /* Drops id's binding, so the next execution is read with SQLGetData alone. The statement stays
     prepared. */
  CHECK(SQLFreeStmt(st, SQL_UNBIND), SQL_SUCCESS);

  /* Executed again, and read with a NULL and no indicator; a number out of a short's range. */
  CHECK(SQLExecute(st), SQL_SUCCESS);
  CHECK(SQLFetch(st), SQL_SUCCESS); /* id 4: n is NULL */
  CHECK(SQLGetData(st, 3, SQL_C_SLONG, &n32, 0, NULL), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "22002", "NULL without an indicator");
  CHECK(SQLFetch(st), SQL_SUCCESS); /* id 3: numtext 40000 */
  CHECK(SQLGetData(st, 4, SQL_C_SSHORT, &n16, 0, &ind), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "22003", "40000 as a short");
  /* The cursor is open at row id 3 and closes. A second close finds no cursor, which gives 24000. */
  CHECK(SQLCloseCursor(st), SQL_SUCCESS);
  CHECK(SQLCloseCursor(st), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "24000", "closing a closed cursor");

  /* The diagnostic fields of an error. */
  CHECK(SQLExecDirect(st, (SQLCHAR*)"SELECT * FROM t WHERE name LIKE", SQL_NTS), SQL_ERROR);
  SQLINTEGER count = 0, native = 0;
  SQLCHAR state[6], text[256], origin[32];
  SQLSMALLINT len = 0;
  /* Record 0 is the header, and SQL_DIAG_NUMBER is the count of records, 1 here. */
  CHECK(SQLGetDiagField(SQL_HANDLE_STMT, st, 0, SQL_DIAG_NUMBER, &count, 0, NULL), SQL_SUCCESS);
  CHECK(SQLGetDiagField(SQL_HANDLE_STMT, st, 1, SQL_DIAG_SQLSTATE, state, sizeof state, &len), SQL_SUCCESS);
  CHECK(SQLGetDiagField(SQL_HANDLE_STMT, st, 1, SQL_DIAG_NATIVE, &native, 0, NULL), SQL_SUCCESS);
  CHECK(SQLGetDiagField(SQL_HANDLE_STMT, st, 1, SQL_DIAG_MESSAGE_TEXT, text, sizeof text, &len), SQL_SUCCESS);
  /* The class origin is ISO 9075 for SQLSTATE classes the SQL standard defines, class 42 among
     them. */
  CHECK(SQLGetDiagField(SQL_HANDLE_STMT, st, 1, SQL_DIAG_CLASS_ORIGIN, origin, sizeof origin, &len), SQL_SUCCESS);
  /* The driver's native code for this syntax error is 25001, and its message says where the text
     stops. */
  if (count != 1 || strcmp((char*)state, "42000") || native != 25001 || !strstr((char*)text, "stops at") ||
      strcmp((char*)origin, "ISO 9075"))
    fail("diagnostic fields: %d %s %d %s %s", (int)count, state, (int)native, text, origin);
  /* There is no second record. */
  CHECK(SQLGetDiagRec(SQL_HANDLE_STMT, st, 2, state, &native, text, sizeof text, &len), SQL_NO_DATA);

  /* At most so many rows. */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_MAX_ROWS, (SQLPOINTER)2, 0), SQL_SUCCESS);
  /* The limit of 2 holds although t has 4 rows. It stays set until rowsets clears it. */
  CHECK(SQLExecDirect(st, (SQLCHAR*)"SELECT id FROM t", SQL_NTS), SQL_SUCCESS);
  int fetched = 0;
  while (SQLFetch(st) == SQL_SUCCESS) ++fetched;
  if (fetched != 2) fail("SQL_ATTR_MAX_ROWS 2: %d rows", fetched);
  /* rowsets, scrolling and cursor_info run in turn on this statement and connection, and leave the
     statement in its default fetch settings. */
  rowsets(st);
  scrolling(st);
  cursor_info(dbc);
  CHECK(SQLFreeHandle(SQL_HANDLE_STMT, st), SQL_SUCCESS);
  disconnect(dbc);
}

/* ---- the catalog ------------------------------------------------------------------------ */

/* A result's columns as "NAME T,NAME T..." (T: V varchar, S smallint, I integer). */
static void result_columns(SQLHSTMT st, char* out, size_t size) {
  SQLSMALLINT cols = 0;
  out[0] = 0;
  /* Return codes are not checked. If the call fails, cols stays 0 and out stays empty, which fails
     the caller's comparison. */
  SQLNumResultCols(st, &cols);
  for (SQLSMALLINT c = 1; c <= cols; ++c) {
    SQLCHAR name[64] = "";
    SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN colSize = 0;
    /* Only the name and the SQL type are used; any type other than the three gives "?". */
    SQLDescribeCol(st, (SQLUSMALLINT)c, name, sizeof name, &len, &type, &colSize, &digits, &nullable);
    const char* t = type == SQL_VARCHAR ? "V" : type == SQL_SMALLINT ? "S" : type == SQL_INTEGER ? "I" : "?";
    size_t used = strlen(out);
    /* Appends after what is already there, with a comma before every column but the first; a
       result too long for out is cut. */
    snprintf(out + used, size - used, "%s%s %s", c > 1 ? "," : "", (char*)name, t);
  }
}

/* Rows left in a result; column col (when > 0) of the first of them as text in first. */
static int count_rows(SQLHSTMT st, int col, char* first, size_t size) {
  int n = 0;
  SQLRETURN r;
  /* Rows fetched with a warning count too. */
  while ((r = SQLFetch(st)) == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) {
    SQLLEN ind = 0;
    /* Only the first row is read, and only when col > 0. first gets the text, or "NULL" when the
       column is NULL; a failed read leaves first as the caller set it. */
    if (n == 0 && col > 0 && SQLGetData(st, (SQLUSMALLINT)col, SQL_C_CHAR, first, (SQLLEN)size, &ind) == SQL_SUCCESS &&
        ind == SQL_NULL_DATA)
      snprintf(first, size, "NULL");
    ++n;
  }
  /* Closed, so the statement is ready for the next catalog call. */
  SQLCloseCursor(st);
  return n;
}

/* A text argument and its length as SQL_NTS; e.g. N("t") gives (SQLCHAR*)"t", SQL_NTS. */
#define N(s) (SQLCHAR*)(s), SQL_NTS
/* A null pointer and length 0, for an argument not given. */
#define NONE NULL, 0

/* Each catalog call on table (its name argument; "" as given), by number. */
static SQLRETURN catalog_call(SQLHSTMT st, int which, SQLCHAR* table, SQLSMALLINT len) {
  /* The numbers follow the order of the cases in catalog_results, 0 for SQLTables through 9 for
     SQLColumnPrivileges. Any other number gives SQLGetTypeInfo, which takes no table name. */
  switch (which) {
    case 0: return SQLTables(st, NONE, NONE, table, len, NONE);
    case 1: return SQLColumns(st, NONE, NONE, table, len, NONE);
    case 2: return SQLPrimaryKeys(st, NONE, NONE, table, len);
    /* SQLForeignKeys gets the name as its primary-key table. */
    case 3: return SQLForeignKeys(st, NONE, NONE, table, len, NONE, NONE, NONE);
    /* All indexes, with the cardinality computed. */
    case 4: return SQLStatistics(st, NONE, NONE, table, len, SQL_INDEX_ALL, SQL_ENSURE);
    /* The best row identifier, valid for the session, nullable columns included. */
    case 5: return SQLSpecialColumns(st, SQL_BEST_ROWID, NONE, NONE, table, len, SQL_SCOPE_SESSION, SQL_NULLABLE);
    case 6: return SQLProcedures(st, NONE, NONE, table, len);
    case 7: return SQLProcedureColumns(st, NONE, NONE, table, len, NONE);
    case 8: return SQLTablePrivileges(st, NONE, NONE, table, len);
    case 9: return SQLColumnPrivileges(st, NONE, NONE, table, len, NONE);
    default: return SQLGetTypeInfo(st, SQL_ALL_TYPES);
  }
}

/* Every catalog call answers with ODBC's columns; the folder has tables and columns, and
 * (one row of SQLStatistics aside) no keys, indexes, procedures or privileges. */
static void catalog_results(SQLHSTMT st) {
  /* One case per call, in catalog_call's numbering; columns is what result_columns must give for
     the call's result. */
  static const struct {
    const char* call;
    const char* columns;
    int rows;         /* with table "t"; -1: not counted here */
    int nullTable;    /* the call's answer to a null table name: 0 all, 1 HY009 */
  } cases[] = {
      {"SQLTables", "TABLE_CAT V,TABLE_SCHEM V,TABLE_NAME V,TABLE_TYPE V,REMARKS V", 1, 0},
      {"SQLColumns",
       "TABLE_CAT V,TABLE_SCHEM V,TABLE_NAME V,COLUMN_NAME V,DATA_TYPE S,TYPE_NAME V,COLUMN_SIZE I,BUFFER_LENGTH I,"
       "DECIMAL_DIGITS S,NUM_PREC_RADIX S,NULLABLE S,REMARKS V,COLUMN_DEF V,SQL_DATA_TYPE S,SQL_DATETIME_SUB S,"
       "CHAR_OCTET_LENGTH I,ORDINAL_POSITION I,IS_NULLABLE V",
       5, 0},
      {"SQLPrimaryKeys", "TABLE_CAT V,TABLE_SCHEM V,TABLE_NAME V,COLUMN_NAME V,KEY_SEQ S,PK_NAME V", 0, 1},
      {"SQLForeignKeys",
       "PKTABLE_CAT V,PKTABLE_SCHEM V,PKTABLE_NAME V,PKCOLUMN_NAME V,FKTABLE_CAT V,FKTABLE_SCHEM V,FKTABLE_NAME V,"
       "FKCOLUMN_NAME V,KEY_SEQ S,UPDATE_RULE S,DELETE_RULE S,FK_NAME V,PK_NAME V,DEFERRABILITY S",
       0, 1},
      {"SQLStatistics",
       "TABLE_CAT V,TABLE_SCHEM V,TABLE_NAME V,NON_UNIQUE S,INDEX_QUALIFIER V,INDEX_NAME V,TYPE S,"
       "ORDINAL_POSITION S,COLUMN_NAME V,ASC_OR_DESC V,CARDINALITY I,PAGES I,FILTER_CONDITION V",
       1, 1},
      {"SQLSpecialColumns",
       "SCOPE S,COLUMN_NAME V,DATA_TYPE S,TYPE_NAME V,COLUMN_SIZE I,BUFFER_LENGTH I,DECIMAL_DIGITS S,PSEUDO_COLUMN S",
       0, 1},
      {"SQLProcedures",
       "PROCEDURE_CAT V,PROCEDURE_SCHEM V,PROCEDURE_NAME V,NUM_INPUT_PARAMS I,NUM_OUTPUT_PARAMS I,"
       "NUM_RESULT_SETS I,REMARKS V,PROCEDURE_TYPE S",
       0, 0},
      {"SQLProcedureColumns",
       "PROCEDURE_CAT V,PROCEDURE_SCHEM V,PROCEDURE_NAME V,COLUMN_NAME V,COLUMN_TYPE S,DATA_TYPE S,TYPE_NAME V,"
       "COLUMN_SIZE I,BUFFER_LENGTH I,DECIMAL_DIGITS S,NUM_PREC_RADIX S,NULLABLE S,REMARKS V,COLUMN_DEF V,"
       "SQL_DATA_TYPE S,SQL_DATETIME_SUB S,CHAR_OCTET_LENGTH I,ORDINAL_POSITION I,IS_NULLABLE V",
       0, 0},
      {"SQLTablePrivileges", "TABLE_CAT V,TABLE_SCHEM V,TABLE_NAME V,GRANTOR V,GRANTEE V,PRIVILEGE V,IS_GRANTABLE V",
       0, 0},
      {"SQLColumnPrivileges",
       "TABLE_CAT V,TABLE_SCHEM V,TABLE_NAME V,COLUMN_NAME V,GRANTOR V,GRANTEE V,PRIVILEGE V,IS_GRANTABLE V", 0, 1},
      {"SQLGetTypeInfo",
       "TYPE_NAME V,DATA_TYPE S,COLUMN_SIZE I,LITERAL_PREFIX V,LITERAL_SUFFIX V,CREATE_PARAMS V,NULLABLE S,"
       "CASE_SENSITIVE S,SEARCHABLE S,UNSIGNED_ATTRIBUTE S,FIXED_PREC_SCALE S,AUTO_UNIQUE_VALUE S,LOCAL_TYPE_NAME V,"
       "MINIMUM_SCALE S,MAXIMUM_SCALE S,SQL_DATA_TYPE S,SQL_DATETIME_SUB S,NUM_PREC_RADIX I,INTERVAL_PRECISION S",
       -1, 0},
  };
  /* got also takes a failed call's text, and first takes its SQLSTATE. */
  char got[1024], first[64];
  for (int i = 0; i < (int)(sizeof cases / sizeof cases[0]); ++i) {
    /* Each call with table t, as a terminated text. */
    SQLRETURN r = catalog_call(st, i, (SQLCHAR*)"t", SQL_NTS);
    if (r != SQL_SUCCESS) {
      diag(SQL_HANDLE_STMT, st, first, got, sizeof got);
      fail("%s on t: %d %s %s", cases[i].call, r, first, got);
      continue;
    }
    result_columns(st, got, sizeof got);
    if (strcmp(got, cases[i].columns)) fail("%s columns:\n  %s\nexpected\n  %s", cases[i].call, got, cases[i].columns);
    int n = count_rows(st, 0, NULL, 0);
    /* SQLTables and SQLStatistics give one row for t and SQLColumns gives its 5 columns; the calls
       about keys, procedures and privileges give none. */
    if (cases[i].rows >= 0 && n != cases[i].rows) fail("%s on t: %d rows, expected %d", cases[i].call, n, cases[i].rows);
    /* Case 10 is SQLGetTypeInfo, which has no name argument to get wrong. */
    if (i == 10) continue;
    /* Argument errors: a negative length; a table name the call cannot do without. */
    CHECK(catalog_call(st, i, (SQLCHAR*)"t", -7), SQL_ERROR);
    expect_state(SQL_HANDLE_STMT, st, "HY090", cases[i].call);
    /* With no table at all, the calls that need one (nullTable 1) refuse with HY009, and the
       others answer for every table. */
    r = catalog_call(st, i, NULL, 0);
    if (cases[i].nullTable) {
      if (r != SQL_ERROR) fail("%s with no table: %d", cases[i].call, r);
      expect_state(SQL_HANDLE_STMT, st, "HY009", cases[i].call);
    } else {
      if (r != SQL_SUCCESS) fail("%s with no table: %d", cases[i].call, r);
      /* Closes the result, so the next case's call does not meet an open cursor. */
      SQLCloseCursor(st);
    }
  }
}

/* SQLTables' enumerations, type lists and patterns; identifiers with SQL_ATTR_METADATA_ID. */
static void catalog_arguments(SQLHDBC dbc, SQLHSTMT st) {
  /* A case gives SQLTables' four arguments, the rows expected, and the first row's name. */
  static const struct {
    const char *catalog, *schema, *table, *types; /* "-": a null pointer */
    int rows;          /* -1: every table of the folder (t, big and what other checks leave) */
    const char* first; /* the first row's TABLE_NAME, or NULL */
  } tables[] = {
      {"%", "", "", "", 0, NULL},                /* the catalogs: none */
      {"", "%", "", "", 0, NULL},                /* the schemas: none */
      {"", "", "", "%", 1, "NULL"},              /* the table types: TABLE */
      {"-", "-", "-", "-", -1, "big"},           /* every table */
      {"-", "-", "b_g", "-", 1, "big"},          /* a pattern */
      {"-", "-", "T", "-", 1, "t"},              /* case-blind */
      {"-", "-", "%", "'VIEW'", 0, NULL},        /* no views */
      {"-", "-", "%", "'VIEW', 'table'", -1, "big"},
      {"-", "-", "%", "TABLE", -1, "big"},
      {"cat", "-", "%", "-", 0, NULL},           /* no catalog of that name */
      {"-", "sch", "%", "-", 0, NULL},           /* nor schema */
      {"", "", "t", "-", 1, "t"},                /* "": the tables with no catalog and schema */
      {"-", "-", "", "-", 0, NULL},              /* "" as a pattern: the empty name only */
  };
  char first[64], what[128];
  /* All four arguments null asks for every table; this count also stands for the cases with rows
     -1. */
  CHECK(SQLTables(st, NONE, NONE, NONE, NONE), SQL_SUCCESS);
  int all = count_rows(st, 0, NULL, 0);
  /* At least t and big must be there. */
  if (all < 2) fail("SQLTables: %d tables", all);
  for (size_t i = 0; i < sizeof tables / sizeof tables[0]; ++i) {
/* "-" becomes a null pointer; anything else, "" included, is passed as a terminated text. So an
   empty text is an argument, while a null one is none. */
#define ARG(s) (strcmp((s), "-") ? (SQLCHAR*)(s) : NULL), SQL_NTS
    SQLRETURN r = SQLTables(st, ARG(tables[i].catalog), ARG(tables[i].schema), ARG(tables[i].table),
                            ARG(tables[i].types));
#undef ARG
    snprintf(what, sizeof what, "SQLTables('%s', '%s', '%s', '%s')", tables[i].catalog, tables[i].schema,
             tables[i].table, tables[i].types);
    if (r != SQL_SUCCESS) {
      fail("%s: %d", what, r);
      continue;
    }
    strcpy(first, "");
    /* When types is "%", the answer is the list of table types, whose value is in TABLE_TYPE (4);
       otherwise the first TABLE_NAME (3) is compared. */
    int col = !strcmp(tables[i].types, "%") ? 4 : 3;
    /* The type enumeration expects its TABLE_NAME to be NULL, so for it column 3 is read even
       though col is 4. */
    int n = count_rows(st, tables[i].first && !strcmp(tables[i].first, "NULL") ? 3 : col, first, sizeof first);
    /* A rows of -1 takes the count of all tables. */
    if (n != (tables[i].rows < 0 ? all : tables[i].rows) || (tables[i].first && strcmp(first, tables[i].first)))
      fail("%s: %d rows, first %s", what, n, first);
    /* For the type enumeration the call runs again to read TABLE_TYPE, since the first run read
       TABLE_NAME and count_rows closed that cursor. */
    if (col == 4) { /* the type enumeration names TABLE */
      CHECK(SQLTables(st, N(""), N(""), N(""), N("%")), SQL_SUCCESS);
      count_rows(st, 4, first, sizeof first);
      if (strcmp(first, "TABLE")) fail("table types: %s", first);
    }
  }

  /* SQLStatistics: the table's row, its CARDINALITY the row count (SQL_QUICK: when known). */
  char card[32] = "";
  /* On this connection, QUICK gives a CARDINALITY (column 11) of NULL before the table's rows have
     been counted. */
  CHECK(SQLStatistics(st, NONE, NONE, N("t"), SQL_INDEX_ALL, SQL_QUICK), SQL_SUCCESS);
  count_rows(st, 11, card, sizeof card);
  if (strcmp(card, "NULL")) fail("SQL_QUICK cardinality of a table not read yet: %s", card);
  /* ENSURE counts the rows, giving 4; the name "T" finds t, as names are case-blind. */
  CHECK(SQLStatistics(st, NONE, NONE, N("T"), SQL_INDEX_UNIQUE, SQL_ENSURE), SQL_SUCCESS);
  count_rows(st, 11, card, sizeof card);
  if (strcmp(card, "4")) fail("SQL_ENSURE cardinality: %s", card);
  /* Now QUICK answers 4 too, the count known from the ENSURE call. */
  CHECK(SQLStatistics(st, NONE, NONE, N("t"), SQL_INDEX_ALL, SQL_QUICK), SQL_SUCCESS);
  count_rows(st, 11, card, sizeof card);
  if (strcmp(card, "4")) fail("SQL_QUICK cardinality of a table read: %s", card);
  /* A missing table is no error, only an empty result. */
  CHECK(SQLStatistics(st, NONE, NONE, N("no_such"), SQL_INDEX_ALL, SQL_ENSURE), SQL_SUCCESS);
  if (count_rows(st, 0, NULL, 0) != 0) fail("SQLStatistics of a missing table has rows");

  /* Options out of range. */
  static const struct {
    /* call 0 is SQLStatistics (a: unique, b: reserved), and call 1 is SQLSpecialColumns (a:
       identifier type, b: scope, c: nullable). Each case puts one value out of range. */
    int call;
    SQLUSMALLINT a, b, c;
    const char* state;
  } options[] = {
      {0, SQL_INDEX_ALL + 7, SQL_ENSURE, 0, "HY100"},
      {0, SQL_INDEX_ALL, SQL_QUICK + 7, 0, "HY101"},
      {1, 77, SQL_SCOPE_SESSION, SQL_NULLABLE, "HY097"},
      {1, SQL_ROWVER, 77, SQL_NULLABLE, "HY098"},
      {1, SQL_ROWVER, SQL_SCOPE_CURROW, 77, "HY099"},
  };
  for (size_t i = 0; i < sizeof options / sizeof options[0]; ++i) {
    SQLRETURN r = options[i].call == 0
                      ? SQLStatistics(st, NONE, NONE, N("t"), options[i].a, options[i].b)
                      : SQLSpecialColumns(st, options[i].a, NONE, NONE, N("t"), options[i].b, options[i].c);
    /* Each must fail with the state of the argument that is out of range. */
    if (r != SQL_ERROR) fail("option case %d: %d", (int)i, r);
    expect_state(SQL_HANDLE_STMT, st, options[i].state, "an option out of range");
  }
  CHECK(SQLForeignKeys(st, NONE, NONE, NONE, NONE, NONE, N("t")), SQL_SUCCESS); /* one table is enough */
  SQLCloseCursor(st);

  /* SQL_ATTR_METADATA_ID: names are identifiers (no pattern; quotes taken off) that may not
     be null; a statement takes the connection's setting when it is made. */
  CHECK(SQLSetConnectAttr(dbc, SQL_ATTR_METADATA_ID, (SQLPOINTER)SQL_TRUE, 0), SQL_SUCCESS);
  /* Allocated after the connection attribute is set, so it starts with SQL_ATTR_METADATA_ID on;
     st, made before, does not have it. */
  SQLHSTMT id;
  CHECK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &id), SQL_SUCCESS);
  /* Under the attribute, "b_g" is a name, not a pattern, and finds nothing. The quotes come off
     "\"big\"". "BIG  " finds big, its trailing blanks dropped and its case ignored. "%" is a name
     that no table has. */
  static const struct {
    const char* table;
    int rows;
  } ids[] = {{"b_g", 0}, {"big", 1}, {"\"big\"", 1}, {"BIG  ", 1}, {"%", 0}};
  for (size_t i = 0; i < sizeof ids / sizeof ids[0]; ++i) {
    CHECK(SQLTables(id, NONE, NONE, N(ids[i].table), NONE), SQL_SUCCESS);
    int n = count_rows(id, 0, NULL, 0);
    if (n != ids[i].rows) fail("identifier %s: %d tables", ids[i].table, n);
  }
  /* n_me is no pattern now, so it matches no column; NAME finds name. */
  CHECK(SQLColumns(id, NONE, NONE, N("t"), N("n_me")), SQL_SUCCESS);
  if (count_rows(id, 0, NULL, 0) != 0) fail("SQLColumns: an identifier matched as a pattern");
  CHECK(SQLColumns(id, NONE, NONE, N("t"), N("NAME")), SQL_SUCCESS);
  if (count_rows(id, 0, NULL, 0) != 1) fail("SQLColumns: identifier NAME");
  /* A null table under the attribute gives HY009 for each of the three calls. */
  CHECK(SQLColumns(id, NONE, NONE, NONE, N("name")), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, id, "HY009", "SQLColumns with no table under SQL_ATTR_METADATA_ID");
  CHECK(SQLTables(id, NONE, NONE, NONE, NONE), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, id, "HY009", "SQLTables with no table under SQL_ATTR_METADATA_ID");
  CHECK(SQLProcedures(id, NONE, NONE, NONE), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, id, "HY009", "SQLProcedures with no name under SQL_ATTR_METADATA_ID");
  /* The statement's own attribute switches it off for this statement alone, so n_me is a pattern
     again and matches name. */
  CHECK(SQLSetStmtAttr(id, SQL_ATTR_METADATA_ID, (SQLPOINTER)SQL_FALSE, 0), SQL_SUCCESS);
  CHECK(SQLColumns(id, NONE, NONE, N("t"), N("n_me")), SQL_SUCCESS);
  if (count_rows(id, 0, NULL, 0) != 1) fail("SQLColumns: pattern n_me");
  CHECK(SQLFreeHandle(SQL_HANDLE_STMT, id), SQL_SUCCESS);
  /* The connection goes back to patterns for statements made later. */
  CHECK(SQLSetConnectAttr(dbc, SQL_ATTR_METADATA_ID, (SQLPOINTER)SQL_FALSE, 0), SQL_SUCCESS);
}

/* SQLGetInfo answers every information type of ODBC 3.8 (those the driver manager answers
 * itself aside: SQL_DRIVER_HLIB, SQL_DRIVER_HDESC, SQL_DM_VER) in the type ODBC gives it:
 * a string that fits its length, or exactly 2 or 4 bytes written. */
static void info_types(SQLHDBC dbc, SQLHSTMT st) {
  /* S marks a string, U16 and U32 the number of bytes the value must take, and P a handle of
     pointer size. The numeric kinds are their own byte counts, so the kind gives the size checked. */
  enum { S = 's', U16 = 2, U32 = 4, P = 'p' };
  static const struct {
    SQLUSMALLINT type;
    int kind;
  } infos[] = {
      {SQL_ACCESSIBLE_PROCEDURES, S}, {SQL_ACCESSIBLE_TABLES, S}, {SQL_ACTIVE_ENVIRONMENTS, U16},
      {SQL_AGGREGATE_FUNCTIONS, U32}, {SQL_ALTER_DOMAIN, U32}, {SQL_ALTER_TABLE, U32},
      {SQL_ASYNC_MODE, U32}, {SQL_BATCH_ROW_COUNT, U32}, {SQL_BATCH_SUPPORT, U32},
      {SQL_BOOKMARK_PERSISTENCE, U32}, {SQL_CATALOG_LOCATION, U16}, {SQL_CATALOG_NAME, S},
      {SQL_CATALOG_NAME_SEPARATOR, S}, {SQL_CATALOG_TERM, S}, {SQL_CATALOG_USAGE, U32},
      {SQL_COLLATION_SEQ, S}, {SQL_COLUMN_ALIAS, S}, {SQL_CONCAT_NULL_BEHAVIOR, U16},
      {SQL_CONVERT_BIGINT, U32}, {SQL_CONVERT_BINARY, U32}, {SQL_CONVERT_BIT, U32}, {SQL_CONVERT_CHAR, U32},
      {SQL_CONVERT_DATE, U32}, {SQL_CONVERT_DECIMAL, U32}, {SQL_CONVERT_DOUBLE, U32}, {SQL_CONVERT_FLOAT, U32},
      {SQL_CONVERT_INTEGER, U32}, {SQL_CONVERT_INTERVAL_DAY_TIME, U32}, {SQL_CONVERT_INTERVAL_YEAR_MONTH, U32},
      {SQL_CONVERT_LONGVARBINARY, U32}, {SQL_CONVERT_LONGVARCHAR, U32}, {SQL_CONVERT_NUMERIC, U32},
      {SQL_CONVERT_REAL, U32}, {SQL_CONVERT_SMALLINT, U32}, {SQL_CONVERT_TIME, U32}, {SQL_CONVERT_TIMESTAMP, U32},
      {SQL_CONVERT_TINYINT, U32}, {SQL_CONVERT_VARBINARY, U32}, {SQL_CONVERT_VARCHAR, U32},
      {SQL_CONVERT_WCHAR, U32}, {SQL_CONVERT_WLONGVARCHAR, U32}, {SQL_CONVERT_WVARCHAR, U32},
      {SQL_CONVERT_GUID, U32}, {SQL_CONVERT_FUNCTIONS, U32}, {SQL_CORRELATION_NAME, U16},
      {SQL_CREATE_ASSERTION, U32}, {SQL_CREATE_CHARACTER_SET, U32}, {SQL_CREATE_COLLATION, U32},
      {SQL_CREATE_DOMAIN, U32}, {SQL_CREATE_SCHEMA, U32}, {SQL_CREATE_TABLE, U32}, {SQL_CREATE_TRANSLATION, U32},
      {SQL_CREATE_VIEW, U32}, {SQL_CURSOR_COMMIT_BEHAVIOR, U16}, {SQL_CURSOR_ROLLBACK_BEHAVIOR, U16},
      {SQL_CURSOR_SENSITIVITY, U32}, {SQL_DATA_SOURCE_NAME, S}, {SQL_DATA_SOURCE_READ_ONLY, S},
      {SQL_DATABASE_NAME, S}, {SQL_DATETIME_LITERALS, U32}, {SQL_DBMS_NAME, S}, {SQL_DBMS_VER, S},
      {SQL_DDL_INDEX, U32}, {SQL_DEFAULT_TXN_ISOLATION, U32}, {SQL_DESCRIBE_PARAMETER, S},
      {SQL_DRIVER_HDBC, P}, {SQL_DRIVER_HENV, P}, {SQL_DRIVER_HSTMT, P}, {SQL_DRIVER_NAME, S},
      {SQL_DRIVER_ODBC_VER, S}, {SQL_DRIVER_VER, S}, {SQL_DROP_ASSERTION, U32}, {SQL_DROP_CHARACTER_SET, U32},
      {SQL_DROP_COLLATION, U32}, {SQL_DROP_DOMAIN, U32}, {SQL_DROP_SCHEMA, U32}, {SQL_DROP_TABLE, U32},
      {SQL_DROP_TRANSLATION, U32}, {SQL_DROP_VIEW, U32}, {SQL_DYNAMIC_CURSOR_ATTRIBUTES1, U32},
      {SQL_DYNAMIC_CURSOR_ATTRIBUTES2, U32}, {SQL_EXPRESSIONS_IN_ORDERBY, S}, {SQL_FETCH_DIRECTION, U32},
      {SQL_FILE_USAGE, U16}, {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, U32}, {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, U32},
      {SQL_GETDATA_EXTENSIONS, U32}, {SQL_GROUP_BY, U16}, {SQL_IDENTIFIER_CASE, U16},
      {SQL_IDENTIFIER_QUOTE_CHAR, S}, {SQL_INDEX_KEYWORDS, U32}, {SQL_INFO_SCHEMA_VIEWS, U32},
      {SQL_INSERT_STATEMENT, U32}, {SQL_INTEGRITY, S}, {SQL_KEYSET_CURSOR_ATTRIBUTES1, U32},
      {SQL_KEYSET_CURSOR_ATTRIBUTES2, U32}, {SQL_KEYWORDS, S}, {SQL_LIKE_ESCAPE_CLAUSE, S}, {SQL_LOCK_TYPES, U32},
      {SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, U32}, {SQL_MAX_BINARY_LITERAL_LEN, U32},
      {SQL_MAX_CATALOG_NAME_LEN, U16}, {SQL_MAX_CHAR_LITERAL_LEN, U32}, {SQL_MAX_COLUMN_NAME_LEN, U16},
      {SQL_MAX_COLUMNS_IN_GROUP_BY, U16}, {SQL_MAX_COLUMNS_IN_INDEX, U16}, {SQL_MAX_COLUMNS_IN_ORDER_BY, U16},
      {SQL_MAX_COLUMNS_IN_SELECT, U16}, {SQL_MAX_COLUMNS_IN_TABLE, U16}, {SQL_MAX_CONCURRENT_ACTIVITIES, U16},
      {SQL_MAX_CURSOR_NAME_LEN, U16}, {SQL_MAX_DRIVER_CONNECTIONS, U16}, {SQL_MAX_IDENTIFIER_LEN, U16},
      {SQL_MAX_INDEX_SIZE, U32}, {SQL_MAX_PROCEDURE_NAME_LEN, U16}, {SQL_MAX_ROW_SIZE, U32},
      {SQL_MAX_ROW_SIZE_INCLUDES_LONG, S}, {SQL_MAX_SCHEMA_NAME_LEN, U16}, {SQL_MAX_STATEMENT_LEN, U32},
      {SQL_MAX_TABLE_NAME_LEN, U16}, {SQL_MAX_TABLES_IN_SELECT, U16}, {SQL_MAX_USER_NAME_LEN, U16},
      {SQL_MULT_RESULT_SETS, S}, {SQL_MULTIPLE_ACTIVE_TXN, S}, {SQL_NEED_LONG_DATA_LEN, S},
      {SQL_NON_NULLABLE_COLUMNS, U16}, {SQL_NULL_COLLATION, U16}, {SQL_NUMERIC_FUNCTIONS, U32},
      {SQL_ODBC_API_CONFORMANCE, U16}, {SQL_ODBC_INTERFACE_CONFORMANCE, U32}, {SQL_ODBC_SAG_CLI_CONFORMANCE, U16},
      {SQL_ODBC_SQL_CONFORMANCE, U16}, {SQL_ODBC_VER, S}, {SQL_OJ_CAPABILITIES, U32},
      {SQL_ORDER_BY_COLUMNS_IN_SELECT, S}, {SQL_OUTER_JOINS, S}, {SQL_PARAM_ARRAY_ROW_COUNTS, U32},
      {SQL_PARAM_ARRAY_SELECTS, U32}, {SQL_POS_OPERATIONS, U32}, {SQL_POSITIONED_STATEMENTS, U32},
      {SQL_PROCEDURE_TERM, S}, {SQL_PROCEDURES, S}, {SQL_QUOTED_IDENTIFIER_CASE, U16}, {SQL_ROW_UPDATES, S},
      {SQL_SCHEMA_TERM, S}, {SQL_SCHEMA_USAGE, U32}, {SQL_SCROLL_CONCURRENCY, U32}, {SQL_SCROLL_OPTIONS, U32},
      {SQL_SEARCH_PATTERN_ESCAPE, S}, {SQL_SERVER_NAME, S}, {SQL_SPECIAL_CHARACTERS, S},
      {SQL_SQL_CONFORMANCE, U32}, {SQL_SQL92_DATETIME_FUNCTIONS, U32}, {SQL_SQL92_FOREIGN_KEY_DELETE_RULE, U32},
      {SQL_SQL92_FOREIGN_KEY_UPDATE_RULE, U32}, {SQL_SQL92_GRANT, U32}, {SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, U32},
      {SQL_SQL92_PREDICATES, U32}, {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, U32}, {SQL_SQL92_REVOKE, U32},
      {SQL_SQL92_ROW_VALUE_CONSTRUCTOR, U32}, {SQL_SQL92_STRING_FUNCTIONS, U32},
      {SQL_SQL92_VALUE_EXPRESSIONS, U32}, {SQL_STANDARD_CLI_CONFORMANCE, U32}, {SQL_STATIC_CURSOR_ATTRIBUTES1, U32},
      {SQL_STATIC_CURSOR_ATTRIBUTES2, U32}, {SQL_STATIC_SENSITIVITY, U32}, {SQL_STRING_FUNCTIONS, U32},
      {SQL_SUBQUERIES, U32}, {SQL_SYSTEM_FUNCTIONS, U32}, {SQL_TABLE_TERM, S}, {SQL_TIMEDATE_ADD_INTERVALS, U32},
      {SQL_TIMEDATE_DIFF_INTERVALS, U32}, {SQL_TIMEDATE_FUNCTIONS, U32}, {SQL_TXN_CAPABLE, U16},
      {SQL_TXN_ISOLATION_OPTION, U32}, {SQL_UNION, U32}, {SQL_USER_NAME, S}, {SQL_XOPEN_CLI_YEAR, S},
      {10023 /* SQL_ASYNC_DBC_FUNCTIONS */, U32}, {10024 /* SQL_DRIVER_AWARE_POOLING_SUPPORTED */, U32},
      {10025 /* SQL_ASYNC_NOTIFICATION */, U32},
  };
  for (size_t i = 0; i < sizeof infos / sizeof infos[0]; ++i) {
    /* 256 bytes hold every string answer checked; a longer one fails as cut. */
    unsigned char buf[256];
    SQLSMALLINT len = -1;
    /* Every byte starts as 0xA5, so a byte written past the answer's size shows. */
    memset(buf, 0xA5, sizeof buf);
    if (infos[i].kind == P) memcpy(buf, &st, sizeof st); /* SQL_DRIVER_HSTMT asks about a statement */
    /* len starts at -1, so an answer that does not set it fails. */
    SQLRETURN r = SQLGetInfo(dbc, infos[i].type, buf, sizeof buf, &len);
    if (r != SQL_SUCCESS) {
      char state[6], text[256];
      diag(SQL_HANDLE_DBC, dbc, state, text, sizeof text);
      fail("SQLGetInfo %d: %d %s %s", infos[i].type, r, state, text);
      continue;
    }
    if (infos[i].kind == S) {
      /* For a string, len must be in range, with a terminator at len and none before it, so len is
         the string's whole length. */
      if (len < 0 || len >= (SQLSMALLINT)sizeof buf || buf[len] != 0 || strlen((char*)buf) != (size_t)len)
        fail("SQLGetInfo %d: a string of length %d", infos[i].type, len);
    } else {
      /* P answers take the size of SQLULEN, the size of a handle. */
      size_t size = infos[i].kind == P ? sizeof(SQLULEN) : (size_t)infos[i].kind;
      /* The byte just past the value must be untouched, and len must equal the size, except for P
         answers. For example, a U16 writes buf[0] and buf[1], leaves buf[2] at 0xA5 and sets len
         to 2. */
      if (buf[size] != 0xA5 || (len != (SQLSMALLINT)size && infos[i].kind != P))
        fail("SQLGetInfo %d: %d bytes written, length %d, expected %d", infos[i].type,
             buf[size] != 0xA5 ? (int)size + 1 : (int)size, len, (int)size);
    }
  }
  /* A string cut to its buffer: 01004 and the whole length; a type out of range. */
  char small[4];
  SQLSMALLINT len = 0;
  /* Four bytes take "kod" and the terminator. len is the whole length of the DBMS name, 9 for
     "kodrv CSV", and the call warns with 01004. */
  CHECK(SQLGetInfo(dbc, SQL_DBMS_NAME, small, sizeof small, &len), SQL_SUCCESS_WITH_INFO);
  expect_state(SQL_HANDLE_DBC, dbc, "01004", "SQLGetInfo into a small buffer");
  if (len != (SQLSMALLINT)strlen("kodrv CSV") || strcmp(small, "kod")) fail("SQLGetInfo cut: %s %d", small, len);
  /* 9999 is no information type, which gives HY096. */
  CHECK(SQLGetInfo(dbc, 9999, small, sizeof small, &len), SQL_ERROR);
  expect_state(SQL_HANDLE_DBC, dbc, "HY096", "SQLGetInfo 9999");
  /* Dates are read as the ODBC escapes ({d '...'}), not as SQL-92's DATE '...' literals. */
  SQLUINTEGER literals = 1;
  /* literals starts non-zero, so the driver must write the 0. */
  CHECK(SQLGetInfo(dbc, SQL_DATETIME_LITERALS, &literals, sizeof literals, NULL), SQL_SUCCESS);
  if (literals != 0) fail("SQL_DATETIME_LITERALS: %x", (unsigned)literals);
}

/* SQLGetFunctions says which entry points the library has: every answer, single and in
 * both bitmaps, agrees with what the library exports (checked when the client loads the
 * driver itself; through the driver manager, the manager answers). */
static void functions(SQLHDBC dbc) {
  /* all3 is the ODBC 3 bitmap of SQL_API_ODBC3_ALL_FUNCTIONS_SIZE words; all2 is the ODBC 2 array,
     one SQL_TRUE or SQL_FALSE per function number below 100. */
  SQLUSMALLINT all3[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE], all2[100], one = 0;
  CHECK(SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, all3), SQL_SUCCESS);
  /* Both must exist whoever answers, driver or manager. */
  if (!SQL_FUNC_EXISTS(all3, SQL_API_SQLTABLES) || !SQL_FUNC_EXISTS(all3, SQL_API_SQLFOREIGNKEYS))
    fail("SQLGetFunctions: SQLTables or SQLForeignKeys missing");
#if defined(KODRV_DIRECT)
  /* The ODBC 2 form of the answer, asked for only when the driver answers itself. */
  CHECK(SQLGetFunctions(dbc, SQL_API_ALL_FUNCTIONS, all2), SQL_SUCCESS);
  static const struct {
    const char* name;
    SQLUSMALLINT id;
  } names[] = {
      {"SQLAllocHandle", SQL_API_SQLALLOCHANDLE}, {"SQLBindCol", SQL_API_SQLBINDCOL},
      {"SQLBindParameter", SQL_API_SQLBINDPARAMETER}, {"SQLBrowseConnect", SQL_API_SQLBROWSECONNECT},
      {"SQLBulkOperations", SQL_API_SQLBULKOPERATIONS}, {"SQLCancel", SQL_API_SQLCANCEL},
      {"SQLCloseCursor", SQL_API_SQLCLOSECURSOR}, {"SQLColAttribute", SQL_API_SQLCOLATTRIBUTE},
      {"SQLColumnPrivileges", SQL_API_SQLCOLUMNPRIVILEGES}, {"SQLColumns", SQL_API_SQLCOLUMNS},
      {"SQLConnect", SQL_API_SQLCONNECT}, {"SQLCopyDesc", SQL_API_SQLCOPYDESC},
      {"SQLDescribeCol", SQL_API_SQLDESCRIBECOL}, {"SQLDescribeParam", SQL_API_SQLDESCRIBEPARAM},
      {"SQLDisconnect", SQL_API_SQLDISCONNECT}, {"SQLDriverConnect", SQL_API_SQLDRIVERCONNECT},
      {"SQLEndTran", SQL_API_SQLENDTRAN}, {"SQLExecDirect", SQL_API_SQLEXECDIRECT},
      {"SQLExecute", SQL_API_SQLEXECUTE}, {"SQLExtendedFetch", SQL_API_SQLEXTENDEDFETCH},
      {"SQLFetch", SQL_API_SQLFETCH}, {"SQLFetchScroll", SQL_API_SQLFETCHSCROLL},
      {"SQLForeignKeys", SQL_API_SQLFOREIGNKEYS}, {"SQLFreeHandle", SQL_API_SQLFREEHANDLE},
      {"SQLFreeStmt", SQL_API_SQLFREESTMT}, {"SQLGetConnectAttr", SQL_API_SQLGETCONNECTATTR},
      {"SQLGetCursorName", SQL_API_SQLGETCURSORNAME}, {"SQLGetData", SQL_API_SQLGETDATA},
      {"SQLGetDescField", SQL_API_SQLGETDESCFIELD}, {"SQLGetDescRec", SQL_API_SQLGETDESCREC},
      {"SQLGetDiagField", SQL_API_SQLGETDIAGFIELD}, {"SQLGetDiagRec", SQL_API_SQLGETDIAGREC},
      {"SQLGetEnvAttr", SQL_API_SQLGETENVATTR}, {"SQLGetFunctions", SQL_API_SQLGETFUNCTIONS},
      {"SQLGetInfo", SQL_API_SQLGETINFO}, {"SQLGetStmtAttr", SQL_API_SQLGETSTMTATTR},
      {"SQLGetTypeInfo", SQL_API_SQLGETTYPEINFO}, {"SQLMoreResults", SQL_API_SQLMORERESULTS},
      {"SQLNativeSql", SQL_API_SQLNATIVESQL}, {"SQLNumParams", SQL_API_SQLNUMPARAMS},
      {"SQLNumResultCols", SQL_API_SQLNUMRESULTCOLS}, {"SQLParamData", SQL_API_SQLPARAMDATA},
      {"SQLPrepare", SQL_API_SQLPREPARE}, {"SQLPrimaryKeys", SQL_API_SQLPRIMARYKEYS},
      {"SQLProcedureColumns", SQL_API_SQLPROCEDURECOLUMNS}, {"SQLProcedures", SQL_API_SQLPROCEDURES},
      {"SQLPutData", SQL_API_SQLPUTDATA}, {"SQLRowCount", SQL_API_SQLROWCOUNT},
      {"SQLSetConnectAttr", SQL_API_SQLSETCONNECTATTR}, {"SQLSetCursorName", SQL_API_SQLSETCURSORNAME},
      {"SQLSetDescField", SQL_API_SQLSETDESCFIELD}, {"SQLSetDescRec", SQL_API_SQLSETDESCREC},
      {"SQLSetEnvAttr", SQL_API_SQLSETENVATTR}, {"SQLSetPos", SQL_API_SQLSETPOS},
      {"SQLSetStmtAttr", SQL_API_SQLSETSTMTATTR}, {"SQLSpecialColumns", SQL_API_SQLSPECIALCOLUMNS},
      {"SQLStatistics", SQL_API_SQLSTATISTICS}, {"SQLTablePrivileges", SQL_API_SQLTABLEPRIVILEGES},
      {"SQLTables", SQL_API_SQLTABLES},
  };
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    /* Whether the library exports the name, the fact that the three answers are held to. */
    int exported = driver_exports(names[i].name);
    /* SQLGetFunctions for one function gives SQL_TRUE or SQL_FALSE in one. */
    CHECK(SQLGetFunctions(dbc, names[i].id, &one), SQL_SUCCESS);
    /* SQL_FUNC_EXISTS tests the function's bit in the ODBC 3 bitmap. */
    int bit = SQL_FUNC_EXISTS(all3, names[i].id) ? 1 : 0;
    /* A function numbered 100 or more has no place in the ODBC 2 array, so for it that answer is
       taken as agreeing. */
    int old = names[i].id < 100 ? all2[names[i].id] == SQL_TRUE : exported;
    if ((one == SQL_TRUE) != exported || bit != exported || old != exported)
      fail("SQLGetFunctions %s: %d, bit %d, ODBC 2 %d; exported %d", names[i].name, one, bit, old, exported);
  }
  /* 4000 is no function number, which gives HY095. */
  CHECK(SQLGetFunctions(dbc, 4000, &one), SQL_ERROR);
  expect_state(SQL_HANDLE_DBC, dbc, "HY095", "SQLGetFunctions 4000");
#else
  (void)all2;
  (void)one;
#endif
}

static void catalog(SQLHENV env) {
  /* A connection of its own for the catalog checks. */
  SQLHDBC dbc = connect_to(env, "kothreads");
  SQLHSTMT st;
  CHECK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
  /* The four run in turn on one statement; catalog_arguments switches SQL_ATTR_METADATA_ID off
     again before returning, which the calls after it need. */
  catalog_arguments(dbc, st);
  catalog_results(st);
  info_types(dbc, st);
  functions(dbc);
  CHECK(SQLFreeHandle(SQL_HANDLE_STMT, st), SQL_SUCCESS);
  disconnect(dbc);
}

#undef N
#undef NONE

/* ---- a hostile caller ----------------------------------------------------------------- */

static char* read_file(const char* path) {
  /* Binary mode, so the length from ftell is the number of bytes fread can return. */
  FILE* f = fopen(path, "rb");
  /* NULL when the file is not there; callers take that as no text. */
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  /* One byte more for the terminator; the caller frees the text. */
  char* text = malloc((size_t)n + 1);
  size_t got = fread(text, 1, (size_t)n, f);
  /* Terminated at what was read, so the text is a C string as long as it holds no zero byte. */
  text[got] = 0;
  fclose(f);
  return text;
}

static int count_of(const char* text, const char* what) {
  int n = 0;
  /* Counts matches that do not overlap: after a match the search goes on past it, so
     count_of("aaa", "aa") is 1. A NULL text counts 0. */
  for (const char* p = text; p && (p = strstr(p, what)); p += strlen(what)) ++n;
  return n;
}

/* A statement that must fail with state want and a message holding has. */
static void expect_refused(SQLHSTMT st, const char* sql, const char* want, const char* has) {
  /* A statement that runs is a failure; its cursor is closed so the next statement can run. */
  if (SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS) != SQL_ERROR) {
    /* %.60s prints at most 60 characters of the statement, some of which are a megabyte long. */
    fail("%.60s: not refused", sql);
    SQLCloseCursor(st);
    return;
  }
  char state[6], text[512];
  diag(SQL_HANDLE_STMT, st, state, text, sizeof text);
  /* has must be part of the message; "" matches any. */
  if (strcmp(state, want) || !strstr(text, has)) fail("%.60s: %s %s, expected %s with '%s'", sql, state, text, want, has);
}

/* The first column of every row as text, joined with "|". */
static void rows_of(SQLHSTMT st, const char* sql, char* out, size_t size) {
  out[0] = 0;
  /* A statement that does not run leaves out empty, after the failure is counted. */
  if (!SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS))) {
    char state[6], text[512];
    diag(SQL_HANDLE_STMT, st, state, text, sizeof text);
    fail("%.60s: %s %s", sql, state, text);
    return;
  }
  char value[256];
  SQLLEN ind = 0;
  /* Only SQL_SUCCESS continues, so a row with a warning ends the list as the end does. */
  while (SQLFetch(st) == SQL_SUCCESS) {
    /* A value too long for value comes back cut with a warning and is kept as it is. */
    if (!SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_CHAR, value, sizeof value, &ind))) strcpy(value, "?");
    /* NULL shows as "NULL", so an empty text and NULL differ in out. */
    if (ind == SQL_NULL_DATA) strcpy(value, "NULL");
    /* Appended with '|' between values and cut at size. */
    snprintf(out + strlen(out), size - strlen(out), "%s%s", out[0] ? "|" : "", value);
  }
  /* Always closes, so the statement is ready for the caller's next one. */
  SQLCloseCursor(st);
}

/* Table names lead nowhere but to regular files directly inside the Database directory;
 * FIFOs, directories and links are no tables, and the catalog lists only real ones. */
static void hostile_names(SQLHSTMT st) {
  char path[4096], target[4096];
  /* A table outside the data folder, reachable only by a path. */
  snprintf(path, sizeof path, "%s/outside", work_dir);
  mkdir(path, 0700);
  snprintf(path, sizeof path, "%s/outside/secret.csv", work_dir);
  write_file(path, "secret\n42\n");
  /* A folder inside data holding t.csv, which no table name may reach. */
  snprintf(path, sizeof path, "%s/data/sub", work_dir);
  mkdir(path, 0700);
  snprintf(path, sizeof path, "%s/data/sub/t.csv", work_dir);
  write_file(path, "x\n1\n");
  /* A directory with a table's name. */
  snprintf(path, sizeof path, "%s/data/dir.csv", work_dir);
  mkdir(path, 0700);
#if !defined(_WIN32)
  snprintf(target, sizeof target, "%s/outside/secret.csv", work_dir);
  snprintf(path, sizeof path, "%s/data/link.csv", work_dir);
  /* Removed first, so a second run in the same WORKDIR can make it again. */
  unlink(path);
  /* A link to the outside file, under a table's name. */
  if (symlink(target, path)) fail("symlink %s", path);
  snprintf(path, sizeof path, "%s/data/fifo.csv", work_dir);
  unlink(path);
  /* A FIFO under a table's name: opening it to read would wait for a writer. */
  if (mkfifo(path, 0600)) fail("mkfifo %s", path);
#else
  (void)target;
#endif
  char tooLong[400];
  /* A quoted name of 300 characters, 299 zeros and a 7, past the driver's limit. */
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
  /* Each name is refused as not found (42S02), with the message saying why. */
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) expect_refused(st, cases[i].sql, "42S02", cases[i].why);
  expect_refused(st, tooLong, "42S02", "too long");

  /* The catalog: the regular tables, never the link, the FIFO or the directory. */
  char names[1024] = "", value[256];
  SQLLEN ind = 0;
  /* Every table's name, each followed by a blank. */
  CHECK(SQLTables(st, NULL, 0, NULL, 0, NULL, 0, NULL, 0), SQL_SUCCESS);
  /* The loop ends at the end of the result or at a name that cannot be read. */
  while (SQLFetch(st) == SQL_SUCCESS && SQL_SUCCEEDED(SQLGetData(st, 3, SQL_C_CHAR, value, sizeof value, &ind)))
    snprintf(names + strlen(names), sizeof names - strlen(names), "%s ", value);
  SQLCloseCursor(st);
  /* t must be there, and none of the link, the FIFO, the directory or the outside file. */
  if (!strstr(names, "t ") || strstr(names, "link") || strstr(names, "fifo") || strstr(names, "dir") ||
      strstr(names, "secret"))
    fail("SQLTables lists %s", names);
  int columns = 0, foreign = 0;
  CHECK(SQLColumns(st, NULL, 0, NULL, 0, NULL, 0, NULL, 0), SQL_SUCCESS); /* opens every table: no FIFO */
  while (SQLFetch(st) == SQL_SUCCESS && SQL_SUCCEEDED(SQLGetData(st, 3, SQL_C_CHAR, value, sizeof value, &ind))) {
    ++columns;
    /* Counts the columns given for the link, the FIFO or the directory; there must be none. */
    foreign += !strcmp(value, "link") || !strcmp(value, "fifo") || !strcmp(value, "dir");
  }
  SQLCloseCursor(st);
  /* t alone has 5 columns, so fewer means tables went missing. */
  if (columns < 5 || foreign) fail("SQLColumns: %d columns, %d of no table", columns, foreign);
}

/* Files a table cannot be read from: more columns than a result can have, a quote that is
 * never closed. */
static void hostile_files(SQLHSTMT st) {
  char path[4096];
  /* 40000 and 65536 columns, both past the 32767 columns a result may have. */
  static const int widths[] = {40000, 65536};
  for (int w = 0; w < 2; ++w) {
    snprintf(path, sizeof path, "%s/data/wide%d.csv", work_dir, widths[w]);
    FILE* f = fopen(path, "w");
    /* A header c0,c1,... and one row holding a single value. */
    for (int c = 0; c < widths[w]; ++c) fprintf(f, "%sc%d", c ? "," : "", c);
    fputs("\n1\n", f);
    fclose(f);
    char sql[64], has[32];
    snprintf(sql, sizeof sql, "SELECT * FROM wide%d", widths[w]);
    snprintf(has, sizeof has, "has %d columns", widths[w]);
    /* Refused with HY000, the file's column count in the message. */
    expect_refused(st, sql, "HY000", has);
  }
  snprintf(path, sizeof path, "%s/data/open.csv", work_dir);
  write_file(path, "a,b\n1,x\n2,\"never closed\n3,y\n");
  expect_refused(st, "SELECT * FROM open", "HY000", "line 3 has a quote that is never closed");
}

/* Statements past the driver's limits fail at once, within bounded memory. */
static void hostile_statements(SQLHSTMT st) {
  /* "SELECT 1" and 499999 times "+1", about 1 MB of text in one expression. */
  const size_t terms = 500000; /* "1+" a term: a statement of 1 MB */
  /* Room for the expression, the "SELECT" and " FROM t". */
  char* sql = malloc(terms * 2 + 32);
  strcpy(sql, "SELECT 1");
  char* p = sql + strlen(sql);
  /* Two characters per term, written in place and not with strcat, so building the text takes one
     pass. */
  for (size_t i = 1; i < terms; ++i) p[0] = '+', p[1] = '1', p += 2;
  strcpy(p, " FROM t");
#if !defined(_WIN32)
  /* Peak memory before and after. ru_maxrss counts kilobytes on Linux, hence the division by 1024. */
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
#endif
  /* clock() measures the process's processor time. */
  clock_t started = clock();
  expect_refused(st, sql, "42000", "too complex");
  double seconds = (double)(clock() - started) / CLOCKS_PER_SEC;
#if !defined(_WIN32)
  getrusage(RUSAGE_SELF, &after);
  long grown = (after.ru_maxrss - before.ru_maxrss) / 1024; /* MB */
  /* The refusal may raise the peak by at most 100 MB. */
  if (grown > 100) fail("a 1 MB statement took %ld MB", grown);
  printf("a 1 MB statement: %.2f s of processor time, %ld MB more memory at most\n", seconds, grown);
#endif
  /* Within the limits: 999 terms run, and the column's name is the whole expression. */
  strcpy(sql, "SELECT 1");
  /* The same buffer, rebuilt shorter. */
  p = sql + strlen(sql);
  /* "SELECT 1" and 998 times "+1" make 999 terms, so each of t's 4 rows gives 999. */
  for (int i = 1; i < 999; ++i) p[0] = '+', p[1] = '1', p += 2;
  strcpy(p, " FROM t");
  char out[64];
  rows_of(st, sql, out, sizeof out);
  if (strcmp(out, "999|999|999|999")) fail("999 terms: %s", out);
  SQLSMALLINT labelLen = 0;
  char label[8];
  /* Prepared to read its label, the name the driver gives the expression. */
  CHECK(SQLPrepare(st, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS);
  SQLColAttribute(st, 1, SQL_DESC_LABEL, label, sizeof label, &labelLen, NULL);
  /* 999 digits and 998 operators of three characters each (" + ") make 999 + 2994 = 3993 bytes.
     label holds 8 of them; labelLen holds the whole length. */
  if (labelLen != 999 + 998 * 3) fail("the name of 999 terms is %d bytes", labelLen);
  /* Nested 1001 levels, and a result of 40,000 columns. */
  strcpy(sql, "SELECT ");
  /* 1001 unary minuses, each nested in the next, past the depth the parser takes. */
  for (int i = 0; i < 1001; ++i) strcat(sql, "-");
  strcat(sql, "1 FROM t");
  expect_refused(st, sql, "42000", "");
  /* "SELECT n" and 39999 times ",n" make 40000 columns. */
  strcpy(sql, "SELECT n");
  /* Each strcat starts at the last character written, 7 + 2(i-1) bytes in, so it does not scan the
     whole growing text; after i-1 appends the text is 8 + 2(i-1) bytes long. */
  for (int i = 1; i < 40000; ++i) strcat(sql + 7 + 2 * (i - 1), ",n");
  strcat(sql, " FROM t");
  expect_refused(st, sql, "42000", "32767 columns");
  /* The one buffer served all three statements, the 1 MB one the longest. */
  free(sql);
  (void)seconds;
}

/* Integers at the edges of their types, integers and reals in one order, and NaN. */
static void integer_edges(SQLHSTMT st) {
  char path[4096], out[512];
  /* edge has columns k, big, txt and r in three rows; integer_edges and reporting_edges both read
     it. */
  snprintf(path, sizeof path, "%s/data/edge.csv", work_dir);
  /* txt: texts (a blank before each) that are numbers; r: reals, infinities among them. */
  write_file(path,
             "k,big,txt,r\n"
             "4000000000000000000,9223372036854775807, 9223372036854775808,1e999\n"
             "9000000000000000000,1, 18446744073709551615,-1e999\n"
             "-4611686018427387904,2, 1e19,1.5\n");
  /* k + k: an integer, a real past the integers, the least integer: ordered as numbers. */
  rows_of(st, "SELECT k + k FROM edge ORDER BY k + k", out, sizeof out);
  /* k + k gives 8000000000000000000, which fits. 18000000000000000000 does not fit and becomes a
     real. 2 × -4611686018427387904 is exactly the least 64-bit integer. Sorted as numbers, the
     least comes first and the real last. */
  if (strcmp(out, "-9223372036854775808|8000000000000000000|1.8e+19")) fail("ORDER BY k + k: %s", out);
  /* The same order reversed, shown by k. */
  rows_of(st, "SELECT k FROM edge ORDER BY k + k DESC", out, sizeof out);
  if (strcmp(out, "9000000000000000000|4000000000000000000|-4611686018427387904")) fail("DESC: %s", out);
  /* An integer that overflows is a real, which a 64-bit integer cannot hold. */
  rows_of(st, "SELECT big + 1 FROM edge", out, sizeof out);
  /* 9223372036854775807 + 1 overflows into a real, printed with 15 significant digits; the other
     rows stay integers. */
  if (strcmp(out, "9.22337203685478e+18|2|3")) fail("big + 1: %s", out);
  SQLBIGINT i64 = 0;
  SQLUBIGINT u64 = 0;
  SQLLEN ind = 0;
  /* The first three columns hold 2^63 in three forms: big + 1, the text " 9223372036854775808",
     and a real literal. The fourth is 1e19. */
  CHECK(SQLExecDirect(st, (SQLCHAR*)"SELECT big + 1, txt, 9223372036854775808.0, 10000000000000000000.0 FROM edge",
                      SQL_NTS),
        SQL_SUCCESS);
  CHECK(SQLFetch(st), SQL_SUCCESS);
  /* 2^63 is one past the signed range, so each of the three gives 22003. */
  for (SQLUSMALLINT col = 1; col <= 3; ++col) {
    CHECK(SQLGetData(st, col, SQL_C_SBIGINT, &i64, 0, &ind), SQL_ERROR);
    expect_state(SQL_HANDLE_STMT, st, "22003", "9223372036854775808 as SQL_C_SBIGINT");
  }
  /* 1e19 is within SQL_C_UBIGINT's range and converts exactly. */
  CHECK(SQLGetData(st, 4, SQL_C_UBIGINT, &u64, 0, &ind), SQL_SUCCESS);
  if (u64 != 10000000000000000000ull) fail("1e19 as SQL_C_UBIGINT: %llu", (unsigned long long)u64);
  CHECK(SQLFetch(st), SQL_SUCCESS);
  /* Row 2's text is 2^64 - 1, the largest SQL_C_UBIGINT, read exactly though it is past the signed
     range. */
  CHECK(SQLGetData(st, 2, SQL_C_UBIGINT, &u64, 0, &ind), SQL_SUCCESS);
  if (u64 != 18446744073709551615ull) fail("'18446744073709551615' as SQL_C_UBIGINT: %llu", (unsigned long long)u64);
  CHECK(SQLFetch(st), SQL_SUCCESS);
  /* Row 3's text is 1e19 in exponent form. */
  CHECK(SQLGetData(st, 2, SQL_C_UBIGINT, &u64, 0, &ind), SQL_SUCCESS);
  if (u64 != 10000000000000000000ull) fail("'1e19' as SQL_C_UBIGINT: %llu", (unsigned long long)u64);
  /* The real literal 2^63 fits an unsigned 64-bit integer. */
  CHECK(SQLGetData(st, 3, SQL_C_UBIGINT, &u64, 0, &ind), SQL_SUCCESS);
  if (u64 != 9223372036854775808ull) fail("9223372036854775808.0 as SQL_C_UBIGINT: %llu", (unsigned long long)u64);
  SQLCloseCursor(st);
  /* 2^64 as a real is past SQL_C_UBIGINT. */
  CHECK(SQLExecDirect(st, (SQLCHAR*)"SELECT 18446744073709551616.0 FROM edge", SQL_NTS), SQL_SUCCESS);
  CHECK(SQLFetch(st), SQL_SUCCESS);
  /* 2^64 is one past the largest unsigned 64-bit value, which gives 22003. */
  CHECK(SQLGetData(st, 1, SQL_C_UBIGINT, &u64, 0, &ind), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "22003", "2^64 as SQL_C_UBIGINT");
  SQLCloseCursor(st);
  /* Infinity less infinity is NULL, which equals nothing. */
  rows_of(st, "SELECT r - r FROM edge", out, sizeof out);
  /* Rows 1 and 2 subtract an infinity from itself and give NULL; row 3 gives 0.0. */
  if (strcmp(out, "NULL|NULL|0.0")) fail("inf - inf: %s", out);
  /* Those NULLs compare equal to nothing, so no row is chosen. */
  rows_of(st, "SELECT k FROM edge WHERE r - r = 12345", out, sizeof out);
  if (out[0]) fail("NaN compared equal: %s", out);
  /* Integers and reals compare exactly: 2^63 - 1 is less than the real 2^63. */
  rows_of(st, "SELECT big FROM edge WHERE big < 9223372036854775808.0 AND big >= 9223372036854775807", out,
          sizeof out);
  /* Only row 1 is in range: the exact comparison keeps 2^63 - 1 below the real 2^63, where
     rounding both to a double would make them equal. */
  if (strcmp(out, "9223372036854775807")) fail("2^63 - 1 against the real 2^63: %s", out);
}

/* Functions and aggregates at their edges: a value that fails does so with its SQLSTATE
 * when its row is read (or when the statement runs, where it sorts or groups), and the
 * statement runs again after; integer sums that overflow fail, averages go on in reals. */
static void reporting_edges(SQLHSTMT st) {
  char out[512];
  SQLLEN ind = 0;
  /* The execution succeeds; the error comes with the row. */
  CHECK(SQLExecDirect(st, (SQLCHAR*)"SELECT ABS(word) FROM t", SQL_NTS), SQL_SUCCESS);
  /* Row 1's word 'x' is no number, so the first fetch fails with 22018. */
  CHECK(SQLFetch(st), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "22018", "ABS of a word");
  SQLCloseCursor(st);
  /* The same statement runs after the error. numtext's texts are numbers, so ABS gives 12, 7,
     40000 and 5. */
  rows_of(st, "SELECT ABS(numtext) FROM t", out, sizeof out);
  if (strcmp(out, "12|7|40000|5")) fail("ABS of texts that are numbers: %s", out);
  /* A sort evaluates every row before the first is given, so the failure comes at the execution,
     naming the value and the operator. */
  expect_refused(st, "SELECT id FROM t ORDER BY id * word", "22018", "'x' (operand of *) is not a number");
  /* 9223372036854775807 + 1 + 2 overflows the integer sum, with DISTINCT or without. */
  expect_refused(st, "SELECT SUM(big) FROM edge", "22003", "integer SUM overflows");
  expect_refused(st, "SELECT SUM(DISTINCT big) FROM edge", "22003", "integer SUM overflows");
  /* -9223372036854775807 - 1 is the least integer, whose absolute value has no integer, so the
     fetch fails. */
  CHECK(SQLExecDirect(st, (SQLCHAR*)"SELECT ABS(-9223372036854775807 - 1) FROM t", SQL_NTS), SQL_SUCCESS);
  CHECK(SQLFetch(st), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "22003", "ABS of the smallest integer");
  SQLCloseCursor(st);
  expect_refused(st, "SELECT {fn NOSUCH(1)} FROM t", "42000", "no function NOSUCH");
  expect_refused(st, "SELECT {fn MOD(1)} FROM t", "42000", "MOD takes 2 arguments, not 1");
  expect_refused(st, "SELECT id FROM t GROUP BY name", "42000", "'id' is neither in GROUP BY");
  /* Each statement and the rows that rows_of gives. AVG(big) is (2^63 - 1 + 1 + 2) / 3 computed in
     reals, about 3.07445734561826e+18. COUNT(DISTINCT n) is 3, with NULL left out, and
     COUNT(DISTINCT word) is 4, which gives 34. Of the groups by word, only y (MAX(n) 20) and z
     (30) pass HAVING, giving 23 and the NULL length of z's NULL name. */
  static const struct {
    const char *sql, *want;
  } answers[] = {
      {"SELECT AVG(big) FROM edge", "3.07445734561826e+18"}, /* past the integers */
      {"SELECT COUNT(*) FROM t WHERE id > 100", "0"},
      {"SELECT SUM(n) FROM t WHERE id > 100", "NULL"},
      {"SELECT {fn IFNULL(name, 'none')} FROM t WHERE n IS NULL OR n = 30 ORDER BY id", "none|delta"},
      {"SELECT COUNT(DISTINCT n) * 10 + COUNT(DISTINCT word) FROM t", "34"}, /* a sorted pass each */
      {"SELECT MAX(LENGTH(name)) FROM t GROUP BY word HAVING MAX(n) > 15 ORDER BY word", "23|NULL"},
  };
  for (size_t i = 0; i < sizeof answers / sizeof answers[0]; ++i) {
    rows_of(st, answers[i].sql, out, sizeof out);
    if (strcmp(out, answers[i].want)) fail("%s: %s, expected %s", answers[i].sql, out, answers[i].want);
  }
  /* Described as their values are: a count a BIGINT, today an ISO date. */
  SQLSMALLINT type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  /* Described before it runs. */
  CHECK(SQLPrepare(st, (SQLCHAR*)"SELECT COUNT(*), {fn CURDATE()}, AVG(n) FROM t", SQL_NTS), SQL_SUCCESS);
  CHECK(SQLDescribeCol(st, 1, NULL, 0, NULL, &type, &size, &digits, &nullable), SQL_SUCCESS);
  if (type != SQL_BIGINT) fail("COUNT(*) is type %d", type);
  CHECK(SQLDescribeCol(st, 2, NULL, 0, NULL, &type, &size, &digits, &nullable), SQL_SUCCESS);
  /* A date as YYYY-MM-DD takes 10 characters. */
  if (type != SQL_TYPE_DATE || size != 10) fail("CURDATE() is type %d size %d", type, (int)size);
  CHECK(SQLDescribeCol(st, 3, NULL, 0, NULL, &type, &size, &digits, &nullable), SQL_SUCCESS);
  if (type != SQL_DOUBLE) fail("AVG is type %d", type);
  char date[16] = "";
  /* NOW() is computed but not read; only the date is checked. */
  CHECK(SQLExecDirect(st, (SQLCHAR*)"SELECT {fn CURDATE()}, NOW() FROM t WHERE id = 1", SQL_NTS), SQL_SUCCESS);
  CHECK(SQLFetch(st), SQL_SUCCESS);
  CHECK(SQLGetData(st, 1, SQL_C_CHAR, date, sizeof date, &ind), SQL_SUCCESS);
  /* 10 characters with '-' at positions 4 and 7, the ISO form; the day itself is not compared. */
  if (ind != 10 || date[4] != '-' || date[7] != '-') fail("CURDATE(): %s", date);
  SQLCloseCursor(st);
}

/* Bytes that are not UTF-8 become one UTF-16 unit each (Latin-1), never a lone surrogate. */
static void wide_text(SQLHSTMT st) {
  char path[4096];
  snprintf(path, sizeof path, "%s/data/utf.csv", work_dir);
  /* Six lines: the header and five values, one for each row of the want table. */
  write_file(path, "w\n\xED\xA0\x80\n\xF4\x90\x80\x80\n\xC0\xAF\n\xC3\xA9\n\xF0\x9F\x98\x80\n");
  /* The UTF-16 units expected for each row, each ended by a zero unit. The first three rows come
     back one unit per byte. The fourth is one character of two bytes, and the fifth is a surrogate
     pair. */
  static const SQLWCHAR want[][5] = {{0xED, 0xA0, 0x80}, {0xF4, 0x90, 0x80, 0x80}, {0xC0, 0xAF}, {0xE9}, {0xD83D, 0xDE00}};
  CHECK(SQLExecDirect(st, (SQLCHAR*)"SELECT w FROM utf", SQL_NTS), SQL_SUCCESS);
  for (int row = 0; row < 5; ++row) {
    SQLWCHAR got[8];
    SQLLEN ind = 0;
    /* Zeroed, so the unit after the value compares as the terminator. */
    memset(got, 0, sizeof got);
    CHECK(SQLFetch(st), SQL_SUCCESS);
    /* 16 bytes, room for every value and its terminator. */
    CHECK(SQLGetData(st, 1, SQL_C_WCHAR, got, sizeof got, &ind), SQL_SUCCESS);
    size_t units = 0;
    while (want[row][units]) ++units;
    /* The indicator counts bytes, two per unit, and the comparison includes the terminator. */
    if (ind != (SQLLEN)(units * 2) || memcmp(got, want[row], (units + 1) * sizeof(SQLWCHAR)))
      fail("row %d as SQL_C_WCHAR: %ld bytes, %04x %04x %04x %04x", row + 1, (long)ind, got[0], got[1], got[2], got[3]);
  }
  SQLCloseCursor(st);
}

/* The trace: never through a link at its name; one file per process and path that later
 * connections add to, failed logins included; "~" is the home directory. */
static void trace_file(SQLHENV env) {
  char path[2200], more[4800];
  /* One connection handle, connected and disconnected again for each case. */
  SQLHDBC dbc = SQL_NULL_HDBC;
  CHECK(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
#if !defined(_WIN32)
  /* A file the trace must not touch, and below, a link to it under the trace's name. */
  char victim[4096];
  snprintf(victim, sizeof victim, "%s/victim.txt", work_dir);
  write_file(victim, "not a trace");
  snprintf(path, sizeof path, "%s/planted.trc", work_dir);
  /* Removed first, so a second run can make the link again. */
  unlink(path);
  if (symlink(victim, path)) fail("symlink %s", path);
  snprintf(more, sizeof more, "Trace=1;TraceFile=%s", path);
  /* The connection goes ahead, with 01000 saying the trace file was a link. */
  CHECK(try_connect(dbc, "kothreads", more), SQL_SUCCESS_WITH_INFO);
  expect_state(SQL_HANDLE_DBC, dbc, "01000", "a trace file that is a link");
  CHECK(SQLDisconnect(dbc), SQL_SUCCESS);
  char* kept = read_file(victim);
  /* The link's target keeps its text. */
  if (!kept || strcmp(kept, "not a trace")) fail("the link's target now holds '%s'", kept ? kept : "(nothing)");
  free(kept);
  /* "~": HOME. */
  setenv("HOME", work_dir, 1);
  /* "~" is HOME, now the work area, and %p stands for the process id, so the trace lands at
     home-<process id>.trc there. */
  CHECK(try_connect(dbc, "kothreads", "Trace=1;TraceFile=~/home-%p.trc"), SQL_SUCCESS);
  CHECK(SQLDisconnect(dbc), SQL_SUCCESS);
  /* The name built here as the driver is to build it. */
  snprintf(path, sizeof path, "%s/home-%ld.trc", work_dir, (long)getpid());
  char* home = read_file(path);
  /* The trace holds at least the connect call. */
  if (!home || !strstr(home, "SQLDriverConnect")) fail("no trace in %s", path);
  free(home);
#endif
  /* shared.trc is written by three connections, one of them the failed login. */
  snprintf(path, sizeof path, "%s/shared.trc", work_dir);
  snprintf(more, sizeof more, "Trace=1;TraceFile=%s", path);
  /* The first of the three connections. */
  CHECK(try_connect(dbc, "kothreads", more), SQL_SUCCESS);
  CHECK(SQLDisconnect(dbc), SQL_SUCCESS);
  /* A login that fails: a Database that is not there, over the DSN's (or alone). */
#if defined(KODRV_DIRECT)
  snprintf(more, sizeof more, "Database=%s/missing;Trace=1;TraceFile=%s", work_dir, path);
#else
  /* The Database in the string is taken instead of the DSN's, and it does not exist. */
  snprintf(more, sizeof more, "DSN=kothreads;Database=%s/missing;Trace=1;TraceFile=%s", work_dir, path);
#endif
  /* Called directly: the string is complete and needs no connection_string. */
  CHECK(SQLDriverConnect(dbc, NULL, (SQLCHAR*)more, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT), SQL_ERROR);
  expect_state(SQL_HANDLE_DBC, dbc, "08001", "a Database that is not there");
  snprintf(more, sizeof more, "Trace=1;TraceFile=%s", path);
  /* The third connection, after the failed one. */
  CHECK(try_connect(dbc, "kothreads", more), SQL_SUCCESS);
  CHECK(SQLDisconnect(dbc), SQL_SUCCESS);
  CHECK(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  /* Read after every connection has closed. The file must hold three "connecting:" lines, the
     failed login among them, and one 08001, so each connection added to the one file. A missing
     file counts 0 of each. */
  char* text = read_file(path);
  if (count_of(text, "connecting:") != 3 || count_of(text, "08001") != 1)
    fail("the shared trace keeps %d connections and %d failed logins of 3 and 1", count_of(text, "connecting:"),
         count_of(text, "08001"));
  free(text);
}

/* ---- dates, times and types ------------------------------------------------------------ */

/* A catalog or result column as a number; LONG_MIN for NULL. */
static long number_at(SQLHSTMT st, SQLUSMALLINT col) {
  SQLINTEGER v = 0;
  SQLLEN ind = 0;
  /* A failed read is a failure of its own and gives LONG_MIN, as NULL does. */
  if (!SQL_SUCCEEDED(SQLGetData(st, col, SQL_C_SLONG, &v, 0, &ind))) {
    fail("column %d does not read as a number", col);
    return LONG_MIN;
  }
  return ind == SQL_NULL_DATA ? LONG_MIN : (long)v;
}

static void text_at(SQLHSTMT st, SQLUSMALLINT col, char* out, SQLLEN size) {
  SQLLEN ind = 0;
  /* A failed read and NULL both give "NULL". */
  if (!SQL_SUCCEEDED(SQLGetData(st, col, SQL_C_CHAR, out, size, &ind)) || ind == SQL_NULL_DATA) strcpy(out, "NULL");
}

/* dates: a DATE, a TIME, a TIMESTAMP (a 'T' and trailing zeros in row 2, nine fraction digits
 * in row 3) and a VARCHAR that holds a date, a time and a word. kinds: a column a case of
 * type inference, its first field the case, its second one of the type in question. */
static const struct {
  /* The column's header in kinds.csv. */
  const char* name;
  /* Row 1's value for the column, the case tried. */
  const char* first;
  /* Row 2's value, one of the type in question, so a column that becomes VARCHAR does so because
     of the first value alone. */
  const char* second;
  /* The DATA_TYPE that SQLColumns must give. */
  SQLSMALLINT type;
  /* Its COLUMN_SIZE. For example, "tsfrac" has fractions .120 and .000, at most two digits once
     trailing zeros go, so its size is 19 + 1 + 2 = 22 with 2 digits. "mixed" holds a date and a
     timestamp and becomes a VARCHAR the size of the longer, 19. */
  long size;
  long digits; /* LONG_MIN: NULL */
} kinds[] = {
    {"leap", "2024-02-29", "2000-02-29", SQL_TYPE_DATE, 10, LONG_MIN},
    {"noleap", "2023-02-29", "2024-01-01", SQL_VARCHAR, 10, LONG_MIN},
    {"century", "1900-02-29", "2024-01-01", SQL_VARCHAR, 10, LONG_MIN},
    {"apr31", "2024-04-31", "2024-01-01", SQL_VARCHAR, 10, LONG_MIN},
    {"month13", "2024-13-01", "2024-01-01", SQL_VARCHAR, 10, LONG_MIN},
    {"day0", "2024-01-00", "2024-01-01", SQL_VARCHAR, 10, LONG_MIN},
    {"year0", "0000-01-01", "2024-01-01", SQL_VARCHAR, 10, LONG_MIN},
    {"slashes", "2024/01/01", "2024-01-01", SQL_VARCHAR, 10, LONG_MIN},
    {"time", "23:59:59", "00:00:00", SQL_TYPE_TIME, 8, 0},
    {"hour24", "24:00:00", "00:00:00", SQL_VARCHAR, 8, LONG_MIN},
    {"min60", "12:60:00", "00:00:00", SQL_VARCHAR, 8, LONG_MIN},
    {"sec60", "12:00:60", "00:00:00", SQL_VARCHAR, 8, LONG_MIN},
    {"hhmm", "12:00", "13:00", SQL_VARCHAR, 5, LONG_MIN},
    {"tsT", "2024-01-05T10:00:00", "2024-01-05 10:00:00", SQL_TYPE_TIMESTAMP, 19, 0},
    {"tsfrac", "2024-01-05 10:00:00.120", "2024-01-05 10:00:00.000", SQL_TYPE_TIMESTAMP, 22, 2},
    {"tsdot", "2024-01-05 10:00:00.", "2024-01-05 10:00:00", SQL_VARCHAR, 20, LONG_MIN},
    {"ts10", "2024-01-05 10:00:00.1234567890", "2024-01-05 10:00:00", SQL_VARCHAR, 30, LONG_MIN},
    {"tsday", "2024-02-30 10:00:00", "2024-01-05 10:00:00", SQL_VARCHAR, 19, LONG_MIN},
    {"tsx", "2024-01-05x10:00:00", "2024-01-05 10:00:00", SQL_VARCHAR, 19, LONG_MIN},
    {"mixed", "2024-01-05", "2024-01-05 10:00:00", SQL_VARCHAR, 19, LONG_MIN},
    {"nulls", "", "2024-01-05", SQL_TYPE_DATE, 10, LONG_MIN},
    {"dbl", "1.5", "2", SQL_DOUBLE, 53, LONG_MIN},
    {"v255", "x255", "a", SQL_VARCHAR, 255, LONG_MIN},
    {"v256", "x256", "a", SQL_LONGVARCHAR, 256, LONG_MIN},
};
/* The number of kinds, 24, which is also the number of columns in kinds.csv. */
enum { kKinds = sizeof kinds / sizeof kinds[0] };

static void write_date_tables(void) {
  char path[4096];
  snprintf(path, sizeof path, "%s/data/dates.csv", work_dir);
  /* In dates, row 3 has no d, so its d is NULL. Row 2's ts has a 'T' and trailing zeros, and row
     3's has nine fraction digits. txt holds a date, a time and a word. */
  write_file(path,
             "id,d,t,ts,txt\n"
             "1,2024-01-05,10:30:00,2024-01-05 10:30:00.5,2024-03-01\n"
             "2,2024-02-29,23:59:59,2024-02-29T00:00:00.000,12:00:00\n"
             "3,,00:00:00,1999-12-31 23:59:59.123456789,hello\n");
  /* Static, 16 KB and off the stack: three rows of 24 fields, the longest field 256 x's. */
  static char text[16384];
  text[0] = 0;
  for (int row = 0; row < 3; ++row)
    for (int k = 0; k < kKinds; ++k) {
      /* Row 0 is the header of names, row 1 the first values and row 2 the second. */
      const char* v = row == 0 ? kinds[k].name : row == 1 ? kinds[k].first : kinds[k].second;
      size_t at = strlen(text);
      /* "x" followed by digits stands for that many x's, e.g. "x255" writes 255 of them; names and
         other values are written as given. */
      if (v[0] == 'x' && v[1] >= '0' && v[1] <= '9') { /* "x255": that many x */
        memset(text + at, 'x', (size_t)atoi(v + 1));
        text[at + (size_t)atoi(v + 1)] = 0;
      } else {
        strcat(text, v);
      }
      /* A comma between fields and a newline after the last. */
      strcat(text, k + 1 < kKinds ? "," : "\n");
    }
  snprintf(path, sizeof path, "%s/data/kinds.csv", work_dir);
  write_file(path, text);
}

/* The type a column's fields give it, as SQLColumns tells. */
static void inference(SQLHSTMT st) {
  /* The columns of kinds come back in order, one row each; result columns 5, 7 and 9 are
     DATA_TYPE, COLUMN_SIZE and DECIMAL_DIGITS. */
  CHECK(SQLColumns(st, NULL, 0, NULL, 0, (SQLCHAR*)"kinds", SQL_NTS, NULL, 0), SQL_SUCCESS);
  int k = 0;
  for (; k < kKinds && SQLFetch(st) == SQL_SUCCESS; ++k) {
    long type = number_at(st, 5), size = number_at(st, 7), digits = number_at(st, 9);
    if (type != kinds[k].type || size != kinds[k].size || digits != kinds[k].digits)
      fail("column %s (%.30s): type %ld size %ld digits %ld, expected %d %ld %ld", kinds[k].name, kinds[k].first, type,
           size, digits, kinds[k].type, kinds[k].size, kinds[k].digits);
  }
  /* All 24 columns must be there. */
  if (k != kKinds) fail("SQLColumns of kinds: %d columns", k);
  SQLCloseCursor(st);
}

/* What SQLColumns says of every column of table, what SQLDescribeCol and SQLColAttribute say of
 * it in a result, and what SQLGetTypeInfo says of its type all agree. */
static void type_consistency(SQLHSTMT st, const char* table) {
  /* What SQLColumns says of one column, kept to compare later; LONG_MIN stands for NULL. */
  struct {
    char name[64], type_name[64];
    long type, size, buffer, digits, radix, verbose, sub, octets;
  } cols[64];
  /* At most 64 columns are compared. */
  int n = 0;
  CHECK(SQLColumns(st, NULL, 0, NULL, 0, (SQLCHAR*)table, SQL_NTS, NULL, 0), SQL_SUCCESS);
  while (n < 64 && SQLFetch(st) == SQL_SUCCESS) {
    /* Result columns 4 and 6 are COLUMN_NAME and TYPE_NAME. 5, 7 to 10 and 14 to 16 are DATA_TYPE,
       COLUMN_SIZE, BUFFER_LENGTH, DECIMAL_DIGITS, NUM_PREC_RADIX, SQL_DATA_TYPE, SQL_DATETIME_SUB
       and CHAR_OCTET_LENGTH, in the order ODBC gives SQLColumns' result. */
    text_at(st, 4, cols[n].name, sizeof cols[n].name);
    text_at(st, 6, cols[n].type_name, sizeof cols[n].type_name);
    cols[n].type = number_at(st, 5);
    cols[n].size = number_at(st, 7);
    cols[n].buffer = number_at(st, 8);
    cols[n].digits = number_at(st, 9);
    cols[n].radix = number_at(st, 10);
    cols[n].verbose = number_at(st, 14);
    cols[n].sub = number_at(st, 15);
    cols[n].octets = number_at(st, 16);
    ++n;
  }
  SQLCloseCursor(st);
  char sql[128];
  snprintf(sql, sizeof sql, "SELECT * FROM %s", table);
  /* Prepared, not run: the columns are described from the prepared statement. */
  CHECK(SQLPrepare(st, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS);
  for (int i = 0; i < n; ++i) {
    SQLCHAR name[64], type_name[64];
    SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLLEN octets = 0, radix = 0, verbose = 0, sub = 0;
    const SQLUSMALLINT c = (SQLUSMALLINT)(i + 1);
    CHECK(SQLDescribeCol(st, c, name, sizeof name, &len, &type, &size, &digits, &nullable), SQL_SUCCESS);
    SQLColAttribute(st, c, SQL_DESC_TYPE_NAME, type_name, sizeof type_name, &len, NULL);
    SQLColAttribute(st, c, SQL_DESC_OCTET_LENGTH, NULL, 0, NULL, &octets);
    SQLColAttribute(st, c, SQL_DESC_NUM_PREC_RADIX, NULL, 0, NULL, &radix);
    SQLColAttribute(st, c, SQL_DESC_TYPE, NULL, 0, NULL, &verbose);
    SQLColAttribute(st, c, SQL_DESC_DATETIME_INTERVAL_CODE, NULL, 0, NULL, &sub);
    /* Where SQLColumns gives NULL, the descriptor's 0 agrees. The octet length must equal
       BUFFER_LENGTH, and SQL_DESC_TYPE the verbose SQL_DATA_TYPE. */
    if (type != cols[i].type || (long)size != cols[i].size || digits != (cols[i].digits == LONG_MIN ? 0 : cols[i].digits) ||
        octets != cols[i].buffer || radix != (cols[i].radix == LONG_MIN ? 0 : cols[i].radix) ||
        verbose != cols[i].verbose || sub != (cols[i].sub == LONG_MIN ? 0 : cols[i].sub) ||
        strcmp((char*)type_name, cols[i].type_name))
      fail("%s.%s: described as %s %d size %lu digits %d octets %ld radix %ld (%ld %ld); SQLColumns says %s %ld size %ld "
           "digits %ld buffer %ld radix %ld (%ld %ld)",
           table, cols[i].name, type_name, type, (unsigned long)size, digits, (long)octets, (long)radix, (long)verbose,
           (long)sub, cols[i].type_name, cols[i].type, cols[i].size, cols[i].digits, cols[i].buffer, cols[i].radix,
           cols[i].verbose, cols[i].sub);
    /* Character data alone has a CHAR_OCTET_LENGTH. */
    if ((cols[i].octets != LONG_MIN) != (cols[i].type == SQL_VARCHAR || cols[i].type == SQL_LONGVARCHAR) ||
        (cols[i].octets != LONG_MIN && cols[i].octets != cols[i].buffer))
      fail("%s.%s: CHAR_OCTET_LENGTH %ld", table, cols[i].name, cols[i].octets);
    /* SQLGetTypeInfo replaces the prepared statement, which is prepared again at the end of the
       loop for the next column. */
    CHECK(SQLGetTypeInfo(st, (SQLSMALLINT)cols[i].type), SQL_SUCCESS);
    int rows = 0;
    while (SQLFetch(st) == SQL_SUCCESS) {
      char tname[64];
      ++rows;
      text_at(st, 1, tname, sizeof tname);
      /* Column 3 is the type's largest COLUMN_SIZE, 14 and 15 its range of scales, and 16 to 18
         its verbose type, subcode and radix. */
      long max_size = number_at(st, 3), min_scale = number_at(st, 14), max_scale = number_at(st, 15);
      long verbose_t = number_at(st, 16), sub_t = number_at(st, 17), radix_t = number_at(st, 18);
      /* The type's name and codes must match, its size must cover the column's, and the column's
         digits must lie within the scales; the scales and the digits are both NULL or neither. */
      if (strcmp(tname, cols[i].type_name) || max_size < cols[i].size || radix_t != cols[i].radix ||
          verbose_t != cols[i].verbose || sub_t != cols[i].sub || (min_scale == LONG_MIN) != (cols[i].digits == LONG_MIN) ||
          (cols[i].digits != LONG_MIN && (cols[i].digits < min_scale || cols[i].digits > max_scale)))
        fail("%s.%s: SQLGetTypeInfo says %s size %ld scales %ld-%ld radix %ld (%ld %ld)", table, cols[i].name, tname,
             max_size, min_scale, max_scale, radix_t, verbose_t, sub_t);
    }
    SQLCloseCursor(st);
    /* One row per type. */
    if (rows != 1) fail("SQLGetTypeInfo(%ld): %d rows", cols[i].type, rows);
    CHECK(SQLPrepare(st, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS);
  }
}

/* SQLGetTypeInfo(SQL_ALL_TYPES): every type once, ordered by DATA_TYPE as the application's
 * ODBC version numbers them; *out the names in that order. */
static void all_types(SQLHSTMT st, char* out, size_t size) {
  out[0] = 0;
  CHECK(SQLGetTypeInfo(st, SQL_ALL_TYPES), SQL_SUCCESS);
  long last = LONG_MIN;
  while (SQLFetch(st) == SQL_SUCCESS) {
    char name[64];
    text_at(st, 1, name, sizeof name);
    long type = number_at(st, 2);
    /* DATA_TYPE must not decrease; a type after a larger one fails. */
    if (type < last) fail("SQLGetTypeInfo: %s (%ld) after type %ld", name, type, last);
    last = type;
    /* Names joined with blanks, so the caller's comparison checks the order too. */
    snprintf(out + strlen(out), size - strlen(out), "%s%s", out[0] ? " " : "", name);
  }
  SQLCloseCursor(st);
}

/* {d}, {t} and {ts} in statements, and ISO texts, against DATE, TIME and TIMESTAMP columns. */
static void escapes(SQLHSTMT st) {
  /* Statements and their rows as rows_of joins them. A DATE equals a TIMESTAMP at its midnight, so
     d = {ts '2024-01-05 00:00:00'} finds row 1. ORDER BY d DESC gives 2 and 1, then row 3, whose d
     is NULL. A timestamp reads back without trailing zeros: row 2's .000 is gone. */
  static const struct {
    const char* sql;
    const char* rows;
  } cases[] = {
      {"SELECT id FROM dates WHERE d = {d '2024-02-29'}", "2"},
      {"SELECT id FROM dates WHERE d = '2024-02-29'", "2"},
      {"SELECT id FROM dates WHERE d < {d '2024-02-01'}", "1"},
      {"SELECT id FROM dates WHERE {d '2024-02-01'} < d", "2"},
      {"SELECT id FROM dates WHERE d IN ({d '2024-01-05'}, '2024-02-29')", "1|2"},
      {"SELECT id FROM dates WHERE d = {ts '2024-01-05 00:00:00'}", "1"},  /* midnight is the date */
      {"SELECT id FROM dates WHERE d < {ts '2024-01-05 00:00:01'}", "1"},
      {"SELECT id FROM dates WHERE ts = {d '2024-02-29'}", "2"},           /* the date is midnight */
      {"SELECT id FROM dates WHERE ts = '2024-01-05T10:30:00.500'", "1"},  /* 'T' and zeros */
      {"SELECT id FROM dates WHERE ts > {ts '2024-01-05 10:30:00.25'}", "1|2"},
      {"SELECT id FROM dates WHERE ts BETWEEN {d '1999-12-31'} AND {ts '1999-12-31 23:59:59.2'}", "3"},
      {"SELECT id FROM dates WHERE t BETWEEN {t '10:00:00'} AND '23:59:59'", "1|2"},
      {"SELECT id FROM dates WHERE t <> {t '00:00:00'}", "1|2"},
      {"SELECT id FROM dates ORDER BY ts", "3|1|2"},
      {"SELECT id FROM dates ORDER BY d DESC", "2|1|3"},
      {"SELECT ts FROM dates ORDER BY id", "2024-01-05 10:30:00.5|2024-02-29 00:00:00|1999-12-31 23:59:59.123456789"},
      {"SELECT {ts '2024-01-05T10:00:00.2500'} FROM dates WHERE id = 1", "2024-01-05 10:00:00.25"},
      {"SELECT {D '2024-01-05'}, {t '10:00:00'} FROM dates WHERE id = 1", "2024-01-05"},
  };
  char out[512];
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    rows_of(st, cases[i].sql, out, sizeof out);
    if (strcmp(out, cases[i].rows)) fail("%s: %s, expected %s", cases[i].sql, out, cases[i].rows);
  }
  /* Each is refused with 22007: February 30th, a one-digit month and day, a time inside a {d},
     hour 24, a {ts} without its time, and a fraction point with no digits. */
  static const char* const bad[] = {"SELECT {d '2024-02-30'} FROM dates", "SELECT {d '2024-1-5'} FROM dates",
                                    "SELECT id FROM dates WHERE d = {d '2024-01-05 10:00:00'}",
                                    "SELECT {t '24:00:00'} FROM dates", "SELECT {ts '2024-01-05'} FROM dates",
                                    "SELECT {ts '2024-01-05 10:00:00.'} FROM dates"};
  for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) expect_refused(st, bad[i], "22007", "Invalid datetime format: {");
  /* An escape the driver does not have gives HYC00. */
  expect_refused(st, "SELECT {guid '12345678-1234-1234-1234-123456789abc'} FROM dates", "HYC00", "ODBC escape");
  /* An escape's type and size. */
  CHECK(SQLPrepare(st, (SQLCHAR*)"SELECT {ts '2024-01-05 10:00:00.25'}, {d '2024-01-05'}, {t '10:00:00'}", SQL_NTS),
        SQL_SUCCESS);
  /* A fraction of two digits gives the timestamp a size of 22 and 2 digits; a date is 10 wide and
     a time 8. */
  static const struct {
    SQLSMALLINT type;
    SQLULEN size;
    SQLSMALLINT digits;
  } want[] = {{SQL_TYPE_TIMESTAMP, 22, 2}, {SQL_TYPE_DATE, 10, 0}, {SQL_TYPE_TIME, 8, 0}};
  for (SQLUSMALLINT c = 1; c <= 3; ++c) {
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    /* No name buffer: only type, size and digits are looked at. */
    CHECK(SQLDescribeCol(st, c, NULL, 0, NULL, &type, &size, &digits, &nullable), SQL_SUCCESS);
    if (type != want[c - 1].type || size != want[c - 1].size || digits != want[c - 1].digits)
      fail("escape %d described as %d size %lu digits %d", c, type, (unsigned long)size, digits);
  }
}

/* One value of a statement read with SQLGetData as a date, time or timestamp structure. */
static const struct {
  /* The statement, whose first column is read from its first row. */
  const char* sql;
  /* The C type asked for. */
  SQLSMALLINT target;
  /* What SQLGetData must return; the state is compared only when this is not SQL_SUCCESS. */
  SQLRETURN rc;
  const char* state;
  int y, mo, d, h, mi, s; /* y 0: today's date, not compared */
  /* Billionths of a second, as SQL_TIMESTAMP_STRUCT counts them, so .5 is 500000000. A timestamp
     read as a date or a time loses part of itself, with 01S07. At midnight, or with no fraction,
     nothing is lost and there is no warning. */
  unsigned long fraction;
} conversions[] = {
    {"SELECT d FROM dates WHERE id = 1", SQL_C_TYPE_DATE, SQL_SUCCESS, "", 2024, 1, 5, 0, 0, 0, 0},
    {"SELECT d FROM dates WHERE id = 2", SQL_C_DATE, SQL_SUCCESS, "", 2024, 2, 29, 0, 0, 0, 0},
    {"SELECT d FROM dates WHERE id = 1", SQL_C_DEFAULT, SQL_SUCCESS, "", 2024, 1, 5, 0, 0, 0, 0},
    {"SELECT d FROM dates WHERE id = 1", SQL_C_TYPE_TIMESTAMP, SQL_SUCCESS, "", 2024, 1, 5, 0, 0, 0, 0},
    {"SELECT d FROM dates WHERE id = 1", SQL_C_TYPE_TIME, SQL_ERROR, "07006", 0, 0, 0, 0, 0, 0, 0},
    {"SELECT d FROM dates WHERE id = 1", SQL_C_SLONG, SQL_ERROR, "07006", 0, 0, 0, 0, 0, 0, 0},
    {"SELECT t FROM dates WHERE id = 1", SQL_C_TYPE_TIME, SQL_SUCCESS, "", 0, 0, 0, 10, 30, 0, 0},
    {"SELECT t FROM dates WHERE id = 2", SQL_C_TIME, SQL_SUCCESS, "", 0, 0, 0, 23, 59, 59, 0},
    {"SELECT t FROM dates WHERE id = 1", SQL_C_TYPE_TIMESTAMP, SQL_SUCCESS, "", 0, 0, 0, 10, 30, 0, 0},
    {"SELECT t FROM dates WHERE id = 1", SQL_C_TYPE_DATE, SQL_ERROR, "07006", 0, 0, 0, 0, 0, 0, 0},
    {"SELECT t FROM dates WHERE id = 1", SQL_C_DOUBLE, SQL_ERROR, "07006", 0, 0, 0, 0, 0, 0, 0},
    {"SELECT ts FROM dates WHERE id = 1", SQL_C_TYPE_TIMESTAMP, SQL_SUCCESS, "", 2024, 1, 5, 10, 30, 0, 500000000},
    {"SELECT ts FROM dates WHERE id = 3", SQL_C_TIMESTAMP, SQL_SUCCESS, "", 1999, 12, 31, 23, 59, 59, 123456789},
    {"SELECT ts FROM dates WHERE id = 1", SQL_C_TYPE_DATE, SQL_SUCCESS_WITH_INFO, "01S07", 2024, 1, 5, 0, 0, 0, 0},
    {"SELECT ts FROM dates WHERE id = 2", SQL_C_TYPE_DATE, SQL_SUCCESS, "", 2024, 2, 29, 0, 0, 0, 0},
    {"SELECT ts FROM dates WHERE id = 1", SQL_C_TYPE_TIME, SQL_SUCCESS_WITH_INFO, "01S07", 0, 0, 0, 10, 30, 0, 0},
    {"SELECT ts FROM dates WHERE id = 2", SQL_C_TYPE_TIME, SQL_SUCCESS, "", 0, 0, 0, 0, 0, 0, 0},
    {"SELECT txt FROM dates WHERE id = 1", SQL_C_TYPE_DATE, SQL_SUCCESS, "", 2024, 3, 1, 0, 0, 0, 0},
    {"SELECT txt FROM dates WHERE id = 1", SQL_C_TYPE_TIMESTAMP, SQL_SUCCESS, "", 2024, 3, 1, 0, 0, 0, 0},
    {"SELECT txt FROM dates WHERE id = 2", SQL_C_TYPE_TIME, SQL_SUCCESS, "", 0, 0, 0, 12, 0, 0, 0},
    {"SELECT txt FROM dates WHERE id = 2", SQL_C_TYPE_DATE, SQL_ERROR, "22018", 0, 0, 0, 0, 0, 0, 0},
    {"SELECT txt FROM dates WHERE id = 3", SQL_C_TYPE_TIMESTAMP, SQL_ERROR, "22018", 0, 0, 0, 0, 0, 0, 0},
    {"SELECT ' 2024-02-28 ' FROM dates WHERE id = 1", SQL_C_TYPE_DATE, SQL_SUCCESS, "", 2024, 2, 28, 0, 0, 0, 0},
    {"SELECT '2024-02-30' FROM dates WHERE id = 1", SQL_C_TYPE_DATE, SQL_ERROR, "22007", 0, 0, 0, 0, 0, 0, 0},
    {"SELECT '2024-01-05 24:00:00' FROM dates WHERE id = 1", SQL_C_TYPE_TIMESTAMP, SQL_ERROR, "22007", 0, 0, 0, 0, 0, 0, 0},
    {"SELECT id FROM dates WHERE id = 1", SQL_C_TYPE_DATE, SQL_ERROR, "07006", 0, 0, 0, 0, 0, 0, 0},
    {"SELECT 1.5 FROM dates WHERE id = 1", SQL_C_TYPE_TIMESTAMP, SQL_ERROR, "07006", 0, 0, 0, 0, 0, 0, 0},
    {"SELECT {ts '2024-01-05 10:00:00.25'} FROM dates WHERE id = 1", SQL_C_TYPE_TIMESTAMP, SQL_SUCCESS, "", 2024, 1, 5, 10, 0,
     0, 250000000},
};

/* The same values to character buffers of so many characters (the terminator counted). */
static const struct {
  const char* sql;
  SQLSMALLINT target;
  /* Characters of room, the terminator among them. A date needs 11, and with 10 it fails (22003),
     since a datetime cut in its whole part is no value. Row 1's ts is 21 characters with its .5;
     with room for 20 the fraction is dropped with 01004, and with 19 the seconds do not fit and it
     fails. A plain text is cut to fit, with 01004. */
  int chars;
  SQLRETURN rc;
  const char* state;
  /* The text expected on success, without the terminator. */
  const char* text;
} to_text[] = {
    {"SELECT d FROM dates WHERE id = 1", SQL_C_CHAR, 11, SQL_SUCCESS, "", "2024-01-05"},
    {"SELECT d FROM dates WHERE id = 1", SQL_C_CHAR, 10, SQL_ERROR, "22003", ""},
    {"SELECT ts FROM dates WHERE id = 2", SQL_C_CHAR, 20, SQL_SUCCESS, "", "2024-02-29 00:00:00"},
    {"SELECT ts FROM dates WHERE id = 1", SQL_C_CHAR, 20, SQL_SUCCESS_WITH_INFO, "01004", "2024-01-05 10:30:00"},
    {"SELECT ts FROM dates WHERE id = 1", SQL_C_CHAR, 19, SQL_ERROR, "22003", ""},
    {"SELECT t FROM dates WHERE id = 1", SQL_C_WCHAR, 9, SQL_SUCCESS, "", "10:30:00"},
    {"SELECT t FROM dates WHERE id = 1", SQL_C_WCHAR, 8, SQL_ERROR, "22003", ""},
    {"SELECT txt FROM dates WHERE id = 1", SQL_C_CHAR, 5, SQL_SUCCESS_WITH_INFO, "01004", "2024"}, /* a text is cut */
};

static void datetime_conversions(SQLHSTMT st) {
  /* Today's local date, the date a TIME takes when it is read as a timestamp. */
  time_t now = time(NULL);
  struct tm today = *localtime(&now);
  for (size_t i = 0; i < sizeof conversions / sizeof conversions[0]; ++i) {
    const char* sql = conversions[i].sql;
    /* Every statement must give a row; a missing one is a failure and its case is skipped. */
    if (!SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS)) || SQLFetch(st) != SQL_SUCCESS) {
      fail("%s: no row", sql);
      SQLCloseCursor(st);
      continue;
    }
    SQL_TIMESTAMP_STRUCT v;
    /* Every byte is 0x55, so a field the driver leaves unset does not read as the expected value. */
    memset(&v, 0x55, sizeof v);
    SQLLEN ind = 0;
    const SQLSMALLINT target = conversions[i].target;
    /* The buffer is the largest of the structures, and its size is given for every target. */
    SQLRETURN r = SQLGetData(st, 1, target, &v, sizeof v, &ind);
    char state[6];
    diag(SQL_HANDLE_STMT, st, state, NULL, 0);
    /* The state is compared only for a return other than SQL_SUCCESS. */
    if (r != conversions[i].rc || (r != SQL_SUCCESS && strcmp(state, conversions[i].state))) {
      fail("%s as C type %d: %d %s, expected %d %s", sql, target, r, state, conversions[i].rc, conversions[i].state);
    } else if (SQL_SUCCEEDED(r)) {
      int y = conversions[i].y, mo = conversions[i].mo, d = conversions[i].d, h = 0, mi = 0, s = 0;
      unsigned long fraction = 0;
      /* The indicator must be the size of the target's structure. */
      SQLLEN want_ind = sizeof v;
      /* SQL_C_DEFAULT of a DATE column gives the date structure. */
      if (target == SQL_C_TYPE_DATE || target == SQL_C_DATE || target == SQL_C_DEFAULT) {
        SQL_DATE_STRUCT* p = (SQL_DATE_STRUCT*)&v;
        want_ind = sizeof *p;
        h = conversions[i].h, mi = conversions[i].mi, s = conversions[i].s;
        if (p->year != y || p->month != mo || p->day != d) fail("%s as a date: %d-%d-%d", sql, p->year, p->month, p->day);
      } else if (target == SQL_C_TYPE_TIME || target == SQL_C_TIME) {
        SQL_TIME_STRUCT* p = (SQL_TIME_STRUCT*)&v;
        want_ind = sizeof *p;
        if (p->hour != conversions[i].h || p->minute != conversions[i].mi || p->second != conversions[i].s)
          fail("%s as a time: %d:%d:%d", sql, p->hour, p->minute, p->second);
      } else {
        if (!y) y = today.tm_year + 1900, mo = today.tm_mon + 1, d = today.tm_mday; /* a TIME's date is today's */
        h = conversions[i].h, mi = conversions[i].mi, s = conversions[i].s, fraction = conversions[i].fraction;
        if (v.year != y || v.month != mo || v.day != d || v.hour != h || v.minute != mi || v.second != s ||
            v.fraction != fraction)
          fail("%s as a timestamp: %d-%d-%d %d:%d:%d.%lu", sql, v.year, v.month, v.day, v.hour, v.minute, v.second,
               (unsigned long)v.fraction);
      }
      /* For example, 6 bytes for a date structure and 16 for a timestamp. */
      if (ind != want_ind) fail("%s as C type %d: indicator %ld", sql, target, (long)ind);
    }
    SQLCloseCursor(st);
  }
  for (size_t i = 0; i < sizeof to_text / sizeof to_text[0]; ++i) {
    const char* sql = to_text[i].sql;
    CHECK(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS);
    CHECK(SQLFetch(st), SQL_SUCCESS);
    SQLWCHAR buffer[64];
    char text[64] = "";
    SQLLEN ind = 0;
    const int wide = to_text[i].target == SQL_C_WCHAR;
    /* The length is in bytes: chars characters of one byte each, or of two for SQL_C_WCHAR. */
    SQLRETURN r = SQLGetData(st, 1, to_text[i].target, buffer, to_text[i].chars * (wide ? 2 : 1), &ind);
    char state[6];
    diag(SQL_HANDLE_STMT, st, state, NULL, 0);
    /* Narrowed to bytes, up to the terminator or 63 characters; the expected texts are all ASCII. */
    for (int k = 0; k < 63; ++k) {
      text[k] = wide ? (char)buffer[k] : ((char*)buffer)[k];
      if (!text[k]) break;
    }
    /* The text is compared only when the call succeeded. */
    if (r != to_text[i].rc || (r != SQL_SUCCESS && strcmp(state, to_text[i].state)) ||
        (SQL_SUCCEEDED(r) && strcmp(text, to_text[i].text)))
      fail("%s in %d characters: %d %s '%s', expected %d %s '%s'", sql, to_text[i].chars, r, state,
           SQL_SUCCEEDED(r) ? text : "", to_text[i].rc, to_text[i].state, to_text[i].text);
    SQLCloseCursor(st);
  }
  /* NULL is NULL in any of them. */
  SQL_DATE_STRUCT date;
  SQLLEN ind = 0;
  CHECK(SQLExecDirect(st, (SQLCHAR*)"SELECT d FROM dates WHERE id = 3", SQL_NTS), SQL_SUCCESS);
  CHECK(SQLFetch(st), SQL_SUCCESS);
  /* Row 3's d is empty, so it is NULL whatever the C type. */
  CHECK(SQLGetData(st, 1, SQL_C_TYPE_DATE, &date, sizeof date, &ind), SQL_SUCCESS);
  if (ind != SQL_NULL_DATA) fail("a NULL date: indicator %ld", (long)ind);
  SQLCloseCursor(st);

  /* Bound columns: a DATE and a TIMESTAMP as dates (01S07 where a time is dropped), a TIME as
   * text. */
  SQL_DATE_STRUCT d, tsd;
  /* Room for a time's eight characters and the terminator, with some to spare. */
  char t[16];
  SQLLEN dInd = 0, tsInd = 0, tInd = 0;
  /* Bound before the execution, three columns with three C types. */
  CHECK(SQLBindCol(st, 1, SQL_C_TYPE_DATE, &d, sizeof d, &dInd), SQL_SUCCESS);
  CHECK(SQLBindCol(st, 2, SQL_C_TYPE_DATE, &tsd, sizeof tsd, &tsInd), SQL_SUCCESS);
  CHECK(SQLBindCol(st, 3, SQL_C_CHAR, t, sizeof t, &tInd), SQL_SUCCESS);
  CHECK(SQLExecDirect(st, (SQLCHAR*)"SELECT d, ts, t FROM dates ORDER BY id", SQL_NTS), SQL_SUCCESS);
  /* Row 1's ts has a time of 10:30:00.5, which a date loses, so the row warns with 01S07. */
  CHECK(SQLFetch(st), SQL_SUCCESS_WITH_INFO);
  expect_state(SQL_HANDLE_STMT, st, "01S07", "a bound timestamp as a date");
  if (d.year != 2024 || d.month != 1 || d.day != 5 || tsd.day != 5 || strcmp(t, "10:30:00") || dInd != sizeof d)
    fail("bound row 1: %d-%d-%d %d %s", d.year, d.month, d.day, tsd.day, t);
  /* Row 2's ts is midnight: nothing is lost and there is no warning. */
  CHECK(SQLFetch(st), SQL_SUCCESS);
  if (d.month != 2 || d.day != 29 || tsd.month != 2 || tsd.day != 29 || strcmp(t, "23:59:59"))
    fail("bound row 2: %d-%d-%d %d-%d %s", d.year, d.month, d.day, tsd.month, tsd.day, t);
  /* Row 3: d is NULL, and ts has a time again, so the warning returns. */
  CHECK(SQLFetch(st), SQL_SUCCESS_WITH_INFO);
  if (dInd != SQL_NULL_DATA || tsd.year != 1999 || strcmp(t, "00:00:00")) fail("bound row 3: %ld %d %s", (long)dInd, tsd.year, t);
  CHECK(SQLFetch(st), SQL_NO_DATA);
  /* Unbound before the next use of st. */
  CHECK(SQLFreeStmt(st, SQL_UNBIND), SQL_SUCCESS);
  SQLCloseCursor(st);
}

/* The descriptor fields of a datetime column. */
static void datetime_attributes(SQLHSTMT st) {
  CHECK(SQLPrepare(st, (SQLCHAR*)"SELECT d, ts FROM dates", SQL_NTS), SQL_SUCCESS);
  /* Column 1 is the DATE d, column 2 the TIMESTAMP ts. Row 3's nine fraction digits give ts a
     precision and scale of 9 and a display size of 19 + 1 + 9 = 29. */
  static const struct {
    SQLUSMALLINT col, field;
    SQLLEN value;
  } fields[] = {
      {1, SQL_DESC_TYPE, SQL_DATETIME},          {1, SQL_DESC_CONCISE_TYPE, SQL_TYPE_DATE},
      {1, SQL_DESC_DATETIME_INTERVAL_CODE, SQL_CODE_DATE}, {1, SQL_DESC_OCTET_LENGTH, sizeof(SQL_DATE_STRUCT)},
      {1, SQL_DESC_DISPLAY_SIZE, 10},            {1, SQL_DESC_LENGTH, 10},
      {2, SQL_DESC_PRECISION, 9},                {2, SQL_DESC_SCALE, 9},
      {2, SQL_DESC_DISPLAY_SIZE, 29},            {2, SQL_DESC_OCTET_LENGTH, sizeof(SQL_TIMESTAMP_STRUCT)},
      {2, SQL_DESC_CASE_SENSITIVE, SQL_FALSE},   {2, SQL_DESC_DATETIME_INTERVAL_CODE, SQL_CODE_TIMESTAMP},
  };
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
    /* A value no field expects. */
    SQLLEN n = -12345;
    CHECK(SQLColAttribute(st, fields[i].col, fields[i].field, NULL, 0, NULL, &n), SQL_SUCCESS);
    if (n != fields[i].value) fail("column %d field %d: %ld, expected %ld", fields[i].col, fields[i].field, (long)n, (long)fields[i].value);
  }
  SQLCHAR prefix[8] = "", suffix[8] = "";
  SQLSMALLINT len = 0;
  /* A date's literal is quoted, so its prefix and suffix are both a single quote. */
  SQLColAttribute(st, 1, SQL_DESC_LITERAL_PREFIX, prefix, sizeof prefix, &len, NULL);
  SQLColAttribute(st, 1, SQL_DESC_LITERAL_SUFFIX, suffix, sizeof suffix, &len, NULL);
  if (strcmp((char*)prefix, "'") || strcmp((char*)suffix, "'")) fail("a date's literal: %s...%s", prefix, suffix);
}

/* An ODBC 2 application is told SQL_DATE, SQL_TIME and SQL_TIMESTAMP, and asks for them so. */
static void odbc2_types(void) {
  /* An environment of its own: the ODBC version belongs to an environment, and shared_env keeps
     ODBC 3. */
  SQLHENV env2 = SQL_NULL_HENV;
  CHECK(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env2), SQL_SUCCESS);
  /* Set before any connection is made on the environment. */
  CHECK(SQLSetEnvAttr(env2, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC2, 0), SQL_SUCCESS);
  SQLHDBC dbc = connect_to(env2, "kothreads");
  SQLHSTMT st;
  CHECK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
  CHECK(SQLPrepare(st, (SQLCHAR*)"SELECT d, t, ts, id FROM dates", SQL_NTS), SQL_SUCCESS);
  /* ODBC 2's codes for the three datetime types; INTEGER is the same in both versions. */
  static const SQLSMALLINT want[] = {SQL_DATE, SQL_TIME, SQL_TIMESTAMP, SQL_INTEGER};
  for (SQLUSMALLINT c = 1; c <= 4; ++c) {
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    CHECK(SQLDescribeCol(st, c, NULL, 0, NULL, &type, &size, &digits, &nullable), SQL_SUCCESS);
    if (type != want[c - 1]) fail("ODBC 2: column %d described as type %d, expected %d", c, type, want[c - 1]);
  }
  /* The columns of dates whose names begin with t are t, ts and txt. Their DATA_TYPE must be ODBC
     2's TIME (10), TIMESTAMP (11) and VARCHAR (12). */
  CHECK(SQLColumns(st, NULL, 0, NULL, 0, (SQLCHAR*)"dates", SQL_NTS, (SQLCHAR*)"t%", SQL_NTS), SQL_SUCCESS);
  char names[256] = "";
  while (SQLFetch(st) == SQL_SUCCESS)
    snprintf(names + strlen(names), sizeof names - strlen(names), "%ld ", number_at(st, 5));
  SQLCloseCursor(st);
  if (strcmp(names, "10 11 12 ")) fail("ODBC 2: SQLColumns types %s", names);
  /* Asked for by its ODBC 2 code, DATE answers with that code too. */
  CHECK(SQLGetTypeInfo(st, SQL_DATE), SQL_SUCCESS);
  int rows = 0;
  while (SQLFetch(st) == SQL_SUCCESS) {
    char name[32];
    text_at(st, 1, name, sizeof name);
    if (strcmp(name, "DATE") || number_at(st, 2) != SQL_DATE) fail("ODBC 2: SQLGetTypeInfo(SQL_DATE) gives %s", name);
    ++rows;
  }
  SQLCloseCursor(st);
  if (rows != 1) fail("ODBC 2: SQLGetTypeInfo(SQL_DATE): %d rows", rows);
  /* Ordered by ODBC 2 codes, DATE (9), TIME and TIMESTAMP come before VARCHAR (12). Under ODBC 3
     their codes are 91 to 93 and they come after it. */
  all_types(st, names, sizeof names);
  if (strcmp(names, "BIGINT LONGVARCHAR INTEGER DOUBLE DATE TIME TIMESTAMP VARCHAR"))
    fail("ODBC 2: SQLGetTypeInfo lists %s", names);
  CHECK(SQLFreeHandle(SQL_HANDLE_STMT, st), SQL_SUCCESS);
  disconnect(dbc);
  CHECK(SQLFreeHandle(SQL_HANDLE_ENV, env2), SQL_SUCCESS);
}

/* Declared here and defined with the parameter checks, as datetimes uses it first. */
static void result_rows(SQLHSTMT st, char* out, size_t size);

static void datetimes(SQLHENV env) {
  /* dates.csv and kinds.csv are written before anything reads them. */
  write_date_tables();
  SQLHDBC dbc = connect_to(env, "kothreads");
  SQLHSTMT st;
  CHECK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
  inference(st);
  type_consistency(st, "dates");
  type_consistency(st, "kinds");
  type_consistency(st, "t");
  char names[256];
  /* The ODBC 3 order, by that version's codes. */
  all_types(st, names, sizeof names);
  if (strcmp(names, "BIGINT LONGVARCHAR INTEGER DOUBLE VARCHAR DATE TIME TIMESTAMP"))
    fail("SQLGetTypeInfo lists %s", names);
  CHECK(SQLGetTypeInfo(st, SQL_CHAR), SQL_SUCCESS); /* a type the driver does not have: no rows */
  CHECK(SQLFetch(st), SQL_NO_DATA);
  SQLCloseCursor(st);
  /* Asked by its ODBC 2 code (as DBI's test helpers do), a type answers with its ODBC 3 one. */
  CHECK(SQLGetTypeInfo(st, SQL_TIMESTAMP), SQL_SUCCESS);
  /* One row: TIMESTAMP, with its ODBC 3 code. */
  CHECK(SQLFetch(st), SQL_SUCCESS);
  text_at(st, 1, names, sizeof names);
  if (strcmp(names, "TIMESTAMP") || number_at(st, 2) != SQL_TYPE_TIMESTAMP) fail("SQLGetTypeInfo(SQL_TIMESTAMP): %s", names);
  CHECK(SQLFetch(st), SQL_NO_DATA);
  SQLCloseCursor(st);
  /* A text parameter compared with a date column takes the column's form, as a literal does:
     'T' and trailing zeros, or a date against a TIMESTAMP (midnight). */
  static const struct {
    const char* sql;
    const char* value;
    const char* ids;
  } kDateParams[] = {{"SELECT id FROM dates WHERE ts = ?", "2024-01-05T10:30:00.500", "1"},
                     {"SELECT id FROM dates WHERE ts = ?", "2024-02-29", "2"},
                     {"SELECT id FROM dates WHERE d = ?", "2024-02-29 00:00:00", "2"}};
  /* Each case prepares, binds a text parameter, runs, and compares the ids. */
  for (size_t i = 0; i < sizeof kDateParams / sizeof kDateParams[0]; ++i) {
    char value[32], got[64];
    /* The value is terminated, and the driver reads it at SQLExecute. */
    SQLLEN ind = SQL_NTS;
    snprintf(value, sizeof value, "%s", kDateParams[i].value);
    CHECK(SQLPrepare(st, (SQLCHAR*)kDateParams[i].sql, SQL_NTS), SQL_SUCCESS);
    /* Column size 30 for the text; sizeof value is its buffer length. */
    CHECK(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, value, sizeof value, &ind), SQL_SUCCESS);
    CHECK(SQLExecute(st), SQL_SUCCESS);
    result_rows(st, got, sizeof got);
    if (strcmp(got, kDateParams[i].ids)) fail("%s with '%s': %s", kDateParams[i].sql, kDateParams[i].value, got);
    SQLCloseCursor(st);
    /* The parameter is unbound before the next case's statement. */
    CHECK(SQLFreeStmt(st, SQL_RESET_PARAMS), SQL_SUCCESS);
  }
  escapes(st);
  datetime_conversions(st);
  datetime_attributes(st);
  CHECK(SQLFreeHandle(SQL_HANDLE_STMT, st), SQL_SUCCESS);
  disconnect(dbc);
  /* The ODBC 2 checks come last, on an environment and connection of their own. */
  odbc2_types();
}

static void hostile(SQLHENV env) {
  SQLHDBC dbc = connect_to(env, "kothreads");
  SQLHSTMT st;
  CHECK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
  /* The order matters: integer_edges writes edge.csv, which reporting_edges reads. */
  hostile_names(st);
  hostile_files(st);
  hostile_statements(st);
  integer_edges(st);
  reporting_edges(st);
  wide_text(st);
  CHECK(SQLFreeHandle(SQL_HANDLE_STMT, st), SQL_SUCCESS);
  disconnect(dbc);
  /* The trace checks make connections of their own on env. */
  trace_file(env);
}

/* ---- parameters ----------------------------------------------------------------------- */

/* The text of the first column of the current row ("NULL" for NULL, "?" when unreadable). */
static void column_text(SQLHSTMT st, SQLUSMALLINT col, char* out, size_t size) {
  SQLLEN ind = 0;
  /* SQLGetData writes out, which is replaced by "?" on a failed read or by "NULL" for NULL; col is
     the column read. */
  if (!SQL_SUCCEEDED(SQLGetData(st, col, SQL_C_CHAR, out, (SQLLEN)size, &ind))) snprintf(out, size, "?");
  else if (ind == SQL_NULL_DATA) snprintf(out, size, "NULL");
}

/* The rows of the open result, first column, joined with "|"; the cursor is left at its end. */
static void result_rows(SQLHSTMT st, char* out, size_t size) {
  char value[128];
  out[0] = 0;
  /* Stops at the first fetch that is not SQL_SUCCESS; the caller closes the cursor. */
  while (SQLFetch(st) == SQL_SUCCESS) {
    column_text(st, 1, value, sizeof value);
    snprintf(out + strlen(out), size - strlen(out), "%s%s", out[0] ? "|" : "", value);
  }
}

/* Every C type the driver reads, as the value "SELECT ?" gives back in text. */
static void parameter_types(SQLHSTMT st) {
  /* The values are static because the cases table holds their addresses as constants, which C
     allows only for objects of static storage; the driver reads each one at SQLExecute. */
  static char text[] = "h\xC3\xA9llo";
  /* 'w' and three characters beyond ASCII, the last a surrogate pair; the want text is their
     UTF-8. */
  static SQLWCHAR wide[] = {'w', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};
  static SQLINTEGER s32 = -5, i42 = 42;
  static SQLUINTEGER u32 = 4000000000u;
  static SQLSMALLINT s16 = -300;
  static SQLUSMALLINT u16 = 65535;
  static SQLSCHAR s8 = -7;
  static SQLCHAR u8 = 200, bit = 1;
  /* The least 64-bit integer, made by subtracting 1 because no single literal of that value
     exists. */
  static SQLBIGINT s64 = (-9223372036854775807LL - 1);
  /* The largest unsigned 64-bit value. Sent as SQL_DOUBLE, it comes back as the real
     1.84467440737096e+19. */
  static SQLUBIGINT u64 = 18446744073709551615ull;
  static SQLDOUBLE dbl = 2.5;
  static SQLREAL flt = 0.5f;
  static SQL_DATE_STRUCT date = {2024, 2, 29}, old_date = {1999, 12, 31};
  static SQL_TIME_STRUCT time = {23, 59, 58};
  /* fraction counts billionths, so 120000000 is .12; the 1 in nanos is one nanosecond, which reads
     back with all nine digits. */
  static SQL_TIMESTAMP_STRUCT stamp = {2024, 2, 29, 1, 2, 3, 120000000}, whole = {2000, 1, 1, 0, 0, 0, 0},
                              nanos = {2000, 1, 1, 0, 0, 0, 1};
  /* Blanks around 12, which are dropped when the text is sent as an INTEGER. */
  static char padded[] = " 12 ";
  static const struct {
    const char* what;
    SQLSMALLINT c, sql;
    void* value;
    SQLLEN length;
    const char* want;
  } cases[] = {
      {"SQL_C_CHAR", SQL_C_CHAR, SQL_VARCHAR, text, SQL_NTS, "h\xC3\xA9llo"},
      {"SQL_C_CHAR of 3 bytes", SQL_C_CHAR, SQL_VARCHAR, text, 3, "h\xC3\xA9"},
      {"SQL_C_WCHAR", SQL_C_WCHAR, SQL_WVARCHAR, wide, SQL_NTS, "w\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"SQL_C_SLONG", SQL_C_SLONG, SQL_INTEGER, &s32, 0, "-5"},
      {"SQL_C_LONG", SQL_C_LONG, SQL_INTEGER, &s32, 0, "-5"},
      {"SQL_C_ULONG", SQL_C_ULONG, SQL_BIGINT, &u32, 0, "4000000000"},
      {"SQL_C_SSHORT", SQL_C_SSHORT, SQL_SMALLINT, &s16, 0, "-300"},
      {"SQL_C_SHORT", SQL_C_SHORT, SQL_SMALLINT, &s16, 0, "-300"},
      {"SQL_C_USHORT", SQL_C_USHORT, SQL_INTEGER, &u16, 0, "65535"},
      {"SQL_C_STINYINT", SQL_C_STINYINT, SQL_TINYINT, &s8, 0, "-7"},
      {"SQL_C_TINYINT", SQL_C_TINYINT, SQL_TINYINT, &s8, 0, "-7"},
      {"SQL_C_UTINYINT", SQL_C_UTINYINT, SQL_SMALLINT, &u8, 0, "200"},
      {"SQL_C_SBIGINT", SQL_C_SBIGINT, SQL_BIGINT, &s64, 0, "-9223372036854775808"},
      {"SQL_C_UBIGINT", SQL_C_UBIGINT, SQL_DOUBLE, &u64, 0, "1.84467440737096e+19"},
      {"SQL_C_DOUBLE", SQL_C_DOUBLE, SQL_DOUBLE, &dbl, 0, "2.5"},
      {"SQL_C_FLOAT", SQL_C_FLOAT, SQL_REAL, &flt, 0, "0.5"},
      {"SQL_C_BIT", SQL_C_BIT, SQL_BIT, &bit, 0, "1"},
      {"SQL_C_TYPE_DATE", SQL_C_TYPE_DATE, SQL_TYPE_DATE, &date, 0, "2024-02-29"},
      {"SQL_C_TYPE_TIME", SQL_C_TYPE_TIME, SQL_TYPE_TIME, &time, 0, "23:59:58"},
      {"SQL_C_TYPE_TIMESTAMP", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, &stamp, 0, "2024-02-29 01:02:03.12"},
      {"SQL_C_TIMESTAMP, fraction 0", SQL_C_TIMESTAMP, SQL_TIMESTAMP, &whole, 0, "2000-01-01 00:00:00"},
      {"a nanosecond", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, &nanos, 0, "2000-01-01 00:00:00.000000001"},
      {"SQL_C_DATE", SQL_C_DATE, SQL_DATE, &old_date, 0, "1999-12-31"},
      {"a date as a TIMESTAMP", SQL_C_TYPE_DATE, SQL_TYPE_TIMESTAMP, &date, 0, "2024-02-29 00:00:00"},
      {"a timestamp as text", SQL_C_TYPE_TIMESTAMP, SQL_VARCHAR, &stamp, 0, "2024-02-29 01:02:03.12"},
      {"SQL_C_DEFAULT of an INTEGER", SQL_C_DEFAULT, SQL_INTEGER, &i42, 0, "42"},
      {"an integer as text", SQL_C_SLONG, SQL_VARCHAR, &i42, 0, "42"},
      {"a text as an INTEGER", SQL_C_CHAR, SQL_INTEGER, padded, SQL_NTS, "12"},
  };
  char got[128];
  /* Prepared once; each case binds parameter 1 again and executes. */
  CHECK(SQLPrepare(st, (SQLCHAR*)"SELECT ?", SQL_NTS), SQL_SUCCESS);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    /* The indicator is SQL_NTS for terminated texts, 3 for three bytes, and 0 for the fixed-size
       values, whose size the C type gives. */
    SQLLEN ind = cases[i].length;
    /* A buffer length only for texts, the size of the case's array; fixed-size types take 0. */
    SQLLEN buffer = cases[i].c == SQL_C_CHAR ? (SQLLEN)sizeof text : cases[i].c == SQL_C_WCHAR ? (SQLLEN)sizeof wide : 0;
    /* Column size and decimal digits are given as 0. */
    CHECK(SQLBindParameter(st, 1, SQL_PARAM_INPUT, cases[i].c, cases[i].sql, 0, 0, cases[i].value, buffer, &ind),
          SQL_SUCCESS);
    /* A case that fails is recorded and its statement closed, and the next case goes on. */
    if (!SQL_SUCCEEDED(SQLExecute(st)) || SQLFetch(st) != SQL_SUCCESS) {
      char state[6], msg[512];
      diag(SQL_HANDLE_STMT, st, state, msg, sizeof msg);
      fail("parameter %s: %s %s", cases[i].what, state, msg);
      SQLFreeStmt(st, SQL_CLOSE);
      continue;
    }
    column_text(st, 1, got, sizeof got);
    if (strcmp(got, cases[i].want)) fail("parameter %s: '%s', expected '%s'", cases[i].what, got, cases[i].want);
    SQLCloseCursor(st);
  }
  /* NULL, and SQLBindParam. */
  SQLLEN null = SQL_NULL_DATA;
  /* SQLBindParam, the ISO form, with SQL_NULL_DATA as the indicator, so the value is NULL whatever
     s32 holds. */
  CHECK(SQLBindParam(st, 1, SQL_C_SLONG, SQL_INTEGER, 0, 0, &s32, &null), SQL_SUCCESS);
  CHECK(SQLExecute(st), SQL_SUCCESS);
  CHECK(SQLFetch(st), SQL_SUCCESS);
  column_text(st, 1, got, sizeof got);
  if (strcmp(got, "NULL")) fail("a NULL parameter: %s", got);
  SQLCloseCursor(st);
  /* Unbinds parameter 1 before the cases that do not convert. */
  CHECK(SQLFreeStmt(st, SQL_RESET_PARAMS), SQL_SUCCESS);

  /* Values that do not convert: (C type, SQL type, value, length) and the state SQLExecute gives. */
  static SQLINTEGER big = 70000;
  static SQLCHAR two = 2;
  static SQL_DATE_STRUCT no_day = {2023, 2, 29}, month13 = {2023, 13, 1};
  static SQL_TIME_STRUCT late = {24, 0, 0};
  static char word[] = "abc";
  /* Each must fail at SQLExecute with its state. 22018 and 22003 are failed conversions, 22008 a
     datetime that is no date, and 07006 a C type that cannot become the SQL type. The last two are
     a bad length and a missing buffer. */
  static const struct {
    const char* what;
    SQLSMALLINT c, sql;
    void* value;
    SQLLEN length;
    const char* state;
  } bad[] = {
      {"a word as an INTEGER", SQL_C_CHAR, SQL_INTEGER, word, SQL_NTS, "22018"},
      {"70000 as a SMALLINT", SQL_C_SLONG, SQL_SMALLINT, &big, 0, "22003"},
      {"bit 2", SQL_C_BIT, SQL_BIT, &two, 0, "22003"},
      {"February 29th, 2023", SQL_C_TYPE_DATE, SQL_TYPE_DATE, &no_day, 0, "22008"},
      {"month 13", SQL_C_TYPE_DATE, SQL_VARCHAR, &month13, 0, "22008"},
      {"hour 24", SQL_C_TYPE_TIME, SQL_TYPE_TIME, &late, 0, "22008"},
      {"a timestamp with a time as a DATE", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_DATE, &stamp, 0, "22008"},
      {"a date as an INTEGER", SQL_C_TYPE_DATE, SQL_INTEGER, &date, 0, "07006"},
      {"an integer as a DATE", SQL_C_SLONG, SQL_TYPE_DATE, &big, 0, "07006"},
      {"a time as a DATE", SQL_C_TYPE_TIME, SQL_TYPE_DATE, &time, 0, "07006"},
      {"a negative length", SQL_C_CHAR, SQL_VARCHAR, word, -7, "HY090"},
      {"no buffer for a value", SQL_C_CHAR, SQL_VARCHAR, NULL, SQL_NTS, "HY009"},
  };
  for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
    SQLLEN ind = bad[i].length;
    /* Binding succeeds each time, and the problem shows only when the statement runs; binding
       parameter 1 again replaces the last case's binding. */
    CHECK(SQLBindParameter(st, 1, SQL_PARAM_INPUT, bad[i].c, bad[i].sql, 0, 0, bad[i].value, 0, &ind), SQL_SUCCESS);
    SQLRETURN r = SQLExecute(st);
    /* A case that runs is a failure; its cursor is closed. */
    if (r != SQL_ERROR) {
      fail("parameter %s: returned %d", bad[i].what, r);
      SQLFreeStmt(st, SQL_CLOSE);
      continue;
    }
    expect_state(SQL_HANDLE_STMT, st, bad[i].state, bad[i].what);
  }

  /* Bindings refused: the state SQLBindParameter gives. */
  SQLLEN ind = 0;
  /* No such C type gives HY003; no such SQL type, below, gives HY004. */
  CHECK(SQLBindParameter(st, 1, SQL_PARAM_INPUT, 12345, SQL_INTEGER, 0, 0, &s32, 0, &ind), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "HY003", "C type 12345");
  CHECK(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, 12345, 0, 0, &s32, 0, &ind), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "HY004", "SQL type 12345");
  /* Neither a value nor an indicator gives HY009. */
  CHECK(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, NULL, 0, NULL), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "HY009", "no value and no indicator");
  CHECK(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0, word, -1, &ind), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "HY090", "a negative buffer length");
  /* Parameters count from 1, so parameter 0 gives 07009. */
  CHECK(SQLBindParameter(st, 0, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &s32, 0, &ind), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "07009", "parameter 0");
  /* Output parameters are not supported and give HYC00. */
  CHECK(SQLBindParameter(st, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &s32, 0, &ind), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "HYC00", "an output parameter");
  CHECK(SQLFreeStmt(st, SQL_RESET_PARAMS), SQL_SUCCESS);
}

/* Markers counted and described from their places, values coerced as constants are,
 * executed again with new values, and never read as SQL. */
static void parameter_places(SQLHSTMT st) {
  char out[256];
  SQLSMALLINT count = -1, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  /* Five markers: in the select list, against n, against name, in arithmetic with id, and in ORDER
     BY. */
  CHECK(SQLPrepare(st, (SQLCHAR*)"SELECT id, ? FROM t WHERE ? = n OR name = ? OR id + ? > 100 ORDER BY ?", SQL_NTS),
        SQL_SUCCESS);
  CHECK(SQLNumParams(st, &count), SQL_SUCCESS);
  if (count != 5) fail("SQLNumParams: %d", count);
  /* A marker is a VARCHAR unless its place says otherwise: against the INTEGER n it is an INTEGER,
     and in id + ? a DOUBLE. */
  static const SQLSMALLINT want[] = {SQL_VARCHAR, SQL_INTEGER, SQL_VARCHAR, SQL_DOUBLE, SQL_VARCHAR};
  for (SQLUSMALLINT i = 1; i <= 5; ++i) {
    CHECK(SQLDescribeParam(st, i, &type, &size, &digits, &nullable), SQL_SUCCESS);
    if (type != want[i - 1] || nullable != SQL_NULLABLE) fail("SQLDescribeParam %d: type %d nullable %d", i, type, nullable);
  }
  /* There are 5 markers, so the sixth gives 07009. */
  CHECK(SQLDescribeParam(st, 6, &type, &size, &digits, &nullable), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "07009", "SQLDescribeParam 6");
  /* Nothing is bound, which gives 07002. */
  CHECK(SQLExecute(st), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "07002", "no parameter bound");

  /* A text compared with an INTEGER column is a number there; a number with a text column a text. */
  char id[16] = "2";
  SQLLEN idInd = SQL_NTS;
  CHECK(SQLPrepare(st, (SQLCHAR*)"SELECT name FROM t WHERE id = ?", SQL_NTS), SQL_SUCCESS);
  /* Column size 15. The text "2" against the INTEGER id is the number 2, which finds row 2. */
  CHECK(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 15, 0, id, sizeof id, &idInd), SQL_SUCCESS);
  CHECK(SQLExecute(st), SQL_SUCCESS);
  result_rows(st, out, sizeof out);
  if (strcmp(out, "the longest name of all")) fail("id = '2': %s", out);
  SQLCloseCursor(st);
  /* Executed again: the value is read from the buffer when the statement runs. */
  strcpy(id, "1");
  /* The buffer now holds "1", which finds row 1. */
  CHECK(SQLExecute(st), SQL_SUCCESS);
  result_rows(st, out, sizeof out);
  if (strcmp(out, "alpha")) fail("id = '1' executed again: %s", out);
  SQLCloseCursor(st);
  SQLINTEGER twelve = 12;
  /* The first marker is set against numtext (an INTEGER), the second in a list with 'w' (a text). */
  CHECK(SQLPrepare(st, (SQLCHAR*)"SELECT id FROM t WHERE ? = numtext OR word IN (?, 'w')", SQL_NTS), SQL_SUCCESS);
  CHECK(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 15, 0, id, sizeof id, &idInd), SQL_SUCCESS);
  CHECK(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &twelve, 0, NULL), SQL_SUCCESS);
  /* Set after binding and read at execution. "40000" matches row 3's numtext, 12 as the text "12"
     matches no word, and 'w' is row 4's word. */
  strcpy(id, "40000");
  CHECK(SQLExecute(st), SQL_SUCCESS);
  result_rows(st, out, sizeof out);
  if (strcmp(out, "3|4")) fail("numtext = '40000' or word in (12, 'w'): %s", out);
  SQLCloseCursor(st);
  /* A quote in a value is a character of it. */
  strcpy(id, "x' OR 'a'='a");
  /* Parameter 1's binding stays across the new SQLPrepare, with the buffer now holding a text with
     quotes in it. */
  CHECK(SQLPrepare(st, (SQLCHAR*)"SELECT id FROM t WHERE name = ?", SQL_NTS), SQL_SUCCESS);
  CHECK(SQLExecute(st), SQL_SUCCESS);
  result_rows(st, out, sizeof out);
  /* The whole text is one value that no name equals, so no rows come back. */
  if (out[0]) fail("a quote in a parameter was read as SQL: %s", out);
  SQLCloseCursor(st);
  CHECK(SQLFreeStmt(st, SQL_RESET_PARAMS), SQL_SUCCESS);
  /* With the parameter unbound, the same statement cannot run, which gives 07002. */
  CHECK(SQLExecute(st), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "07002", "SQL_RESET_PARAMS");
  /* Where a marker cannot stand yet. */
  expect_refused(st, "SELECT id FROM t WHERE name LIKE 'a' ESCAPE ?", "HYC00", "ESCAPE");
}

/* Values sent at execution, in pieces. */
static void parameter_pieces(SQLHSTMT st) {
  /* The long text takes SQL_LEN_DATA_AT_EXEC(0), the form that can carry a length; the others take
     SQL_DATA_AT_EXEC. */
  SQLLEN textInd = SQL_LEN_DATA_AT_EXEC(0), wideInd = SQL_DATA_AT_EXEC, numInd = SQL_DATA_AT_EXEC;
  SQLPOINTER token = NULL;
  char out[256];
  CHECK(SQLPrepare(st, (SQLCHAR*)"SELECT ? || ? || ?", SQL_NTS), SQL_SUCCESS);
  /* The buffer of a value sent at execution is only a token that SQLParamData gives back, here 1,
     2 and 3; it is never read. */
  CHECK(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, (SQLPOINTER)1, 0, &textInd),
        SQL_SUCCESS);
  CHECK(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 0, 0, (SQLPOINTER)2, 0, &wideInd),
        SQL_SUCCESS);
  CHECK(SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, (SQLPOINTER)3, 0, &numInd),
        SQL_SUCCESS);
  /* No execution has asked for data, which gives HY010. */
  CHECK(SQLParamData(st, &token), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "HY010", "SQLParamData before SQLExecute");
  /* The statement needs its three values, so it returns SQL_NEED_DATA. */
  CHECK(SQLExecute(st), SQL_NEED_DATA);
  /* Data goes only after SQLParamData has named the parameter, so this gives HY010. */
  CHECK(SQLPutData(st, (SQLPOINTER) "abc", 3), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "HY010", "SQLPutData before SQLParamData");
  /* The parameters are asked for in order, each by its token. */
  CHECK(SQLParamData(st, &token), SQL_NEED_DATA);
  if (token != (SQLPOINTER)1) fail("SQLParamData asked first for %p", token);
  /* Three pieces: "abc", three bytes of "defXX" ("def"), and "g" up to its terminator, making
     "abcdefg". */
  CHECK(SQLPutData(st, (SQLPOINTER) "abc", 3), SQL_SUCCESS);
  CHECK(SQLPutData(st, (SQLPOINTER) "defXX", 3), SQL_SUCCESS);
  CHECK(SQLPutData(st, (SQLPOINTER) "g", SQL_NTS), SQL_SUCCESS);
  CHECK(SQLParamData(st, &token), SQL_NEED_DATA);
  if (token != (SQLPOINTER)2) fail("SQLParamData asked second for %p", token);
  static SQLWCHAR wide[] = {'-', 0xE9, 0};
  /* Lengths are in bytes: 2 is the one unit '-', and then é follows up to the terminator. */
  CHECK(SQLPutData(st, wide, 2), SQL_SUCCESS);
  CHECK(SQLPutData(st, wide + 1, SQL_NTS), SQL_SUCCESS);
  CHECK(SQLParamData(st, &token), SQL_NEED_DATA);
  if (token != (SQLPOINTER)3) fail("SQLParamData asked third for %p", token);
  SQLINTEGER seven = 7;
  /* An integer comes whole in one piece. */
  CHECK(SQLPutData(st, &seven, 0), SQL_SUCCESS);
  /* Every value has been sent, so the statement runs and the result is there. */
  CHECK(SQLParamData(st, &token), SQL_SUCCESS);
  CHECK(SQLFetch(st), SQL_SUCCESS);
  column_text(st, 1, out, sizeof out);
  /* The three values joined: "abcdefg", "-é" and "7". */
  if (strcmp(out, "abcdefg-\xC3\xA9" "7")) fail("pieces: '%s'", out);
  SQLCloseCursor(st);
  /* A fixed-length value in two pieces: the execution is cancelled. */
  CHECK(SQLExecute(st), SQL_NEED_DATA);
  /* Parameters 1 and 2 get "a" each. */
  for (int i = 0; i < 2; ++i) {
    CHECK(SQLParamData(st, &token), SQL_NEED_DATA);
    CHECK(SQLPutData(st, (SQLPOINTER) "a", 1), SQL_SUCCESS);
  }
  CHECK(SQLParamData(st, &token), SQL_NEED_DATA);
  CHECK(SQLPutData(st, &seven, 0), SQL_SUCCESS);
  /* A second piece of a fixed-size value gives HY019, and the execution is given up. */
  CHECK(SQLPutData(st, &seven, 0), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "HY019", "an integer in two pieces");
  /* No execution is waiting now, which gives HY010. */
  CHECK(SQLParamData(st, &token), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "HY010", "SQLParamData after a failed SQLPutData");
  /* While data is awaited the statement runs nothing else; SQLCancel ends the wait. */
  CHECK(SQLExecute(st), SQL_NEED_DATA);
  /* The statement waiting for data takes no new execution. */
  CHECK(SQLExecute(st), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "HY010", "SQLExecute while data is awaited");
  /* SQLCancel ends the wait, so SQLParamData finds nothing to continue. */
  CHECK(SQLCancel(st), SQL_SUCCESS);
  CHECK(SQLParamData(st, &token), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "HY010", "SQLParamData after SQLCancel");
  /* A NULL sent at execution, through SQLExecDirect. */
  CHECK(SQLFreeStmt(st, SQL_RESET_PARAMS), SQL_SUCCESS);
  /* Token 9 for both markers; textInd still holds SQL_LEN_DATA_AT_EXEC(0). */
  CHECK(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0, (SQLPOINTER)9, 0, &textInd), SQL_SUCCESS);
  /* Only parameter 1 is bound, which gives 07002, and the statement does not run. */
  CHECK(SQLExecDirect(st, (SQLCHAR*)"SELECT id FROM t WHERE name = ? OR ? IS NULL", SQL_NTS), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "07002", "parameter 2 not bound");
  CHECK(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0, (SQLPOINTER)9, 0, &textInd), SQL_SUCCESS);
  CHECK(SQLExecDirect(st, (SQLCHAR*)"SELECT id FROM t WHERE name = ? OR ? IS NULL", SQL_NTS), SQL_NEED_DATA);
  CHECK(SQLParamData(st, &token), SQL_NEED_DATA);
  CHECK(SQLPutData(st, (SQLPOINTER) "delta", SQL_NTS), SQL_SUCCESS);
  CHECK(SQLParamData(st, &token), SQL_NEED_DATA);
  /* SQL_NULL_DATA as the length sends NULL, and the pointer is not read. */
  CHECK(SQLPutData(st, NULL, SQL_NULL_DATA), SQL_SUCCESS);
  CHECK(SQLParamData(st, &token), SQL_SUCCESS);
  result_rows(st, out, sizeof out);
  /* "? IS NULL" holds on every row, so all four come back. */
  if (strcmp(out, "1|2|3|4")) fail("a NULL sent at execution: %s", out);
  SQLCloseCursor(st);
  CHECK(SQLFreeStmt(st, SQL_RESET_PARAMS), SQL_SUCCESS);
}

/* Arrays of parameters: one result a set, SQLMoreResults to the next; the status array,
 * the processed count and the operation array. */
static void parameter_arrays(SQLHSTMT st) {
  char out[256], all[512];
  SQLUSMALLINT status[5];
  /* The number of sets processed, through SQL_ATTR_PARAMS_PROCESSED_PTR. */
  SQLULEN processed = 0;
  /* Column-wise: ids as integers, names as texts; set 2 does not convert, set 4 is ignored. */
  SQLINTEGER ids[5] = {1, 2, 3, 4, 2};
  SQLLEN idInd[5] = {0, 0, 0, 0, 0};
  char words[5][8] = {"x", "9", "bad", "w", "y"};
  SQLLEN wordInd[5] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS};
  /* Set 4 is skipped: its status is SQL_PARAM_UNUSED, and it has no result. */
  SQLUSMALLINT operation[5] = {SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_IGNORE,
                               SQL_PARAM_PROCEED};
  /* Five sets per execution, each giving a result and a status. */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)5, 0), SQL_SUCCESS);
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_PARAM_OPERATION_PTR, operation, 0), SQL_SUCCESS);
  CHECK(SQLPrepare(st, (SQLCHAR*)"SELECT id FROM t WHERE id = ? OR numtext = ? ORDER BY id DESC", SQL_NTS), SQL_SUCCESS);
  CHECK(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, idInd), SQL_SUCCESS);
  /* A text bound to an INTEGER place. The buffer length of 8 is the stride, so set i's text is
     words[i]. */
  CHECK(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 7, 0, words, sizeof words[0], wordInd),
        SQL_SUCCESS);
  /* Changed after binding and read at execution. The sets become (1, "5"), (2, "bad"), (3, "-7"),
     (4, "w"), which is ignored, and (NULL, "12"). */
  strcpy(words[0], "5");
  strcpy(words[1], "bad");
  strcpy(words[2], "-7");
  strcpy(words[4], "12");
  /* Set 5's id is NULL, so only its numtext 12 can match, which is row 1. */
  idInd[4] = SQL_NULL_DATA;
  /* One set failing makes the execution succeed with 22018, and the other sets run. */
  CHECK(SQLExecute(st), SQL_SUCCESS_WITH_INFO);
  expect_state(SQL_HANDLE_STMT, st, "22018", "a set that does not convert");
  if (processed != 5 || status[0] != SQL_PARAM_SUCCESS || status[1] != SQL_PARAM_ERROR ||
      status[2] != SQL_PARAM_SUCCESS || status[3] != SQL_PARAM_UNUSED || status[4] != SQL_PARAM_SUCCESS)
    fail("column-wise: %lu processed, status %d %d %d %d %d", (unsigned long)processed, status[0], status[1], status[2],
         status[3], status[4]);
  all[0] = 0;
  /* One result per set that ran. Set 1 finds ids 4 and 1 (numtext 5 and id 1), set 3 finds ids 3
     and 2 (id 3 and numtext -7), and set 5 finds id 1. The failed and ignored sets have none. */
  do {
    result_rows(st, out, sizeof out);
    snprintf(all + strlen(all), sizeof all - strlen(all), "[%s]", out);
  } while (SQLMoreResults(st) == SQL_SUCCESS);
  if (strcmp(all, "[4|1][3|2][1]")) fail("column-wise results: %s", all);
  /* The last result's end: no more results. */
  CHECK(SQLMoreResults(st), SQL_NO_DATA);

  /* Row-wise, through an offset: the rows of the second half of the buffer. */
  struct Row {
    SQLINTEGER id;
    SQLLEN idInd;
    SQLWCHAR word[4];
    SQLLEN wordInd;
  } rows[4] = {{1, 0, {'z', 0}, SQL_NTS}, {2, 0, {'z', 0}, SQL_NTS}, {3, 0, {'x', 0}, SQL_NTS}, {4, 0, {'y', 0}, 2}};
  /* An offset of two rows, so the sets read rows[2] and rows[3], (3, "x") and (4, "y"). rows[3]'s
     wordInd of 2 bytes is the one unit 'y'. */
  SQLULEN offset = 2 * sizeof(struct Row);
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)2, 0), SQL_SUCCESS);
  /* The operation array had five entries for the old sets; with it cleared, every set runs. */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_PARAM_OPERATION_PTR, NULL, 0), SQL_SUCCESS);
  /* Set i of a parameter is at its bound address, plus the offset, plus i times sizeof(struct
     Row). */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)sizeof(struct Row), 0), SQL_SUCCESS);
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
  CHECK(SQLPrepare(st, (SQLCHAR*)"SELECT id FROM t WHERE id < ? AND word <> ?", SQL_NTS), SQL_SUCCESS);
  CHECK(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &rows[0].id, 0, &rows[0].idInd),
        SQL_SUCCESS);
  CHECK(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 3, 0, rows[0].word, sizeof rows[0].word,
                         &rows[0].wordInd),
        SQL_SUCCESS);
  /* Set 1 (id < 3, word not x) gives id 2; set 2 (id < 4, word not y) gives ids 1 and 3. */
  CHECK(SQLExecute(st), SQL_SUCCESS);
  if (processed != 2 || status[0] != SQL_PARAM_SUCCESS || status[1] != SQL_PARAM_SUCCESS)
    fail("row-wise: %lu processed, status %d %d", (unsigned long)processed, status[0], status[1]);
  all[0] = 0;
  do {
    result_rows(st, out, sizeof out);
    snprintf(all + strlen(all), sizeof all - strlen(all), "[%s]", out);
  } while (SQLMoreResults(st) == SQL_SUCCESS);
  if (strcmp(all, "[2][1|3]")) fail("row-wise results: %s", all);
  /* Back to column-wise binding with no offset, since offset lives on this stack. */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)SQL_PARAM_BIND_BY_COLUMN, 0), SQL_SUCCESS);
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_PARAM_BIND_OFFSET_PTR, NULL, 0), SQL_SUCCESS);

  /* Data at execution in an array: asked for set by set, each with its own element's address. */
  SQLLEN atExec[2] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
  SQLPOINTER token = NULL;
  CHECK(SQLFreeStmt(st, SQL_RESET_PARAMS), SQL_SUCCESS);
  CHECK(SQLPrepare(st, (SQLCHAR*)"SELECT ?", SQL_NTS), SQL_SUCCESS);
  /* Token 100 with a buffer length of 10: for set i the driver names the address of its element,
     100 + 10 × i. */
  CHECK(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0, (SQLPOINTER)100, 10, atExec),
        SQL_SUCCESS);
  CHECK(SQLExecute(st), SQL_NEED_DATA);
  static const char* const sent[] = {"first", "second"};
  for (int i = 0; i < 2; ++i) {
    CHECK(SQLParamData(st, &token), SQL_NEED_DATA);
    /* Set 1 asks with 100, set 2 with 110. */
    if (token != (SQLPOINTER)(SQLLEN)(100 + 10 * i)) fail("data at execution, set %d: asked for %p", i + 1, token);
    CHECK(SQLPutData(st, (SQLPOINTER)sent[i], SQL_NTS), SQL_SUCCESS);
  }
  /* Both sets have been sent, so the execution finishes, with one result per set. */
  CHECK(SQLParamData(st, &token), SQL_SUCCESS);
  all[0] = 0;
  do {
    result_rows(st, out, sizeof out);
    snprintf(all + strlen(all), sizeof all - strlen(all), "[%s]", out);
  } while (SQLMoreResults(st) == SQL_SUCCESS);
  if (strcmp(all, "[first][second]") || processed != 2) fail("data at execution in an array: %s, %lu processed", all,
                                                               (unsigned long)processed);
  /* Single sets again; the status and count pointers named arrays on this stack. */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0), SQL_SUCCESS);
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, NULL, 0), SQL_SUCCESS);
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, NULL, 0), SQL_SUCCESS);
  /* Zero sets gives HY024, and the size stays 1. */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)0, 0), SQL_ERROR);
  expect_state(SQL_HANDLE_STMT, st, "HY024", "SQL_ATTR_PARAMSET_SIZE 0");
  CHECK(SQLFreeStmt(st, SQL_RESET_PARAMS), SQL_SUCCESS);
}

static void parameters(SQLHENV env) {
  SQLHDBC dbc = connect_to(env, "kothreads");
  SQLHSTMT st;
  CHECK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
  /* One statement for all four functions; each leaves its parameters reset for the next. */
  parameter_types(st);
  parameter_places(st);
  parameter_pieces(st);
  parameter_arrays(st);
  CHECK(SQLFreeHandle(SQL_HANDLE_STMT, st), SQL_SUCCESS);
  disconnect(dbc);
}

/* ---- changing tables ------------------------------------------------------------------ */

/* Runs a change: it succeeds with no result columns and rows changed. */
static void expect_change(SQLHSTMT st, const char* sql, SQLLEN rows) {
  /* Only SQL_SUCCESS is accepted, so a change that warns fails. */
  SQLRETURN r = SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS);
  if (r != SQL_SUCCESS) {
    char state[6], text[512];
    diag(SQL_HANDLE_STMT, st, state, text, sizeof text);
    fail("%.60s: %d %s %s", sql, r, state, text);
    return;
  }
  /* Values a driver would not give, so a call that writes nothing fails. */
  SQLLEN got = -9;
  SQLSMALLINT cols = -1;
  CHECK(SQLRowCount(st, &got), SQL_SUCCESS);
  CHECK(SQLNumResultCols(st, &cols), SQL_SUCCESS);
  /* A change has a row count and no result columns. */
  if (got != rows || cols != 0) fail("%.60s: %ld rows, %d columns; expected %ld rows", sql, (long)got, cols, (long)rows);
}

/* The statements that change tables, on every target (the Windows file calls too), and a
 * read-only connection refusing them. */
static void changes(SQLHENV env) {
  SQLHDBC dbc = connect_to(env, "kothreads");
  SQLHSTMT st;
  char got[1024];
  CHECK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
  /* A new table, with 0 rows changed. */
  expect_change(st, "CREATE TABLE notes (id INTEGER NOT NULL, body VARCHAR(40))", 0);
  /* Names are case-blind, so NOTES is notes: 42S01. */
  expect_refused(st, "CREATE TABLE NOTES (x INTEGER)", "42S01", "already exists");
  /* A body with a comma and quotes, which the table's file must keep as one value. */
  expect_change(st, "INSERT INTO notes VALUES (1, 'a, \"b\"')", 1);
  /* A newline and blanks at both ends, kept as they are. */
  expect_change(st, "INSERT INTO notes VALUES (2, ' two\nlines ')", 1);
  /* An empty text, not a NULL. */
  expect_change(st, "INSERT INTO notes (id, body) VALUES (3, '')", 1);
  /* Copies the three rows as ids 11, 12 and 13. */
  expect_change(st, "INSERT INTO notes SELECT id + 10, body FROM notes", 3);
  /* Appends '!' to the three copies. */
  expect_change(st, "UPDATE notes SET body = body || '!' WHERE id > 10", 3);
  /* One row fewer: 12 is gone. */
  expect_change(st, "DELETE FROM notes WHERE id = 12", 1);
  /* 'x' in the INTEGER id gives 22018, and nothing is written. */
  expect_refused(st, "INSERT INTO notes VALUES ('x', 'y')", "22018", "does not fit");
  rows_of(st, "SELECT body FROM notes ORDER BY id", got, sizeof got);
  /* Row 3's '' reads back as empty, not NULL, and '' || '!' gives '!' for id 13. */
  if (strcmp(got, "a, \"b\"| two\nlines ||a, \"b\"!|!")) fail("notes after the changes: [%s]", got);
  SQLHDBC reader;
  SQLHSTMT rst;
  CHECK(SQLAllocHandle(SQL_HANDLE_DBC, env, &reader), SQL_SUCCESS);
  /* A second connection to the same folder, with ReadOnly=1. */
  if (!SQL_SUCCEEDED(try_connect(reader, "kothreads", "ReadOnly=1"))) fail("connecting with ReadOnly=1");
  CHECK(SQLAllocHandle(SQL_HANDLE_STMT, reader, &rst), SQL_SUCCESS);
  /* Both changes are refused with HY000 and "read-only" in the message. */
  expect_refused(rst, "DELETE FROM notes", "HY000", "read-only");
  expect_refused(rst, "DROP TABLE notes", "HY000", "read-only");
  rows_of(rst, "SELECT id FROM notes ORDER BY id", got, sizeof got);
  /* The reader sees what the writer wrote: ids 1, 2, 3, 11 and 13. */
  if (strcmp(got, "1|2|3|11|13")) fail("notes through a read-only connection: [%s]", got);
  CHECK(SQLFreeHandle(SQL_HANDLE_STMT, rst), SQL_SUCCESS);
  disconnect(reader);
  /* Dropped through the writer; a second drop finds nothing and gives 42S02. */
  expect_change(st, "DROP TABLE notes", 0);
  expect_refused(st, "DROP TABLE notes", "42S02", "not found");

  /* Declared dates take dates only, a timestamp in one form; an array of parameters inserts
     its sets in one execution and counts the rows of all of them. */
  expect_change(st, "CREATE TABLE days (id INTEGER, d DATE, ts TIMESTAMP)", 0);
  /* A 'T' between the date and the time is one form that ts takes. */
  expect_change(st, "INSERT INTO days VALUES (1, '2024-02-29', '2024-02-29T10:00:00.500')", 1);
  /* February 30th fits no DATE, which gives 22018. */
  expect_refused(st, "INSERT INTO days VALUES (9, '2024-02-30', NULL)", "22018", "does not fit");
  SQLINTEGER ids[3] = {2, 3, 4};
  SQL_DATE_STRUCT dates[3] = {{2024, 3, 1}, {2024, 3, 2}, {2024, 3, 3}};
  SQLLEN count = 0;
  /* Three sets. ids and dates are arrays of three, with no indicators, as no value is NULL. */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS);
  CHECK(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, NULL), SQL_SUCCESS);
  CHECK(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, dates, 0, NULL), SQL_SUCCESS);
  /* One execution of three sets; the row count is their sum, 3. */
  CHECK(SQLExecDirect(st, (SQLCHAR*)"INSERT INTO days (id, d) VALUES (?, ?)", SQL_NTS), SQL_SUCCESS);
  CHECK(SQLRowCount(st, &count), SQL_SUCCESS);
  if (count != 3) fail("an array of 3 parameter sets inserted %ld rows", (long)count);
  CHECK(SQLFreeStmt(st, SQL_RESET_PARAMS), SQL_SUCCESS);
  /* The sets go in one pass; a set whose value does not fit its column fails alone (22018)
     and the others are written. */
  {
    /* Texts 8 bytes apart, the buffer length given to the bind; with no indicator, each is read up
       to its terminator. "x" fits no INTEGER. */
    char keys[4][8] = {"5", "6", "x", "8"};
    SQLUSMALLINT status[4] = {0};
    SQLULEN done = 0;
    char state[6], text[512];
    CHECK(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)4, 0), SQL_SUCCESS);
    CHECK(SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
    CHECK(SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &done, 0), SQL_SUCCESS);
    CHECK(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, keys, 8, NULL), SQL_SUCCESS);
    /* Set 3 fails alone, with 22018 and the value in the message. */
    CHECK(SQLExecDirect(st, (SQLCHAR*)"INSERT INTO days (id) VALUES (?)", SQL_NTS), SQL_SUCCESS_WITH_INFO);
    diag(SQL_HANDLE_STMT, st, state, text, sizeof text);
    if (strcmp(state, "22018") || !strstr(text, "x")) fail("a set that does not fit: %s %s", state, text);
    CHECK(SQLRowCount(st, &count), SQL_SUCCESS);
    /* 3 rows written and 4 sets processed. */
    if (count != 3 || done != 4) fail("4 sets, one failing: %ld rows, %lu sets processed", (long)count, (unsigned long)done);
    if (status[0] != SQL_PARAM_SUCCESS || status[1] != SQL_PARAM_SUCCESS || status[2] != SQL_PARAM_ERROR ||
        status[3] != SQL_PARAM_SUCCESS)
      fail("the sets' status: %d %d %d %d", status[0], status[1], status[2], status[3]);
    /* Every set failing writes nothing and fails the execution. */
    strcpy(keys[0], "y");
    strcpy(keys[1], "z");
    strcpy(keys[3], "1.5");
    /* The keys are now "y", "z", "x" and "1.5". No set fits, so the execution fails. */
    CHECK(SQLExecute(st), SQL_ERROR);
    expect_state(SQL_HANDLE_STMT, st, "22018", "4 failing sets");
    if (done != 4 || status[0] != SQL_PARAM_ERROR || status[1] != SQL_PARAM_ERROR || status[3] != SQL_PARAM_ERROR)
      fail("4 failing sets: %lu processed, status %d %d .. %d", (unsigned long)done, status[0], status[1], status[3]);
    CHECK(SQLFreeStmt(st, SQL_RESET_PARAMS), SQL_SUCCESS);
    CHECK(SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, NULL, 0), SQL_SUCCESS);
    CHECK(SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, NULL, 0), SQL_SUCCESS);
  }
  /* Back to one set before the queries. */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0), SQL_SUCCESS);
  rows_of(st, "SELECT id FROM days ORDER BY id", got, sizeof got);
  /* 1 comes from the literal INSERT, 2 to 4 from the dates, and 5, 6 and 8 from the keys. */
  if (strcmp(got, "1|2|3|4|5|6|8")) fail("the rows of the arrays: [%s]", got);
  /* Row 1's stored '2024-02-29T10:00:00.500' equals the escape's .5; rows 3 and 4 have dates on or
     after March 2nd. */
  rows_of(st, "SELECT id FROM days WHERE ts = {ts '2024-02-29 10:00:00.5'} OR d >= {d '2024-03-02'} ORDER BY id", got,
          sizeof got);
  if (strcmp(got, "1|3|4")) fail("declared dates: [%s]", got);
  expect_change(st, "DROP TABLE days", 0);
  CHECK(SQLFreeHandle(SQL_HANDLE_STMT, st), SQL_SUCCESS);
  disconnect(dbc);
}

/* A PRIMARY KEY column: no NULL, no value twice, whether the other row is in the table,
   in the same statement or comes from a conversion; a refused change leaves the table as
   it was, and SQLPrimaryKeys names the column (and nothing for a table without a key). */
static void primary_keys(SQLHENV env) {
  SQLHDBC dbc = connect_to(env, "kothreads");
  SQLHSTMT st;
  char got[256];
  CHECK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
  /* id is keyed's key; loose has none. */
  expect_change(st, "CREATE TABLE keyed (id INTEGER PRIMARY KEY, name VARCHAR(20))", 0);
  expect_change(st, "CREATE TABLE loose (id INTEGER, name VARCHAR(20))", 0);
  /* One key column per table: a second is refused. */
  expect_refused(st, "CREATE TABLE two_keys (a INTEGER PRIMARY KEY, b INTEGER PRIMARY KEY)", "HYC00", "PRIMARY KEY");
  expect_change(st, "INSERT INTO keyed VALUES (1, 'one')", 1);
  expect_change(st, "INSERT INTO keyed VALUES (2, 'two')", 1);
  /* Each statement is refused with 23000 and its message. The cases are: a key already there, the
     same value as a text, two rows of one INSERT ... SELECT both 7, a missing key, an UPDATE
     giving both rows 5, and one row moving onto row 2's key. */
  static const struct {
    const char* sql;
    const char* has;
  } refused[] = {
      {"INSERT INTO keyed VALUES (1, 'again')", "duplicate value '1' for PRIMARY KEY column id"},
      {"INSERT INTO keyed VALUES ('2', 'as text')", "duplicate value '2'"},
      {"INSERT INTO keyed SELECT 7, name FROM keyed", "duplicate value '7'"},
      {"INSERT INTO keyed (name) VALUES ('no id')", "NOT NULL"},
      {"UPDATE keyed SET id = 5", "duplicate value '5'"},
      {"UPDATE keyed SET id = 2 WHERE name = 'one'", "duplicate value '2'"},
  };
  /* After each refusal, keyed still holds 1one and 2two. */
  for (size_t k = 0; k < sizeof refused / sizeof refused[0]; ++k) {
    expect_refused(st, refused[k].sql, "23000", refused[k].has);
    rows_of(st, "SELECT id || name FROM keyed ORDER BY id", got, sizeof got);
    if (strcmp(got, "1one|2two")) fail("%s: keyed after the refusal: [%s]", refused[k].sql, got);
  }
  /* Keys are checked on the rows as the statement leaves them: 1 -> 2 while 2 -> 3. */
  expect_change(st, "UPDATE keyed SET id = id + 1", 2);
  /* Adds rows 12 and 13. */
  expect_change(st, "INSERT INTO keyed SELECT id + 10, name FROM keyed", 2);
  /* Without a key the same rows go in twice. */
  expect_change(st, "INSERT INTO loose VALUES (1, 'one')", 1);
  /* loose now holds (1, 'one') twice. */
  expect_change(st, "INSERT INTO loose SELECT id, name FROM loose", 1);

  /* A parameter array whose sets repeat a key: the repeat is refused and never written. */
  SQLINTEGER ids[2] = {20, 20};
  SQLUSMALLINT status[2] = {0, 0};
  /* Two sets with the same key, 20. */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)2, 0), SQL_SUCCESS);
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
  CHECK(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, NULL), SQL_SUCCESS);
  SQLRETURN r = SQLExecDirect(st, (SQLCHAR*)"INSERT INTO keyed (id, name) VALUES (?, 'set')", SQL_NTS);
  /* The second set must fail; the execution as a whole may warn or fail. */
  if (r == SQL_SUCCESS || status[1] != SQL_PARAM_ERROR) fail("a key twice in a parameter array: %d, set 2 %d", r, status[1]);
  CHECK(SQLFreeStmt(st, SQL_RESET_PARAMS), SQL_SUCCESS);
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, NULL, 0), SQL_SUCCESS);
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0), SQL_SUCCESS);
  /* 2, 3, 12 and 13: nothing else changed. */
  rows_of(st, "SELECT id FROM keyed WHERE id < 20 ORDER BY id", got, sizeof got);
  if (strcmp(got, "2|3|12|13")) fail("keyed after the changes: [%s]", got);
  rows_of(st, "SELECT COUNT(*) FROM keyed WHERE id = 20", got, sizeof got);
  /* 20 is written once or not at all, never twice. */
  if (strcmp(got, "0") && strcmp(got, "1")) fail("key 20 written %s times", got);
  rows_of(st, "SELECT COUNT(*) FROM loose", got, sizeof got);
  if (strcmp(got, "2")) fail("loose holds %s rows", got);

  /* SQLPrimaryKeys: the key column of keyed, no row for loose. */
  CHECK(SQLPrimaryKeys(st, NULL, 0, NULL, 0, (SQLCHAR*)"keyed", SQL_NTS), SQL_SUCCESS);
  char table[64] = "", column[64] = "";
  SQLSMALLINT seq = 0;
  SQLLEN nameInd = 0;
  CHECK(SQLFetch(st), SQL_SUCCESS);
  /* No indicators, as these values are known not to be NULL. */
  CHECK(SQLGetData(st, 3, SQL_C_CHAR, table, sizeof table, NULL), SQL_SUCCESS);
  CHECK(SQLGetData(st, 4, SQL_C_CHAR, column, sizeof column, NULL), SQL_SUCCESS);
  CHECK(SQLGetData(st, 5, SQL_C_SSHORT, &seq, 0, NULL), SQL_SUCCESS);
  /* PK_NAME is NULL: the key has no name. */
  CHECK(SQLGetData(st, 6, SQL_C_CHAR, got, sizeof got, &nameInd), SQL_SUCCESS);
  /* Table keyed, column id, sequence 1. */
  if (strcmp(table, "keyed") || strcmp(column, "id") || seq != 1 || nameInd != SQL_NULL_DATA)
    fail("SQLPrimaryKeys(keyed): %s.%s seq %d", table, column, seq);
  /* One key column, so one row. */
  CHECK(SQLFetch(st), SQL_NO_DATA);
  CHECK(SQLCloseCursor(st), SQL_SUCCESS);
  /* loose has no key, so there are no rows. */
  CHECK(SQLPrimaryKeys(st, NULL, 0, NULL, 0, (SQLCHAR*)"loose", SQL_NTS), SQL_SUCCESS);
  CHECK(SQLFetch(st), SQL_NO_DATA);
  CHECK(SQLCloseCursor(st), SQL_SUCCESS);
  expect_change(st, "DROP TABLE keyed", 0);
  expect_change(st, "DROP TABLE loose", 0);
  CHECK(SQLFreeHandle(SQL_HANDLE_STMT, st), SQL_SUCCESS);
  disconnect(dbc);
}

/* CASE, CAST, UNION and subqueries where pyodbc's table does not reach: a CAST that fails at
   the fetch, the types results are described with, a subquery run again at each execution
   and past SQL_ATTR_MAX_ROWS, NULL in NOT IN, and the refusals. */
static void composed_queries(SQLHENV env) {
  SQLHDBC dbc = connect_to(env, "kothreads");
  SQLHSTMT st;
  char out[512], state[6], text[512];
  CHECK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
  /* Statements and the rows rows_of joins, traced on t's rows in file order: ids 1 to 4, n 10, 20,
     30 and NULL, words x, y, z and w. The second CASE mixes 1 and 2.5, so its column is real and 1
     reads as 1.0. NOT IN over a list holding NULL (the n of ids 3 and 4) is never true, while over
     an empty list it always is, id 4 included. The correlated EXISTS holds for id 1 alone, since
     20 = 10 × 2. */
  static const struct {
    const char* sql;
    const char* want;
  } answers[] = {
      {"SELECT CASE WHEN n IS NULL THEN 'none' WHEN n > 15 THEN name ELSE 'small' END FROM t",
       "small|the longest name of all|NULL|none"},
      {"SELECT CASE word WHEN 'x' THEN 1 WHEN 'z' THEN 2.5 END FROM t", "1.0|NULL|2.5|NULL"},
      {"SELECT CAST(numtext AS INTEGER) * 2 FROM t", "24|-14|80000|10"},
      {"SELECT CAST(' 2024-02-29 10:11:12' AS DATE)", "2024-02-29"},
      {"SELECT CAST('2024-02-29' AS TIMESTAMP)", "2024-02-29 00:00:00"},
      {"SELECT CAST('2024-02-29T10:11:12.5' AS TIMESTAMP)", "2024-02-29 10:11:12.5"},
      {"SELECT CAST('2024-02-29 10:11:12.5' AS TIME)", "10:11:12"},
      {"SELECT id FROM t WHERE id IN (SELECT n / 10 FROM t)", "1|2|3"},
      {"SELECT id FROM t WHERE n NOT IN (SELECT n FROM t WHERE id > 2)", ""},
      {"SELECT id FROM t WHERE n NOT IN (SELECT n FROM t WHERE id > 5)", "1|2|3|4"},
      {"SELECT name FROM t WHERE id = (SELECT id FROM t WHERE word = 'w')", "delta"},
      {"SELECT word FROM t UNION SELECT name FROM t WHERE id < 3 ORDER BY 1 DESC",
       "z|y|x|w|the longest name of all|alpha"},
      {"SELECT id FROM t UNION ALL SELECT id FROM t WHERE id > 2 UNION ALL SELECT 9 ORDER BY 1", "1|2|3|3|4|4|9"},
      {"SELECT n FROM t UNION SELECT n FROM t", "NULL|10|20|30"},
      /* correlated: again for each row, reading it */
      {"SELECT id FROM t a WHERE EXISTS (SELECT * FROM t WHERE t.n = a.n * 2)", "1"},
      {"SELECT (SELECT name FROM t b WHERE b.id = a.id + 1) FROM t a", "the longest name of all|NULL|delta|NULL"},
      {"SELECT id FROM t WHERE n < (SELECT n FROM t b WHERE b.id = t.id + 1)", "1|2"},
      {"SELECT id FROM t WHERE id IN (SELECT k FROM big WHERE pad = name)", ""},
  };
  for (size_t i = 0; i < sizeof answers / sizeof answers[0]; ++i) {
    rows_of(st, answers[i].sql, out, sizeof out);
    if (strcmp(out, answers[i].want)) fail("%s: %s, expected %s", answers[i].sql, out, answers[i].want);
  }

  /* Described types: a date CAST is a DATE, the columns of a UNION hold every part's values. */
  static const struct {
    const char* sql;
    SQLSMALLINT type;
  } types[] = {
      {"SELECT CAST('2024-01-02' AS DATE)", SQL_TYPE_DATE},
      {"SELECT CAST('10:00:00' AS TIME)", SQL_TYPE_TIME},
      {"SELECT CAST(n AS SMALLINT) FROM t", SQL_BIGINT},
      {"SELECT CAST(n AS DECIMAL(10, 2)) FROM t", SQL_DOUBLE},
      {"SELECT id FROM t UNION SELECT name FROM t", SQL_VARCHAR},
      {"SELECT id FROM t UNION SELECT 1.5", SQL_DOUBLE},
      {"SELECT (SELECT n FROM t WHERE id = 1)", SQL_BIGINT},
  };
  for (size_t i = 0; i < sizeof types / sizeof types[0]; ++i) {
    SQLSMALLINT type = 0;
    CHECK(SQLExecDirect(st, (SQLCHAR*)types[i].sql, SQL_NTS), SQL_SUCCESS);
    /* Only the type is asked for. */
    CHECK(SQLDescribeCol(st, 1, NULL, 0, NULL, &type, NULL, NULL, NULL), SQL_SUCCESS);
    if (type != types[i].type) fail("%s: described as type %d, expected %d", types[i].sql, type, types[i].type);
    SQLCloseCursor(st);
  }

  /* A CAST that cannot convert fails the fetch that meets it, with the value in the message. */
  static const char* const failingCasts[] = {"SELECT CAST(name AS INTEGER) FROM t", "SELECT CAST('2023-02-29' AS DATE)",
                                            "SELECT CAST('12:60:00' AS TIME)", "SELECT CAST(5 AS DATE)",
                                            "SELECT CAST('1e' AS DOUBLE)",
                                            "SELECT (SELECT id FROM t b WHERE b.id > a.id) FROM t a"};
  /* Each executes, and its first fetch fails. The CASTs fail with 22018 and "is not a" in the
     message; the correlated subquery that gives more than one row fails with 21000. */
  for (size_t i = 0; i < sizeof failingCasts / sizeof failingCasts[0]; ++i) {
    CHECK(SQLExecDirect(st, (SQLCHAR*)failingCasts[i], SQL_NTS), SQL_SUCCESS);
    CHECK(SQLFetch(st), SQL_ERROR);
    diag(SQL_HANDLE_STMT, st, state, text, sizeof text);
    /* Tells the subquery case from the CASTs by its text. */
    const int cardinality = strstr(failingCasts[i], "FROM t a") != NULL;
    if (strcmp(state, cardinality ? "21000" : "22018") || !strstr(text, cardinality ? "more than one row" : "is not a"))
      fail("%s: %s %s, expected %s", failingCasts[i], state, text, cardinality ? "21000" : "22018");
    SQLCloseCursor(st);
  }

  /* A subquery with a parameter runs again at each execution with the new value. */
  SQLINTEGER limit = 15;
  SQLLEN limitInd = 0;
  CHECK(SQLPrepare(st, (SQLCHAR*)"SELECT id FROM t WHERE id IN (SELECT id FROM t WHERE n > ?) ORDER BY id DESC",
                   SQL_NTS),
        SQL_SUCCESS);
  /* limit is read at each execution; 15 selects ids 2 and 3, whose n is 20 and 30. */
  CHECK(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &limit, 0, &limitInd), SQL_SUCCESS);
  CHECK(SQLExecute(st), SQL_SUCCESS);
  result_rows(st, out, sizeof out);
  if (strcmp(out, "3|2")) fail("subquery with ? = 15: %s", out);
  SQLCloseCursor(st);
  /* With 25, only id 3's 30 passes. */
  limit = 25;
  CHECK(SQLExecute(st), SQL_SUCCESS);
  result_rows(st, out, sizeof out);
  if (strcmp(out, "3")) fail("subquery with ? = 25: %s", out);
  SQLCloseCursor(st);
  CHECK(SQLFreeStmt(st, SQL_RESET_PARAMS), SQL_SUCCESS);

  /* SQL_ATTR_MAX_ROWS limits what the application reads, not what a subquery or a UNION's
     part reads. */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_MAX_ROWS, (SQLPOINTER)1, 0), SQL_SUCCESS);
  /* The subquery still gives 3 and 4; the outer result stops after its first row, 4. */
  rows_of(st, "SELECT id FROM t WHERE id IN (SELECT id FROM t WHERE id > 2) ORDER BY id DESC", out, sizeof out);
  if (strcmp(out, "4")) fail("subquery under SQL_ATTR_MAX_ROWS: %s", out);
  /* Both parts give their 4 rows; only the sorted result is cut, to 14. */
  rows_of(st, "SELECT id FROM t UNION ALL SELECT id + 10 FROM t ORDER BY 1 DESC", out, sizeof out);
  if (strcmp(out, "14")) fail("UNION under SQL_ATTR_MAX_ROWS: %s", out);
  /* No limit again. */
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_MAX_ROWS, (SQLPOINTER)0, 0), SQL_SUCCESS);

  /* SQLGetInfo says what runs. */
  static const struct {
    SQLUSMALLINT type;
    SQLUINTEGER want;
  } infos[] = {
      {SQL_SUBQUERIES, SQL_SQ_COMPARISON | SQL_SQ_EXISTS | SQL_SQ_IN | SQL_SQ_CORRELATED_SUBQUERIES},
      {SQL_UNION, SQL_U_UNION | SQL_U_UNION_ALL},
      {SQL_SQL92_VALUE_EXPRESSIONS, SQL_SVE_CASE | SQL_SVE_CAST},
      {SQL_CONVERT_FUNCTIONS, SQL_FN_CVT_CAST},
      {SQL_SQL92_PREDICATES, SQL_SP_EXISTS},
  };
  /* Each mask must hold at least the bits listed; other bits may be set. */
  for (size_t i = 0; i < sizeof infos / sizeof infos[0]; ++i) {
    SQLUINTEGER value = 0;
    CHECK(SQLGetInfo(dbc, infos[i].type, &value, sizeof value, NULL), SQL_SUCCESS);
    if ((value & infos[i].want) != infos[i].want) fail("SQLGetInfo %d: %lx", infos[i].type, (unsigned long)value);
  }

  /* A comparison with a subquery of more than one row fails with 21000. */
  expect_refused(st, "SELECT id FROM t WHERE id = (SELECT id FROM t)", "21000", "more than one row");
  /* 21S01 for a scalar subquery, or a UNION part, with the wrong number of columns. */
  expect_refused(st, "SELECT (SELECT id, n FROM t WHERE id = 1)", "21S01", "the subquery has 2 columns");
  expect_refused(st, "SELECT id FROM t UNION SELECT id, n FROM t", "21S01", "query 2 of the UNION has 2 columns");
  /* ORDER BY a position past the one column gives 42000. */
  expect_refused(st, "SELECT id FROM t UNION SELECT id FROM t ORDER BY 2", "42000", "position 2");
  /* Over a UNION, ORDER BY an expression is refused with HYC00. */
  expect_refused(st, "SELECT id FROM t UNION SELECT id FROM t ORDER BY id + 1", "HYC00", "ORDER BY over a UNION");
  /* A correlation two levels out is refused. */
  expect_refused(st, "SELECT id FROM t a WHERE EXISTS (SELECT * FROM t b WHERE EXISTS (SELECT * FROM big WHERE big.id = a.id))",
                 "HYC00", "two levels out");
  /* An unknown column in a subquery gives 42S22, naming it. */
  expect_refused(st, "SELECT id FROM t WHERE id IN (SELECT nope FROM big)", "42S22", "nope");
  expect_refused(st, "SELECT CAST(id AS BINARY) FROM t", "HYC00", "CAST to BINARY");
  expect_refused(st, "SELECT CASE n WHEN n > 1 THEN 1 END FROM t", "HYC00", "a condition after WHEN");
  /* The sort evaluates every row at the execution, so 'alpha' fails there with 22018. */
  expect_refused(st, "SELECT id FROM t ORDER BY CAST(name AS DOUBLE)", "22018", "'alpha' is not a number");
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

/* ---- cancel and timeout ----------------------------------------------------------------- */

/* The sanitizers run the driver some ten times slower: a cancel still stops it, later. */
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
static const double cancel_bound_ms = 1000;
#else
static const double cancel_bound_ms = 100;
#endif

static double ms_of(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static double now_ms(void) { return ms_of(CLOCK_MONOTONIC); }

/* SQLCancel from a second thread, delay milliseconds after it starts. It notes the time and
 * the processor time the calling thread has used: what that thread does after the cancel
 * is measured in its own processor time, which other processes on a busy machine do not
 * stretch (its time on the clock is shown beside). */
struct canceller {
  SQLHSTMT st;
  long delay_ms;
  clockid_t caller;
  double at, callerAt;
  SQLRETURN r;
  pthread_t thread;
};

static void* cancel_later(void* arg) {
  struct canceller* c = arg;
  struct timespec d = {c->delay_ms / 1000, (c->delay_ms % 1000) * 1000000L};
  nanosleep(&d, NULL);
  c->callerAt = ms_of(c->caller);
  c->at = now_ms();
  c->r = SQLCancel(c->st);
  return NULL;
}

static void start_cancel(struct canceller* c, SQLHSTMT st, long delay_ms) {
  c->st = st;
  c->delay_ms = delay_ms;
  c->at = c->callerAt = 0;
  c->r = 99;
  pthread_getcpuclockid(pthread_self(), &c->caller);
  pthread_create(&c->thread, NULL, cancel_later, c);
}

/* A call that SQLCancel stopped: HY008, back within the bound of the cancel. */
static void expect_canceled(SQLHSTMT st, SQLRETURN r, struct canceller* c, const char* what) {
  double back = now_ms(), used = ms_of(CLOCK_THREAD_CPUTIME_ID);
  pthread_join(c->thread, NULL);
  if (c->r != SQL_SUCCESS) fail("%s: SQLCancel returned %d", what, c->r);
  if (r != SQL_ERROR) {
    fail("%s: returned %d, not stopped", what, r);
    return;
  }
  expect_state(SQL_HANDLE_STMT, st, "HY008", what);
  double late = used - c->callerAt;
  printf("%s: back after %.1f ms of processor time (%.1f ms on the clock) from SQLCancel\n", what, late,
         back - c->at);
  if (late > cancel_bound_ms) fail("%s: %.1f ms of processor time after SQLCancel, more than %.0f", what, late, cancel_bound_ms);
}

/* A condition that costs much on every row of big: LIKEs that never match (s is 'w' and
 * digits). With NOT before it, every row passes. */
static char* slow_condition(const char* before) {
  enum { kTerms = 1500 };  /* a few seconds of scanning, well past the 1 s timeout below */
  char* sql = malloc(kTerms * 40 + 256);
  sprintf(sql, "SELECT id, k FROM big WHERE %s(", before);
  for (int i = 0; i < kTerms; ++i) sprintf(sql + strlen(sql), "%ss LIKE '%%%c%%x%%%d'", i ? " OR " : "", 'a' + i % 26, i);
  strcat(sql, ")");
  return sql;
}

/* The statement runs again after a cancel, to its end. */
static void expect_usable(SQLHSTMT st, const char* what) {
  char out[64];
  rows_of(st, "SELECT id FROM t ORDER BY id", out, sizeof out);
  if (strcmp(out, "1|2|3|4")) fail("%s: the statement gives '%s' after", what, out);
}

#if defined(KODRV_DIRECT)
static void* cancel_often(void* arg) {
  SQLHSTMT* st = arg;
  for (int i = 0; i < 20000; ++i) {
    SQLRETURN r = SQLCancel(__atomic_load_n(st, __ATOMIC_SEQ_CST));
    if (r != SQL_SUCCESS && r != SQL_INVALID_HANDLE) fail("SQLCancel of a statement being freed: %d", r);
  }
  return NULL;
}
#endif

static void cancel_checks(SQLHENV env) {
  SQLHDBC dbc = connect_to(env, "kothreads");
  SQLHSTMT st;
  CHECK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
  struct canceller c;

  /* A long sort, stopped while it reads its rows: twice, so the statement runs again. */
  char* sorted = slow_condition("NOT ");
  strcat(sorted, " ORDER BY k DESC, pad, s, id");
  CHECK(SQLPrepare(st, (SQLCHAR*)sorted, SQL_NTS), SQL_SUCCESS);
  for (int i = 0; i < 2; ++i) {
    start_cancel(&c, st, 50);
    expect_canceled(st, SQLExecute(st), &c, i ? "a long sort executed again" : "a long sort");
  }
  start_cancel(&c, st, 50);
  expect_canceled(st, SQLExecDirect(st, (SQLCHAR*)sorted, SQL_NTS), &c, "a long sort executed directly");
  expect_usable(st, "a canceled sort");
  free(sorted);

  /* A long scan: the statement runs at once, the fetch looks for a row that never comes. */
  char* scan = slow_condition("");
  CHECK(SQLExecDirect(st, (SQLCHAR*)scan, SQL_NTS), SQL_SUCCESS);
  start_cancel(&c, st, 50);
  expect_canceled(st, SQLFetch(st), &c, "a long scan");
  expect_usable(st, "a canceled scan");

  /* An idle statement: nothing is canceled, not even the next run. */
  CHECK(SQLCancel(st), SQL_SUCCESS);
  expect_usable(st, "a cancel of an idle statement");

  /* The query timeout: HYT00 after about a second of the fetch. */
  SQLULEN timeout = 0;
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)1, 0), SQL_SUCCESS);
  CHECK(SQLGetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, &timeout, 0, NULL), SQL_SUCCESS);
  if (timeout != 1) fail("SQL_ATTR_QUERY_TIMEOUT reads %lu", (unsigned long)timeout);
  CHECK(SQLExecDirect(st, (SQLCHAR*)scan, SQL_NTS), SQL_SUCCESS);
  double started = now_ms();
  CHECK(SQLFetch(st), SQL_ERROR);
  double took = now_ms() - started;
  expect_state(SQL_HANDLE_STMT, st, "HYT00", "a scan past its timeout");
  printf("a scan with a timeout of 1 s: stopped after %.0f ms\n", took);
  if (took < 990 || took > 1000 + 5 * cancel_bound_ms) fail("a timeout of 1 s stopped the scan after %.0f ms", took);
  expect_usable(st, "a timed-out scan");
  CHECK(SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)0, 0), SQL_SUCCESS);
  free(scan);
  CHECK(SQLFreeHandle(SQL_HANDLE_STMT, st), SQL_SUCCESS);

#if defined(KODRV_DIRECT)
  /* SQLCancel while statements come and go: a live statement or an invalid handle, never
     a statement being destroyed. Straight to the driver only: unixODBC's driver manager
     itself does not survive a handle freed under a call (the application's fault in ODBC). */
  static SQLHSTMT churn;
  CHECK(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &churn), SQL_SUCCESS);
  pthread_t t;
  pthread_create(&t, NULL, cancel_often, &churn);
  for (int i = 0; i < 2000; ++i) {
    SQLHSTMT next;
    SQLFreeHandle(SQL_HANDLE_STMT, churn);
    if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &next) != SQL_SUCCESS) fail("a statement while SQLCancel runs");
    __atomic_store_n(&churn, next, __ATOMIC_SEQ_CST);
  }
  pthread_join(t, NULL);
  SQLFreeHandle(SQL_HANDLE_STMT, churn);
#endif
  disconnect(dbc);
}

#endif

int main(int argc, char** argv) {
  if (argc < 4 || (strcmp(argv[1], "api") && strcmp(argv[1], "threads") && strcmp(argv[1], "cancel"))) {
    fprintf(stderr, "usage: driver_client api|threads|cancel DRIVER WORKDIR [THREADS] [ROWS]\n");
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
    catalog(shared_env);
    parameters(shared_env);
    datetimes(shared_env);
    composed_queries(shared_env);
    hostile(shared_env);
    changes(shared_env);
    primary_keys(shared_env);
  } else {
#if defined(_WIN32)
    fprintf(stderr, "threads and cancel: not built for Windows\n");
    return 2;
#else
    if (!strcmp(argv[1], "cancel")) cancel_checks(shared_env);
    else threads(n);
#endif
  }
  CHECK(SQLFreeHandle(SQL_HANDLE_ENV, shared_env), SQL_SUCCESS);
  printf(failures ? "%d failures\n" : "all checks passed\n", failures);
  return failures ? 1 : 0;
}
