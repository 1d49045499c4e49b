// The example driver kodrv over an arbitrary statement and table, in-process through its
// own entry points (no driver manager): the input's first line is the statement, the rest
// the bytes of the table file t.csv in a scratch Database directory. Each input runs the
// statement on one connection kept for many inputs (compiling the grammar for every input
// would take most of the time), reads every column of every row as text, wide text,
// integer, real and timestamp, and lists the columns through SQLColumns. The file gets a
// last-write time of its own for every input, so the driver always reads it afresh. Checked:
//   - every call answers with an ODBC return code, and a failure leaves a diagnostic;
//   - wide text is valid UTF-16 (no lone surrogate);
//   - every 256 inputs the connection goes, and with it all the library memory it held.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "ko/bos.h"
#include "ko/corehooks.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "kodrv_fuzz: %s\n", what);
  std::abort();
}

void expectCode(SQLRETURN r, SQLSMALLINT type, SQLHANDLE h, const char* call) {
  if (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO || r == SQL_NO_DATA) return;
  if (r != SQL_ERROR) fail(call);
  SQLCHAR state[6] = "";
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLCHAR text[512];
  if (SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &length) != SQL_SUCCESS || state[5] != 0 ||
      std::strlen(reinterpret_cast<char*>(state)) != 5)
    fail("an error without a diagnostic");
}

struct Place;
void disconnect(Place& place);

