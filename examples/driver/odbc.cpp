// The ODBC entry points: handles, connections, statements, results and diagnostics.
//
// Every entry point runs as a call (run below): it takes the lock of the handle's
// connection (the environment's for environment calls), clears the handle's diagnostics
// and installs them as the thread's error list for the library, writes a trace line when
// the connection traces, and turns any C++ exception into HY001/HY000 so that none crosses
// into the driver manager.
#include <atomic>
#include <cstring>
#include <functional>
#include <new>

#include "drv.h"

namespace kodrv {

// ---- messages and diagnostics ------------------------------------------------------------

namespace {

// One table row: the message id that post looks up, the five-character SQLSTATE it carries (six
// bytes with the terminator, which post copies whole), and the text template whose %s and %n
// markers take the values the caller streams after post(...).
struct MsgDef {
  Msg id;
  const char* state;
  const char* text;
};

// Searched from the start by post, so each id should appear once; a repeated id would only ever
// yield its first row. Several ids share a state, such as 42000 or 22018, and differ only in text.
const MsgDef kMessages[] = {
    {MsgSyntax, "42000", "Syntax error: the statement stops at %s1; expected %s2."},
    {MsgNotSelect, "HYC00", "The driver does not run this statement: a %s1."},
    {MsgUnsupported, "HYC00", "The driver does not run %s1."},
    {MsgNoTable, "42S02", "Table '%s1' not found."},
    {MsgNoColumn, "42S22", "Column '%s1' not found."},
    {MsgBadDatabase, "08001", "The Database directory '%s1' cannot be opened: %s2."},
    {MsgNoDatabase, "08001", "No Database directory: the data source '%s1' names none."},
    {MsgBadPassword, "28000", "Login failed for user '%s1': wrong password."},
    {MsgBadFile, "HY000", "The table file '%s1' cannot be read: %s2."},
    {MsgSequence, "HY010", "Function sequence error: %s1."},
    {MsgColumnIndex, "07009", "Invalid descriptor index %n1: the result has %n2 columns."},
    {MsgBufferType, "HY003", "Invalid application buffer type %n1."},
    {MsgTruncated, "01004", "String data, right truncated."},
    {MsgInvalidNumber, "22018", "Invalid character value for cast: the text is not a number."},
    {MsgOutOfRange, "22003", "Numeric value out of range."},
    {MsgNoIndicator, "22002", "Indicator variable required but not supplied: the value is NULL."},
    {MsgAttribute, "HY092", "Invalid attribute or option identifier %n1."},
    {MsgInfoType, "HY096", "Information type %n1 out of range."},
    {MsgBufferLength, "HY090", "Invalid string or buffer length."},
    {MsgFunctionId, "HY095", "Function type %n1 out of range."},
    {MsgIdentifierType, "HY097", "Column type %n1 out of range."},
    {MsgScopeType, "HY098", "Scope type %n1 out of range."},
    {MsgNullableType, "HY099", "Nullable type %n1 out of range."},
    {MsgUniqueType, "HY100", "Uniqueness option type %n1 out of range."},
    {MsgAccuracyType, "HY101", "Accuracy option type %n1 out of range."},
    {MsgCursorOpen, "24000", "Invalid cursor state: a result set is open."},
    {MsgOptionChanged, "01S02", "Option value changed: %s1."},
    {MsgTraceFile, "01000", "Tracing is off: the trace file '%s1' cannot be opened."},
    {MsgLibrary, "HY000", "%s1"},
    {MsgOrderPosition, "42000", "ORDER BY position %n1 is out of range: the result has %n2 columns."},
    {MsgFetchType, "HY106", "Fetch type out of range: the cursor is forward-only."},
    {MsgNotConnected, "08003", "Connection not open."},
    {MsgConnected, "08002", "Connection name in use: the connection is open."},
    {MsgHandleBusy, "HY010", "Function sequence error: the connection is open."},
    {MsgGrammar, "HY000", "The SQL grammar cannot be used: %s1."},
    {MsgEscape, "22019", "Invalid escape character: ESCAPE takes one character."},
    {MsgNoCursor, "24000", "Invalid cursor state: no result set is open."},
    {MsgBadTableName, "42S02", "Table '%s1' not found: %s2."},
    {MsgTooComplex, "42000", "The statement is too complex: %s1."},
    {MsgParamNotBound, "07002", "COUNT field incorrect: parameter %n1 of %n2 is not bound."},
    {MsgParamIndex, "07009", "Invalid descriptor index %n1: the statement has %n2 parameters."},
    {MsgSqlType, "HY004", "Invalid SQL data type %n1."},
    {MsgNullPointer, "HY009", "Invalid use of null pointer: %s1."},
    {MsgRestricted, "07006", "Restricted data type attribute violation: %s1."},
    {MsgDatetime, "22008", "Datetime field overflow: %s1."},
    {MsgPieces, "HY019", "Non-character and non-binary data sent in pieces."},
    {MsgParamIoType, "HY105", "Invalid parameter type %n1: parameters are input only."},
    {MsgBadDatetime, "22007", "Invalid datetime format: %s1."},
    {MsgNotDatetime, "22018", "Invalid character value for cast: the text is no ISO date, time or timestamp."},
    {MsgRestrictedType, "07006", "Restricted data type attribute violation: a %s1 value does not convert to C type %n2."},
    {MsgFraction, "01S07", "Fractional truncation: %s1."},
    {MsgQuery, "42000", "Syntax error or access violation: %s1."},
    {MsgNotNumber, "22018", "Invalid character value for cast: %s1 is not a number."},
    {MsgOverflow, "22003", "Numeric value out of range: %s1."},
    {MsgCanceled, "HY008", "Operation canceled."},
    {MsgTimeout, "HYT00", "Timeout expired: the statement ran longer than its %n1 s."},
    {MsgRowValue, "HY107", "Row value out of range: %s1."},
    {MsgCursorPosition, "HY109", "Invalid cursor position: %s1."},
    {MsgAttributeValue, "HY024", "Invalid attribute value: %s1."},
    {MsgFetchBefore, "01S06", "Attempt to fetch before the result set returned the first rowset."},
    {MsgOrientation, "HY106", "Fetch type out of range: %n1."},
    {MsgCursorState, "24000", "Invalid cursor state: %s1."},
    {MsgTableExists, "42S01", "Table '%s1' already exists."},
    {MsgBusy, "HY000", "Table '%s1' is busy: another writer held it for %n1 ms."},
    {MsgReadOnly, "HY000", "The data source is read-only (%s1): the statement would change a table."},
    {MsgBadValue, "22018", "Invalid character value for cast: '%s1' does not fit column %s2 of type %s3."},
    {MsgNotNull, "23000", "Integrity constraint violation: column %s1 is NOT NULL."},
    {MsgValueCount, "21S01", "Insert value list does not match column list: %n1 values for %n2 columns."},
    {MsgTableChanged, "HY000", "Table '%s1' changed its columns since the statement was prepared: prepare it again."},
    {MsgColumnExists, "42S21", "Column '%s1' already exists: a table names each column once."},
    {MsgDuplicateKey, "23000", "Integrity constraint violation: duplicate value '%s1' for PRIMARY KEY column %s2."},
    {MsgCardinality, "21000", "Cardinality violation: a scalar subquery returned more than one row."},
    {MsgColumnCount, "21S01", "%s1 has %n2 columns where %n3 are wanted."},
    {MsgCast, "22018", "Invalid character value for cast: '%s1' is not a %s2."},
};

// Put in front of the text each time a message is read through SQLGetDiagRec or
// SQL_DIAG_MESSAGE_TEXT. It is not stored in the record, so trace lines show the bare text.
const char kPrefix[] = "[kocore][kodrv]";

}  // namespace

// The error list calls this for every record it creates. Making a DrvError gives each record the
// state slot that post, stampStates and stateOf reach through dynamic_cast. The unnamed fourth
// argument is dropped.
KoError* DrvErrorList::allocError(uint16_t number, const char* text, ErrorType type, uint16_t, int32_t native) {
  return new DrvError(number, text, type, native);
}

// Loops until there are no records and no pending memory error, so removeFirstError must also take
// the pending memory error away or the loop would not end. Static records, such as the shared
// memory error, belong to the library and are not deleted.
void DrvErrorList::clear() {
  while (getErrorCount() || isMemoryErrorPending()) {
    KoError* e = removeFirstError();
    if (e && !e->isStatic()) delete e;
  }
}

// Adds the message as a record on the thread's current list, which run has set to the handle's own
// diagnostics. An id with no row returns the library's dummy error, so a caller's chained << still
// has something to write into.
KoError& post(Msg id) {
  for (const MsgDef& m : kMessages)
    if (m.id == id) {
      // Class 01 is the warning class: 01004 (truncation) and 01S02 (option changed) become
      // warnings, while 42000, HY010 and every other state become errors.
      bool warning = m.state[0] == '0' && m.state[1] == '1';
      KoError& e = addDatabaseError(id, id, m.text, warning ? ErrTypeWarning : ErrTypeError);
      // The state is set only when the record really is a DrvError; a record of another type keeps
      // no state, and stateOf later reports it as HY000.
      if (DrvError* d = dynamic_cast<DrvError*>(&e)) std::memcpy(d->state, m.state, 6);
      return e;
    }
  return KoErrorKeeper::getDummyError();
}

// Gives a state to each record that has none yet, meaning records the library added itself rather
// than through post. A record carrying the out-of-memory number gets HY001 whatever the caller
// passes. Callers that know the context, such as 08001 for a connection string or 01000 for a
// trace file, stamp first; run's later pass with HY000 then skips those records because their
// state is already set.
void stampStates(const char* state) {
  KoErrorList* list = KoErrorKeeper::getCurrentList();
  if (!list) return;
  for (uint32_t i = 0; i < list->getErrorCount(); ++i) {
    DrvError* d = dynamic_cast<DrvError*>(list->getNodeAtPos(i));
    if (!d || d->state[0]) continue;
    std::memcpy(d->state, d->getNumber() == kMsgOutOfMemory ? "HY001" : state, 6);
  }
}

// Resolves a record's state in order: a memory error is HY001, a DrvError with a state gives that
// state, and anything else is HY000. Both diagnostic calls and the trace use it, so they always
// agree.
const char* stateOf(KoError* e) {
  if (e->isMemoryError()) return "HY001";
  DrvError* d = dynamic_cast<DrvError*>(e);
  return d && d->state[0] ? d->state : "HY000";
}

// ---- traces --------------------------------------------------------------------------------

// One KoTrace per trace file and process, shared by the connections that name it: made
// (and the file started afresh) by the first connection that traces there and kept open
// until the process ends, so that a later connection never erases what earlier ones,
// failed logins included, traced.
struct SharedTrace {
  // The open trace file, written by every connection that holds this entry.
  KoTrace trace;
  // The key openTrace matches on, as an exact string: two spellings of the same file, such as a
  // relative and an absolute path, make two entries.
  std::string path;
};

namespace {

// Taken only around the lookup and creation in openTrace; writing lines does not take it.
KoSemaphore* gTraceLock = nullptr;  // made on first use, lives with the process
// Entries are added and never removed or freed, so the SharedTrace pointer a connection keeps
// stays valid for the life of the process.
std::vector<SharedTrace*>* gTraces = nullptr;

// Returns the entry for this path, creating it and starting the file on first use. Returns null
// when the lock cannot be entered or the file will not open; in the second case the library's
// records stay on the current list, and connect stamps them 01000.
SharedTrace* openTrace(const std::string& path) {
  if (koSemaphoreEnter(&gTraceLock)) return nullptr;
  SharedTrace* found = nullptr;
  if (!gTraces) gTraces = new std::vector<SharedTrace*>;
  // Paths are added only when not found, so there is at most one match; the loop keeps the last
  // one it sees.
  for (SharedTrace* t : *gTraces)
    if (t->path == path) found = t;
  if (!found) {
    found = new SharedTrace;
    found->path = path;
    // A nonzero result from initialize is a failure; the half-made entry is deleted and never
    // enters the registry, so a later connection tries the file again.
    if (found->trace.initialize(nullptr, 0, path.c_str())) {
      delete found;
      found = nullptr;
    } else {
      // Every line is written as it ends; not synced to disk each time (that costs a
      // millisecond a line), so a crash of the process loses nothing, one of the machine may.
      found->trace.flags |= KoTrace::FlagTimeStamps;
      found->trace.flags &= ~KoTrace::FlagFlushFile;
      gTraces->push_back(found);
    }
  }
  koSemaphoreExit(&gTraceLock);
  return found;
}

// Names a return code for the closing trace line; any code not listed here shows as "?".
const char* returnName(SQLRETURN r) {
  switch (r) {
    case SQL_SUCCESS: return "SQL_SUCCESS";
    case SQL_SUCCESS_WITH_INFO: return "SQL_SUCCESS_WITH_INFO";
    case SQL_NO_DATA: return "SQL_NO_DATA";
    case SQL_ERROR: return "SQL_ERROR";
    case SQL_INVALID_HANDLE: return "SQL_INVALID_HANDLE";
    case SQL_NEED_DATA: return "SQL_NEED_DATA";
    default: return "?";
  }
}

}  // namespace

// Tracing is best effort: a line that cannot be written leaves its record, not a failed call.
void Dbc::traceLine(const std::string& line) {
  // trace is null when the connection does not trace, which makes this a no-op; the result of
  // writeLine is deliberately discarded.
  if (trace) (void)trace->trace.writeLine(line.c_str());
}

// The lock is destroyed with the connection, so nothing may enter it after SQLFreeHandle deletes
// the handle.
Dbc::~Dbc() { koSemaphoreDestroy(&lock); }

// Every way a statement ends (SQLFreeHandle, SQLDisconnect) goes through this destructor, so each
// deleted statement makes this listStatement call with false.
Stmt::~Stmt() { listStatement(this, false); }

// Returns every piece of cursor state to its "no cursor" value: the result, the static rows, the
// rowset window and marks, the SQLGetData column and offset, and the fetch counters. The plan,
// column bindings and parameter bindings are kept, so SQLExecute can run the same statement again.
// execute calls this before each run, and it also serves SQL_CLOSE, SQLCloseCursor, SQLMoreResults
// and a failed cursor open.
void Stmt::closeCursor() {
  result.reset();
  cursorOpen = false;
  dataColumn = 0;
  dataOffset = 0;
  fetched = 0;
  staticRows.reset();
  rowsetStart = 0;
  rowsetRows = 0;
  rowsetMarks.clear();
  position = loaded = 0;
}

// ---- calls ---------------------------------------------------------------------------------

namespace {

// Checks that a handle passed by the application is live and of the kind expected. A null pointer,
// a handle whose magic a free has zeroed, or a handle of another kind all give nullptr, and every
// entry point then answers SQL_INVALID_HANDLE without touching diagnostics.
template <typename T>
T* handleOf(SQLHANDLE h, HandleKind kind) {
  Handle* x = static_cast<Handle*>(h);
  if (!x || x->magic != 0x6B6F6472 || x->kind != kind) return nullptr;
  return static_cast<T*>(x);
}

// A statement answers with its connection, so statement calls share that connection's trace and
// lock; an environment gives null.
Dbc* dbcOf(Handle* h) {
  if (h->kind == HandleKind::Dbc) return static_cast<Dbc*>(h);
  if (h->kind == HandleKind::Stmt) return static_cast<Stmt*>(h)->dbc;
  return nullptr;
}

// A connection and all its statements share a single lock, so no two calls on any of them run at
// once. An environment gives null, and callers fall back to gEnvLock.
KoSemaphore** lockOf(Handle* h) {
  if (h->kind == HandleKind::Env) return nullptr;
  return &dbcOf(h)->lock;
}

KoSemaphore* gEnvLock = nullptr;  // environments are few: one lock for all of them

// Labels a trace line with the thread id followed by the handle's serials. For example, thread 12
// on statement 5 of connection 3 gives "[12] dbc3.stmt5"; an environment gives only "[12] ".
std::string who(Handle* h) {
  std::string s = "[" + std::to_string(bosThreadId()) + "] ";
  if (Dbc* d = dbcOf(h)) s += "dbc" + std::to_string(d->serial);
  if (h->kind == HandleKind::Stmt) s += ".stmt" + std::to_string(static_cast<Stmt*>(h)->serial);
  return s;
}

// Runs body as the call name on handle h (see the top of this file). describe, when given,
// says what the call was asked, for the trace.
template <typename Body>
SQLRETURN run(Handle* h, const char* name, const std::function<std::string()>& describe, Body body) {
  // Picks the lock as described at lockOf: the connection's lock for connection and statement
  // handles, the shared one for environments.
  KoSemaphore** lock = lockOf(h);
  if (!lock) lock = &gEnvLock;
  // This fails before any diagnostics change, so the previous call's records remain readable.
  if (koSemaphoreEnter(lock)) return SQL_ERROR;  // no memory for the lock itself
  // Each call begins with an empty diagnostic area, so SQLGetDiagRec reports only the records from
  // the latest call on this handle.
  h->diag.clear();
  // Without the handle's list installed, records would go to another list and the pop at
  // the end would take that one away.
  if (KoErrorKeeper::setErrorList(&h->diag)) {
    koSemaphoreExit(lock);
    return SQL_ERROR;  // no memory for the thread's record
  }
  // A cancel flagged on the statement's watch while no call was running is acted on here, at the
  // start of the next call on that statement. exchange clears the flag in the same step, so it
  // takes effect once.
  if (h->kind == HandleKind::Stmt) {
    Stmt* s = static_cast<Stmt*>(h);
    if (s->watch.cancelIdle.exchange(false, std::memory_order_acquire)) cancelParamData(s);
  }
  Dbc* dbc = dbcOf(h);
  bool tracing = dbc && dbc->trace;
  // describe is called only when tracing, so calls that do not trace never build the string, and
  // the trace records the request before the body runs.
  if (tracing) dbc->traceLine(who(h) + " " + name + (describe ? " " + describe() : std::string()));
  SQLRETURN r;
  try {
    // Every exception stops here: bad_alloc becomes the library's pending memory error (HY001),
    // and anything else becomes an HY000 record reading "unexpected failure".
    r = body();
  } catch (const std::bad_alloc&) {
    KoErrorKeeper::addMemoryError();
    r = SQL_ERROR;
  } catch (...) {
    post(MsgLibrary) << "unexpected failure";
    r = SQL_ERROR;
  }
  // Records still without a state after the body become HY000, or HY001 when they carry the
  // out-of-memory number.
  stampStates("HY000");
  // Kept for SQL_DIAG_RETURNCODE, which reads it later without running the body again.
  h->diag.lastReturn = r;
  dbc = dbcOf(h);  // a connect may have started the trace
  if (dbc && dbc->trace) {
    std::string line = who(h) + " " + name + " = " + returnName(r);
    // Each record of the call goes on its own indented line below the return code, showing state
    // and text without kPrefix.
    for (KoError* e = h->diag.getFirstNode(); e; e = h->diag.getNextNode())
      line += std::string("\n    ") + stateOf(e) + " " + e->getErrorText();
    dbc->traceLine(line);
  }
  // The list is handed back before the lock is released, so the thread's list never points at this
  // handle's diagnostics while another thread works on them.
  KoErrorKeeper::giveUpErrorList();
  koSemaphoreExit(lock);
  return r;
}

// The same wrapper for calls whose trace line needs no description of the request.
template <typename Body>
SQLRETURN run(Handle* h, const char* name, Body body) {
  return run(h, name, std::function<std::string()>(), body);
}

// Success, or success with info when a warning was posted along the way.
SQLRETURN status(bool info) { return info ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS; }

}  // namespace

// Lets statement-level code outside these entry points use the same handle check and call wrapper:
// an invalid handle gives SQL_INVALID_HANDLE, and anything else runs the body under the
// connection's lock.
SQLRETURN runOnStmt(SQLHSTMT h, const char* name, const std::function<SQLRETURN(Stmt*)>& body) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, name, [&]() -> SQLRETURN { return body(s); });
}

