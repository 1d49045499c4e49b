// Cursors, rowsets, cancel and timeouts.
//
// A forward-only cursor streams: each fetch reads the next rows of the result. A static
// cursor collects the marks of all its rows when the statement runs (a table's row numbers
// in the result's order: the table does not change while it is loaded) and reads a row's
// values again from its mark when a rowset reaches it, so that scrolling costs four bytes a
// row and no copy of the values.
//
// SQLCancel comes from another thread while the statement's own call holds the
// connection's lock, so it takes no lock but the list of live statements': it raises the
// statement's cancel flag (an atomic) and returns; the running call's loops poll the flag
// every few thousand rows and fail with HY008. What SQLCancel may meet:
// - a call starting or ending on the statement: each call lowers the flag as it starts, so
//   a cancel that comes before (or after) a call's run stops nothing (ODBC 3: a cancel of
//   an idle statement has no effect);
// - the statement being freed (SQLFreeHandle, SQLDisconnect): a statement leaves the list
//   before it is destroyed, under the list's lock, so SQLCancel either raises the flag of
//   a statement still alive or finds no statement (SQL_INVALID_HANDLE). A freed handle
//   whose memory a new statement took is that new statement: using a freed handle is the
//   application's fault, as everywhere in ODBC;
// - a SQLCancel of another thread: the flag is raised twice, once is enough.
// The statement's diagnostics and trace belong to the call under the lock: SQLCancel
// writes neither; the call it stopped reports HY008.
#include <algorithm>
#include <new>
#include <set>

#include "drv.h"

namespace kodrv {

// ---- the clock and the watch ---------------------------------------------------------------

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// A step of the clock between two polls longer than this is the clock being set (a change
// of summer time, a correction), not time the call took: polls come milliseconds apart.
constexpr uint64_t kMaxStep = 60000;

}  // namespace

