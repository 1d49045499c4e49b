// kodrv: an example read-only ODBC driver on kocore. A data source's Database is a directory
// and every CSV file in it is a table; statements are parsed with the example SQL grammar,
// ordered through KoSort, reported through per-handle error lists and traced with KoTrace.
// This header is shared by the driver's files only; the driver exports nothing but the ODBC
// entry points (exports.map).
#ifndef KODRV_DRV_H
#define KODRV_DRV_H

#include <ko/ko.h>

// Windows' ODBC headers are written to follow windows.h, whose types they use (HWND,
// DWORD ...): it comes in for them alone, the driver calls nothing of it.
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kodrv {

// ---- values ----------------------------------------------------------------------------

enum class Kind : uint8_t { Null, Int, Real, Text };

// One value of a row. Text points into a table, a statement's constant or a row's scratch
// space, and stays valid until the next fetch.
struct Value {
  Kind kind = Kind::Null;
  int64_t i = 0;
  double d = 0;
  const char* s = nullptr;
  uint32_t n = 0;

  static Value integer(int64_t v) { Value x; x.kind = Kind::Int; x.i = v; return x; }
  static Value real(double v) { Value x; x.kind = Kind::Real; x.d = v; return x; }
  static Value text(const char* p, uint32_t len) { Value x; x.kind = Kind::Text; x.s = p; x.n = len; return x; }
  bool isNull() const { return kind == Kind::Null; }
  bool isNumber() const { return kind == Kind::Int || kind == Kind::Real; }
  double asDouble() const { return kind == Kind::Int ? static_cast<double>(i) : d; }
};

// The text form of a number: integers in decimal, reals as SQLite prints them ("%!.15g":
// 15 significant digits, always with a decimal point or an exponent).
std::string formatInt(int64_t v);
std::string formatReal(double v);
// Whole-text number syntax: [+-]digits, or a decimal with optional fraction and exponent.
bool parseInt(const char* s, uint32_t n, int64_t* out);
bool parseReal(const char* s, uint32_t n, double* out);

// How a result column describes itself to the application.
struct ColumnInfo {
  std::string name;        // label: the alias, else the column's or the expression's name
  std::string baseColumn;  // the table column it comes from, or empty
  std::string table;       // the table it comes from, or empty
  SQLSMALLINT sqlType = SQL_VARCHAR;
  SQLULEN size = 1;  // column size: characters for text, digits for numbers
  SQLSMALLINT digits = 0;
  SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
};
Kind kindOfSqlType(SQLSMALLINT type);
const char* typeName(SQLSMALLINT type);
SQLLEN displaySize(const ColumnInfo& c);

// What the driver says about each SQL type it has: one table, read by SQLGetTypeInfo,
// SQLColumns, SQLDescribeCol and SQLColAttribute alike, so that they always agree.
struct TypeInfo {
  SQLSMALLINT type;         // the concise ODBC 3 type
  SQLSMALLINT odbc2Type;    // what an ODBC 2 application is told (SQL_DATE for SQL_TYPE_DATE ...)
  const char* name;
  SQLSMALLINT cType;        // the C type SQL_C_DEFAULT stands for
  SQLINTEGER maxSize;       // the largest column size of the type (SQLGetTypeInfo's COLUMN_SIZE)
  SQLINTEGER fixedSize;     // every column's size (a TIMESTAMP's without fraction); 0: its longest text
  SQLINTEGER octets;        // bytes of a value in its C type; 0: the column size (texts)
  SQLINTEGER display;       // display size; 0: the column size
  SQLSMALLINT radix;        // NUM_PREC_RADIX: 10 (digits) or 2 (bits); 0 for no number
  SQLSMALLINT verboseType;  // SQL_DATA_TYPE: SQL_DATETIME for the datetime types
  SQLSMALLINT datetimeSub;  // SQL_DATETIME_SUB (SQL_CODE_DATE ...); 0 for the others
  SQLSMALLINT minScale, maxScale;  // -1 where decimal digits do not apply (NULL)
  const char* quote;        // a literal's prefix and suffix, or null
  const char* createParams;
  SQLSMALLINT searchable;
  bool text;                // character data: case-sensitive, CHAR_OCTET_LENGTH
  bool listed;              // a type of table columns, listed by SQLGetTypeInfo
};
// The entry of a type; VARCHAR's for a type the driver does not have.
const TypeInfo& typeInfo(SQLSMALLINT type);
// Every entry, listed ones first in no particular order; *count entries.
const TypeInfo* allTypes(size_t* count);
// The type code an application of that SQL_ATTR_ODBC_VERSION is told.
SQLSMALLINT reportedType(SQLSMALLINT type, SQLINTEGER odbcVersion);
// The driver's type for a declared type name (INT, VARCHAR(20), DOUBLE PRECISION, TIMESTAMP
// ..., in any case), or SQL_UNKNOWN_TYPE (0) when it has none for it (BINARY ...).
SQLSMALLINT sqlTypeOfName(const std::string& name);
// Sets c.size and c.digits from c.sqlType: fixed for numbers and datetimes (a TIMESTAMP's
// grown by its fraction), the longest text (at least 1) for texts.
void sizeColumn(ColumnInfo& c, uint32_t textLength, uint8_t fractionDigits);
// Bytes of a value of the column in its default C type (BUFFER_LENGTH, SQL_DESC_OCTET_LENGTH).
SQLLEN octetLength(const ColumnInfo& c);
bool isDatetime(SQLSMALLINT type);

// Dates and times are texts in ISO form: "YYYY-MM-DD", "HH:MM:SS" and "YYYY-MM-DD
// HH:MM:SS[.fraction]", which compare by their bytes in time order. A TIMESTAMP's canonical
// text has a blank between date and time and no trailing zeros in its fraction, so that
// equal times are equal texts.
struct DateTime {
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t fraction = 0;  // nanoseconds
};
// The kind of value text s spells: SQL_TYPE_DATE, SQL_TYPE_TIME or SQL_TYPE_TIMESTAMP (date,
// ' ' or 'T', time, optionally '.' and 1 to 9 digits), with every field in range (month
// 1-12, the day within its month, leap years counted, hour 0-23, minute and second 0-59);
// else 0, *shaped telling whether it had one of those shapes (a range was wrong).
SQLSMALLINT parseDateTime(const char* s, uint32_t n, DateTime* out, bool* shaped = nullptr);
// The canonical text of a value of that type.
std::string formatDateTime(SQLSMALLINT type, const DateTime& v);
// A date or time text that is compared with a column of columnType, in the column's form, so
// that the texts compare as the times do: against a TIMESTAMP a date is midnight and a
// timestamp canonical ('T' and trailing zeros gone); against a DATE a timestamp at midnight is
// its date. False (the text unchanged) for any other text, which compares as text.
bool datetimeForColumn(SQLSMALLINT columnType, std::string* text);

// ---- tables ----------------------------------------------------------------------------

// An array of trivially copyable T in a region of its own from the library's allocator
// (ramAllocHuge): a table's bytes and cells, which may be large. At most 4 GB; a request
// past that, or one the allocator cannot meet, fails with the memory error posted.
template <typename T>
class BigArray {
 public:
  BigArray() = default;
  ~BigArray() { ramFreeHuge(p_); }
  BigArray(const BigArray&) = delete;
  BigArray& operator=(const BigArray&) = delete;

  bool reserve(size_t n) {
    if (n <= cap_) return true;
    const uint64_t bytes = (uint64_t{n} * sizeof(T) + kStep - 1) / kStep * kStep;
    if (bytes > 0xFFFFFFFFu) {
      KoErrorKeeper::addMemoryError();
      return false;
    }
    void* q = p_;
    if (q ? ramResizeHuge(&q, static_cast<uint32_t>(bytes)) != KoStatusOk
          : !(q = ramAllocHuge(static_cast<uint32_t>(bytes))))
      return false;
    p_ = static_cast<T*>(q);
    cap_ = static_cast<size_t>(bytes / sizeof(T));
    return true;
  }
  bool resize(size_t n) {
    if (!reserve(n)) return false;
    size_ = n;
    return true;
  }
  bool push_back(const T& v) {
    if (size_ == cap_ && !reserve(size_ ? size_ * 2 : kStep / sizeof(T))) return false;
    p_[size_++] = v;
    return true;
  }
  T& operator[](size_t i) { return p_[i]; }
  const T& operator[](size_t i) const { return p_[i]; }
  T* data() { return p_; }
  const T* data() const { return p_; }
  T* get() const { return p_; }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kStep = 2 << 20;  // grown in steps of 2 MB
  T* p_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

// A CSV file read whole into memory: the header names the columns, every later line is a
// row. Quoted fields are unquoted in place in the file's buffer; a column whose non-empty
// fields are all integers (all numbers) is INTEGER or BIGINT (DOUBLE), all ISO dates, times
// or timestamps DATE, TIME or TIMESTAMP (timestamps made canonical in place), else VARCHAR,
// or LONGVARCHAR past VARCHAR's 255 bytes; an empty unquoted field is NULL. Immutable once
// loaded, so statements of several threads share it.
struct TableColumn {
  std::string name;
  SQLSMALLINT sqlType = SQL_VARCHAR;
  Kind kind = Kind::Text;
  uint32_t maxLength = 0;  // longest field in bytes (text columns)
  uint8_t fractionDigits = 0;  // most digits of a TIMESTAMP's fraction
  bool hasNull = false;
  std::vector<uint64_t> nulls;  // numeric columns with NULLs: a bit a row
  // Declared by CREATE TABLE (write.cpp): the type is kept whatever the data, and values
  // written to the column must fit it.
  bool declared = false;
  bool notNull = false;
  bool primaryKey = false;    // PRIMARY KEY: no two rows share a value (implies NOT NULL)
  uint32_t declaredSize = 0;  // VARCHAR(n): n; 0 when none was given
};

// One field. Text: where its bytes are in the file's buffer. Numbers: the value itself (a
// double's bits for DOUBLE), so that a row's values share its cells' cache lines when rows
// are read in sorted order.
struct Cell {
  union {
    struct {
      uint32_t offset;
      uint32_t length;  // kNull: the field is NULL
    } text;
    int64_t number;
  };
};
constexpr uint32_t kNull = 0xFFFFFFFFu;

struct Table {
  std::string name;  // the file name without ".csv"
  std::string path;
  uint64_t modified = 0;  // the file's last write and size when it was read
  uint64_t fileSize = 0;
  BigArray<char> data;
  std::vector<TableColumn> columns;
  BigArray<Cell> cells;  // rows x columns
  uint32_t rows = 0;

  Value value(uint32_t row, uint32_t col) const;
  // Hints that a row's cells, or the texts they point at, are wanted soon.
  void prefetchCells(uint32_t row) const { prefetch(cells.data() + static_cast<size_t>(row) * columns.size()); }
  void prefetchTexts(uint32_t row) const {
    const Cell* c = cells.data() + static_cast<size_t>(row) * columns.size();
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i].kind == Kind::Text && c[i].text.length != kNull) {
        prefetch(data.get() + c[i].text.offset);
        prefetch(data.get() + c[i].text.offset + c[i].text.length);
      }
  }
  // GCC 12 drops some __builtin_prefetch calls as dead code (in loops, or of &vector[n]);
  // on x86 the instruction is written out.
  static void prefetch(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
#endif
  }
  int findColumn(const std::string& name) const;  // -1 when absent; case-blind
  ColumnInfo info(uint32_t col) const;
};