namespace {

// ---- connecting --------------------------------------------------------------------------

struct Settings {
  // The data source's settings and the application's input gathered for connect. password comes
  // from the data source, given is the password the application passed, and trace and readOnly are
  // still raw text that isOn judges.
  std::string dsn, database, trace, traceFile, password, user, given, readOnly;
  // Tells a null password pointer (nothing given) apart from an empty string that was given,
  // because connect fails the first and compares the second.
  bool haveGiven = false;
};

// Reads one key from the data source's section of ODBC.INI. A missing key gives the empty default,
// and a value longer than 1023 characters is cut to fit the buffer.
std::string profile(const std::string& dsn, const char* key) {
  char out[1024] = "";
  char file[] = "ODBC.INI";
  ntGetProfileString(dsn.c_str(), key, "", out, sizeof out, file);
  return out;
}

// With no data source name nothing is read, and a connection string must then supply Database
// itself. SQLDriverConnect calls this before reading its own keys so that those keys override the
// data source.
void readDsn(Settings* s) {
  if (s->dsn.empty()) return;
  s->database = profile(s->dsn, "Database");
  s->trace = profile(s->dsn, "Trace");
  s->traceFile = profile(s->dsn, "TraceFile");
  s->password = profile(s->dsn, "Password");
  s->readOnly = profile(s->dsn, "ReadOnly");
}

// Where a connection traces: TraceFile, else kodrv.trc in the current directory. A leading
// "~" stands for the user's home directory (HOME, or USERPROFILE on Windows) and "%p" for
// the process id, so that each process has a file of its own (the first connection of a
// process that traces to a file starts it afresh).
std::string traceFileName(const std::string& setting) {
  // Empty means the default name in the current directory.
  std::string file = setting.empty() ? "kodrv.trc" : setting;
  // Only "~" alone or "~" followed by a slash or backslash is a home reference; "~name/x" is left
  // as written.
  if (file[0] == '~' && (file.size() == 1 || file[1] == '/' || file[1] == '\\')) {
    const char* home = bosGetEnv("HOME");
    if (!home) home = bosGetEnv("USERPROFILE");
    // With neither variable set, the "~" stays in the name as a literal character.
    if (home) file.replace(0, 1, home);
  }
  uint32_t pid = 0;
  bostskid(&pid);
  // Replaces every "%p" in the name. For example, HOME=/h, pid 42 and the setting "~/t%p.trc" give
  // "/h/t42.trc". The search starts again from the beginning after each replacement, but a pid's
  // digits hold no "%p", so the loop ends.
  for (size_t at; (at = file.find("%p")) != std::string::npos;) file.replace(at, 2, std::to_string(pid));
  return file;
}

// Empty is off. Otherwise a value is on when isTrueStr accepts it or it begins with y or Y, as
// "Yes" does.
bool isOn(const std::string& v) {
  return !v.empty() && (isTrueStr(reinterpret_cast<const unsigned char*>(v.c_str())) || v[0] == 'y' || v[0] == 'Y');
}

// Checks in order: already connected (08002, trace left alone), then the trace opens, then the
// database directory, then the password. Because the trace opens before the checks, failed logins
// are traced too. The connection's fields are set only when every check passes, so a failure
// leaves the handle as it was.
SQLRETURN connect(Dbc* dbc, Settings& s, const std::string& describe) {
  if (dbc->connected) {
    post(MsgConnected);
    return SQL_ERROR;
  }
  bool info = false;
  // When the trace file will not open, the library's own records about why become 01000 and the
  // last one is turned into a warning. The driver then adds its own 01000 record, and a connection
  // that otherwise succeeds returns SQL_SUCCESS_WITH_INFO.
  if (isOn(s.trace)) {
    std::string file = traceFileName(s.traceFile);
    dbc->trace = openTrace(file);
    if (dbc->trace) {
      dbc->traceLine(who(dbc) + " connecting: " + describe);
    } else {
      // The library said why the file did not open; the connection goes on untraced.
      stampStates("01000");
      KoErrorKeeper::setLastErrorType(ErrTypeWarning);
      post(MsgTraceFile) << file.c_str();
      info = true;
    }
  }
  SQLRETURN r = SQL_SUCCESS;
  if (s.database.empty()) {
    post(MsgNoDatabase) << (s.dsn.empty() ? "(none)" : s.dsn.c_str());
    r = SQL_ERROR;
  } else if (uint16_t kind = bosfattr(s.database.c_str()); kind != 2) {
    post(MsgBadDatabase) << s.database.c_str() << (kind ? "it is not a directory" : "it does not exist");
    r = SQL_ERROR;
  }
  // The password is compared and never written anywhere.
  if (r == SQL_SUCCESS && !s.password.empty() && (!s.haveGiven || s.given != s.password)) {
    post(MsgBadPassword) << s.user.c_str();
    r = SQL_ERROR;
  }
  if (r == SQL_ERROR) return r;  // the failure still reaches the trace; then it closes
  dbc->dsn = s.dsn;
  dbc->database = s.database;
  dbc->user = s.user;
  // Judged once at connect. SQLGetConnectAttr then reports read-only whatever SQL_ATTR_ACCESS_MODE
  // holds.
  dbc->readOnly = isOn(s.readOnly);
  dbc->connected = true;
  return status(info);
}

// A connection-string value without its braces ("}}" inside stands for "}").
std::string unbrace(const KoSubString* v) {
  if (!v) return std::string();
  std::string s(reinterpret_cast<const char*>(v->getData()), v->getLength());
  // Only a value that both starts with "{" and ends with "}" is unwrapped; "{abc" stays as it is.
  // For "{a}}b}": i=1 adds a, i=2 adds "}" and skips the second "}", i=4 adds b, and the loop
  // stops before the closing brace, giving "a}b". A single "}" inside is kept.
  if (s.size() >= 2 && s.front() == '{' && s.back() == '}') {
    std::string out;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
      out += s[i];
      if (s[i] == '}' && s[i + 1] == '}') ++i;
    }
    return out;
  }
  return s;
}