struct Place {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  int32_t baseline = 0;  // live allocations with no connection open
  uint64_t inputs = 0;
  std::filesystem::file_time_type stamp = std::filesystem::file_time_type::clock::now();
  std::string dir;
  std::string table;
  Place() {
    uint32_t pid = 0;
    bostskid(&pid);
    dir = (std::filesystem::temp_directory_path() / ("ko-kodrv-fuzz-" + std::to_string(pid))).string();
    std::filesystem::create_directories(dir);
    table = dir + "/t.csv";
    if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) fail("no environment");
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  // What the library makes once for a thread and keeps (its record, its lists) is made
  // before the allocations are counted.
  void warmUp();
  ~Place() {
    if (dbc) disconnect(*this);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

void readRows(SQLHSTMT st) {
  SQLSMALLINT columns = 0;
  expectCode(SQLNumResultCols(st, &columns), SQL_HANDLE_STMT, st, "SQLNumResultCols");
  if (columns < 0) fail("a negative column count");
  for (int rows = 0; rows < 1000; ++rows) {
    SQLRETURN r = SQLFetch(st);
    expectCode(r, SQL_HANDLE_STMT, st, "SQLFetch");
    if (r == SQL_NO_DATA || r == SQL_ERROR) return;
    // A column is read once a row (then SQLGetData has no more data): the target turns
    // with the row, so every column meets every target.
    for (SQLSMALLINT c = 1; c <= columns && c <= 64; ++c) {
      const SQLUSMALLINT col = static_cast<SQLUSMALLINT>(c);
      char text[64];
      SQLWCHAR wide[64];
      SQLBIGINT i64;
      SQLUBIGINT u64;
      double d;
      SQL_TIMESTAMP_STRUCT ts;
      SQLLEN ind = 0;
      switch ((rows + c) % 6) {
        case 0: expectCode(SQLGetData(st, col, SQL_C_CHAR, text, sizeof text, &ind), SQL_HANDLE_STMT, st, "CHAR"); break;
        case 1: expectCode(SQLGetData(st, col, SQL_C_SBIGINT, &i64, 0, &ind), SQL_HANDLE_STMT, st, "SBIGINT"); break;
        case 2: expectCode(SQLGetData(st, col, SQL_C_UBIGINT, &u64, 0, &ind), SQL_HANDLE_STMT, st, "UBIGINT"); break;
        case 3: expectCode(SQLGetData(st, col, SQL_C_DOUBLE, &d, 0, &ind), SQL_HANDLE_STMT, st, "DOUBLE"); break;
        case 4: expectCode(SQLGetData(st, col, SQL_C_TYPE_TIMESTAMP, &ts, 0, &ind), SQL_HANDLE_STMT, st, "TIMESTAMP"); break;
        default: {
          SQLRETURN w = SQLGetData(st, col, SQL_C_WCHAR, wide, sizeof wide, &ind);
          expectCode(w, SQL_HANDLE_STMT, st, "WCHAR");
          if (!SQL_SUCCEEDED(w) || ind < 0) break;
          // Valid UTF-16; a text cut to the buffer may end between the halves of a pair.
          const bool cut = static_cast<size_t>(ind) / 2 > 63;
          const size_t units = std::min<size_t>(static_cast<size_t>(ind) / 2, 63);
          auto high = [&](size_t k) { return wide[k] >= 0xD800 && wide[k] <= 0xDBFF; };
          auto low = [&](size_t k) { return wide[k] >= 0xDC00 && wide[k] <= 0xDFFF; };
          for (size_t k = 0; k < units; ++k) {
            if (low(k)) fail("a lone low surrogate in SQL_C_WCHAR");
            if (!high(k)) continue;
            if (k + 1 < units ? !low(k + 1) : !cut) fail("a lone high surrogate in SQL_C_WCHAR");
            ++k;
          }
        }
      }
    }
  }
}

void run(Place& place, const uint8_t* data, size_t size);

void connect(Place& place) {
  if (SQLAllocHandle(SQL_HANDLE_DBC, place.env, &place.dbc) != SQL_SUCCESS) fail("no connection handle");
  std::string in = "Database=" + place.dir;
  if (SQLDriverConnect(place.dbc, nullptr, reinterpret_cast<SQLCHAR*>(&in[0]), SQL_NTS, nullptr, 0, nullptr,
                       SQL_DRIVER_NOPROMPT) != SQL_SUCCESS)
    fail("cannot connect to the scratch directory");
}

void disconnect(Place& place) {
  SQLDisconnect(place.dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, place.dbc);
  place.dbc = SQL_NULL_HDBC;
}

void Place::warmUp() {
  static const char kSeed[] = "SELECT a, a + 1 FROM t ORDER BY 2 DESC\na\n1\n2\n";
  connect(*this);
  run(*this, reinterpret_cast<const uint8_t*>(kSeed), sizeof kSeed - 1);
  disconnect(*this);
  baseline = koTestLiveAllocations();
  connect(*this);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Place place;
  static bool warm = (place.warmUp(), true);
  (void)warm;
  run(place, data, size);
  if (++place.inputs % 256 == 0) {
    disconnect(place);
    if (koTestLiveAllocations() != place.baseline) fail("library memory outlived the connection that took it");
    connect(place);
  }
  return 0;
}

namespace {

void run(Place& place, const uint8_t* data, size_t size) {
  const uint8_t* newline = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
  const size_t statementLength = newline ? static_cast<size_t>(newline - data) : size;
  std::string statement(reinterpret_cast<const char*>(data), statementLength);
  if (FILE* f = std::fopen(place.table.c_str(), "wb")) {
    if (newline) std::fwrite(newline + 1, 1, size - statementLength - 1, f);
    std::fclose(f);
  }
  std::error_code ignored;
  std::filesystem::last_write_time(place.table, place.stamp += std::chrono::seconds(1), ignored);
  SQLHSTMT st = SQL_NULL_HSTMT;
  if (SQLAllocHandle(SQL_HANDLE_STMT, place.dbc, &st) != SQL_SUCCESS) fail("no statement handle");
  SQLRETURN r = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(&statement[0]), static_cast<SQLINTEGER>(statement.size()));
  expectCode(r, SQL_HANDLE_STMT, st, "SQLExecDirect");
  if (SQL_SUCCEEDED(r)) readRows(st);
  SQLCloseCursor(st);
  expectCode(SQLColumns(st, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_HANDLE_STMT, st, "SQLColumns");
  readRows(st);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

}  // namespace
