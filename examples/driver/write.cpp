// Changing tables: CREATE TABLE, DROP TABLE, INSERT, UPDATE and DELETE over the CSV files of
// the Database directory.
//
// A change is all or nothing on disk. The table's new contents are written to a twin beside
// its file (the file's name and "~"), closed, and put in the file's place in one step
// (bosFileReplace): a reader, of this process or another, opens the old file or the new
// one, and a failed write, a full disk or a killed process leaves the old file as it was
// (a twin a killed writer left is removed by the next writer). INSERT copies the file's
// bytes as they are and appends its rows: it neither parses nor loads the table. Every
// version a writer makes has another last-write time or size than the one it replaces
// (it waits out the clock's tick when both would be the same), so the connections' caches
// of loaded tables, keyed by those two, see every change.
//
// Writers of one table hold its lock (bosLockFile, a lock file beside it) from reading the
// table to replacing it, so no update is lost to another writer's; one that cannot have it
// within the wait reports the table busy. The driver commits every statement as it runs
// (autocommit only).
//
// Declared column types are kept in the initialisation file kodrv.ini of the directory, a
// section a table, through the library's profile calls:
//   [orders]
//   Columns=2
//   Col1=id          Type1=INTEGER NOT NULL PRIMARY KEY
//   Col2=note        Type2=VARCHAR(40)
// loadTable reads them back (declaredColumns) and gives the columns those types. A PRIMARY
// KEY column (one a table) takes no NULL and no value another row has: INSERT and UPDATE
// check the version they write (KeyCheck) before it replaces the table.
#include <algorithm>
#include <cstring>

#include "drv.h"
#include "ko/kosort.h"