// Case-insensitive, so "pwd" and "PASSWORD" both count. It is used only to hide the value in the
// trace description.
bool isPasswordKey(const std::string& k) {
  return strEqualCi(k.c_str(), "PWD") || strEqualCi(k.c_str(), "Password");
}

// A failed connection stops tracing (the trace file stays open for the next connection).
void closeTraceOnFailure(Dbc* dbc) {
  // The caller runs this after run has returned, so the failing connect's closing trace line is
  // written before the pointer is dropped.
  if (!dbc->connected) dbc->trace = nullptr;
}

// ---- statements ----------------------------------------------------------------------------

const std::vector<ColumnInfo>* columnsOf(Stmt* s) {
  // An executed result comes first. Before execution the prepared plan's columns serve, so
  // describing columns works right after SQLPrepare. With neither present, callers see zero
  // columns.
  if (s->result) return &s->result->columns;
  if (s->plan) return &s->plan->columns();
  return nullptr;
}

bool checkColumn(Stmt* s, SQLUSMALLINT col) {
  const std::vector<ColumnInfo>* cols = columnsOf(s);
  uint32_t n = cols ? static_cast<uint32_t>(cols->size()) : 0;
  // Columns are numbered from 1 and column 0 (bookmarks) is never accepted. With 3 columns, asking
  // for 4 posts "Invalid descriptor index 4: the result has 3 columns." (07009).
  if (col < 1 || col > n) {
    post(MsgColumnIndex) << static_cast<uint32_t>(col) << n;
    return false;
  }
  return true;
}

SQLRETURN prepare(Stmt* s, const std::string& sql) {
  // Refused while parameter data is still expected, and refused while a cursor is open (24000);
  // the application must close the cursor first.
  if (awaitingParamData(s)) return SQL_ERROR;
  if (s->cursorOpen) {
    post(MsgCursorOpen);
    return SQL_ERROR;
  }
  // The old result goes before compiling; a compile that fails leaves plan null, so a later
  // SQLExecute reports HY010 "no statement is prepared".
  s->result.reset();
  s->plan = compileStatement(s->dbc, sql.c_str());
  return s->plan ? SQL_SUCCESS : SQL_ERROR;
}

// Needs a prepared plan and no open cursor. The earlier result is then cleared and the plan runs,
// going through executeWithParams when it has parameters.
SQLRETURN execute(Stmt* s) {
  if (awaitingParamData(s)) return SQL_ERROR;
  if (!s->plan) {
    post(MsgSequence) << "no statement is prepared";
    return SQL_ERROR;
  }
  if (s->cursorOpen) {
    post(MsgCursorOpen);
    return SQL_ERROR;
  }
  s->closeCursor();
  if (s->plan->params) return executeWithParams(s);
  s->result = s->plan->execute(s);
  if (!s->result) return SQL_ERROR;
  // A result with no columns is a change statement: no cursor opens, and the result stays only to
  // answer SQLRowCount.
  s->cursorOpen = !s->result->columns.empty();  // a change has a row count and no cursor
  if (!s->cursorOpen) return SQL_SUCCESS;
  const SQLRETURN r = openStaticCursor(s);
  // If the cursor cannot open, everything is cleared, so the statement is not left half open.
  if (r == SQL_ERROR) s->closeCursor();
  return r;
}

// Catalog functions replace any prepared statement: the plan is dropped, so a following SQLExecute
// reports HY010 and SQLDescribeCol describes the catalog result. A null result means the catalog
// function failed and leaves no cursor.
SQLRETURN openCatalog(Stmt* s, std::unique_ptr<ResultSet> r) {
  if (s->cursorOpen) {
    post(MsgCursorOpen);
    return SQL_ERROR;
  }
  s->plan.reset();
  s->closeCursor();
  if (!r) return SQL_ERROR;
  s->result = std::move(r);
  s->cursorOpen = true;
  const SQLRETURN opened = openStaticCursor(s);
  if (opened == SQL_ERROR) s->closeCursor();
  return opened;
}

// Takes the statement out of its connection's list, so SQLDisconnect will not delete it a second
// time.
void freeStmt(Stmt* s) {
  Dbc* d = s->dbc;
  for (size_t i = 0; i < d->stmts.size(); ++i)
    if (d->stmts[i] == s) d->stmts.erase(d->stmts.begin() + static_cast<long>(i));
}

// Wraps the application's SQL text in double quotes for the trace description.
std::string quoted(const SQLCHAR* text, SQLINTEGER length) {
  return "\"" + inString(text, length) + "\"";
}

// A negative length is rejected only when there is a buffer to write into. With a null buffer, the
// length goes straight to putText and only outLength can be filled.
SQLRETURN putString(const std::string& v, SQLPOINTER buffer, SQLINTEGER length, SQLINTEGER* outLength) {
  if (length < 0 && buffer) {
    post(MsgBufferLength);
    return SQL_ERROR;
  }
  return putText(v, static_cast<SQLCHAR*>(buffer), length, outLength);
}

}  // namespace
}  // namespace kodrv