// ODBC counts a result's columns in 16 bits: a table has at most this many.
constexpr size_t kMaxColumns = 32767;

// Why name cannot be a table (a path, "..", control bytes, too long), or null when it can.
const char* badTableName(const std::string& name);
// Loads path; false with a diagnostic posted (42S02 when missing, HY000 for a bad file).
std::shared_ptr<Table> loadTable(const std::string& path, const std::string& name);
// The CSV files of a directory: table names (file names without ".csv") and paths, sorted.
bool listTables(const std::string& dir, std::vector<std::pair<std::string, std::string>>* out);

// ---- diagnostics -----------------------------------------------------------------------

// Every handle keeps a KoErrorList (collect all) as its diagnostics area; an entry point
// installs it as the thread's current list, so the library's own failures land in it too.
// Driver records carry their SQLSTATE; records the library adds get one when the driver
// turns its failure into a return code (stampStates).
class DrvError : public KoError {
 public:
  DrvError(uint16_t number, const char* text, ErrorType type, int32_t native)
      : KoError(number, text, type, 0, native) {}
  char state[6] = "";
};

class DrvErrorList : public KoErrorList {
 public:
  DrvErrorList() : KoErrorList(nullptr, 1) {}
  KoError* allocError(uint16_t number, const char* text, ErrorType type, uint16_t code, int32_t native) override;
  void clear();
  SQLRETURN lastReturn = SQL_SUCCESS;
};

