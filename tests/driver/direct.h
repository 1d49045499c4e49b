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

/* Each entry is X(name, argument types in parentheses). Handing the list a different X macro turns
   it into declarations (KODRV_POINTER) or into lookups (KODRV_TAKE), so every function named here
   is both declared and loaded. The catalog list at the end is expanded only where this macro is
   used. It may therefore be defined after this one, as long as both come before the first
   expansion. */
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
  X(SQLNumParams, (SQLHSTMT, SQLSMALLINT*))                                                                \
  X(SQLDescribeParam, (SQLHSTMT, SQLUSMALLINT, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*))       \
  X(SQLBindParameter, (SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT, \
                       SQLPOINTER, SQLLEN, SQLLEN*))                                                       \
  X(SQLBindParam, (SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT, SQLPOINTER,     \
                   SQLLEN*))                                                                               \
  X(SQLParamData, (SQLHSTMT, SQLPOINTER*))                                                                 \
  X(SQLPutData, (SQLHSTMT, SQLPOINTER, SQLLEN))                                                            \
  X(SQLCancel, (SQLHSTMT))                                                                                 \
  X(SQLTables, (SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,   \
                SQLSMALLINT))                                                                              \
  X(SQLColumns, (SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,  \
                 SQLSMALLINT))                                                                             \
  X(SQLGetTypeInfo, (SQLHSTMT, SQLSMALLINT))                                                               \
  X(SQLGetDiagRec, (SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,     \
                    SQLSMALLINT*))                                                                         \
  X(SQLGetDiagField, (SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*)) \
  X(SQLGetStmtAttr, (SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*))                           \
  X(SQLFetchScroll, (SQLHSTMT, SQLSMALLINT, SQLLEN))                                                       \
  X(SQLExtendedFetch, (SQLHSTMT, SQLUSMALLINT, SQLLEN, SQLULEN*, SQLUSMALLINT*))                           \
  X(SQLSetPos, (SQLHSTMT, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT))                                      \
  KODRV_CATALOG_ENTRY_POINTS(X)

/* The catalog calls, SQLGetInfo and SQLGetFunctions. */
#define KODRV_CATALOG_ENTRY_POINTS(X)                                                                      \
  X(SQLSetConnectAttr, (SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER))                                      \
  X(SQLGetInfo, (SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*))                            \
  X(SQLGetFunctions, (SQLHDBC, SQLUSMALLINT, SQLUSMALLINT*))                                               \
  X(SQLPrimaryKeys, (SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT))        \
  X(SQLForeignKeys, (SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,         \
                     SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT))                 \
  X(SQLStatistics, (SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,          \
                    SQLUSMALLINT, SQLUSMALLINT))                                                           \
  X(SQLSpecialColumns, (SQLHSTMT, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,     \
                        SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT))                                          \
  X(SQLProcedures, (SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT))         \
  X(SQLProcedureColumns, (SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,    \
                          SQLCHAR*, SQLSMALLINT))                                                          \
  X(SQLTablePrivileges, (SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT))    \
  X(SQLColumnPrivileges, (SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,    \
                          SQLCHAR*, SQLSMALLINT))

/* One pointer per entry, named direct_ and the function's name, with the driver's calling
   convention and the listed argument types. Each call made through the renaming macros below is
   therefore checked against these types. The pointers are static, so a file that includes this
   header has its own set, and they stay null until its call of load_driver fills them. */
#define KODRV_POINTER(name, args) static SQLRETURN(SQL_API* direct_##name) args;
/* Expands both lists, the catalog entries included, into the declarations. */
KODRV_ENTRY_POINTS(KODRV_POINTER)
#undef KODRV_POINTER

#if defined(_WIN32)
static HMODULE driver_module;
/* GetProcAddress gives a function pointer type. The cast makes both platforms give void*, the type
   that KODRV_TAKE stores and that driver_exports compares with NULL. */
#define KODRV_ADDRESS(module, name) ((void*)GetProcAddress(module, name))
#else
/* The handle of the loaded library, kept so that driver_exports can look names up after
   load_driver returns; null until a load succeeds. */
static void* driver_module;
/* dlsym already returns void*, and NULL for a name the library lacks, as GetProcAddress does. */
#define KODRV_ADDRESS(module, name) dlsym(module, name)
#endif

/* Whether the loaded driver exports name. */
static int driver_exports(const char* name) { return KODRV_ADDRESS(driver_module, name) != NULL; }

