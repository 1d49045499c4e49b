/* The ODBC client of bench/driver_insert_vs_sqliteodbc.sh: makes the table w afresh and
 * inserts ROWS rows into it, one INSERT ... VALUES statement a row, each committed as it
 * runs (autocommit), then reads the count back. With "array", one prepared INSERT with ? for
 * each column runs once with an array of ROWS parameter sets (bound column-wise) instead, in
 * one transaction committed at the end where the driver has manual commit (a driver that
 * commits each statement as it runs does it in that one statement).
 *
 *   odbc_insert CONNECTION-STRING ROWS [array]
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
  const int array = argc > 3 && !strcmp(argv[3], "array");
  if (array) {
    SQLINTEGER* ids = malloc(rows * sizeof *ids);
    char(*names)[40] = malloc(rows * sizeof *names);
    double* amounts = malloc(rows * sizeof *amounts);
    SQLULEN done = 0;
    if (!ids || !names || !amounts) return 2;
    for (long i = 0; i < rows; ++i) {
      ids[i] = (SQLINTEGER)i;
      snprintf(names[i], sizeof names[i], "name %ld, \"quoted\"", i);
      amounts[i] = i % 1000 + 0.25;
    }
    const int manual = SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
    check(SQLPrepare(st, (SQLCHAR*)"INSERT INTO w VALUES (?, ?, ?)", SQL_NTS), SQL_HANDLE_STMT, st, "SQLPrepare");
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)(SQLULEN)rows, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &done, 0);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, NULL);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, names, 40, NULL);
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, amounts, 0, NULL);
    check(SQLExecute(st), SQL_HANDLE_STMT, st, "SQLExecute of the array");
    if (manual) {
      check(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_HANDLE_DBC, dbc, "commit");
      SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
    }
    if ((long)done != rows) {
      fprintf(stderr, "%lu sets processed of %ld\n", (unsigned long)done, rows);
      return 1;
    }
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, NULL, 0);
    free(ids);
    free(names);
    free(amounts);
  }
  for (long i = 0; i < rows && !array; ++i) {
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