// The driver's own messages: number, SQLSTATE and text with %s1/%n1 placeholders, filled
// in order with <<. Texts never carry a password.
enum Msg : uint16_t {
  MsgSyntax = 25001,
  MsgNotSelect,
  MsgUnsupported,
  MsgNoTable,
  MsgNoColumn,
  MsgBadDatabase,
  MsgNoDatabase,
  MsgBadPassword,
  MsgBadFile,
  MsgSequence,
  MsgColumnIndex,
  MsgBufferType,
  MsgTruncated,
  MsgInvalidNumber,
  MsgOutOfRange,
  MsgNoIndicator,
  MsgAttribute,
  MsgInfoType,
  MsgBufferLength,
  MsgNullPointer,
  MsgFunctionId,
  MsgIdentifierType,
  MsgScopeType,
  MsgNullableType,
  MsgUniqueType,
  MsgAccuracyType,
  MsgCursorOpen,
  MsgOptionChanged,
  MsgTraceFile,
  MsgLibrary,
  MsgOrderPosition,
  MsgFetchType,
  MsgNotConnected,
  MsgConnected,
  MsgHandleBusy,
  MsgGrammar,
  MsgEscape,
  MsgNoCursor,
  MsgBadTableName,
  MsgTooComplex,
  // parameters
  MsgParamNotBound,
  MsgParamIndex,
  MsgSqlType,
  MsgRestricted,
  MsgDatetime,
  MsgPieces,
  MsgParamIoType,
  MsgBadDatetime,
  MsgNotDatetime,
  MsgFraction,
  MsgRestrictedType,
  MsgQuery,
  MsgNotNumber,
  MsgOverflow,
  MsgCanceled,
  MsgTimeout,
  MsgRowValue,
  MsgCursorPosition,
  MsgAttributeValue,
  MsgFetchBefore,
  MsgOrientation,
  MsgCursorState,
  MsgTableExists,
  MsgBusy,
  MsgReadOnly,
  MsgBadValue,
  MsgNotNull,
  MsgValueCount,
  MsgTableChanged,
  MsgColumnExists,
  MsgDuplicateKey,
  // subqueries, UNION, CAST
  MsgCardinality,
  MsgColumnCount,
  MsgCast,
};
KoError& post(Msg id);
// Gives every record of the current list that has no SQLSTATE yet the state: library
// failures are reported in the terms of the call that met them (HY001 for memory).
void stampStates(const char* state);
// The SQLSTATE of a record (for the pending memory error HY001).
const char* stateOf(KoError* e);

// ---- handles ---------------------------------------------------------------------------

enum class HandleKind : uint8_t { Env = 1, Dbc, Stmt };

struct Handle {
  explicit Handle(HandleKind k) : kind(k) {}
  virtual ~Handle() = default;
  uint32_t magic = 0x6B6F6472;  // "kodr": a handle the driver made
  HandleKind kind;
  DrvErrorList diag;
};

struct Env : Handle {
  Env() : Handle(HandleKind::Env) {}
  SQLINTEGER odbcVersion = SQL_OV_ODBC3;
};

struct Stmt;
struct SharedTrace;
class SqlParser;