using namespace kodrv;

// ---- handles -------------------------------------------------------------------------------

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  // With nowhere to put the handle there is no handle to carry diagnostics either, so only
  // SQL_ERROR comes back.
  if (!output) return SQL_ERROR;
  switch (type) {
    case SQL_HANDLE_ENV: {
      // An environment is made outside run because no handle exists yet to lock or record on.
      // nothrow lets a failed allocation still store null in *output.
      Env* e = new (std::nothrow) Env;
      *output = e;
      return e ? SQL_SUCCESS : SQL_ERROR;
    }
    case SQL_HANDLE_DBC: {
      Env* env = handleOf<Env>(input, HandleKind::Env);
      if (!env) return SQL_INVALID_HANDLE;
      // Shared by connections under every environment and starting at 1; these numbers name
      // connections in the trace, as in "dbc1".
      static std::atomic<uint32_t> serial{0};
      return run(env, "SQLAllocHandle", [&]() -> SQLRETURN {
        // A throwing new here becomes HY001 on the environment through run.
        Dbc* d = new Dbc(env);
        d->serial = ++serial;
        *output = d;
        return SQL_SUCCESS;
      });
    }
    case SQL_HANDLE_STMT: {
      Dbc* dbc = handleOf<Dbc>(input, HandleKind::Dbc);
      if (!dbc) return SQL_INVALID_HANDLE;
      return run(dbc, "SQLAllocHandle(STMT)", [&]() -> SQLRETURN {
        // A statement needs an open connection: before SQLConnect, or after SQLDisconnect, the
        // result is 08003.
        if (!dbc->connected) {
          post(MsgNotConnected);
          return SQL_ERROR;
        }
        // Statement serials count across all connections, so the second statement made in the
        // process is stmt2 on whichever connection made it.
        static std::atomic<uint32_t> serial{0};
        Stmt* s = new Stmt(dbc);
        s->serial = ++serial;
        // Copied once at allocation: a later SQL_ATTR_METADATA_ID on the connection changes only
        // statements allocated afterwards.
        s->metadataId = dbc->metadataId;
        dbc->stmts.push_back(s);
        *output = s;
        return SQL_SUCCESS;
      });
    }
    default:
      return SQL_ERROR;
  }
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE h) {
  switch (type) {
    case SQL_HANDLE_ENV: {
      Env* e = handleOf<Env>(h, HandleKind::Env);
      if (!e) return SQL_INVALID_HANDLE;
      // The magic is zeroed before delete so that handleOf no longer matches the handle. An
      // environment is freed without the lock and without checking for connections still open on
      // it.
      e->magic = 0;
      delete e;
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_DBC: {
      Dbc* d = handleOf<Dbc>(h, HandleKind::Dbc);
      if (!d) return SQL_INVALID_HANDLE;
      // An open connection refuses to be freed (HY010), and the application must call
      // SQLDisconnect first. The handle is deleted only after run returns, because run still
      // writes to its diagnostics and trace after the body.
      SQLRETURN r = run(d, "SQLFreeHandle(DBC)", [&]() -> SQLRETURN {
        if (d->connected) {
          post(MsgHandleBusy);
          return SQL_ERROR;
        }
        return SQL_SUCCESS;
      });
      if (r == SQL_SUCCESS) {
        d->magic = 0;
        delete d;  // its lock goes with it; no other thread may use a handle being freed
      }
      return r;
    }
    case SQL_HANDLE_STMT: {
      Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
      if (!s) return SQL_INVALID_HANDLE;
      // The statement is unlinked under its connection's lock but deleted only once run has
      // returned, because run writes lastReturn and the trace after the body.
      SQLRETURN r = run(s, "SQLFreeHandle(STMT)", [&]() -> SQLRETURN {
        freeStmt(s);
        return SQL_SUCCESS;
      });
      s->magic = 0;
      delete s;
      return r;
    }
    default:
      return SQL_ERROR;
  }
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT h, SQLUSMALLINT option) {
  // SQL_DROP is simply a statement free and goes before the handle check here, since SQLFreeHandle
  // performs its own.
  if (option == SQL_DROP) return SQLFreeHandle(SQL_HANDLE_STMT, h);
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLFreeStmt", [&]() -> SQLRETURN {
    switch (option) {
      case SQL_CLOSE: s->closeCursor(); return SQL_SUCCESS;
      // Drops every column binding, so the next fetch fills no buffers until SQLBindCol is called
      // again.
      case SQL_UNBIND: s->bindings.clear(); return SQL_SUCCESS;
      // Forgets every parameter binding; executing a statement with parameters afterwards needs
      // new bindings.
      case SQL_RESET_PARAMS: s->paramBindings.clear(); return SQL_SUCCESS;
      default: post(MsgAttribute) << static_cast<uint32_t>(option); return SQL_ERROR;
    }
  });
}

SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER) {
  Env* e = handleOf<Env>(h, HandleKind::Env);
  if (!e) return SQL_INVALID_HANDLE;
  return run(e, "SQLSetEnvAttr", [&]() -> SQLRETURN {
    switch (attr) {
      // The version arrives as an integer packed into the pointer argument. It is stored without
      // checking, and later decides the types reported for columns and in SQLGetTypeInfo.
      case SQL_ATTR_ODBC_VERSION: e->odbcVersion = static_cast<SQLINTEGER>(reinterpret_cast<intptr_t>(value)); return SQL_SUCCESS;
      case SQL_ATTR_CONNECTION_POOLING:
      case SQL_ATTR_CP_MATCH:
      // Accepted without effect; SQLGetEnvAttr reports fixed values for them.
      case SQL_ATTR_OUTPUT_NTS: return SQL_SUCCESS;
      default: post(MsgAttribute) << static_cast<int32_t>(attr); return SQL_ERROR;
    }
  });
}

SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER, SQLINTEGER* outLength) {
  Env* e = handleOf<Env>(h, HandleKind::Env);
  if (!e) return SQL_INVALID_HANDLE;
  return run(e, "SQLGetEnvAttr", [&]() -> SQLRETURN {
    SQLINTEGER v = 0;
    switch (attr) {
      case SQL_ATTR_ODBC_VERSION: v = e->odbcVersion; break;
      case SQL_ATTR_OUTPUT_NTS: v = SQL_TRUE; break;
      case SQL_ATTR_CONNECTION_POOLING: v = SQL_CP_OFF; break;
      case SQL_ATTR_CP_MATCH: v = SQL_CP_STRICT_MATCH; break;
      default: post(MsgAttribute) << static_cast<int32_t>(attr); return SQL_ERROR;
    }
    // Written as a 32-bit integer whatever buffer length the application states; a null value
    // pointer only skips the write.
    if (value) *static_cast<SQLINTEGER*>(value) = v;
    if (outLength) *outLength = sizeof v;
    return SQL_SUCCESS;
  });
}

// ---- connections ---------------------------------------------------------------------------

