/* The driver's entry points called straight, without a driver manager: with KODRV_DIRECT
 * the client loads the driver's library itself (LoadLibrary on Windows, dlopen elsewhere)
 * and every SQL... call below goes through the address the library gives for that name.
 * This is how the client reaches the Windows kodrv.dll under Wine, whose driver manager
 * hands calls to unixODBC and cannot load a Windows driver. */
#ifndef KODRV_TESTS_DIRECT_H
#define KODRV_TESTS_DIRECT_H

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>

#define KODRV_ENTRY_POINTS(X)                                                                              \
  X(SQLAllocHandle, (SQLSMALLINT, SQLHANDLE, SQLHANDLE*))                                                 \
  X(SQLFreeHandle, (SQLSMALLINT, SQLHANDLE))                                                              \
  X(SQLSetEnvAttr, (SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER))                                         \
  X(SQLDriverConnect,                                                                                      \
    (SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLUSMALLINT))         \
  X(SQLDisconnect, (SQLHDBC))                                                                              \
  X(SQLPrepare, (SQLHSTMT, SQLCHAR*, SQLINTEGER))                                                          \
  X(SQLExecute, (SQLHSTMT))                                                                                \
  X(SQLExecDirect, (SQLHSTMT, SQLCHAR*, SQLINTEGER))                                                       \
  X(SQLNumResultCols, (SQLHSTMT, SQLSMALLINT*))                                                            \
  X(SQLDescribeCol, (SQLHSTMT, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*, SQLULEN*, \
                     SQLSMALLINT*, SQLSMALLINT*))                                                          \
  X(SQLColAttribute, (SQLHSTMT, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*, SQLLEN*)) \
  X(SQLBindCol, (SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*))                       \
  X(SQLFetch, (SQLHSTMT))                                                                                  \
  X(SQLGetData, (SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*))                       \
  X(SQLRowCount, (SQLHSTMT, SQLLEN*))                                                                      \
  X(SQLMoreResults, (SQLHSTMT))                                                                            \
  X(SQLCloseCursor, (SQLHSTMT))                                                                            \
  X(SQLFreeStmt, (SQLHSTMT, SQLUSMALLINT))                                                                 \
  X(SQLSetStmtAttr, (SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER))                                        \
  X(SQLTables, (SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,   \
                SQLSMALLINT))                                                                              \
  X(SQLColumns, (SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,  \
                 SQLSMALLINT))                                                                             \
  X(SQLGetDiagRec, (SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,     \
                    SQLSMALLINT*))                                                                         \
  X(SQLGetDiagField, (SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*)) \
  X(SQLGetInfo, (SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*))                            \
  X(SQLGetStmtAttr, (SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*))                           \
  X(SQLFetchScroll, (SQLHSTMT, SQLSMALLINT, SQLLEN))                                                       \
  X(SQLExtendedFetch, (SQLHSTMT, SQLUSMALLINT, SQLLEN, SQLULEN*, SQLUSMALLINT*))                           \
  X(SQLSetPos, (SQLHSTMT, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT))                                      \
  X(SQLCancel, (SQLHSTMT))

#define KODRV_POINTER(name, args) static SQLRETURN(SQL_API* direct_##name) args;
KODRV_ENTRY_POINTS(KODRV_POINTER)
#undef KODRV_POINTER

/* Loads the driver and takes the address of every entry point; 0 when one is missing. */
static int load_driver(const char* path) {
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(path);
#define KODRV_ADDRESS(module, name) ((void*)GetProcAddress(module, name))
#else
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
#define KODRV_ADDRESS(module, name) dlsym(module, name)
#endif
  if (!module) {
    fprintf(stderr, "cannot load %s\n", path);
    return 0;
  }
  int ok = 1;
#define KODRV_TAKE(name, args)                                                      \
  *(void**)&direct_##name = KODRV_ADDRESS(module, #name);                           \
  if (!direct_##name) {                                                             \
    fprintf(stderr, "%s has no %s\n", path, #name);                                 \
    ok = 0;                                                                         \
  }
  KODRV_ENTRY_POINTS(KODRV_TAKE)
#undef KODRV_TAKE
  return ok;
}

#define SQLAllocHandle direct_SQLAllocHandle
#define SQLFreeHandle direct_SQLFreeHandle
#define SQLSetEnvAttr direct_SQLSetEnvAttr
#define SQLDriverConnect direct_SQLDriverConnect
#define SQLDisconnect direct_SQLDisconnect
#define SQLPrepare direct_SQLPrepare
#define SQLExecute direct_SQLExecute
#define SQLExecDirect direct_SQLExecDirect
#define SQLNumResultCols direct_SQLNumResultCols
#define SQLDescribeCol direct_SQLDescribeCol
#define SQLColAttribute direct_SQLColAttribute
#define SQLBindCol direct_SQLBindCol
#define SQLFetch direct_SQLFetch
#define SQLGetData direct_SQLGetData
#define SQLRowCount direct_SQLRowCount
#define SQLMoreResults direct_SQLMoreResults
#define SQLCloseCursor direct_SQLCloseCursor
#define SQLFreeStmt direct_SQLFreeStmt
#define SQLSetStmtAttr direct_SQLSetStmtAttr
#define SQLTables direct_SQLTables
#define SQLColumns direct_SQLColumns
#define SQLGetDiagRec direct_SQLGetDiagRec
#define SQLGetDiagField direct_SQLGetDiagField
#define SQLGetInfo direct_SQLGetInfo
#define SQLGetStmtAttr direct_SQLGetStmtAttr
#define SQLFetchScroll direct_SQLFetchScroll
#define SQLExtendedFetch direct_SQLExtendedFetch
#define SQLSetPos direct_SQLSetPos
#define SQLCancel direct_SQLCancel

#endif