/* Loads the driver and takes the address of every entry point; 0 when one is missing. */
static int load_driver(const char* path) {
#if defined(_WIN32)
  /* The handle goes into driver_module, for the later lookups of driver_exports, and into the
     local module that the lookups below use. */
  HMODULE module = driver_module = LoadLibraryA(path);
#else
  /* RTLD_NOW resolves all of the library's own references while it loads, so a library that cannot
     be completed fails here and not at some later call. RTLD_LOCAL keeps its symbols from being
     used to resolve libraries loaded after it. */
  void* module = driver_module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
  /* With no library, no address is taken and every direct_ pointer stays null; main stops with
     status 2 before any ODBC call is made. */
  if (!module) {
    fprintf(stderr, "cannot load %s\n", path);
    return 0;
  }
  /* Stays 1 only if every name is found. A missing name is reported but the lookups go on, so one
     run lists every missing entry point. */
  int ok = 1;
/* Writes the address through a void** because standard C has no conversion from void* to a
   function pointer. #name gives the exported name as a string, e.g. "SQLFetch" for
   direct_SQLFetch. */
#define KODRV_TAKE(name, args)                                                      \
  *(void**)&direct_##name = KODRV_ADDRESS(module, #name);                           \
  if (!direct_##name) {                                                             \
    fprintf(stderr, "%s has no %s\n", path, #name);                                 \
    ok = 0;                                                                         \
  }
  /* One lookup per entry of both lists, in list order. */
  KODRV_ENTRY_POINTS(KODRV_TAKE)
#undef KODRV_TAKE
  return ok;
}

/* From here on, each call a file makes by its ODBC name goes through the pointer of that name.
   sql.h and sqlext.h are included above these definitions, so their prototypes keep the real
   names. A file must include this header before any code that calls the functions. A name defined
   here also needs an entry in KODRV_ENTRY_POINTS, or its direct_ pointer does not exist and the
   call does not compile. */
#define SQLAllocHandle direct_SQLAllocHandle
#define SQLFreeHandle direct_SQLFreeHandle
#define SQLSetEnvAttr direct_SQLSetEnvAttr
/* SQLConnect has no entry in the lists, so it is neither loaded nor renamed; connecting goes
   through SQLDriverConnect alone. */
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
#define SQLNumParams direct_SQLNumParams
#define SQLDescribeParam direct_SQLDescribeParam
#define SQLBindParameter direct_SQLBindParameter
/* SQLBindParam has its own entry and pointer, so a call to it reaches the driver's own export of
   that name. */
#define SQLBindParam direct_SQLBindParam
#define SQLParamData direct_SQLParamData
#define SQLPutData direct_SQLPutData
#define SQLCancel direct_SQLCancel
#define SQLTables direct_SQLTables
#define SQLColumns direct_SQLColumns
#define SQLGetTypeInfo direct_SQLGetTypeInfo
/* The diagnostic calls go to the driver too, so the records read are those the driver keeps on its
   own handles. */
#define SQLGetDiagRec direct_SQLGetDiagRec
#define SQLGetDiagField direct_SQLGetDiagField
/* SQLSetConnectAttr and the nine names after it come from KODRV_CATALOG_ENTRY_POINTS. The five
   after SQLColumnPrivileges are entries of the main list; the order of these definitions does not
   matter. */
#define SQLSetConnectAttr direct_SQLSetConnectAttr
#define SQLGetInfo direct_SQLGetInfo
#define SQLGetFunctions direct_SQLGetFunctions
#define SQLPrimaryKeys direct_SQLPrimaryKeys
#define SQLForeignKeys direct_SQLForeignKeys
#define SQLStatistics direct_SQLStatistics
#define SQLSpecialColumns direct_SQLSpecialColumns
#define SQLProcedures direct_SQLProcedures
#define SQLProcedureColumns direct_SQLProcedureColumns
#define SQLTablePrivileges direct_SQLTablePrivileges
#define SQLColumnPrivileges direct_SQLColumnPrivileges
#define SQLGetStmtAttr direct_SQLGetStmtAttr
#define SQLFetchScroll direct_SQLFetchScroll
/* SQLExtendedFetch, the ODBC 2 block fetch, is in the main list, so load_driver fails for a
   library that does not export it. */
#define SQLExtendedFetch direct_SQLExtendedFetch
#define SQLSetPos direct_SQLSetPos

#endif