struct Dbc : Handle {
  explicit Dbc(Env* e) : Handle(HandleKind::Dbc), env(e) {}
  ~Dbc() override;
  Env* env;
  // The connection's lock: every call on the connection or one of its statements runs
  // under it, so the application's threads may share handles. Made from 2 so that it is
  // destroyed with the connection.
  KoSemaphore* lock = koSemaphoreHandle(KoSemaphoreDestroyed);
  uint32_t serial = 0;
  bool connected = false;
  std::string dsn, database, user;
  SharedTrace* trace = nullptr;
  std::unique_ptr<SqlParser> parser;  // made on the first statement
  std::map<std::string, std::shared_ptr<Table>> tables;  // loaded tables by path
  std::vector<Stmt*> stmts;
  SQLUINTEGER autocommit = SQL_AUTOCOMMIT_ON;
  SQLUINTEGER loginTimeout = 0;
  SQLUINTEGER accessMode = SQL_MODE_READ_WRITE;
  SQLUINTEGER metadataId = SQL_FALSE;  // what a new statement's SQL_ATTR_METADATA_ID starts as
  bool readOnly = false;  // the data source's ReadOnly setting: no change, whatever the mode
  bool manualAsked = false;      // the application asked for manual-commit mode (not entered)
  bool changedSinceEnd = false;  // a statement changed a table since the last SQLEndTran

  // True when statements may change tables; otherwise false with a diagnostic posted.
  bool mayWrite();

  // A table by name from the Database directory (loaded once, again when the file changed).
  std::shared_ptr<Table> openTable(const std::string& name, bool quoted);
  // Where the table of that name is or would be: its file's path, its name as the directory
  // spells it and what stands there (kind none: nothing). False with a diagnostic for a
  // name that cannot be a table or for something there that is not a regular file.
  bool locateTable(const std::string& name, bool quoted, std::string* path, std::string* tableName,
                   BosFileStatus* st);
  void traceLine(const std::string& line);
};

// A result set: described columns and rows fetched one at a time.
class ResultSet {
 public:
  virtual ~ResultSet() = default;
  std::vector<ColumnInfo> columns;
  // Moves to the next row; *got false at the end. Fails with a diagnostic posted.
  virtual KoStatus next(bool* got) = 0;
  virtual Value get(uint32_t col) = 0;  // 0-based, for the current row
  virtual SQLLEN rowCount() const { return -1; }
  // Rowsets and static cursors come back to rows: mark says where the current row is (a
  // table's row number, a built row's index), restore makes the row at a mark current
  // again (failing with a diagnostic posted when a value of the row fails). A result that
  // cannot come back (comesBack false) only streams forward: its marks are kNoMark.
  static constexpr uint32_t kNoMark = 0xFFFFFFFFu;
  virtual bool comesBack() const { return false; }
  virtual uint32_t mark() const { return kNoMark; }
  virtual KoStatus restore(uint32_t) { return KoStatusOk; }
  // As next, without reading the row's values (a static cursor only wants the marks).
  virtual KoStatus skip(bool* got) { return next(got); }
};

// The result of a change: no columns, the rows it changed.
class ChangeResult : public ResultSet {
 public:
  explicit ChangeResult(SQLLEN rows) : rows_(rows) {}
  KoStatus next(bool* got) override {
    *got = false;
    return KoStatusOk;
  }
  Value get(uint32_t) override { return Value(); }
  SQLLEN rowCount() const override { return rows_; }

 private:
  SQLLEN rows_;
};

struct Binding {
  SQLSMALLINT type = 0;  // 0: not bound
  SQLPOINTER target = nullptr;
  SQLLEN length = 0;
  SQLLEN* indicator = nullptr;
};

class Plan;
struct ParamBinding;
struct ParamRun;

// What stops a statement's running call: SQLCancel from another thread (cancel, set without
// the connection's lock) or the query timeout. The call's loops poll it at every row (due);
// stop() posts HY008 or HYT00 and the call fails. Only the call that runs when SQLCancel
// comes is stopped: each call starts with the flag down (Running).
struct Watch {
  std::atomic<bool> running{false};  // a call that may run long is under way
  std::atomic<bool> cancel{false};
  // SQLCancel while no call ran: the statement's next call first ends a wait for parameter
  // data (SQLParamData/SQLPutData), which is what a cancel then means.
  std::atomic<bool> cancelIdle{false};
  SQLULEN timeout = 0;       // seconds, 0: none (SQL_ATTR_QUERY_TIMEOUT, copied at begin)
  uint64_t deadline = 0;     // on clockMs(), taken at the first poll of the call
  uint64_t lastClock = 0;
  uint64_t elapsed = 0;      // milliseconds of the call seen by the polls
  bool stopped = false;      // this call was stopped (its cursor closes)
  uint32_t count = 0;

  // Asked by the loops at every row: the cancel flag each time (a plain load), the clock
  // every kEvery rows when there is a timeout.
  static constexpr uint32_t kEvery = 256;
  bool due() {
    return (cancel.load(std::memory_order_relaxed) || (timeout && (++count & (kEvery - 1)) == 0)) && stop();
  }
  bool stop();
};

// Milliseconds on the library's clock (bosdate), for timeouts.
uint64_t clockMs();

struct Stmt;
// Every statement is listed from its making to its end, so that SQLCancel, which does not
// take the connection's lock, never reaches a statement freed meanwhile.
void listStatement(Stmt* s, bool add);