SQLRETURN SQL_API SQLConnect(SQLHDBC h, SQLCHAR* dsn, SQLSMALLINT dsnLength, SQLCHAR* user, SQLSMALLINT userLength,
                             SQLCHAR* password, SQLSMALLINT passwordLength) {
  Dbc* d = handleOf<Dbc>(h, HandleKind::Dbc);
  if (!d) return SQL_INVALID_HANDLE;
  Settings s;
  s.dsn = inString(dsn, dsnLength);
  s.user = inString(user, userLength);
  // A null pointer means no password was given, while an empty string counts as one given (see
  // Settings::haveGiven).
  s.haveGiven = password != nullptr;
  s.given = inString(password, passwordLength);
  // Built before run so the trace shows what was asked; the password shows only as *** and only
  // when one was given.
  std::string describe = "DSN=" + s.dsn + ";UID=" + s.user + (s.haveGiven ? ";PWD=***" : "");
  SQLRETURN r = run(d, "SQLConnect", [&]() -> SQLRETURN {
    // Read inside run, so any records from reading the data source go to this connection's
    // diagnostics.
    readDsn(&s);
    SQLRETURN r = connect(d, s, describe);
    return r;
  });
  closeTraceOnFailure(d);
  return r;
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC h, SQLHWND, SQLCHAR* in, SQLSMALLINT inLength, SQLCHAR* out,
                                   SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT) {
  Dbc* d = handleOf<Dbc>(h, HandleKind::Dbc);
  if (!d) return SQL_INVALID_HANDLE;
  // Copied once; the parser's view points into this string, which outlives the parser.
  std::string text = inString(in, inLength);
  SQLRETURN r = run(d, "SQLDriverConnect", [&]() -> SQLRETURN {
    KoSubString view(reinterpret_cast<const unsigned char*>(text.c_str()), static_cast<uint32_t>(text.size()));
    KoValueParser parser(&view, ';', "connection string");
    // A connection string the parser rejects fails the call; the parser's records become 08001.
    if (parser.initialize()) {
      stampStates("08001");
      return SQL_ERROR;
    }
    // What the trace shows: every attribute, password values masked.
    std::string describe;
    for (uint16_t i = 0; i < parser.getAttributeCount(); ++i) {
      KoSubString* key = parser.getAttributeKey(i);
      std::string k(reinterpret_cast<const char*>(key->getData()), key->getLength());
      // Every attribute appears in the trace in the order given, with password values masked.
      // "DSN=x;PWD={s}" is traced as "DSN=x;PWD=***".
      describe += (describe.empty() ? "" : ";") + k + "=" + (isPasswordKey(k) ? "***" : unbrace(parser.getAttributeValue(key)));
    }
    Settings s;
    // The data source is read first; each key the connection string sets afterwards overrides what
    // the data source gave.
    s.dsn = unbrace(parser.getAttributeValue("DSN"));
    readDsn(&s);
    KoSubString* v = nullptr;
    // Database and DBQ both name the directory. A nonzero result from this two-name lookup fails
    // the call as 08001. When neither is present, v stays null and the data source's Database
    // stands.
    if (parser.getAttributeValue("Database", "DBQ", v)) {
      stampStates("08001");
      return SQL_ERROR;
    }
    if (v) s.database = unbrace(v);
    if ((v = parser.getAttributeValue("Trace"))) s.trace = unbrace(v);
    if ((v = parser.getAttributeValue("TraceFile"))) s.traceFile = unbrace(v);
    if ((v = parser.getAttributeValue("UID"))) s.user = unbrace(v);
    if ((v = parser.getAttributeValue("ReadOnly"))) s.readOnly = unbrace(v);
    if (parser.getAttributeValue("PWD", "Password", v)) {
      stampStates("08001");
      return SQL_ERROR;
    }
    // haveGiven is set only when PWD or Password appears, so an absent key and an empty value are
    // judged differently by connect.
    if (v) s.haveGiven = true, s.given = unbrace(v);
    SQLRETURN r = connect(d, s, describe);
    // When connect fails nothing is written to the output string.
    if (r == SQL_ERROR) return r;
    // The completed connection string is the one given: nothing is asked for.
    return putText(text, out, outMax, outLength) == SQL_SUCCESS_WITH_INFO ? SQL_SUCCESS_WITH_INFO : r;
  });
  closeTraceOnFailure(d);
  return r;
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC h) {
  Dbc* d = handleOf<Dbc>(h, HandleKind::Dbc);
  if (!d) return SQL_INVALID_HANDLE;
  SharedTrace* trace = nullptr;
  SQLRETURN r = run(d, "SQLDisconnect", [&]() -> SQLRETURN {
    // Statements go with the connection, as ODBC asks of a driver.
    for (Stmt* s : d->stmts) {
      // Zeroing the magic makes the application's copies of these handles invalid, and each delete
      // runs ~Stmt.
      s->magic = 0;
      delete s;
    }
    d->stmts.clear();
    // The connection's cached tables and its parser go with the statements; a new connect starts
    // without them.
    d->tables.clear();
    d->parser.reset();
    d->connected = false;
    // Kept so the disconnect's own closing line can still go through the trace, which run writes
    // before it returns.
    trace = d->trace;
    return SQL_SUCCESS;
  });
  // Clearing the pointer needs the lock again once run has released it. A connection that was not
  // tracing skips the lock. Disconnecting a connection that was never open still succeeds.
  if (trace && koSemaphoreEnter(&d->lock) == KoStatusOk) {
    d->trace = nullptr;
    koSemaphoreExit(&d->lock);
  }
  return r;
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER) {
  Dbc* d = handleOf<Dbc>(h, HandleKind::Dbc);
  if (!d) return SQL_INVALID_HANDLE;
  return run(d, "SQLSetConnectAttr", [&]() -> SQLRETURN {
    // Integer attributes arrive packed into the pointer argument.
    SQLUINTEGER v = static_cast<SQLUINTEGER>(reinterpret_cast<uintptr_t>(value));
    switch (attr) {
      case SQL_ATTR_AUTOCOMMIT:
        // Every statement commits as it runs: manual-commit mode is not entered. The call
        // says so (01S02) rather than failing, as clients that ask for it while connecting
        // (pyodbc's default) would not connect at all; a ROLLBACK they ask later fails.
        d->manualAsked = v == SQL_AUTOCOMMIT_OFF;
        if (d->manualAsked) {
          post(MsgOptionChanged) << "autocommit stays on: every statement commits as it runs (no manual-commit mode)";
          return SQL_SUCCESS_WITH_INFO;
        }
        return SQL_SUCCESS;
      // Stored so SQLGetConnectAttr can report it; nothing else in this code reads it.
      case SQL_ATTR_LOGIN_TIMEOUT: d->loginTimeout = v; return SQL_SUCCESS;
      case SQL_ATTR_ACCESS_MODE:
        // A value outside the two modes is posted as HY092, naming the attribute.
        if (v != SQL_MODE_READ_ONLY && v != SQL_MODE_READ_WRITE) {
          post(MsgAttribute) << static_cast<int32_t>(attr);
          return SQL_ERROR;
        }
        // A data source set ReadOnly outranks this, as SQLGetConnectAttr shows.
        d->accessMode = v;
        return SQL_SUCCESS;
      case SQL_ATTR_CONNECTION_TIMEOUT:
      case SQL_ATTR_TXN_ISOLATION:
      case SQL_ATTR_QUIET_MODE:
      case SQL_ATTR_PACKET_SIZE:
      case SQL_ATTR_ASYNC_ENABLE:
        // Accepted and ignored; SQLGetConnectAttr reports 0 or "off" for the ones it knows.
        return SQL_SUCCESS;
      // Anything other than SQL_TRUE becomes SQL_FALSE, so a stray 2 means false.
      case SQL_ATTR_METADATA_ID: d->metadataId = v == SQL_TRUE ? SQL_TRUE : SQL_FALSE; return SQL_SUCCESS;
      case 1064:  // SQL_ATTR_ANSI_APP, which unixODBC's driver manager passes on
        return SQL_SUCCESS;
      default: post(MsgAttribute) << static_cast<int32_t>(attr); return SQL_ERROR;
    }
  });
}

SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length,
                                    SQLINTEGER* outLength) {
  Dbc* d = handleOf<Dbc>(h, HandleKind::Dbc);
  if (!d) return SQL_INVALID_HANDLE;
  return run(d, "SQLGetConnectAttr", [&]() -> SQLRETURN {
    SQLUINTEGER v = 0;
    switch (attr) {
      case SQL_ATTR_AUTOCOMMIT: v = d->autocommit; break;
      case SQL_ATTR_LOGIN_TIMEOUT: v = d->loginTimeout; break;
      // A ReadOnly data source always reads back as read-only; otherwise whatever the application
      // last set.
      case SQL_ATTR_ACCESS_MODE: v = d->readOnly ? SQL_MODE_READ_ONLY : d->accessMode; break;
      case SQL_ATTR_CONNECTION_TIMEOUT: v = 0; break;
      case SQL_ATTR_TXN_ISOLATION: v = 0; break;
      // Dead means not connected, so it reads true both before SQLConnect and after SQLDisconnect.
      case SQL_ATTR_CONNECTION_DEAD: v = d->connected ? SQL_CD_FALSE : SQL_CD_TRUE; break;
      case SQL_ATTR_AUTO_IPD: v = SQL_FALSE; break;
      case SQL_ATTR_METADATA_ID: v = d->metadataId; break;
      case SQL_ATTR_ASYNC_ENABLE: v = SQL_ASYNC_ENABLE_OFF; break;
      // The catalog is the database directory's path, returned as text instead of a number.
      case SQL_ATTR_CURRENT_CATALOG: return putString(d->database, value, length, outLength);
      default: post(MsgAttribute) << static_cast<int32_t>(attr); return SQL_ERROR;
    }
    // Written as a 32-bit unsigned value whatever buffer length the application states.
    if (value) *static_cast<SQLUINTEGER*>(value) = v;
    if (outLength) *outLength = sizeof v;
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT completion) {
  // Autocommit only: every statement committed as it ran, so there is nothing to commit or
  // roll back, and ending a transaction succeeds as ODBC has it in that mode; but a
  // ROLLBACK asked by an application that wanted manual-commit mode, of changes it made
  // since, fails: they are on disk.
  if (type == SQL_HANDLE_ENV) return handleOf<Env>(h, HandleKind::Env) ? SQL_SUCCESS : SQL_INVALID_HANDLE;
  Dbc* d = handleOf<Dbc>(h, HandleKind::Dbc);
  if (!d) return SQL_INVALID_HANDLE;
  return run(d, "SQLEndTran", [&]() -> SQLRETURN {
    // For example: the application asked to turn autocommit off and then ran an insert. A ROLLBACK
    // fails with HYC00, while a COMMIT succeeds. Either way the flag is cleared first, so a second
    // ROLLBACK with nothing changed since succeeds.
    const bool lost = completion == SQL_ROLLBACK && d->manualAsked && d->changedSinceEnd;
    d->changedSinceEnd = false;
    if (lost) {
      post(MsgUnsupported) << "ROLLBACK: the statements since the last commit committed as they ran (autocommit only)";
      return SQL_ERROR;
    }
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLGetInfo(SQLHDBC h, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT length,
                             SQLSMALLINT* outLength) {
  Dbc* d = handleOf<Dbc>(h, HandleKind::Dbc);
  if (!d) return SQL_INVALID_HANDLE;
  // The trace shows the information type number; the answer itself comes from getInfo.
  return run(d, "SQLGetInfo", [&] { return "type " + std::to_string(type); },
             [&]() -> SQLRETURN { return getInfo(d, type, value, length, outLength); });
}

SQLRETURN SQL_API SQLNativeSql(SQLHDBC h, SQLCHAR* in, SQLINTEGER inLength, SQLCHAR* out, SQLINTEGER outMax,
                               SQLINTEGER* outLength) {
  Dbc* d = handleOf<Dbc>(h, HandleKind::Dbc);
  if (!d) return SQL_INVALID_HANDLE;
  // The text comes back exactly as given, with no rewriting of escapes, truncated by putString's
  // rules when the buffer is short.
  return run(d, "SQLNativeSql", [&]() -> SQLRETURN { return putString(inString(in, inLength), out, outMax, outLength); });
}

// ---- statements ----------------------------------------------------------------------------

SQLRETURN SQL_API SQLPrepare(SQLHSTMT h, SQLCHAR* text, SQLINTEGER length) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  // The trace shows the SQL text in quotes before compiling.
  return run(s, "SQLPrepare", [&] { return quoted(text, length); },
             [&]() -> SQLRETURN { return prepare(s, inString(text, length)); });
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT h) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLExecute", [&]() -> SQLRETURN {
    // The Running object lasts for the execution only and goes out of scope before run stamps and
    // traces, as it does in SQLExecDirect and the fetch calls.
    Running running(s);
    return execute(s);
  });
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT h, SQLCHAR* text, SQLINTEGER length) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLExecDirect", [&] { return quoted(text, length); }, [&]() -> SQLRETURN {
    Running running(s);
    SQLRETURN r = prepare(s, inString(text, length));
    // A failed prepare skips the run. A successful one leaves the plan in place, so SQLExecute can
    // run the same text again without another prepare.
    return r == SQL_ERROR ? r : execute(s);
  });
}