namespace kodrv {

namespace {

constexpr char kSchemaFile[] = "kodrv.ini";
constexpr uint32_t kDefaultLockWait = 5000;  // ms a writer waits for another one
constexpr size_t kWriteChunk = 1 << 20;      // bytes gathered before a write

bool iequals(const std::string& a, const std::string& b) {
  return strEqualCi(a.data(), static_cast<uint32_t>(a.size()), b.data(), static_cast<uint32_t>(b.size())) != 0;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string directoryOf(const std::string& path) {
  size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? std::string(".") : path.substr(0, at == 0 ? 1 : at);
}

// The schema file of a directory; empty (no error left) when the path would be too long.
std::string schemaPath(const std::string& dir) {
  char out[260];
  if (bospath(out, dir.c_str(), kSchemaFile, nullptr)) {
    KoErrorKeeper::clearLastError();
    return std::string();
  }
  return out;
}

std::string profileText(const std::string& file, const std::string& section, const std::string& key) {
  char out[1024] = "";
  std::string name = file;  // the call may rewrite the name (Windows upper-cases it)
  ntGetProfileString(section.c_str(), key.c_str(), "", out, sizeof out, &name[0]);
  return out;
}

// ---- declared types ---------------------------------------------------------------------------

// A declared type as kept in the schema file: "NAME", "NAME(size)", then " NOT NULL", then
// " PRIMARY KEY".
bool parseDeclaredType(const std::string& text, DeclaredColumn* c) {
  std::string t = upper(text);
  const std::string key = " PRIMARY KEY", notNull = " NOT NULL";
  if (t.size() > key.size() && t.compare(t.size() - key.size(), key.size(), key) == 0) {
    c->primaryKey = c->notNull = true;
    t.resize(t.size() - key.size());
  }
  if (t.size() > notNull.size() && t.compare(t.size() - notNull.size(), notNull.size(), notNull) == 0) {
    c->notNull = true;
    t.resize(t.size() - notNull.size());
  }
  size_t open = t.find('(');
  std::string name = t.substr(0, open);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (open != std::string::npos) {
    int64_t size = 0;
    size_t close = t.find_first_of(",)", open);
    std::string digits = t.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    if (parseInt(digits.c_str(), static_cast<uint32_t>(digits.size()), &size) && size > 0 && size < 0x7FFFFFFF)
      c->size = static_cast<uint32_t>(size);
  }
  c->sqlType = sqlTypeOfName(name);
  return c->sqlType != SQL_UNKNOWN_TYPE;
}

std::string declaredText(const DeclaredColumn& c, const std::string& typeName) {
  std::string t = typeName;
  if (c.size && kindOfSqlType(c.sqlType) == Kind::Text) t += "(" + std::to_string(c.size) + ")";
  if (c.notNull || c.primaryKey) t += " NOT NULL";
  if (c.primaryKey) t += " PRIMARY KEY";
  return t;
}

// Holds the writers' lock of a file until it goes.
class FileLock {
 public:
  FileLock() { std::memset(&lock_, 0, sizeof lock_); }
  ~FileLock() {
    if (lock_.handle) bosUnlockFile(&lock_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // False with a diagnostic: busy after the wait, or the lock file could not be made.
  bool take(const std::string& path, const std::string& table, uint32_t milliseconds) {
    if (!bosLockFile(path.c_str(), milliseconds, &lock_)) return true;
    if (KoErrorKeeper::getLastErrorNumber() == kMsgRegionLocked) {
      KoErrorKeeper::clearLastError();
      post(MsgBusy) << table.c_str() << milliseconds;
    }
    return false;
  }

 private:
  BosFileLock lock_;
};

// Writes the entries of the schema file under its own lock; false with a diagnostic.
bool writeSchema(const std::string& dir, const std::string& table, const std::vector<DeclaredColumn>* columns,
                 const std::vector<std::string>* typeNames) {
  std::string file = schemaPath(dir);
  if (file.empty()) {
    post(MsgLibrary) << "the path of the schema file kodrv.ini is too long";
    return false;
  }
  FileLock lock;
  if (!lock.take(file, kSchemaFile, kDefaultLockWait)) return false;
  // A reader takes a section whose Columns entry is there as whole: it goes first and
  // comes last.
  if (ntWriteProfileString(table.c_str(), nullptr, nullptr, &file[0])) return false;
  if (!columns) return true;
  for (size_t i = 0; i < columns->size(); ++i) {
    const std::string n = std::to_string(i + 1);
    if (ntWriteProfileString(table.c_str(), ("Col" + n).c_str(), (*columns)[i].name.c_str(), &file[0]) ||
        ntWriteProfileString(table.c_str(), ("Type" + n).c_str(), declaredText((*columns)[i], (*typeNames)[i]).c_str(),
                             &file[0]))
      return false;
  }
  return !ntWriteProfileString(table.c_str(), "Columns", std::to_string(columns->size()).c_str(), &file[0]);
}

// ---- CSV text -----------------------------------------------------------------------------

// A text field as the reader reads it back: quoted when it is empty (an empty unquoted field
// is NULL), holds a separator, a quote or a line end, or begins or ends with a blank.
void putText(std::string* out, const char* s, size_t n) {
  bool quote = n == 0 || s[0] == ' ' || s[0] == '\t' || s[n - 1] == ' ' || s[n - 1] == '\t';
  for (size_t i = 0; i < n && !quote; ++i) quote = s[i] == ',' || s[i] == '"' || s[i] == '\n' || s[i] == '\r';
  if (!quote) {
    out->append(s, n);
    return;
  }
  *out += '"';
  for (size_t i = 0; i < n; ++i) {
    if (s[i] == '"') *out += '"';
    *out += s[i];
  }
  *out += '"';
}

void putValue(std::string* out, const Value& v) {
  switch (v.kind) {
    case Kind::Null: break;
    case Kind::Int: *out += formatInt(v.i); break;
    case Kind::Real: *out += formatReal(v.d); break;
    case Kind::Text: putText(out, v.s, v.n); break;
  }
}

// Puts v as a field of col: a declared column takes only a value of its type (text that
// reads as one is converted), a NOT NULL one no NULL. False with 22018, 22003 or 23000.
bool putFitting(std::string* out, const TableColumn& col, const Value& v) {
  if (v.isNull()) {
    if (col.declared && col.notNull) {
      post(MsgNotNull) << col.name.c_str();
      return false;
    }
    return true;
  }
  auto refuse = [&]() {
    post(MsgBadValue) << textOf(v).c_str() << col.name.c_str() << typeName(col.sqlType);
    return false;
  };
  if (col.declared && isDatetime(col.sqlType)) {  // a value of the type, in the column's form
    std::string text = textOf(v);
    DateTime t;
    if (!datetimeForColumn(col.sqlType, &text) &&
        parseDateTime(text.data(), static_cast<uint32_t>(text.size()), &t) != col.sqlType)
      return refuse();
    putValue(out, Value::text(text.data(), static_cast<uint32_t>(text.size())));
    return true;
  }
  if (!col.declared || col.kind == Kind::Text) {
    putValue(out, v);
    return true;
  }
  if (col.kind == Kind::Real) {
    double d = 0;
    if (v.isNumber()) d = v.asDouble();
    else if (!parseReal(v.s, v.n, &d)) return refuse();
    *out += formatReal(d);
    return true;
  }
  int64_t i = 0;
  if (v.kind == Kind::Int) {
    i = v.i;
  } else {
    double d = v.kind == Kind::Real ? v.d : 0;
    if (v.kind == Kind::Text && !parseInt(v.s, v.n, &i) && !parseReal(v.s, v.n, &d)) return refuse();
    if (v.kind == Kind::Real || (v.kind == Kind::Text && !parseInt(v.s, v.n, &i))) {
      if (d != static_cast<double>(static_cast<int64_t>(d)) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
        return refuse();
      i = static_cast<int64_t>(d);
    }
  }
  if (col.sqlType == SQL_INTEGER && (i < INT32_MIN || i > INT32_MAX)) {
    post(MsgOutOfRange);
    return false;
  }
  *out += formatInt(i);
  return true;
}

void putHeader(std::string* out, const std::vector<TableColumn>& columns) {
  for (size_t c = 0; c < columns.size(); ++c) {
    if (c) *out += ',';
    putText(out, columns[c].name.data(), columns[c].name.size());
  }
  *out += '\n';
}

// ---- the new file -------------------------------------------------------------------------

// A table's next version, written to its twin and put in its place once whole. Dropped
// before that, the twin goes and the table stays as it was.
class NewVersion {
 public:
  explicit NewVersion(std::string path) : path_(std::move(path)), twin_(path_ + "~") {}
  ~NewVersion() {
    if (handle_) (void)bosFileClose(handle_);
    if (!done_ && bosFileDelete(twin_.c_str())) KoErrorKeeper::clearLastError();
  }
  NewVersion(const NewVersion&) = delete;
  NewVersion& operator=(const NewVersion&) = delete;

  bool open() {
    // A twin left by a killed writer goes first (the lock is held: it is no one's now).
    std::string name = twin_;
    if (bosFileDelete(twin_.c_str()) || bosFileOpen(&name[0], kBosOpenCreate | kBosOpenNew, &handle_)) return false;
    return true;
  }
  std::string& buffer() { return buffer_; }
  // Writes the buffer out once it holds enough (all of it with force).
  bool flush(bool force = false) {
    if (buffer_.empty() || (!force && buffer_.size() < kWriteChunk)) return true;
    if (written_ + buffer_.size() >= 0xFFFFFFF0u) {
      post(MsgLibrary) << "the table would grow past 4 GB";
      return false;
    }
    if (bosFileWrite(handle_, -1, buffer_.data(), static_cast<uint32_t>(buffer_.size()))) return false;
    written_ += buffer_.size();
    last_ = buffer_.back();
    buffer_.clear();
    return true;
  }
  // Copies the bytes of the file at path, ending them with a line end.
  bool copy(const std::string& path) {
    std::string name = path;
    int32_t in = 0;
    if (bosFileOpen(&name[0], kBosOpenRegular, &in)) return false;
    std::string chunk(kWriteChunk, '\0');
    bool ok = true;
    for (;;) {
      uint32_t got = 0;
      if (bosFileRead(in, -1, &chunk[0], static_cast<uint32_t>(chunk.size()), &got)) {
        ok = false;
        break;
      }
      if (!got) break;
      buffer_.append(chunk.data(), got);
      if (!flush()) {
        ok = false;
        break;
      }
    }
    (void)bosFileClose(in);  // read only: nothing to lose
    if (ok && (buffer_.empty() ? last_ : buffer_.back()) != '\n' && (written_ || !buffer_.empty())) buffer_ += '\n';
    return ok;
  }
  // Puts the twin in the table's place: over the old file (old: its status), or where no
  // file is (create). False with a diagnostic, the old file left as it was.
  bool commit(const BosFileStatus* old, bool create) {
    if (!flush(true)) return false;
    if (old && old->kind == kBosKindFile && !distinctStamp(*old)) return false;
    KoStatus closed = bosFileClose(handle_);
    handle_ = 0;
    if (closed) return false;
    if (create ? bosrname(twin_.c_str(), path_.c_str()) : bosFileReplace(twin_.c_str(), path_.c_str())) return false;
    done_ = true;
    return true;
  }

 private:
  // Caches know a table's version by its last write and size: the new file may not share
  // both with the old one. Within the clock's tick, its last byte is written again.
  bool distinctStamp(const BosFileStatus& old) {
    for (int tries = 0; tries < 200; ++tries) {
      BosFileStatus now;
      if (bosFileStatus(twin_.c_str(), &now)) return false;
      if (now.size != old.size || now.writeTime != old.writeTime) return true;
      bossleep(1);
      if (bosFileWriteAt(handle_, static_cast<uint32_t>(written_ - 1), &last_, 1)) return false;
    }
    post(MsgLibrary) << "the file's last-write time does not move on";
    return false;
  }

  std::string path_, twin_;
  std::string buffer_;
  int32_t handle_ = 0;
  uint64_t written_ = 0;
  char last_ = '\n';
  bool done_ = false;
};

uint32_t lockWait(const Stmt* stmt) {
  if (!stmt->queryTimeout) return kDefaultLockWait;
  return static_cast<uint32_t>(std::min<SQLULEN>(stmt->queryTimeout, 3600) * 1000);
}

const std::vector<ColumnInfo> kNoColumns;

class ChangePlan : public Plan {
 public:
  const std::vector<ColumnInfo>& columns() const override { return kNoColumns; }
};

bool sameColumns(const Table& a, const Table& b) {
  if (a.columns.size() != b.columns.size()) return false;
  for (size_t i = 0; i < a.columns.size(); ++i)
    if (a.columns[i].name != b.columns[i].name || a.columns[i].sqlType != b.columns[i].sqlType ||
        a.columns[i].declared != b.columns[i].declared || a.columns[i].primaryKey != b.columns[i].primaryKey)
      return false;
  return true;
}

// ---- PRIMARY KEY ------------------------------------------------------------------------------

// The values of a table's PRIMARY KEY column in the version a statement writes, each as its
// field's text in the file. check sorts their hashes (KoSort: it spills to temporary space
// when a table's keys do not fit in memory), so equal values meet as neighbours; only values
// of one hash are compared. A table without a key checks nothing.
class KeyCheck {
 public:
  explicit KeyCheck(const Table& t) : sort_(sizeof(Record)) {
    for (size_t c = 0; c < t.columns.size(); ++c)
      if (t.columns[c].declared && t.columns[c].primaryKey) {
        column_ = static_cast<int>(c);
        name_ = t.columns[c].name;
      }
  }
  KeyCheck(const KeyCheck&) = delete;
  KeyCheck& operator=(const KeyCheck&) = delete;
  int column() const { return column_; }

  // Adds one row's key field; false when the sort fails.
  bool add(const char* s, size_t n) {
    if (offsets_.empty() && sort_.addKey(0, 0, sizeof(uint64_t))) return false;
    Record r{0xcbf29ce484222325ull, offsets_.size()};  // FNV-1a
    for (size_t i = 0; i < n; ++i) r.hash = (r.hash ^ static_cast<unsigned char>(s[i])) * 0x100000001b3ull;
    offsets_.push_back(keys_.size());
    keys_.append(s, n);
    return !sort_.addRecord(&r);
  }
  // Adds the key of a row of t as the table holds it.
  bool addStored(const Table& t, uint32_t row) {
    std::string field;
    putValue(&field, t.value(row, static_cast<uint32_t>(column_)));
    return add(field.data(), field.size());
  }
  // True when no two keys added are the same; false with 23000, or when the sort fails.
  bool check() {
    std::vector<uint64_t> run;  // the keys of the current hash
    for (;;) {
      void* got = nullptr;
      uint32_t equal = 0;
      if (sort_.getSortedWithCompare(&got, &equal)) return false;
      if (!got) return true;
      Record r;
      std::memcpy(&r, got, sizeof r);
      if (!equal) run.clear();
      for (uint64_t other : run)
        if (key(other) == key(r.index)) {
          const std::string value = key(r.index);
          post(MsgDuplicateKey) << value.c_str() << name_.c_str();
          return false;
        }
      run.push_back(r.index);
    }
  }

 private:
  struct Record {
    uint64_t hash;
    uint64_t index;  // of the key in offsets_
  };
  std::string key(uint64_t i) const {
    const size_t end = i + 1 < offsets_.size() ? offsets_[i + 1] : keys_.size();
    return keys_.substr(offsets_[i], end - offsets_[i]);
  }

  int column_ = -1;
  std::string name_;
  KoSort sort_;
  std::string keys_;             // the keys' texts one after another
  std::vector<size_t> offsets_;  // where each begins
};

// ---- CREATE TABLE and DROP TABLE ------------------------------------------------------------

class CreatePlan : public ChangePlan {
 public:
  std::string name;
  bool quoted = false;
  std::vector<DeclaredColumn> columns_;
  std::vector<std::string> typeNames;

  std::unique_ptr<ResultSet> execute(Stmt* stmt) override {
    Dbc* dbc = stmt->dbc;
    if (!dbc->mayWrite()) return nullptr;
    std::string path, tableName;
    BosFileStatus st;
    if (!dbc->locateTable(name, quoted, &path, &tableName, &st)) return nullptr;
    FileLock lock;
    if (!lock.take(path, tableName, lockWait(stmt))) return nullptr;
    if (!dbc->locateTable(name, quoted, &path, &tableName, &st)) return nullptr;
    if (st.kind != kBosKindNone) {
      post(MsgTableExists) << tableName.c_str();
      return nullptr;
    }
    // The types first: a reader of the new file finds them there.
    if (!writeSchema(directoryOf(path), tableName, &columns_, &typeNames)) return nullptr;
    std::vector<TableColumn> header(columns_.size());
    for (size_t i = 0; i < columns_.size(); ++i) header[i].name = columns_[i].name;
    NewVersion file(path);
    if (!file.open()) return nullptr;
    putHeader(&file.buffer(), header);
    if (!file.commit(nullptr, true)) {
      if (writeSchema(directoryOf(path), tableName, nullptr, nullptr)) KoErrorKeeper::clearLastError();
      return nullptr;
    }
    dbc->tables.erase(path);
    dbc->changedSinceEnd = true;
    return std::make_unique<ChangeResult>(0);
  }
};

class DropPlan : public ChangePlan {
 public:
  std::string name;
  bool quoted = false;

  std::unique_ptr<ResultSet> execute(Stmt* stmt) override {
    Dbc* dbc = stmt->dbc;
    if (!dbc->mayWrite()) return nullptr;
    std::string path, tableName;
    BosFileStatus st;
    if (!dbc->locateTable(name, quoted, &path, &tableName, &st)) return nullptr;
    FileLock lock;
    if (st.kind == kBosKindFile && !lock.take(path, tableName, lockWait(stmt))) return nullptr;
    if (!dbc->locateTable(name, quoted, &path, &tableName, &st)) return nullptr;
    if (st.kind == kBosKindNone) {
      post(MsgNoTable) << name.c_str();
      return nullptr;
    }
    if (bosFileDelete(path.c_str())) return nullptr;
    dbc->tables.erase(path);
    // A table without its types is whole; types without a table are never read.
    if (!writeSchema(directoryOf(path), tableName, nullptr, nullptr)) KoErrorKeeper::clearLastError();
    dbc->changedSinceEnd = true;
    return std::make_unique<ChangeResult>(0);
  }
};

// ---- INSERT, UPDATE, DELETE -------------------------------------------------------------------

// The table a statement changes, as it was when the statement was prepared.
struct Target {
  std::string name;  // as the directory spells it
  std::shared_ptr<Table> table;

  // The table now, with the same columns; null with a diagnostic.
  std::shared_ptr<Table> current(Dbc* dbc) const {
    std::shared_ptr<Table> now = dbc->openTable(name, true);
    if (now && !sameColumns(*now, *table)) {
      post(MsgTableChanged) << name.c_str();
      return nullptr;
    }
    return now;
  }
};

class InsertPlan : public ChangePlan {
 public:
  Target target;
  std::unique_ptr<TreeCompiler> exprs;
  std::vector<int> values;    // VALUES: an expression a listed column
  std::unique_ptr<Plan> query;  // or INSERT ... SELECT
  std::vector<int> place;     // for each listed column, its column in the table

  std::unique_ptr<ResultSet> execute(Stmt* stmt) override { return insertRows(stmt, nullptr); }
  // An array of parameter sets: one lock, one copy of the file, every set's row after it.
  bool runsSets() const override { return !query; }
  std::unique_ptr<ResultSet> executeSets(Stmt* stmt, ParamSets& sets) override { return insertRows(stmt, &sets); }

 private:
  // The rows of the query, of VALUES, or of VALUES for every set: a set whose row does not
  // fit fails alone, and the others are written.
  std::unique_ptr<ResultSet> insertRows(Stmt* stmt, ParamSets* sets) {
    Dbc* dbc = stmt->dbc;
    if (!dbc->mayWrite()) return nullptr;
    const Table& t = *target.table;
    FileLock lock;
    if (!lock.take(t.path, target.name, lockWait(stmt))) return nullptr;
    // The columns are known while the file is the one this statement read or wrote last;
    // otherwise the table is read again to see that they are still the same.
    BosFileStatus st;
    if (bosFileStatus(t.path.c_str(), &st)) return nullptr;
    if (st.kind != kBosKindFile) {
      post(MsgNoTable) << target.name.c_str();
      return nullptr;
    }
    if (!(st.writeTime == known_.writeTime && st.size == known_.size) &&
        !(st.writeTime == t.modified && st.size == t.fileSize) && !target.current(dbc))
      return nullptr;
    // A key's values: those of the rows the table has, then those of the new rows.
    KeyCheck keys(t);
    if (keys.column() >= 0) {
      std::shared_ptr<Table> now = target.current(dbc);
      if (!now) return nullptr;
      for (uint32_t r = 0; r < now->rows; ++r)
        if (!keys.addStored(*now, r)) return nullptr;
    }
    // The new rows, then the file's bytes and the rows after them.
    std::string rows;
    SQLLEN count = 0;
    std::vector<Value> row(t.columns.size());
    auto addRow = [&]() {
      for (size_t c = 0; c < row.size(); ++c) {
        if (c) rows += ',';
        const size_t field = rows.size();
        if (!putFitting(&rows, t.columns[c], row[c])) return false;
        if (static_cast<int>(c) == keys.column() && !keys.add(rows.data() + field, rows.size() - field)) return false;
      }
      rows += '\n';
      ++count;
      return true;
    };
    if (query) {
      std::unique_ptr<ResultSet> r = query->execute(stmt);
      if (!r) return nullptr;
      for (;;) {
        bool got = false;
        if (r->next(&got)) return nullptr;
        if (!got) break;
        std::fill(row.begin(), row.end(), Value());
        for (size_t i = 0; i < place.size(); ++i) row[static_cast<size_t>(place[i])] = r->get(static_cast<uint32_t>(i));
        if (!addRow()) return nullptr;
      }
    } else {
      for (size_t set = 0; set < (sets ? sets->size() : 1); ++set) {
        if (sets && !sets->load(set)) continue;
        exprs->startRow();
        std::fill(row.begin(), row.end(), Value());
        for (size_t i = 0; i < place.size(); ++i) row[static_cast<size_t>(place[i])] = exprs->value(values[i], nullptr, 0);
        const size_t before = rows.size();
        if (addRow()) continue;
        if (!sets) return nullptr;
        rows.resize(before);  // the part of the row put before the field that did not fit
        sets->fail(set);
      }
    }
    if (!count) return std::make_unique<ChangeResult>(0);
    if (keys.column() >= 0 && !keys.check()) return nullptr;
    NewVersion file(t.path);
    if (!file.open() || !file.copy(t.path)) return nullptr;
    file.buffer() += rows;
    if (!file.commit(&st, false)) return nullptr;
    if (bosFileStatus(t.path.c_str(), &known_)) KoErrorKeeper::clearLastError();
    dbc->changedSinceEnd = true;
    return std::make_unique<ChangeResult>(count);
  }

  BosFileStatus known_{kBosKindNone, 0, 0};  // the file as this statement last wrote it
};

class UpdatePlan : public ChangePlan {
 public:
  Target target;
  std::unique_ptr<TreeCompiler> exprs;
  std::vector<std::pair<int, int>> sets;  // column, expression
  bool remove = false;                    // DELETE

  std::unique_ptr<ResultSet> execute(Stmt* stmt) override {
    Dbc* dbc = stmt->dbc;
    if (!dbc->mayWrite()) return nullptr;
    FileLock lock;
    if (!lock.take(target.table->path, target.name, lockWait(stmt))) return nullptr;
    std::shared_ptr<Table> now = target.current(dbc);
    if (!now) return nullptr;
    const Table& t = *now;
    BosFileStatus st{kBosKindFile, t.fileSize, t.modified};
    NewVersion file(t.path);
    if (!file.open()) return nullptr;
    std::string& out = file.buffer();
    putHeader(&out, t.columns);
    SQLLEN count = 0;
    std::vector<Value> changed(sets.size());
    // Setting a key: every row's value goes to the check, changed or not.
    KeyCheck keys(t);
    int keyColumn = -1;
    for (const auto& s : sets)
      if (s.first == keys.column()) keyColumn = s.first;
    for (uint32_t r = 0; r < t.rows; ++r) {
      exprs->startRow();
      const bool hit = exprs->matches(&t, r);
      if (hit) ++count;
      if (hit && remove) continue;
      // Every new value is taken from the row as it was.
      if (hit)
        for (size_t i = 0; i < sets.size(); ++i) changed[i] = exprs->value(sets[i].second, &t, r);
      for (uint32_t c = 0; c < t.columns.size(); ++c) {
        if (c) out += ',';
        size_t set = sets.size();
        if (hit)
          for (size_t i = 0; i < sets.size(); ++i)
            if (sets[i].first == static_cast<int>(c)) set = i;
        const size_t field = out.size();
        if (set < sets.size()) {
          if (!putFitting(&out, t.columns[c], changed[set])) return nullptr;
        } else {
          putValue(&out, t.value(r, c));
        }
        if (static_cast<int>(c) == keyColumn && !keys.add(out.data() + field, out.size() - field)) return nullptr;
      }
      out += '\n';
      if (!file.flush()) return nullptr;
    }
    if (!count) return std::make_unique<ChangeResult>(0);
    if (keyColumn >= 0 && !keys.check()) return nullptr;
    if (!file.commit(&st, false)) return nullptr;
    dbc->changedSinceEnd = true;
    return std::make_unique<ChangeResult>(count);
  }
};

// ---- compiling ------------------------------------------------------------------------------

struct Failed {};  // thrown once a diagnostic is posted

class ChangeCompiler {
 public:
  ChangeCompiler(Dbc* dbc) : dbc_(dbc), tree_(std::make_unique<TreeCompiler>(dbc)) {}

  std::unique_ptr<Plan> compile(const KoReduction* statement) {
    tree_->setStatement(statement);
    TreeCompiler* tree = tree_.get();  // the plan may take it over
    std::unique_ptr<Plan> plan = tree_->is(statement, "create-table")       ? create(statement)
                                 : tree_->is(statement, "drop-statement")   ? drop(statement)
                                 : tree_->is(statement, "insert-statement") ? insert(statement)
                                                                            : update(statement, tree_->is(statement, "delete-statement"));
    if (plan) plan->params = tree->takeParams();
    return plan;
  }

 private:
  [[noreturn]] void unsupported(const std::string& what) {
    post(MsgUnsupported) << what.c_str();
    throw Failed();
  }
  std::string tableName(const KoReduction* statement, bool* quoted) {
    const KoReduction* n = tree_->find(statement, "table-name");
    std::vector<const KoReduction*> ids = n ? tree_->findAll(n, "identifier") : std::vector<const KoReduction*>();
    if (ids.empty()) unsupported("a table name the driver does not know");
    return tree_->identifierText(ids.back(), quoted);
  }
  Target open(const KoReduction* statement) {
    bool quoted = false;
    Target t;
    t.table = dbc_->openTable(tableName(statement, &quoted), quoted);
    if (!t.table) throw Failed();
    t.name = t.table->name;
    return t;
  }
  int column(const Table& t, const KoReduction* identifier) {
    std::string name = tree_->identifierText(identifier);
    int c = t.findColumn(name);
    if (c < 0) {
      post(MsgNoColumn) << name.c_str();
      throw Failed();
    }
    return c;
  }
  int expression(const KoReduction* n) {
    int e = tree_->addExpression(n);
    if (e < 0) throw Failed();
    return e;
  }

  std::unique_ptr<Plan> create(const KoReduction* statement) {
    auto plan = std::make_unique<CreatePlan>();
    plan->name = tableName(statement, &plan->quoted);
    if (plan->name.find_first_of("[]") != std::string::npos)
      unsupported("CREATE TABLE of a name with brackets (its section in kodrv.ini could not be named)");
    for (const KoReduction* def : tree_->findAll(statement, "column-definition")) {
      DeclaredColumn c;
      const KoReduction* id = tree_->find(def, "identifier");
      const KoReduction* type = tree_->find(def, "data-type");
      if (!id || !type) unsupported("a column definition the driver does not know");
      c.name = tree_->identifierText(id);
      for (char ch : c.name)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F || ch == '=')
          unsupported("a column name with a control character or '='");
      if (c.name.empty() || c.name.size() > 255) unsupported("a column name that is empty or longer than 255 bytes");
      for (const DeclaredColumn& other : plan->columns_)
        if (iequals(other.name, c.name)) {
          post(MsgColumnExists) << c.name.c_str();
          throw Failed();
        }
      // The type as written: "VARCHAR ( 40 )", "DOUBLE PRECISION".
      std::string spelled = tree_->spell(type), typeName;
      for (char ch : spelled)
        if (ch != ' ' || (!typeName.empty() && typeName.find('(') == std::string::npos)) typeName += ch;
      if (!parseDeclaredType(typeName, &c)) unsupported("columns of type " + upper(spelled));
      typeName = upper(typeName.substr(0, typeName.find('(')));
      while (!typeName.empty() && typeName.back() == ' ') typeName.pop_back();
      for (const KoReduction* k : tree_->findAll(def, "column-constraint")) {
        std::string words = upper(tree_->spell(k));
        if (words == "NOT NULL") {
          c.notNull = true;
        } else if (words == "PRIMARY KEY") {
          for (const DeclaredColumn& other : plan->columns_)
            if (other.primaryKey) unsupported("a second PRIMARY KEY column (a key is one column)");
          c.primaryKey = c.notNull = true;
        } else if (words.compare(0, 7, "DEFAULT") == 0) {
          unsupported("DEFAULT values");
        }
        // NULL says what a column is anyway; UNIQUE is taken as the name of a key the
        // driver does not keep.
      }
      plan->columns_.push_back(std::move(c));
      plan->typeNames.push_back(typeName);
    }
    if (plan->columns_.empty()) unsupported("a table without columns");
    if (plan->columns_.size() > kMaxColumns) unsupported("a table of more than 32767 columns");
    return plan;
  }

  std::unique_ptr<Plan> drop(const KoReduction* statement) {
    if (!tree_->find(statement, "table-name")) unsupported("DROP INDEX");
    auto plan = std::make_unique<DropPlan>();
    plan->name = tableName(statement, &plan->quoted);
    return plan;
  }

  std::unique_ptr<Plan> insert(const KoReduction* statement) {
    auto plan = std::make_unique<InsertPlan>();
    plan->target = open(statement);
    const Table& t = *plan->target.table;
    if (const KoReduction* list = tree_->find(statement, "column-list")) {
      for (const KoReduction* id : tree_->findAll(list, "identifier")) {
        int c = column(t, id);
        if (std::find(plan->place.begin(), plan->place.end(), c) != plan->place.end())
          unsupported("an INSERT that names column " + t.columns[static_cast<size_t>(c)].name + " twice");
        plan->place.push_back(c);
      }
    } else {
      for (size_t c = 0; c < t.columns.size(); ++c) plan->place.push_back(static_cast<int>(c));
    }
    const KoReduction* source = tree_->find(statement, "insert-source");
    if (!source) unsupported("an INSERT without VALUES or a query");
    size_t given = 0;
    if (const KoReduction* q = tree_->is(source, "query") ? source : tree_->find(source, "query")) {
      plan->query = compileQuery(dbc_, q);
      if (!plan->query) throw Failed();
      given = plan->query->columns().size();
    } else {
      const KoReduction* args = tree_->find(source, "argument-list");
      std::vector<const KoReduction*> items;
      for (const KoReduction* c = args ? args->child() : nullptr; c; c = c->nextSibling())
        if (!c->terminal()) items.push_back(c);
      for (const KoReduction* e : items) plan->values.push_back(expression(e));
      given = plan->values.size();
    }
    if (given != plan->place.size()) {
      post(MsgValueCount) << static_cast<uint32_t>(given) << static_cast<uint32_t>(plan->place.size());
      throw Failed();
    }
    plan->exprs = std::move(tree_);
    return plan;
  }

  std::unique_ptr<Plan> update(const KoReduction* statement, bool remove) {
    auto plan = std::make_unique<UpdatePlan>();
    plan->target = open(statement);
    plan->remove = remove;
    const Table& t = *plan->target.table;
    tree_->setTable(plan->target.table);
    for (const KoReduction* a : tree_->findAll(statement, "assignment")) {
      const KoReduction* id = tree_->find(a, "identifier");
      const KoReduction* e = tree_->find(a, "expression");
      if (!id || !e) unsupported("an assignment the driver does not know");
      int c = column(t, id);
      for (auto& s : plan->sets)
        if (s.first == c) unsupported("an UPDATE that sets column " + t.columns[static_cast<size_t>(c)].name + " twice");
      plan->sets.push_back({c, expression(e)});
    }
    if (const KoReduction* w = tree_->find(statement, "where-clause"))
      if (!tree_->setWhere(w)) throw Failed();
    plan->exprs = std::move(tree_);
    return plan;
  }

  Dbc* dbc_;
  std::unique_ptr<TreeCompiler> tree_;
};

}  // namespace

bool Dbc::mayWrite() {
  if (readOnly || accessMode == SQL_MODE_READ_ONLY) {
    post(MsgReadOnly) << (readOnly ? "ReadOnly is set for it" : "SQL_ATTR_ACCESS_MODE is SQL_MODE_READ_ONLY");
    return false;
  }
  return true;
}

std::vector<DeclaredColumn> declaredColumns(const std::string& path, const std::string& name) {
  std::vector<DeclaredColumn> out;
  std::string file = schemaPath(directoryOf(path));
  BosFileStatus st;
  if (file.empty() || bosFileStatus(file.c_str(), &st) || st.kind != kBosKindFile) {
    KoErrorKeeper::clearLastError();
    return out;
  }
  int64_t count = 0;
  const std::string n = profileText(file, name, "Columns");
  if (!parseInt(n.c_str(), static_cast<uint32_t>(n.size()), &count) || count <= 0 ||
      count > static_cast<int64_t>(kMaxColumns))
    return out;
  for (int64_t i = 1; i <= count; ++i) {
    DeclaredColumn c;
    c.name = profileText(file, name, "Col" + std::to_string(i));
    if (!parseDeclaredType(profileText(file, name, "Type" + std::to_string(i)), &c)) c.name.clear();  // never matches
    out.push_back(std::move(c));
  }
  return out;
}

std::unique_ptr<Plan> compileChange(Dbc* dbc, const KoReduction* root, bool* isChange) {
  *isChange = false;
  TreeCompiler names(dbc);
  // The statement hangs below the goal through single nodes.
  const KoReduction* n = root;
  while (n && !n->terminal()) {
    for (const char* kind : {"create-table", "drop-statement", "insert-statement", "update-statement", "delete-statement"})
      if (names.is(n, kind)) {
        *isChange = true;
        try {
          return ChangeCompiler(dbc).compile(n);
        } catch (const Failed&) {
          return nullptr;
        }
      }
    n = n->child();
  }
  return nullptr;
}

}  // namespace kodrv