struct Stmt : Handle {
  explicit Stmt(Dbc* d) : Handle(HandleKind::Stmt), dbc(d) { listStatement(this, true); }
  ~Stmt() override;
  Dbc* dbc;
  uint32_t serial = 0;
  std::unique_ptr<Plan> plan;  // the prepared statement
  std::unique_ptr<ResultSet> result;
  bool cursorOpen = false;     // executed, rows left to fetch or not yet closed
  bool executedDirect = false; // the plan came from SQLExecDirect (no SQLExecute again)
  std::vector<Binding> bindings;  // index 0 unused
  // SQLGetData's place: the column last read and how many bytes of it went out.
  SQLUSMALLINT dataColumn = 0;
  SQLLEN dataOffset = 0;
  SQLULEN fetched = 0;
  // Attributes.
  SQLULEN maxRows = 0;
  SQLULEN queryTimeout = 0;
  SQLULEN rowArraySize = 1;
  SQLULEN* rowsFetchedPtr = nullptr;
  SQLUSMALLINT* rowStatusPtr = nullptr;
  SQLULEN rowBindType = SQL_BIND_BY_COLUMN;
  SQLULEN* bindOffsetPtr = nullptr;
  SQLULEN noScan = SQL_NOSCAN_OFF;
  SQLULEN retrieveData = SQL_RD_ON;
  SQLULEN metadataId = SQL_FALSE;  // catalog arguments are identifiers, not patterns
  // Parameters (params.cpp): the application's buffers, index 0 unused, and the arrays of
  // parameter sets.
  std::vector<ParamBinding> paramBindings;
  SQLULEN paramsetSize = 1;
  SQLULEN paramBindType = SQL_PARAM_BIND_BY_COLUMN;
  SQLULEN* paramBindOffsetPtr = nullptr;
  SQLUSMALLINT* paramStatusPtr = nullptr;
  SQLULEN* paramsProcessedPtr = nullptr;
  SQLUSMALLINT* paramOperationPtr = nullptr;
  std::shared_ptr<ParamRun> paramRun;  // the values of the last execution with parameters
  SQLULEN cursorType = SQL_CURSOR_FORWARD_ONLY;  // or SQL_CURSOR_STATIC
  SQLULEN rowsetSize = 1;  // SQL_ROWSET_SIZE, SQLExtendedFetch's rowset

  // Cursors and rowsets (cursor.cpp). A static cursor keeps the marks of all its rows;
  // rowsetStart is its rowset's first row (1-based), 0 before the start and past the last
  // row after the end. A forward-only rowset of more than one row keeps its rows' marks.
  std::unique_ptr<BigArray<uint32_t>> staticRows;
  uint64_t rowsetStart = 0;
  SQLULEN rowsetRows = 0;          // rows of the current rowset
  std::vector<uint32_t> rowsetMarks;
  SQLULEN position = 0;            // the rowset's row SQLGetData reads (1-based; SQLSetPos)
  SQLULEN loaded = 0;              // the rowset's row the result holds
  Watch watch;

  void closeCursor();
};

// ---- cursors, rowsets, cancel (cursor.cpp) -----------------------------------------------

// SQLCancel's work: stops the call running on h; on an idle statement it only ends a wait
// for parameter data, at the statement's next call.
// SQL_INVALID_HANDLE when h is no live statement.
SQLRETURN cancelStatement(SQLHSTMT h);
// Marks the start and end of a call that may run long (execute, fetch): the call's
// cancel flag starts down and its timeout counts from here.
class Running {
 public:
  explicit Running(Stmt* s);
  ~Running();
 private:
  Stmt* s_;
};
// After execute: a static cursor collects its rows (polling the watch); over a result that
// cannot come back to its rows the cursor stays forward-only (01S02).
SQLRETURN openStaticCursor(Stmt* s);
// SQLFetch, SQLFetchScroll, SQLExtendedFetch: the rowset at orientation/offset of size
// rows into the bound columns, with the rows fetched and the row status where given.
SQLRETURN fetchRowset(Stmt* s, SQLSMALLINT orientation, SQLLEN offset, SQLULEN size, SQLULEN* fetchedPtr,
                      SQLUSMALLINT* statusPtr);
// The rows of the open result: a static cursor knows them all, else the result says (-1
// when it cannot tell before the end).
SQLLEN cursorRowCount(Stmt* s);
// Before SQLGetData: the result holds the rowset's row at the position; false (HY109,
// 24000) when there is none.
bool loadPosition(Stmt* s);
SQLRETURN setPosition(Stmt* s, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lock);
// SQLSetStmtAttr/SQLGetStmtAttr of the cursor attributes: true when attr is one of them.
bool setCursorAttr(Stmt* s, SQLINTEGER attr, SQLULEN v, SQLRETURN* r);
bool getCursorAttr(Stmt* s, SQLINTEGER attr, SQLULEN* v);
// SQLGetInfo's answers about cursors: true when type is one of them.
bool cursorInfo(SQLUSMALLINT type, SQLUINTEGER* value, const char** text);

// ---- statements ------------------------------------------------------------------------

// The example grammar compiled once per connection, with the production and keyword numbers
// the driver walks trees by, found by name (so a renumbered grammar still works).
class SqlParser : public KoParser {
 public:
  // Null with a diagnostic when the grammar does not compile or lacks a production.
  static std::unique_ptr<SqlParser> make();
  uint32_t FailProc(int16_t type, const char* text, int16_t number, const char* name, KoStateTransition* first) override;
  void resetFailure() { failToken_.clear(); failExpected_.clear(); }
  const std::string& failToken() const { return failToken_; }
  const std::string& failExpected() const { return failExpected_; }
  std::string describeToken(int16_t type, const char* text) const;
  const char* productionName(int16_t number) const;
  int16_t prod(const char* name) const;  // -1 when the grammar has none of that name
  int16_t keyword(const char* word) const;  // -1 when not a keyword

 private:
  std::string failToken_, failExpected_;
};

struct ParamSlots;

// The sets of an array of parameters, for a plan that runs all of them in one pass.
class ParamSets {
 public:
  virtual ~ParamSets() = default;
  virtual size_t size() const = 0;
  // Puts set i's values in the plan's parameters; false when set i is not to run.
  virtual bool load(size_t i) = 0;
  // Set i fails alone (its diagnostic is posted): the other sets go on.
  virtual void fail(size_t i) = 0;
};