// Not a call under the connection's lock, which the statement's running call holds; the
// handle is looked up among the live statements before it is touched (cursor.cpp).
SQLRETURN SQL_API SQLCancel(SQLHSTMT h) {
  // Runs without run, so no trace line is written and the statement's diagnostics are not cleared.
  return cancelStatement(h);
}

SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLSetStmtAttr", [&]() -> SQLRETURN {
    // Integer attributes arrive packed into the pointer argument; pointer attributes use value as
    // it is.
    SQLULEN v = reinterpret_cast<SQLULEN>(value);
    // Parameter attributes are tried first, then cursor attributes, and only the rest reach the
    // switch. Each helper returns true when it owns the attribute and gives its result through the
    // out value, so an attribute handled there never falls through.
    if (SQLRETURN r; setParamAttr(s, attr, value, &r)) return r;
    SQLRETURN cursor = SQL_SUCCESS;
    if (setCursorAttr(s, attr, v, &cursor)) return cursor;
    switch (attr) {
      // Stored only; any row limit is applied by the code that reads maxRows.
      case SQL_ATTR_MAX_ROWS: s->maxRows = v; return SQL_SUCCESS;
      case SQL_ATTR_QUERY_TIMEOUT: s->queryTimeout = v; return SQL_SUCCESS;
      // Kept and written by the fetch calls; the application's buffer must stay valid for as long
      // as it is set.
      case SQL_ATTR_ROWS_FETCHED_PTR: s->rowsFetchedPtr = static_cast<SQLULEN*>(value); return SQL_SUCCESS;
      case SQL_ATTR_ROW_STATUS_PTR: s->rowStatusPtr = static_cast<SQLUSMALLINT*>(value); return SQL_SUCCESS;
      case SQL_ATTR_ROW_BIND_TYPE: s->rowBindType = v; return SQL_SUCCESS;
      case SQL_ATTR_ROW_BIND_OFFSET_PTR: s->bindOffsetPtr = static_cast<SQLULEN*>(value); return SQL_SUCCESS;
      case SQL_ATTR_NOSCAN: s->noScan = v; return SQL_SUCCESS;
      case SQL_ATTR_RETRIEVE_DATA: s->retrieveData = v; return SQL_SUCCESS;
      // Anything other than SQL_TRUE becomes SQL_FALSE, as on the connection.
      case SQL_ATTR_METADATA_ID: s->metadataId = v == SQL_TRUE ? SQL_TRUE : SQL_FALSE; return SQL_SUCCESS;
      case SQL_ATTR_CONCURRENCY:
        // Every concurrency other than read-only gives 01S02 and is not stored, so SQLGetStmtAttr
        // still reports read-only.
        if (v != SQL_CONCUR_READ_ONLY) {
          post(MsgOptionChanged) << "the cursor is read-only";
          return SQL_SUCCESS_WITH_INFO;
        }
        return SQL_SUCCESS;
      case SQL_ATTR_ASYNC_ENABLE:
      case SQL_ATTR_MAX_LENGTH:
      case SQL_ATTR_USE_BOOKMARKS:
        // Accepted and not stored; SQLGetStmtAttr reports their fixed values.
        return SQL_SUCCESS;
      default: post(MsgAttribute) << static_cast<int32_t>(attr); return SQL_ERROR;
    }
  });
}

SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER, SQLINTEGER* outLength) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLGetStmtAttr", [&]() -> SQLRETURN {
    // The parameter helper writes its own answer, so the call returns at once.
    if (getParamAttr(s, attr, value, outLength)) return SQL_SUCCESS;
    SQLULEN v = 0;
    // Returns from getCursorAttr with v filled count as answered, and the switch runs only when it
    // declines the attribute.
    if (!getCursorAttr(s, attr, &v)) switch (attr) {
      case SQL_ATTR_MAX_ROWS: v = s->maxRows; break;
      case SQL_ATTR_QUERY_TIMEOUT: v = s->queryTimeout; break;
      case SQL_ATTR_ROWS_FETCHED_PTR: v = reinterpret_cast<SQLULEN>(s->rowsFetchedPtr); break;
      case SQL_ATTR_ROW_STATUS_PTR: v = reinterpret_cast<SQLULEN>(s->rowStatusPtr); break;
      case SQL_ATTR_ROW_BIND_TYPE: v = s->rowBindType; break;
      case SQL_ATTR_ROW_BIND_OFFSET_PTR: v = reinterpret_cast<SQLULEN>(s->bindOffsetPtr); break;
      case SQL_ATTR_NOSCAN: v = s->noScan; break;
      case SQL_ATTR_RETRIEVE_DATA: v = s->retrieveData; break;
      case SQL_ATTR_CONCURRENCY: v = SQL_CONCUR_READ_ONLY; break;
      case SQL_ATTR_ASYNC_ENABLE: v = SQL_ASYNC_ENABLE_OFF; break;
      case SQL_ATTR_MAX_LENGTH: v = 0; break;
      case SQL_ATTR_USE_BOOKMARKS: v = SQL_UB_OFF; break;
      case SQL_ATTR_METADATA_ID: v = s->metadataId; break;
      default: post(MsgAttribute) << static_cast<int32_t>(attr); return SQL_ERROR;
    }
    // Written as a pointer-sized unsigned value, which is also how the pointer attributes come
    // back.
    if (value) *static_cast<SQLULEN*>(value) = v;
    if (outLength) *outLength = sizeof v;
    return SQL_SUCCESS;
  });
}

// ---- results -------------------------------------------------------------------------------

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT h, SQLSMALLINT* count) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLNumResultCols", [&]() -> SQLRETURN {
    const std::vector<ColumnInfo>* cols = columnsOf(s);
    // After SQLPrepare alone this counts the plan's columns; with neither a plan nor a result it
    // is 0, which is also the count for a change statement whose result has no columns.
    if (count) *count = static_cast<SQLSMALLINT>(cols ? cols->size() : 0);
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT h, SQLUSMALLINT col, SQLCHAR* name, SQLSMALLINT nameMax,
                                 SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                                 SQLSMALLINT* nullable) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLDescribeCol", [&]() -> SQLRETURN {
    if (!checkColumn(s, col)) return SQL_ERROR;
    const ColumnInfo& c = (*columnsOf(s))[col - 1];
    // The reported type depends on the environment's ODBC version, so one column can describe
    // differently to an ODBC 2 application and an ODBC 3 one.
    if (type) *type = reportedType(c.sqlType, s->dbc->env->odbcVersion);
    if (size) *size = c.size;
    if (digits) *digits = c.digits;
    if (nullable) *nullable = c.nullable;
    // The name is written last, so a truncated name still leaves the other outputs filled, and
    // putText's result becomes the call's.
    return putText(c.name, name, nameMax, nameLength);
  });
}

// The numeric answer's place: SQLLEN*, but a plain pointer in the 32-bit Windows headers.
#if defined(_WIN32) && !defined(_WIN64)
using NumericAttribute = SQLPOINTER;
#else
using NumericAttribute = SQLLEN*;
#endif

SQLRETURN SQL_API SQLColAttribute(SQLHSTMT h, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER text,
                                  SQLSMALLINT textMax, SQLSMALLINT* textLength, NumericAttribute numeric) {
  // On 32-bit Windows the parameter is a plain pointer and is treated as an SQLLEN* just the same.
  SQLLEN* number = static_cast<SQLLEN*>(numeric);
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLColAttribute", [&]() -> SQLRETURN {
    // The count is answered before any column check, so column 0 is accepted for these fields.
    if (field == SQL_DESC_COUNT || field == SQL_COLUMN_COUNT) {
      const std::vector<ColumnInfo>* cols = columnsOf(s);
      if (number) *number = cols ? static_cast<SQLLEN>(cols->size()) : 0;
      return SQL_SUCCESS;
    }
    if (!checkColumn(s, col)) return SQL_ERROR;
    const ColumnInfo& c = (*columnsOf(s))[col - 1];
    const std::string* str = nullptr;
    std::string scratch;
    SQLLEN n = 0;
    // The type's fixed facts (name, literal quote, radix, searchability) come from this lookup on
    // the column's SQL type.
    const TypeInfo& ty = typeInfo(c.sqlType);
    switch (field) {
      case SQL_DESC_NAME: case SQL_COLUMN_NAME: case SQL_DESC_LABEL: str = &c.name; break;
      case SQL_DESC_BASE_COLUMN_NAME: str = &c.baseColumn; break;
      case SQL_DESC_TABLE_NAME: case SQL_DESC_BASE_TABLE_NAME: str = &c.table; break;
      case SQL_DESC_TYPE_NAME: case SQL_DESC_LOCAL_TYPE_NAME: scratch = ty.name; str = &scratch; break;
      // scratch is empty here, so schema and catalog names come back as empty strings.
      case SQL_DESC_SCHEMA_NAME: case SQL_DESC_CATALOG_NAME: str = &scratch; break;
      case SQL_DESC_LITERAL_PREFIX: case SQL_DESC_LITERAL_SUFFIX:
        // A type with no quote character, such as a number, gives an empty prefix and suffix.
        scratch = ty.quote ? ty.quote : "";
        str = &scratch;
        break;
      case SQL_DESC_TYPE: n = ty.verboseType; break;  // SQL_DATETIME for a date, its code below
      // Uses the same version-dependent type as SQLDescribeCol.
      case SQL_DESC_CONCISE_TYPE: n = reportedType(c.sqlType, s->dbc->env->odbcVersion); break;
      case SQL_DESC_DATETIME_INTERVAL_CODE: n = ty.datetimeSub; break;
      // A datetime's precision is its fraction's digits; otherwise the column size.
      case SQL_DESC_PRECISION: n = isDatetime(c.sqlType) ? c.digits : static_cast<SQLLEN>(c.size); break;
      // The character length and the old-style precision field are both the column size.
      case SQL_DESC_LENGTH: case SQL_COLUMN_PRECISION: n = static_cast<SQLLEN>(c.size); break;
      case SQL_COLUMN_LENGTH: case SQL_DESC_OCTET_LENGTH: n = octetLength(c); break;
      case SQL_DESC_SCALE: case SQL_COLUMN_SCALE: n = c.digits; break;
      case SQL_DESC_DISPLAY_SIZE: n = displaySize(c); break;
      case SQL_DESC_NULLABLE: case SQL_COLUMN_NULLABLE: n = c.nullable; break;
      case SQL_DESC_UNSIGNED: n = ty.radix ? SQL_FALSE : SQL_TRUE; break;  // true for what is no number
      case SQL_DESC_CASE_SENSITIVE: n = ty.text ? SQL_TRUE : SQL_FALSE; break;
      case SQL_DESC_SEARCHABLE: n = ty.searchable; break;
      // Every column reports read-only, matching the cursor's read-only concurrency.
      case SQL_DESC_UPDATABLE: n = SQL_ATTR_READONLY; break;
      case SQL_DESC_AUTO_UNIQUE_VALUE: case SQL_DESC_FIXED_PREC_SCALE: n = SQL_FALSE; break;
      case SQL_DESC_NUM_PREC_RADIX: n = ty.radix; break;
      // A column with an empty name counts as unnamed.
      case SQL_DESC_UNNAMED: n = c.name.empty() ? SQL_UNNAMED : SQL_NAMED; break;
      default: post(MsgAttribute) << static_cast<uint32_t>(field); return SQL_ERROR;
    }
    // A string field is written only to the text buffer and leaves number untouched; a numeric
    // field writes only number.
    if (str) return putText(*str, static_cast<SQLCHAR*>(text), textMax, textLength);
    if (number) *number = n;
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLBindCol(SQLHSTMT h, SQLUSMALLINT col, SQLSMALLINT type, SQLPOINTER target, SQLLEN length,
                             SQLLEN* indicator) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLBindCol", [&]() -> SQLRETURN {
    // Column 0 (bookmarks) cannot be bound; the message reports 0 columns because the result is
    // not consulted here.
    if (col < 1) {
      post(MsgColumnIndex) << static_cast<uint32_t>(col) << 0u;
      return SQL_ERROR;
    }
    // Only negative lengths are rejected; 0 is accepted and is passed on to the fetch.
    if (length < 0) {
      post(MsgBufferLength);
      return SQL_ERROR;
    }
    // Bindings are indexed by column number and slot 0 stays unused. Binding column 3 on an empty
    // list makes 4 slots. Nothing checks the number against the result, so columns can be bound
    // before execution.
    if (s->bindings.size() <= col) s->bindings.resize(col + 1u);
    Binding& b = s->bindings[col];
    // A null target and a null indicator together unbind just this column and leave its slot
    // empty.
    if (!target && !indicator) {
      b = Binding();
      return SQL_SUCCESS;
    }
    b.type = type;
    b.target = target;
    b.length = length;
    b.indicator = indicator;
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT h) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLFetch", [&]() -> SQLRETURN {
    Running running(s);
    // A fetch uses the ODBC 3 row array size together with the fetched-count and status pointers
    // set as statement attributes.
    return fetchRowset(s, SQL_FETCH_NEXT, 0, s->rowArraySize, s->rowsFetchedPtr, s->rowStatusPtr);
  });
}

SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT h, SQLSMALLINT orientation, SQLLEN offset) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLFetchScroll", [&] { return std::to_string(orientation) + " " + std::to_string(offset); },
             [&]() -> SQLRETURN {
               Running running(s);
               return fetchRowset(s, orientation, offset, s->rowArraySize, s->rowsFetchedPtr, s->rowStatusPtr);
             });
}

// ODBC 2's block fetch: SQL_ROWSET_SIZE rows, the count and statuses in its own arguments.
SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT h, SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* fetched,
                                   SQLUSMALLINT* statuses) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLExtendedFetch", [&] { return std::to_string(orientation) + " " + std::to_string(offset); },
             [&]() -> SQLRETURN {
               Running running(s);
               // Unlike SQLFetchScroll, this uses SQL_ROWSET_SIZE and writes the count and
               // statuses through the caller's own arguments, not the statement's attribute
               // pointers.
               return fetchRowset(s, static_cast<SQLSMALLINT>(orientation), offset, s->rowsetSize, fetched,
                                  statuses);
             });
}

SQLRETURN SQL_API SQLSetPos(SQLHSTMT h, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lock) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLSetPos", [&]() -> SQLRETURN { return setPosition(s, row, operation, lock); });
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT h, SQLUSMALLINT col, SQLSMALLINT type, SQLPOINTER target, SQLLEN length,
                             SQLLEN* indicator) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLGetData", [&]() -> SQLRETURN {
    // A row must have been fetched from an open cursor; right after execution, or once the cursor
    // closes, the result is 24000.
    if (!s->cursorOpen || !s->result || !s->fetched) {
      post(MsgNoCursor);
      return SQL_ERROR;
    }
    if (!checkColumn(s, col)) return SQL_ERROR;
    if (length < 0) {
      post(MsgBufferLength);
      return SQL_ERROR;
    }
    // The current row is brought in first so that col refers to the row the cursor stands on.
    if (!loadPosition(s)) return SQL_ERROR;
    // Repeated calls on the same column continue from the offset convertValue advanced, so a long
    // value is read in pieces. Moving to another column starts that column from 0; returning to an
    // earlier column starts it again from the beginning.
    if (col != s->dataColumn) {
      s->dataColumn = col;
      s->dataOffset = 0;
    }
    // The result and its column list are indexed from zero, hence col - 1.
    return convertValue(s->result->get(col - 1u), s->result->columns[col - 1u], type, target, length, indicator,
                        &s->dataOffset, true);
  });
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT h, SQLLEN* count) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLRowCount", [&]() -> SQLRETURN {
    // -1 when no result exists, for example after SQLPrepare alone; otherwise cursorRowCount gives
    // the count for a change or for the cursor.
    if (count) *count = s->result ? cursorRowCount(s) : -1;
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT h) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLMoreResults", [&]() -> SQLRETURN {
    s->closeCursor();  // one result set a parameter set: the cursor closes, the next set runs
    // When nextParamSet runs a further parameter set its result is returned. Otherwise there is
    // nothing more: SQL_NO_DATA, with the cursor already closed.
    if (SQLRETURN r; nextParamSet(s, &r)) return r;
    return SQL_NO_DATA;
  });
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT h) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLCloseCursor", [&]() -> SQLRETURN {
    // Unlike SQLFreeStmt with SQL_CLOSE, which succeeds either way, closing a cursor that is not
    // open is 24000.
    if (!s->cursorOpen) {
      post(MsgNoCursor);
      return SQL_ERROR;
    }
    s->closeCursor();
    return SQL_SUCCESS;
  });
}

// ---- catalog -------------------------------------------------------------------------------

SQLRETURN SQL_API SQLTables(SQLHSTMT h, SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                            SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength, SQLCHAR* types,
                            SQLSMALLINT typesLength) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLTables", [&] { return quoted(table, tableLength); }, [&]() -> SQLRETURN {
    // Each name is passed with its length as given; openCatalog swaps the rows in as the
    // statement's result or reports the failure.
    return openCatalog(s, catalogTables(s, {catalog, catalogLength}, {schema, schemaLength}, {table, tableLength},
                                        {types, typesLength}));
  });
}

SQLRETURN SQL_API SQLColumns(SQLHSTMT h, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR* table,
                             SQLSMALLINT tableLength, SQLCHAR* column, SQLSMALLINT columnLength) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLColumns", [&] { return quoted(table, tableLength); }, [&]() -> SQLRETURN {
    std::string tables, columns;
    // Catalog and schema arguments are ignored. columnsArguments turns the table and column
    // patterns into strings or posts the error, and those strings are then passed as
    // null-terminated.
    if (!columnsArguments(s, {table, tableLength}, {column, columnLength}, &tables, &columns)) return SQL_ERROR;
    return openCatalog(s, catalogColumns(s->dbc, tables.c_str(), SQL_NTS, columns.c_str(), SQL_NTS));
  });
}

SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT h, SQLSMALLINT type) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLGetTypeInfo",
             [&]() -> SQLRETURN { return openCatalog(s, catalogTypes(type, s->dbc->env->odbcVersion)); });
}

SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT h, SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                 SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLPrimaryKeys", [&] { return quoted(table, tableLength); }, [&]() -> SQLRETURN {
    return openCatalog(s, catalogPrimaryKeys(s, {catalog, catalogLength}, {schema, schemaLength}, {table, tableLength}));
  });
}

SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT h, SQLCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, SQLCHAR* pkSchema,
                                 SQLSMALLINT pkSchemaLength, SQLCHAR* pkTable, SQLSMALLINT pkTableLength,
                                 SQLCHAR* fkCatalog, SQLSMALLINT fkCatalogLength, SQLCHAR* fkSchema,
                                 SQLSMALLINT fkSchemaLength, SQLCHAR* fkTable, SQLSMALLINT fkTableLength) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLForeignKeys", [&] { return quoted(pkTable, pkTableLength) + " " + quoted(fkTable, fkTableLength); },
             [&]() -> SQLRETURN {
               // The order of the names is fixed: primary-key catalog, schema and table first,
               // then the foreign-key three.
               const CatalogName names[6] = {{pkCatalog, pkCatalogLength}, {pkSchema, pkSchemaLength},
                                             {pkTable, pkTableLength},     {fkCatalog, fkCatalogLength},
                                             {fkSchema, fkSchemaLength},   {fkTable, fkTableLength}};
               return openCatalog(s, catalogForeignKeys(s, names));
             });
}

SQLRETURN SQL_API SQLStatistics(SQLHSTMT h, SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength, SQLUSMALLINT unique,
                                SQLUSMALLINT reserved) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLStatistics", [&] { return quoted(table, tableLength); }, [&]() -> SQLRETURN {
    return openCatalog(s, catalogStatistics(s, {catalog, catalogLength}, {schema, schemaLength}, {table, tableLength},
                                            unique, reserved));
  });
}

SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT h, SQLUSMALLINT identifierType, SQLCHAR* catalog,
                                    SQLSMALLINT catalogLength, SQLCHAR* schema, SQLSMALLINT schemaLength,
                                    SQLCHAR* table, SQLSMALLINT tableLength, SQLUSMALLINT scope,
                                    SQLUSMALLINT nullable) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLSpecialColumns", [&] { return quoted(table, tableLength); }, [&]() -> SQLRETURN {
    // identifierType, scope and nullable go to catalogSpecialColumns unchecked.
    return openCatalog(s, catalogSpecialColumns(s, identifierType, {catalog, catalogLength}, {schema, schemaLength},
                                                {table, tableLength}, scope, nullable));
  });
}

