/* Times one query through unixODBC's driver manager: connect, execute, fetch every row with
 * the columns bound to their natural C types (integers, doubles, text). The statement runs
 * twice on the same connection, so the second run shows what a driver does once its data
 * is loaded.
 *
 *   odbc_fetch "CONNECTION STRING" "SELECT ..."
 *
 * Prints one line: rows; milliseconds of wall-clock time for connect, execute 1, fetch 1,
 * execute 2, fetch 2; a checksum of the values (equal for two drivers that return the same
 * rows in the same order); then the process's CPU milliseconds for execute 1, fetch 1,
 * execute 2, fetch 2 (steadier than wall-clock time on a busy machine). */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static double cpu_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void die(SQLSMALLINT type, SQLHANDLE h, const char* what) {
  SQLCHAR state[6] = "", text[512] = "";
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len);
  fprintf(stderr, "odbc_fetch: %s: %s %s\n", what, state, text);
  exit(1);
}

enum { kMaxCols = 32, kText = 256 };

struct Column {
  SQLSMALLINT ctype;
  union {
    SQLBIGINT i;
    double d;
    char s[kText];
  } v;
  SQLLEN ind;
};

static unsigned long long mix(unsigned long long h, const void* p, size_t n) {
  const unsigned char* b = p;
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

static long run(SQLHSTMT st, const char* sql, double* exec_ms, double* fetch_ms, unsigned long long* sum,
                double* exec_cpu, double* fetch_cpu) {
  static struct Column cols[kMaxCols];
  double t0 = now_ms(), c0 = cpu_ms();
  if (!SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS))) die(SQL_HANDLE_STMT, st, "execute");
  double t1 = now_ms(), c1 = cpu_ms();
  SQLSMALLINT n = 0;
  SQLNumResultCols(st, &n);
  if (n > kMaxCols) n = kMaxCols;
  for (SQLSMALLINT c = 0; c < n; ++c) {
    SQLCHAR name[128];
    SQLSMALLINT len, type, digits, nullable;
    SQLULEN size;
    SQLDescribeCol(st, (SQLUSMALLINT)(c + 1), name, sizeof name, &len, &type, &size, &digits, &nullable);
    switch (type) {
      case SQL_INTEGER: case SQL_BIGINT: case SQL_SMALLINT: case SQL_TINYINT:
        cols[c].ctype = SQL_C_SBIGINT;
        SQLBindCol(st, (SQLUSMALLINT)(c + 1), SQL_C_SBIGINT, &cols[c].v.i, 0, &cols[c].ind);
        break;
      case SQL_DOUBLE: case SQL_FLOAT: case SQL_REAL: case SQL_NUMERIC: case SQL_DECIMAL:
        cols[c].ctype = SQL_C_DOUBLE;
        SQLBindCol(st, (SQLUSMALLINT)(c + 1), SQL_C_DOUBLE, &cols[c].v.d, 0, &cols[c].ind);
        break;
      default:
        cols[c].ctype = SQL_C_CHAR;
        SQLBindCol(st, (SQLUSMALLINT)(c + 1), SQL_C_CHAR, cols[c].v.s, kText, &cols[c].ind);
        break;
    }
  }
  long rows = 0;
  unsigned long long h = 1469598103934665603ull;
  SQLRETURN r;
  while ((r = SQLFetch(st)) == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) {
    ++rows;
    for (SQLSMALLINT c = 0; c < n; ++c) {
      if (cols[c].ind == SQL_NULL_DATA) { h = mix(h, "N", 1); continue; }
      if (cols[c].ctype == SQL_C_SBIGINT) h = mix(h, &cols[c].v.i, sizeof cols[c].v.i);
      else if (cols[c].ctype == SQL_C_DOUBLE) { long long m = (long long)(cols[c].v.d * 1000 + 0.5); h = mix(h, &m, sizeof m); }
      else h = mix(h, cols[c].v.s, strlen(cols[c].v.s));
    }
  }
  if (r != SQL_NO_DATA) die(SQL_HANDLE_STMT, st, "fetch");
  double t2 = now_ms(), c2 = cpu_ms();
  *exec_cpu = c1 - c0;
  *fetch_cpu = c2 - c1;
  SQLCloseCursor(st);
  SQLFreeStmt(st, SQL_UNBIND);
  *exec_ms = t1 - t0;
  *fetch_ms = t2 - t1;
  *sum = h;
  return rows;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: odbc_fetch \"CONNECTION STRING\" \"SELECT ...\"\n");
    return 2;
  }
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  double t0 = now_ms();
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, NULL, (SQLCHAR*)argv[1], SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT)))
    die(SQL_HANDLE_DBC, dbc, "connect");
  double connect_ms = now_ms() - t0;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  double e1, f1, e2, f2, ce1, cf1, ce2, cf2;
  unsigned long long s1, s2;
  long rows = run(st, argv[2], &e1, &f1, &s1, &ce1, &cf1);
  long rows2 = run(st, argv[2], &e2, &f2, &s2, &ce2, &cf2);
  if (rows != rows2 || s1 != s2) fprintf(stderr, "odbc_fetch: the two runs differ\n");
  printf("%ld %.1f %.1f %.1f %.1f %.1f %016llx %.1f %.1f %.1f %.1f\n", rows, connect_ms, e1, f1, e2, f2, s1, ce1, cf1,
         ce2, cf2);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