// A compiled SELECT: the table, the output columns, the condition and the sort keys.
class Plan {
 public:
  virtual ~Plan() = default;
  // The statement's parameter markers, or null when it has none. A plan without columns
  // (one that returns no rows) runs every set of an array of parameters in SQLExecute; one
  // with columns runs the first set there and each next one in SQLMoreResults.
  std::unique_ptr<ParamSlots> params;
  virtual const std::vector<ColumnInfo>& columns() const = 0;
  // Runs the statement: a result set, or null with a diagnostic posted.
  virtual std::unique_ptr<ResultSet> execute(Stmt* stmt) = 0;
  // A plan without columns that runs every set of an array in one pass says so, and
  // executeSets runs them: the rows changed by all of them, or null with a diagnostic when
  // none was (every set that was to run failed with the pass).
  virtual bool runsSets() const { return false; }
  virtual std::unique_ptr<ResultSet> executeSets(Stmt*, ParamSets&) { return nullptr; }
};

// Parses and compiles sql; null with a diagnostic posted (42000, 42S02, 42S22, HYC00 ...).
std::unique_ptr<Plan> compileStatement(Dbc* dbc, const char* sql);
// A query node (of INSERT ... SELECT) compiled as compileStatement compiles a SELECT.
std::unique_ptr<Plan> compileQuery(Dbc* dbc, const KoReduction* query);

// The parts of the SELECT compiler that the statements changing tables use (write.cpp):
// names found in a parse tree, and expressions and a WHERE condition compiled over one
// table and evaluated row by row. Compiling fails with a diagnostic posted.
class TreeCompiler {
 public:
  explicit TreeCompiler(Dbc* dbc);  // dbc->parser is made
  ~TreeCompiler();
  // The statement the expressions come from: its parameter markers are numbered in it.
  void setStatement(const KoReduction* root);
  // The markers met (null when none), for the plan that runs these expressions.
  std::unique_ptr<ParamSlots> takeParams();
  bool is(const KoReduction* n, const char* prod) const;
  bool isKeyword(const KoReduction* n, const char* word) const;
  const KoReduction* find(const KoReduction* n, const char* prod, const char* stop = nullptr) const;
  std::vector<const KoReduction*> findAll(const KoReduction* n, const char* prod) const;
  std::string identifierText(const KoReduction* n, bool* quoted = nullptr) const;
  std::string spell(const KoReduction* n) const;  // the terminals joined with blanks
  void setTable(std::shared_ptr<Table> t);  // column names refer to it
  int addExpression(const KoReduction* n);  // its number, or -1
  bool setWhere(const KoReduction* whereClause);
  Kind kindOf(int expression) const;
  void startRow();  // before the expressions of the next row are evaluated
  Value value(int expression, const Table* t, uint32_t row);
  bool matches(const Table* t, uint32_t row);  // the WHERE condition is true (none: always)

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// ---- changing tables (write.cpp) ---------------------------------------------------------

// CREATE TABLE, DROP TABLE, INSERT, UPDATE and DELETE: *isChange tells whether root is one
// of them; then the plan, or null with a diagnostic posted.
std::unique_ptr<Plan> compileChange(Dbc* dbc, const KoReduction* root, bool* isChange);
// The column types CREATE TABLE declared for the table name of the file at path, in the
// order of its columns (empty when none were declared).
struct DeclaredColumn {
  std::string name;
  SQLSMALLINT sqlType = SQL_VARCHAR;
  uint32_t size = 0;
  bool notNull = false;
  bool primaryKey = false;
};
std::vector<DeclaredColumn> declaredColumns(const std::string& path, const std::string& name);

// Result sets of the catalog functions, built in memory.
class RowsResult : public ResultSet {
 public:
  KoStatus next(bool* got) override {
    *got = ++pos_ < rows.size();
    return KoStatusOk;
  }
  Value get(uint32_t col) override { return rows[pos_][col]; }
  SQLLEN rowCount() const override { return static_cast<SQLLEN>(rows.size()); }
  bool comesBack() const override { return true; }
  uint32_t mark() const override { return static_cast<uint32_t>(pos_); }
  KoStatus restore(uint32_t mark) override {
    pos_ = mark;
    return KoStatusOk;
  }
  void addColumn(const char* name, SQLSMALLINT type, SQLULEN size, SQLSMALLINT nullable = SQL_NULLABLE);
  // Appends a row; text values are copied into the result.
  void addRow(std::vector<Value> values);
  Value str(const std::string& s);
  std::vector<std::vector<Value>> rows;

