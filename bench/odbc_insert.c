/* The ODBC client of bench/driver_insert_vs_sqliteodbc.sh: makes the table w afresh and
 * inserts ROWS rows into it, one INSERT ... VALUES statement a row, each committed as it
 * runs (autocommit), then reads the count back.
 *
 *   odbc_insert CONNECTION-STRING ROWS
 *
 * Prints: rows, wall-clock ms and CPU ms of the inserts. */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

static double wall_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static double cpu_ms(void) {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

static void check(SQLRETURN r, SQLSMALLINT type, SQLHANDLE h, const char* what) {
  if (SQL_SUCCEEDED(r)) return;
  SQLCHAR state[6] = "", text[512] = "";
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len);
  fprintf(stderr, "%s: %s %s\n", what, state, text);
  exit(1);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: odbc_insert CONNECTION-STRING ROWS\n");
    return 2;
  }
  long rows = atol(argv[2]);
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT st;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  check(SQLDriverConnect(dbc, NULL, (SQLCHAR*)argv[1], SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT), SQL_HANDLE_DBC,
        dbc, "connect");
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  SQLExecDirect(st, (SQLCHAR*)"DROP TABLE w", SQL_NTS);
  check(SQLExecDirect(st, (SQLCHAR*)"CREATE TABLE w (id INTEGER, name VARCHAR(40), amount DOUBLE)", SQL_NTS),
        SQL_HANDLE_STMT, st, "CREATE TABLE");
  double w0 = wall_ms(), c0 = cpu_ms();
  char sql[256];
  for (long i = 0; i < rows; ++i) {
    snprintf(sql, sizeof sql, "INSERT INTO w VALUES (%ld, 'name %ld, \"quoted\"', %ld.25)", i, i, i % 1000);
    check(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS), SQL_HANDLE_STMT, st, "INSERT");
  }
  double w1 = wall_ms(), c1 = cpu_ms();
  long count = 0;
  check(SQLExecDirect(st, (SQLCHAR*)"SELECT id FROM w", SQL_NTS), SQL_HANDLE_STMT, st, "SELECT");
  while (SQLFetch(st) == SQL_SUCCESS) ++count;
  if (count != rows) {
    fprintf(stderr, "%ld rows read back, %ld inserted\n", count, rows);
    return 1;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLExecDirect(st, (SQLCHAR*)"DROP TABLE w", SQL_NTS);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  printf("%ld %.0f %.0f\n", rows, w1 - w0, c1 - c0);
  return 0;
}