SQLRETURN SQL_API SQLProcedures(SQLHSTMT h, SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                SQLSMALLINT schemaLength, SQLCHAR* proc, SQLSMALLINT procLength) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLProcedures", [&] { return quoted(proc, procLength); }, [&]() -> SQLRETURN {
    return openCatalog(s, catalogProcedures(s, {catalog, catalogLength}, {schema, schemaLength}, {proc, procLength}));
  });
}

SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT h, SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                      SQLSMALLINT schemaLength, SQLCHAR* proc, SQLSMALLINT procLength,
                                      SQLCHAR* column, SQLSMALLINT columnLength) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLProcedureColumns", [&] { return quoted(proc, procLength); }, [&]() -> SQLRETURN {
    return openCatalog(s, catalogProcedureColumns(s, {catalog, catalogLength}, {schema, schemaLength},
                                                  {proc, procLength}, {column, columnLength}));
  });
}

SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT h, SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                     SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLTablePrivileges", [&] { return quoted(table, tableLength); }, [&]() -> SQLRETURN {
    return openCatalog(s, catalogTablePrivileges(s, {catalog, catalogLength}, {schema, schemaLength},
                                                 {table, tableLength}));
  });
}

SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT h, SQLCHAR* catalog, SQLSMALLINT catalogLength, SQLCHAR* schema,
                                      SQLSMALLINT schemaLength, SQLCHAR* table, SQLSMALLINT tableLength,
                                      SQLCHAR* column, SQLSMALLINT columnLength) {
  Stmt* s = handleOf<Stmt>(h, HandleKind::Stmt);
  if (!s) return SQL_INVALID_HANDLE;
  return run(s, "SQLColumnPrivileges", [&] { return quoted(table, tableLength); }, [&]() -> SQLRETURN {
    return openCatalog(s, catalogColumnPrivileges(s, {catalog, catalogLength}, {schema, schemaLength},
                                                  {table, tableLength}, {column, columnLength}));
  });
}

SQLRETURN SQL_API SQLGetFunctions(SQLHDBC h, SQLUSMALLINT id, SQLUSMALLINT* supported) {
  Dbc* d = handleOf<Dbc>(h, HandleKind::Dbc);
  if (!d) return SQL_INVALID_HANDLE;
  return run(d, "SQLGetFunctions", [&] { return "id " + std::to_string(id); },
             [&]() -> SQLRETURN { return getFunctions(id, supported) ? SQL_SUCCESS : SQL_ERROR; });
}

// ---- diagnostics ---------------------------------------------------------------------------

namespace {

// Only environment, connection and statement handles carry diagnostics here; any other type, or a
// handle failing handleOf, gives SQL_INVALID_HANDLE.
Handle* diagHandle(SQLSMALLINT type, SQLHANDLE h) {
  switch (type) {
    case SQL_HANDLE_ENV: return handleOf<Env>(h, HandleKind::Env);
    case SQL_HANDLE_DBC: return handleOf<Dbc>(h, HandleKind::Dbc);
    case SQL_HANDLE_STMT: return handleOf<Stmt>(h, HandleKind::Stmt);
    default: return nullptr;
  }
}

KoError* recordAt(Handle* h, SQLSMALLINT rec) {
  // Records are numbered from 1 in list order, and a number past the end gives null, which the
  // callers report as SQL_NO_DATA.
  uint32_t i = 1;
  for (KoError* e = h->diag.getFirstNode(); e; e = h->diag.getNextNode(), ++i)
    if (i == static_cast<uint32_t>(rec)) return e;
  return nullptr;
}

SQLINTEGER recordCount(Handle* h) {
  // A pending memory error counts as a record in addition to the list's own.
  return static_cast<SQLINTEGER>(h->diag.getErrorCount() + (h->diag.isMemoryErrorPending() ? 1 : 0));
}

// ISO 9075 for the standard's classes, ODBC 3.0 for the states ODBC adds.
const char* origin(const char* state, bool subclass) {
  // Class origin: only IM and HY are ODBC classes. For subclasses the listed ODBC additions count
  // too. So "01S02" gives class ISO 9075 and subclass ODBC 3.0, "22018" gives ISO 9075 for both,
  // and "HY000" gives ODBC 3.0 for both.
  bool odbc = !std::strncmp(state, "IM", 2) || !std::strncmp(state, "HY", 2);
  if (subclass)
    odbc = odbc || !std::strncmp(state, "01S", 3) || !std::strncmp(state, "42S", 3) || !std::strcmp(state, "07009") ||
           !std::strcmp(state, "08S01") || !std::strncmp(state, "21S", 3) || !std::strncmp(state, "25S", 3);
  return odbc ? "ODBC 3.0" : "ISO 9075";
}

// Diagnostics are read under the handle's lock but do not clear it.
template <typename Body>
SQLRETURN readDiag(Handle* h, Body body) {
  // The lock matches the one run would take, but the records are not cleared, no error list is
  // installed, and no trace line is written, so diagnostics can be read repeatedly.
  KoSemaphore** lock = lockOf(h);
  if (!lock) lock = &gEnvLock;
  if (koSemaphoreEnter(lock)) return SQL_ERROR;
  SQLRETURN r = body();
  koSemaphoreExit(lock);
  return r;
}

}  // namespace

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT rec, SQLCHAR* state,
                                SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT messageMax,
                                SQLSMALLINT* messageLength) {
  Handle* h = diagHandle(type, handle);
  if (!h) return SQL_INVALID_HANDLE;
  // A record number below 1, or a negative buffer size, fails at once without reading anything.
  if (rec < 1 || messageMax < 0) return SQL_ERROR;
  return readDiag(h, [&]() -> SQLRETURN {
    KoError* e = recordAt(h, rec);
    if (!e) return SQL_NO_DATA;
    // Five characters plus the terminator.
    if (state) std::memcpy(state, stateOf(e), 6);
    // A record with no native error reports its message number instead.
    if (native) *native = e->getNativeError() ? e->getNativeError() : e->getNumber();
    std::string text = std::string(kPrefix) + e->getErrorText();
    // When copyOut returns true and a message buffer was given, the call returns
    // SQL_SUCCESS_WITH_INFO; with no buffer, when only the length is asked for, it is plain
    // success.
    return copyOut(text, message, messageMax, messageLength) && message ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT rec, SQLSMALLINT field,
                                  SQLPOINTER info, SQLSMALLINT infoMax, SQLSMALLINT* infoLength) {
  Handle* h = diagHandle(type, handle);
  if (!h) return SQL_INVALID_HANDLE;
  return readDiag(h, [&]() -> SQLRETURN {
    // Shared by every text field: copyOut writes the value, and a true result with a buffer
    // present means SQL_SUCCESS_WITH_INFO.
    auto text = [&](const std::string& v) -> SQLRETURN {
      return copyOut(v, static_cast<SQLCHAR*>(info), infoMax, infoLength) && info ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    };
    // Header fields describe the whole call, so they are answered before rec is looked at and for
    // any record number.
    switch (field) {  // header fields
      case SQL_DIAG_NUMBER:
        if (info) *static_cast<SQLINTEGER*>(info) = recordCount(h);
        return SQL_SUCCESS;
      case SQL_DIAG_RETURNCODE:
        if (info) *static_cast<SQLRETURN*>(info) = h->diag.lastReturn;
        return SQL_SUCCESS;
      case SQL_DIAG_ROW_COUNT:
      case SQL_DIAG_CURSOR_ROW_COUNT:
        // Row counts exist only on statements; on other handles the call fails. A statement with
        // no result reports 0 here, whereas SQLRowCount reports -1.
        if (h->kind != HandleKind::Stmt) return SQL_ERROR;
        if (info) {
          Stmt* s = static_cast<Stmt*>(h);
          *static_cast<SQLLEN*>(info) = s->result ? cursorRowCount(s) : 0;
        }
        return SQL_SUCCESS;
      case SQL_DIAG_DYNAMIC_FUNCTION:
        if (h->kind != HandleKind::Stmt) return SQL_ERROR;
        // Judged only by whether a plan exists: any prepared statement reports "SELECT CURSOR",
        // and a statement whose plan a catalog call dropped reports an empty string.
        return text(static_cast<Stmt*>(h)->plan ? "SELECT CURSOR" : "");
      case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
        if (h->kind != HandleKind::Stmt) return SQL_ERROR;
        if (info) *static_cast<SQLINTEGER*>(info) = static_cast<Stmt*>(h)->plan ? SQL_DIAG_SELECT_CURSOR : SQL_DIAG_UNKNOWN_STATEMENT;
        return SQL_SUCCESS;
      default: break;
    }
    // From here on the fields describe a single record, which needs a number of 1 or more.
    if (rec < 1) return SQL_ERROR;
    KoError* e = recordAt(h, rec);
    if (!e) return SQL_NO_DATA;
    const char* st = stateOf(e);
    switch (field) {
      case SQL_DIAG_SQLSTATE: return text(st);
      case SQL_DIAG_NATIVE:
        // Same fallback as SQLGetDiagRec: the message number when there is no native error.
        if (info) *static_cast<SQLINTEGER*>(info) = e->getNativeError() ? e->getNativeError() : e->getNumber();
        return SQL_SUCCESS;
      case SQL_DIAG_MESSAGE_TEXT: return text(std::string(kPrefix) + e->getErrorText());
      case SQL_DIAG_CLASS_ORIGIN: return text(origin(st, false));
      case SQL_DIAG_SUBCLASS_ORIGIN: return text(origin(st, true));
      // Connections carry no name, so this is always empty.
      case SQL_DIAG_CONNECTION_NAME: return text("");
      case SQL_DIAG_SERVER_NAME: {
        Dbc* d = dbcOf(h);
        // The server name is the data source name; an environment has no connection and gives an
        // empty string.
        return text(d ? d->dsn : "");
      }
      case SQL_DIAG_ROW_NUMBER:
        // Records are never tied to a row or column, so these two fields always report "none".
        if (info) *static_cast<SQLLEN*>(info) = SQL_NO_ROW_NUMBER;
        return SQL_SUCCESS;
      case SQL_DIAG_COLUMN_NUMBER:
        if (info) *static_cast<SQLINTEGER*>(info) = SQL_NO_COLUMN_NUMBER;
        return SQL_SUCCESS;
      default: return SQL_ERROR;
    }
  });
}