 private:
  size_t pos_ = static_cast<size_t>(-1);
  std::vector<std::unique_ptr<char[]>> store_;
};

std::unique_ptr<ResultSet> catalogColumns(Dbc* dbc, const char* table, SQLSMALLINT tableLen, const char* column,
                                          SQLSMALLINT columnLen);
std::unique_ptr<ResultSet> catalogTypes(SQLSMALLINT type, SQLINTEGER odbcVersion);
SQLRETURN getInfo(Dbc* dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT length, SQLSMALLINT* outLength);

// A name argument of a catalog call as the application gave it (text null: not given).
struct CatalogName {
  const SQLCHAR* text;
  SQLSMALLINT length;
};
// SQLColumns' table and column arguments as the LIKE patterns catalogColumns takes: checked
// (HY090, and HY009 for a null one under SQL_ATTR_METADATA_ID), an identifier made into the
// pattern that matches it alone. False with a diagnostic posted.
bool columnsArguments(Stmt* s, CatalogName table, CatalogName column, std::string* tablePattern,
                      std::string* columnPattern);
// The other catalog calls: a result set, or null with a diagnostic posted (HY009, HY090,
// HY097..HY101). A CSV folder has no keys, indexes, procedures or privileges: those
// results have their columns and no rows.
std::unique_ptr<ResultSet> catalogTables(Stmt* s, CatalogName catalog, CatalogName schema, CatalogName table,
                                         CatalogName types);
std::unique_ptr<ResultSet> catalogPrimaryKeys(Stmt* s, CatalogName catalog, CatalogName schema, CatalogName table);
std::unique_ptr<ResultSet> catalogForeignKeys(Stmt* s, const CatalogName (&names)[6]);
std::unique_ptr<ResultSet> catalogStatistics(Stmt* s, CatalogName catalog, CatalogName schema, CatalogName table,
                                             SQLUSMALLINT unique, SQLUSMALLINT reserved);
std::unique_ptr<ResultSet> catalogSpecialColumns(Stmt* s, SQLUSMALLINT identifierType, CatalogName catalog,
                                                 CatalogName schema, CatalogName table, SQLUSMALLINT scope,
                                                 SQLUSMALLINT nullable);
std::unique_ptr<ResultSet> catalogProcedures(Stmt* s, CatalogName catalog, CatalogName schema, CatalogName proc);
std::unique_ptr<ResultSet> catalogProcedureColumns(Stmt* s, CatalogName catalog, CatalogName schema,
                                                   CatalogName proc, CatalogName column);
std::unique_ptr<ResultSet> catalogTablePrivileges(Stmt* s, CatalogName catalog, CatalogName schema, CatalogName table);
std::unique_ptr<ResultSet> catalogColumnPrivileges(Stmt* s, CatalogName catalog, CatalogName schema,
                                                   CatalogName table, CatalogName column);
// SQLGetFunctions: the entry points the driver exports, from the one list of them
// (kodrv.def). False with HY095 posted for an id out of range.
bool getFunctions(SQLUSMALLINT id, SQLUSMALLINT* supported);
// ---- parameters ------------------------------------------------------------------------

// A statement's parameter markers (?), numbered from 1 in the order they stand in its text.
// The plan keeps a slot a marker: what the marker's place says of it (the type it is
// described with; the kind its value takes there: a marker compared with a column is
// coerced as a constant would be) and its value for the execution under way, which the
// compiled expression reads (sql.cpp, Op::Param). Executing again refills the values and
// runs the same plan.
struct ParamSlot {
  SQLSMALLINT sqlType = SQL_VARCHAR;
  SQLULEN size = 255;
  SQLSMALLINT digits = 0;
  // Text: a number becomes its text; Int or Real: a text that is a number becomes it.
  Kind affinity = Kind::Null;
};
struct ParamSlots {
  std::vector<ParamSlot> slots;
  std::vector<Value> values;  // as many as slots, for the execution under way
};

// One SQLBindParameter.
struct ParamBinding {
  SQLSMALLINT cType = 0;  // 0: not bound
  SQLSMALLINT sqlType = 0;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  SQLPOINTER value = nullptr;
  SQLLEN length = 0;
  SQLLEN* indicator = nullptr;
};

// SQLExecute of a plan with markers: the bound values (every set of an array) converted,
// SQL_NEED_DATA while values are to come by SQLPutData, then the plan run.
SQLRETURN executeWithParams(Stmt* s);
// True, with HY010 posted, while an execution waits for SQLParamData and SQLPutData.
bool awaitingParamData(Stmt* s);
// SQLCancel: an execution waiting for data ends without running.
void cancelParamData(Stmt* s);
// SQLMoreResults: true when another parameter set ran (or failed to: *r says).
bool nextParamSet(Stmt* s, SQLRETURN* r);
// Statement attributes of parameters: false when attr is none of them.
bool setParamAttr(Stmt* s, SQLINTEGER attr, SQLPOINTER value, SQLRETURN* r);
bool getParamAttr(Stmt* s, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER* outLength);
// Runs body as the ODBC call name on statement h, as every entry point runs (odbc.cpp):
// SQL_INVALID_HANDLE when h is no statement of the driver's.
SQLRETURN runOnStmt(SQLHSTMT h, const char* name, const std::function<SQLRETURN(Stmt*)>& body);

// ---- functions and aggregates (functions.cpp, aggregate.cpp) ---------------------------

// A number as arithmetic reads it: numbers as they are, a text that reads as a number
// (blanks around it allowed) as that number; false for NULL and other texts.
bool numericValue(const Value& v, Value* out);
// Order of two non-NULL values as ORDER BY has it: numbers before texts, texts by bytes.
int compareValues(const Value& x, const Value& y);

// A scalar function the driver runs, under its plain name or as {fn NAME(...)}.
struct ScalarFunction {
  enum Rule : uint8_t { Fixed, Numeric, Common };  // result: kind; the first argument's number kind; the arguments' common kind
  const char* name;
  uint8_t minArgs, maxArgs;  // 255: any number
  Rule rule;
  Kind kind;
  SQLSMALLINT sqlType;  // 0: as the kind says (SQL_TYPE_DATE ... for date and time texts)
  bool nullIn;          // a NULL argument makes the result NULL without a call
  // Computes the result; a text result is written to *text and points into it. False with
  // a diagnostic posted (22018 for a text that is no number, 22003 for an overflow).
  bool (*eval)(const Value* args, size_t n, std::string* text, Value* out);
  Kind resultKind(const Kind* args, size_t n) const;
};
// Null when the driver has no function of that name (any case); escape: called as
// {fn NAME(...)}, where a name may mean ODBC's function rather than SQLite's (LENGTH).
const ScalarFunction* findFunction(const std::string& name, bool escape);

// The set functions: the running state of one over one group. DISTINCT is the caller's:
// it adds each distinct value once.
enum class AggKind : uint8_t { CountAll, Count, Sum, Avg, Min, Max };
bool aggregateKind(const std::string& name, AggKind* out);  // COUNT, SUM ... in any case
class Accumulator {
 public:
  explicit Accumulator(AggKind k) : kind_(k) {}
  void reset();
  // One row's value (COUNT(*): any); NULLs are passed over. False with a diagnostic
  // posted: 22018 for a text that is no number (SUM, AVG), 22003 when an integer SUM
  // overflows.
  bool add(const Value& v);
  // The group's answer: COUNT 0 and the others NULL over no values; SUM of integers an
  // integer, AVG a real; text results stay valid until the next reset.
  Value result() const;
  // The result's kind for an argument of kind k.
  static Kind resultKind(AggKind kind, Kind k);