uint64_t clockMs() {
  os_time t;
  bosdate(&t);
  const int64_t days = daysFromCivil(t.year, t.month, t.day);
  return static_cast<uint64_t>(((days * 24 + t.hour) * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond;
}

bool Watch::stop() {
  if (stopped) return true;
  if (cancel.load(std::memory_order_relaxed)) {
    post(MsgCanceled);
    stopped = true;
    return true;
  }
  if (!timeout) return false;
  const uint64_t now = clockMs();
  if (now > lastClock) elapsed += std::min(now - lastClock, kMaxStep);
  lastClock = now;
  if (elapsed >= static_cast<uint64_t>(timeout) * 1000) {
    post(MsgTimeout) << static_cast<uint32_t>(timeout);
    stopped = true;
    return true;
  }
  return false;
}

// A cancel only has to be seen soon: the flags go relaxed, but for running, whose raising
// follows the cancel flag's lowering for the canceling thread too.
Running::Running(Stmt* s) : s_(s) {
  Watch& w = s->watch;
  w.cancel.store(false, std::memory_order_relaxed);
  w.timeout = s->queryTimeout;
  w.lastClock = w.timeout ? clockMs() : 0;
  w.elapsed = 0;
  w.stopped = false;
  w.count = 0;
  w.running.store(true, std::memory_order_release);  // after the flag went down
}

Running::~Running() {
  s_->watch.running.store(false, std::memory_order_relaxed);
  s_->watch.cancel.store(false, std::memory_order_relaxed);
}

// ---- the list of statements and SQLCancel --------------------------------------------------

namespace {

KoSemaphore* gStmtLock = nullptr;  // made on first use, lives with the process
std::set<const void*>* gStmts = nullptr;

}  // namespace

void listStatement(Stmt* s, bool add) {
  if (koSemaphoreEnter(&gStmtLock)) {
    if (add) throw std::bad_alloc();  // no memory for the lock: the statement is not made
    return;                           // never made, as no lock could list it
  }
  try {
    if (!gStmts) gStmts = new std::set<const void*>;
    if (add) gStmts->insert(s);
    else gStmts->erase(s);
  } catch (...) {
    koSemaphoreExit(&gStmtLock);
    throw;
  }
  koSemaphoreExit(&gStmtLock);
}

SQLRETURN cancelStatement(SQLHSTMT h) {
  if (!h || koSemaphoreEnter(&gStmtLock)) return SQL_INVALID_HANDLE;
  SQLRETURN r = SQL_INVALID_HANDLE;
  if (gStmts && gStmts->count(h)) {
    Stmt* s = static_cast<Stmt*>(static_cast<Handle*>(h));
    if (s->kind != HandleKind::Stmt) {
      koSemaphoreExit(&gStmtLock);
      return SQL_INVALID_HANDLE;
    }
    if (s->watch.running.load(std::memory_order_acquire)) s->watch.cancel.store(true, std::memory_order_relaxed);
    else s->watch.cancelIdle.store(true, std::memory_order_release);
    r = SQL_SUCCESS;
  }
  koSemaphoreExit(&gStmtLock);
  return r;
}

// ---- rows into the application's buffers ----------------------------------------------------

namespace {

// Bytes of one element of a column-wise bound array of C type type: the buffer length for
// texts and bytes, the structure's size for the rest.
SQLLEN elementSize(SQLSMALLINT type, SQLSMALLINT sqlType, SQLLEN length) {
  if (type == SQL_C_DEFAULT) {
    switch (sqlType) {
      case SQL_INTEGER: return sizeof(SQLINTEGER);
      case SQL_BIGINT: return sizeof(SQLBIGINT);
      case SQL_SMALLINT: return sizeof(SQLSMALLINT);
      case SQL_DOUBLE: return sizeof(SQLDOUBLE);
      case SQL_TYPE_DATE: return sizeof(SQL_DATE_STRUCT);
      case SQL_TYPE_TIME: return sizeof(SQL_TIME_STRUCT);
      case SQL_TYPE_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
      default: return length;
    }
  }
  switch (type) {
    case SQL_C_SLONG: case SQL_C_LONG: case SQL_C_ULONG: return sizeof(SQLINTEGER);
    case SQL_C_SSHORT: case SQL_C_SHORT: case SQL_C_USHORT: return sizeof(SQLSMALLINT);
    case SQL_C_STINYINT: case SQL_C_TINYINT: case SQL_C_UTINYINT: case SQL_C_BIT: return 1;
    case SQL_C_SBIGINT: case SQL_C_UBIGINT: return sizeof(SQLBIGINT);
    case SQL_C_DOUBLE: return sizeof(SQLDOUBLE);
    case SQL_C_FLOAT: return sizeof(SQLREAL);
    case SQL_C_TYPE_DATE: case SQL_C_DATE: return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TYPE_TIME: case SQL_C_TIME: return sizeof(SQL_TIME_STRUCT);
    case SQL_C_TYPE_TIMESTAMP: case SQL_C_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
    case SQL_C_NUMERIC: return sizeof(SQL_NUMERIC_STRUCT);
    case SQL_C_GUID: return sizeof(SQLGUID);
    default: return length;
  }
}

// The current row of the result into row i of the bound columns (column-wise: each array
// steps by its element; row-wise: every address steps by the structure's size), shifted by
// the bind offset.
SQLRETURN bindRow(Stmt* s, SQLULEN i) {
  SQLRETURN r = SQL_SUCCESS;
  const std::vector<ColumnInfo>& cols = s->result->columns;
  const SQLULEN shift = s->bindOffsetPtr ? *s->bindOffsetPtr : 0;
  const bool rowWise = s->rowBindType != SQL_BIND_BY_COLUMN;
  for (size_t c = 1; c < s->bindings.size() && c <= cols.size(); ++c) {
    const Binding& b = s->bindings[c];
    if (!b.type) continue;
    SQLULEN at = shift, indAt = shift;
    if (i) {
      at += i * (rowWise ? s->rowBindType : static_cast<SQLULEN>(elementSize(b.type, cols[c - 1].sqlType, b.length)));
      indAt += i * (rowWise ? s->rowBindType : sizeof(SQLLEN));
    }
    SQLPOINTER target = b.target ? static_cast<char*>(b.target) + at : nullptr;
    SQLLEN* ind = b.indicator ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(b.indicator) + indAt) : nullptr;
    SQLLEN offset = 0;
    SQLRETURN one = convertValue(s->result->get(static_cast<uint32_t>(c - 1)), cols[c - 1], b.type, target, b.length,
                                 ind, &offset, false);
    if (one == SQL_ERROR) r = SQL_ERROR;
    else if (one == SQL_SUCCESS_WITH_INFO && r == SQL_SUCCESS) r = SQL_SUCCESS_WITH_INFO;
  }
  return r;
}

SQLUSMALLINT rowStatus(SQLRETURN r) {
  return r == SQL_SUCCESS ? SQL_ROW_SUCCESS : r == SQL_ERROR ? SQL_ROW_ERROR : SQL_ROW_SUCCESS_WITH_INFO;
}

// The answer of a rowset of rows rows, errors of which in some rows: a warning; in all: an
// error.
SQLRETURN rowsetAnswer(SQLULEN rows, SQLULEN errors, bool info) {
  if (errors && errors == rows) return SQL_ERROR;
  return errors || info ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN fetchForward(Stmt* s, SQLULEN size, SQLULEN* fetchedPtr, SQLUSMALLINT* statusPtr) {
  s->rowsetMarks.clear();
  s->rowsetRows = 0;
  SQLULEN n = 0, errors = 0;
  bool info = false;
  for (; n < size; ++n) {
    bool got = false;
    if ((n && s->watch.due()) || s->result->next(&got)) return SQL_ERROR;
    if (!got) break;
    if (size > 1) s->rowsetMarks.push_back(s->result->mark());
    ++s->fetched;
    const SQLRETURN one = bindRow(s, n);
    if (statusPtr) statusPtr[n] = rowStatus(one);
    errors += one == SQL_ERROR;
    info = info || one == SQL_SUCCESS_WITH_INFO;
  }
  for (SQLULEN i = n; statusPtr && i < size; ++i) statusPtr[i] = SQL_ROW_NOROW;
  if (fetchedPtr) *fetchedPtr = n;
  s->rowsetRows = n;
  s->position = 1;
  s->loaded = n;
  return n ? rowsetAnswer(n, errors, info) : SQL_NO_DATA;
}

// Where a static cursor's next rowset starts, by ODBC's rules: 0 before the start, past the
// last row after the end. *before: the move was cut at the first row (01S06).
uint64_t scrollTarget(Stmt* s, SQLSMALLINT orientation, SQLLEN offset, SQLULEN size, bool* before) {
  const int64_t last = static_cast<int64_t>(s->staticRows->size());
  const int64_t after = last + 1;
  const int64_t cur = static_cast<int64_t>(s->rowsetStart);
  const int64_t rows = static_cast<int64_t>(size);
  const int64_t off = static_cast<int64_t>(offset);
  *before = false;
  auto absolute = [&](int64_t o) -> int64_t {
    if (o < 0) {
      if (-o <= last) return last + o + 1;
      if (-o > rows) return 0;
      *before = true;
      return 1;
    }
    if (o == 0) return 0;
    return o <= last ? o : after;
  };
  switch (orientation) {
    case SQL_FETCH_NEXT:
      if (cur == 0) return 1;
      return cur + rows <= last ? cur + rows : after;
    case SQL_FETCH_PRIOR:
      if (cur == 0 || cur == 1) return 0;
      if (cur >= after) return last < rows ? 1 : last - rows + 1;
      if (cur <= rows) {
        *before = true;
        return 1;
      }
      return cur - rows;
    case SQL_FETCH_FIRST: return 1;
    case SQL_FETCH_LAST: return rows <= last ? last - rows + 1 : 1;
    case SQL_FETCH_ABSOLUTE: return absolute(off);
    default: {  // SQL_FETCH_RELATIVE
      if ((cur == 0 && off > 0) || (cur >= after && off < 0)) return absolute(off);
      if (cur == 0) return 0;
      if (cur >= after) return after;
      if (cur + off < 1) {
        if (cur == 1 || -off > rows) return 0;
        *before = true;
        return 1;
      }
      return cur + off <= last ? cur + off : after;
    }
  }
}

SQLRETURN fetchStatic(Stmt* s, SQLSMALLINT orientation, SQLLEN offset, SQLULEN size, SQLULEN* fetchedPtr,
                      SQLUSMALLINT* statusPtr) {
  const uint64_t last = s->staticRows->size();
  bool before = false;
  uint64_t start = scrollTarget(s, orientation, offset, size, &before);
  if (start > last) start = last + 1;  // an empty result: every rowset is past its end
  s->rowsetStart = start;
  s->rowsetRows = 0;
  s->position = 1;
  s->loaded = 0;
  SQLULEN n = 0, errors = 0;
  bool info = false;
  if (start >= 1 && start <= last) {
    for (; n < size && start + n <= last; ++n) {
      if (n && s->watch.due()) return SQL_ERROR;
      const SQLRETURN one = s->result->restore((*s->staticRows)[start - 1 + n]) ? SQL_ERROR : bindRow(s, n);
      if (statusPtr) statusPtr[n] = rowStatus(one);
      errors += one == SQL_ERROR;
      info = info || one == SQL_SUCCESS_WITH_INFO;
    }
  }
  for (SQLULEN i = n; statusPtr && i < size; ++i) statusPtr[i] = SQL_ROW_NOROW;
  if (fetchedPtr) *fetchedPtr = n;
  s->rowsetRows = n;
  s->loaded = n;
  s->fetched = n ? start : 0;
  if (!n) return SQL_NO_DATA;
  if (before) post(MsgFetchBefore);
  return rowsetAnswer(n, errors, info || before);
}

}  // namespace

SQLRETURN openStaticCursor(Stmt* s) {
  s->staticRows.reset();
  s->rowsetStart = 0;
  if (s->cursorType != SQL_CURSOR_STATIC) return SQL_SUCCESS;
  if (!s->result->comesBack()) {
    post(MsgOptionChanged) << "the cursor over this result is forward-only";
    return SQL_SUCCESS_WITH_INFO;
  }
  auto rows = std::make_unique<BigArray<uint32_t>>();
  for (;;) {
    bool got = false;
    if (s->watch.due() || s->result->skip(&got)) return SQL_ERROR;
    if (!got) break;
    if (!rows->push_back(s->result->mark())) return SQL_ERROR;
  }
  s->staticRows = std::move(rows);
  return SQL_SUCCESS;
}

SQLRETURN fetchRowset(Stmt* s, SQLSMALLINT orientation, SQLLEN offset, SQLULEN size, SQLULEN* fetchedPtr,
                      SQLUSMALLINT* statusPtr) {
  if (!s->cursorOpen || !s->result) {
    post(MsgNoCursor);
    return SQL_ERROR;
  }
  switch (orientation) {
    case SQL_FETCH_NEXT: break;
    case SQL_FETCH_PRIOR: case SQL_FETCH_FIRST: case SQL_FETCH_LAST: case SQL_FETCH_ABSOLUTE:
    case SQL_FETCH_RELATIVE:
      if (s->staticRows) break;
      post(MsgFetchType);
      return SQL_ERROR;
    default:  // SQL_FETCH_BOOKMARK among them: SQL_ATTR_USE_BOOKMARKS is off
      post(MsgOrientation) << static_cast<int32_t>(orientation);
      return SQL_ERROR;
  }
  if (fetchedPtr) *fetchedPtr = 0;
  s->dataColumn = 0;
  s->dataOffset = 0;
  const SQLRETURN r = s->staticRows ? fetchStatic(s, orientation, offset, size, fetchedPtr, statusPtr)
                                    : fetchForward(s, size, fetchedPtr, statusPtr);
  if (s->watch.stopped) s->closeCursor();  // canceled or timed out: the rest is not read
  return r;
}

SQLLEN cursorRowCount(Stmt* s) {
  return s->staticRows ? static_cast<SQLLEN>(s->staticRows->size()) : s->result->rowCount();
}

bool loadPosition(Stmt* s) {
  if (!s->rowsetRows) {
    post(MsgNoCursor);
    return false;
  }
  if (s->position == s->loaded) return true;
  if (s->position < 1 || s->position > s->rowsetRows) {
    post(MsgCursorPosition) << "no row at the position in the rowset";
    return false;
  }
  const uint32_t mark = s->staticRows ? (*s->staticRows)[s->rowsetStart - 1 + s->position - 1]
                                      : s->rowsetMarks[s->position - 1];
  if (mark == ResultSet::kNoMark) {
    post(MsgUnsupported) << "SQLGetData on an earlier row of this result's rowset";
    return false;
  }
  if (s->result->restore(mark)) return false;
  s->loaded = s->position;
  s->dataColumn = 0;
  s->dataOffset = 0;
  return true;
}

SQLRETURN setPosition(Stmt* s, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lock) {
  if (!s->cursorOpen || !s->result) {
    post(MsgNoCursor);
    return SQL_ERROR;
  }
  if (operation != SQL_POSITION) {
    post(MsgUnsupported) << "SQLSetPos but with SQL_POSITION: the cursor is read-only";
    return SQL_ERROR;
  }
  if (lock != SQL_LOCK_NO_CHANGE) {
    post(MsgUnsupported) << "row locks";
    return SQL_ERROR;
  }
  if (!s->rowsetRows) {
    post(MsgCursorState) << "no rowset is fetched";
    return SQL_ERROR;
  }
  const SQLULEN size = std::max(s->rowArraySize, s->rowsetRows);
  if (row > size) {
    post(MsgRowValue) << "the rowset has fewer rows";
    return SQL_ERROR;
  }
  if (row == 0 || row > s->rowsetRows) {
    post(MsgCursorPosition) << (row ? "the rowset has no row there" : "SQL_POSITION takes one row, not 0");
    return SQL_ERROR;
  }
  s->position = row;
  s->dataColumn = 0;
  s->dataOffset = 0;
  return SQL_SUCCESS;
}

// ---- attributes and information ---------------------------------------------------------------

bool setCursorAttr(Stmt* s, SQLINTEGER attr, SQLULEN v, SQLRETURN* r) {
  *r = SQL_SUCCESS;
  switch (attr) {
    case SQL_ATTR_ROW_ARRAY_SIZE:
    case SQL_ROWSET_SIZE:
      if (v == 0) {
        post(MsgAttributeValue) << "a rowset has at least one row";
        *r = SQL_ERROR;
      } else {
        (attr == SQL_ROWSET_SIZE ? s->rowsetSize : s->rowArraySize) = v;
      }
      return true;
    case SQL_ATTR_CURSOR_TYPE:
    case SQL_ATTR_CURSOR_SCROLLABLE: {
      SQLULEN type = v;
      if (attr == SQL_ATTR_CURSOR_SCROLLABLE) {
        if (v != SQL_SCROLLABLE && v != SQL_NONSCROLLABLE) type = ~SQLULEN{0};
        else if (v == SQL_NONSCROLLABLE) type = SQL_CURSOR_FORWARD_ONLY;
        else type = s->cursorType == SQL_CURSOR_FORWARD_ONLY ? SQL_CURSOR_STATIC : s->cursorType;
      }
      if (s->cursorOpen) {
        post(MsgCursorState) << "a cursor is open";
        *r = SQL_ERROR;
      } else if (type == SQL_CURSOR_KEYSET_DRIVEN || type == SQL_CURSOR_DYNAMIC) {
        s->cursorType = SQL_CURSOR_STATIC;
        post(MsgOptionChanged) << "the cursor is static";
        *r = SQL_SUCCESS_WITH_INFO;
      } else if (type == SQL_CURSOR_FORWARD_ONLY || type == SQL_CURSOR_STATIC) {
        s->cursorType = type;
      } else {
        post(MsgAttributeValue) << "no such cursor type";
        *r = SQL_ERROR;
      }
      return true;
    }
    case SQL_ATTR_CURSOR_SENSITIVITY:
      if (v == SQL_SENSITIVE) {
        post(MsgOptionChanged) << "the cursor is insensitive: the tables are read-only";
        *r = SQL_SUCCESS_WITH_INFO;
      } else if (v != SQL_INSENSITIVE && v != SQL_UNSPECIFIED) {
        post(MsgAttributeValue) << "no such sensitivity";
        *r = SQL_ERROR;
      }
      return true;
    default: return false;
  }
}

bool getCursorAttr(Stmt* s, SQLINTEGER attr, SQLULEN* v) {
  switch (attr) {
    case SQL_ATTR_ROW_ARRAY_SIZE: *v = s->rowArraySize; return true;
    case SQL_ROWSET_SIZE: *v = s->rowsetSize; return true;
    case SQL_ATTR_CURSOR_TYPE: *v = s->cursorType; return true;
    case SQL_ATTR_CURSOR_SCROLLABLE:
      *v = s->cursorType == SQL_CURSOR_STATIC ? SQL_SCROLLABLE : SQL_NONSCROLLABLE;
      return true;
    case SQL_ATTR_CURSOR_SENSITIVITY: *v = SQL_INSENSITIVE; return true;
    case SQL_ATTR_ROW_NUMBER:  // the current row's number in the result, 0 when there is none
      if (!s->cursorOpen || !s->rowsetRows) *v = 0;
      else if (s->staticRows) *v = s->rowsetStart + s->position - 1;
      else *v = s->fetched - s->rowsetRows + s->position;
      return true;
    default: return false;
  }
}

bool cursorInfo(SQLUSMALLINT type, SQLUINTEGER* value, const char** text) {
  constexpr SQLUINTEGER kScrolls = SQL_CA1_NEXT | SQL_CA1_ABSOLUTE | SQL_CA1_RELATIVE;
  constexpr SQLUINTEGER kPosition = SQL_CA1_POS_POSITION | SQL_CA1_LOCK_NO_CHANGE;
  *text = nullptr;
  switch (type) {
    case SQL_SCROLL_OPTIONS: *value = SQL_SO_FORWARD_ONLY | SQL_SO_STATIC; return true;
    case SQL_FETCH_DIRECTION:
      *value = SQL_FD_FETCH_NEXT | SQL_FD_FETCH_FIRST | SQL_FD_FETCH_LAST | SQL_FD_FETCH_PRIOR |
               SQL_FD_FETCH_ABSOLUTE | SQL_FD_FETCH_RELATIVE;
      return true;
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1: *value = SQL_CA1_NEXT | kPosition; return true;
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2:
      *value = SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_MAX_ROWS_SELECT;
      return true;
    case SQL_STATIC_CURSOR_ATTRIBUTES1: *value = kScrolls | kPosition; return true;
    case SQL_STATIC_CURSOR_ATTRIBUTES2:
      *value = SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_MAX_ROWS_SELECT | SQL_CA2_CRC_EXACT;
      return true;
    case SQL_KEYSET_CURSOR_ATTRIBUTES1: case SQL_KEYSET_CURSOR_ATTRIBUTES2:
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES1: case SQL_DYNAMIC_CURSOR_ATTRIBUTES2:
      *value = 0;  // asked for, these cursors are static
      return true;
    case SQL_POS_OPERATIONS: *value = SQL_POS_POSITION; return true;
    case SQL_CURSOR_SENSITIVITY: *value = SQL_INSENSITIVE; return true;
    case SQL_GETDATA_EXTENSIONS:
      *value = SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND | SQL_GD_BLOCK;
      return true;
    case SQL_ROW_UPDATES: *text = "N"; return true;
    default: return false;
  }
}

}  // namespace kodrv