 private:
  AggKind kind_;
  int64_t count_ = 0;
  int64_t isum_ = 0;
  double dsum_ = 0;
  bool real_ = false;   // a real was added: the sum is dsum_
  bool exact_ = true;   // the integer sum has not overflowed (AVG goes on in dsum_)
  // MIN, MAX: the value so far; a text's bytes in bestText_ (the accumulator may move).
  Value best() const { return best_.kind == Kind::Text ? Value::text(bestText_.data(), best_.n) : best_; }
  Value best_;
  std::string bestText_;
};

// ---- subqueries, UNION and CAST (subquery.cpp) --------------------------------------------

// A subquery: its plan, and what it answered, which the expression that holds it reads. One
// that reads nothing of the query around it runs once an execution, before the statement
// reads its rows; a correlated one (it reads the columns of the query around it) runs again
// for each row of that query, reading the row set in outerTable and outerRow.
struct Subquery {
  enum class Use : uint8_t { Scalar, In, Exists };
  Use use = Use::Scalar;
  std::unique_ptr<Plan> plan;
  bool correlated = false;
  const Table* outerTable = nullptr;
  uint32_t outerRow = 0;
  Stmt* stmt = nullptr;  // correlated: the statement whose execution runs it
  Value scalar;             // Scalar: its one value, NULL when it had no row
  bool any = false;         // Exists: it had a row
  std::vector<Value> set;   // In: its distinct values but NULL, in compareValues' order
  bool setHasNull = false;  // In: one of its values was NULL
  // Runs the plan (all its rows, whatever SQL_ATTR_MAX_ROWS says) and keeps its answer;
  // false with a diagnostic posted (21000 when a scalar subquery has more than one row).
  bool run(Stmt* s);
  // In: whether v (not NULL) is among the values.
  bool contains(const Value& v) const;

 private:
  std::deque<std::string> texts_;  // the answer's texts
};

// The queries of a UNION, each compiled as a statement of its own: distinct[i] tells
// whether part i (i >= 1) joins the rows before it with UNION (duplicates dropped) or UNION
// ALL. The result has the first part's column names, each column the type that holds every
// part's values; it is ordered by order's columns (0-based, descending when true). Null
// with 21S01 posted when the parts have different numbers of columns.
std::unique_ptr<Plan> makeUnionPlan(std::vector<std::unique_ptr<Plan>> parts, const std::vector<bool>& distinct,
                                    const std::vector<std::pair<uint32_t, bool>>& order,
                                    std::unique_ptr<ParamSlots> params);

// CAST(v AS sqlType): a text, an integer, a real, or the ISO text of a date, time or
// timestamp (a text result is kept in *text). False with 22018 posted when a text (or a
// number, as a date) does not convert.
bool castValue(const Value& v, SQLSMALLINT sqlType, std::string* text, Value* out);

// ---- conversions -----------------------------------------------------------------------

// Moves value into the application's buffer as target type; offset is where a piecewise
// SQLGetData of a character or binary value goes on (updated). SQL_SUCCESS_WITH_INFO
// (01004) when text was cut, SQL_NO_DATA when a piecewise read is done, SQL_ERROR with a
// diagnostic for a conversion the value cannot take.
SQLRETURN convertValue(const Value& value, const ColumnInfo& info, SQLSMALLINT target, SQLPOINTER buffer,
                       SQLLEN length, SQLLEN* indicator, SQLLEN* offset, bool piecewise);
// Copies a string to an application buffer of length bytes (0 or null buffer: only the
// length); true when it had to be cut.
bool copyOut(const std::string& s, SQLCHAR* buffer, SQLLEN length, SQLSMALLINT* outLength);
bool copyOut(const std::string& s, SQLCHAR* buffer, SQLLEN length, SQLINTEGER* outLength);
// copyOut for a call that answers with the string: when it had to be cut into a buffer the
// application gave, 01004 is posted and the answer is SQL_SUCCESS_WITH_INFO.
template <typename Length>
SQLRETURN putText(const std::string& s, SQLCHAR* buffer, SQLLEN length, Length* outLength) {
  if (copyOut(s, buffer, length, outLength) && buffer) {
    post(MsgTruncated);
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}
// An application string: length SQL_NTS means NUL-terminated.
std::string inString(const SQLCHAR* s, SQLINTEGER length);

// The text form of a value (numbers formatted as above).
std::string textOf(const Value& v);

}  // namespace kodrv

#endif
