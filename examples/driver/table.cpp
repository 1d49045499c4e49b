// Tables: CSV files read whole, fields found and unquoted in place, column types decided
// from the data.
#include <algorithm>
#include <cstring>

#include "drv.h"

namespace kodrv {

namespace {

bool iequals(const std::string& a, const std::string& b) {
  return strEqualCi(a.data(), static_cast<uint32_t>(a.size()), b.data(), static_cast<uint32_t>(b.size())) != 0;
}

bool endsWithCsv(const std::string& name) {
  return name.size() > 4 && strEqualCi(name.data() + name.size() - 4, 4, ".csv", 4) != 0;
}

// A table's file name is at most this long, ".csv" included (a file system's limit).
constexpr size_t kMaxFileName = 255;

enum : uint8_t { kDate = 1, kTime = 2, kTimestamp = 4, kAnyDatetime = 7 };

// What the fields of a column have shown so far.
struct ColumnScan {
  bool allInt = true;
  bool allNumber = true;
  bool fitsInt32 = true;
  bool any = false;
  uint8_t datetimes = kAnyDatetime;  // the kinds every field so far has been
};

void scanField(ColumnScan& scan, TableColumn& col, const char* p, uint32_t n) {
  if (n > col.maxLength) col.maxLength = n;
  if (scan.datetimes) {  // a text field fails at its length or first bytes
    DateTime t;
    const SQLSMALLINT kind = parseDateTime(p, n, &t);
    scan.datetimes &= kind == SQL_TYPE_DATE        ? kDate
                      : kind == SQL_TYPE_TIME      ? kTime
                      : kind == SQL_TYPE_TIMESTAMP ? kTimestamp
                                                   : 0;
  }
  if (!scan.allNumber) {
    scan.any = true;
    return;
  }
  int64_t i = 0;
  double d = 0;
  if (scan.allInt && parseInt(p, n, &i)) {
    if (i < INT32_MIN || i > INT32_MAX) scan.fitsInt32 = false;
  } else if (parseReal(p, n, &d)) {
    scan.allInt = false;
  } else {
    scan.allInt = scan.allNumber = false;
  }
  scan.any = true;
}

// Reads one field at p (up to end), unquoting it in place; returns where the field ends
// (at the separator, the line end or the end), or null when a quote opened there is never
// closed. *quoted tells whether it was quoted.
char* readField(char* p, char* end, uint32_t* start, uint32_t* length, bool* quoted, char* base) {
  *quoted = p < end && *p == '"';
  if (!*quoted) {
    char* q = p;
    while (q < end && *q != ',' && *q != '\n' && *q != '\r') ++q;
    *start = static_cast<uint32_t>(p - base);
    *length = static_cast<uint32_t>(q - p);
    return q;
  }
  char* out = p;  // the unquoted text moves to the start of the field
  char* q = p + 1;
  bool closed = false;
  while (q < end) {
    if (*q == '"') {
      if (q + 1 < end && q[1] == '"') {
        *out++ = '"';
        q += 2;
        continue;
      }
      ++q;
      closed = true;
      break;
    }
    *out++ = *q++;
  }
  if (!closed) return nullptr;
  *start = static_cast<uint32_t>(p - base);
  *length = static_cast<uint32_t>(out - p);
  // Anything between the closing quote and the separator is kept out (a lenient reading).
  while (q < end && *q != ',' && *q != '\n' && *q != '\r') ++q;
  return q;
}

// The fields of a TIMESTAMP column made canonical in the file's buffer ("T" made a blank,
// a fraction's trailing zeros and a fraction of zeros dropped), so that equal times are equal
// texts; the column's longest field and most fraction digits follow.
void canonicalTimestamps(Table* table, size_t c) {
  TableColumn& col = table->columns[c];
  const size_t ncols = table->columns.size();
  col.maxLength = 0;
  for (uint32_t r = 0; r < table->rows; ++r) {
    Cell& cell = table->cells[static_cast<size_t>(r) * ncols + c];
    if (cell.text.length == kNull) continue;
    char* s = table->data.get() + cell.text.offset;
    uint32_t n = cell.text.length;
    s[10] = ' ';
    if (n > 19) {
      while (s[n - 1] == '0') --n;
      if (n == 20) n = 19;  // the point alone
      if (n > 20 && n - 20 > col.fractionDigits) col.fractionDigits = static_cast<uint8_t>(n - 20);
    }
    cell.text.length = n;
    if (n > col.maxLength) col.maxLength = n;
  }
}

}  // namespace

Value Table::value(uint32_t row, uint32_t col) const {
  const Cell& c = cells[static_cast<size_t>(row) * columns.size() + col];
  const TableColumn& tc = columns[col];
  if (tc.kind == Kind::Text)
    return c.text.length == kNull ? Value() : Value::text(data.get() + c.text.offset, c.text.length);
  if (tc.hasNull && ((tc.nulls[row >> 6] >> (row & 63)) & 1)) return Value();
  if (tc.kind == Kind::Int) return Value::integer(c.number);
  double d;
  std::memcpy(&d, &c.number, sizeof d);
  return Value::real(d);
}

int Table::findColumn(const std::string& name) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (iequals(columns[i].name, name)) return static_cast<int>(i);
  return -1;
}

ColumnInfo Table::info(uint32_t col) const {
  const TableColumn& tc = columns[col];
  ColumnInfo c;
  c.name = tc.name;
  c.baseColumn = tc.name;
  c.table = name;
  c.sqlType = tc.sqlType;
  sizeColumn(c, tc.maxLength, tc.fractionDigits);
  if (tc.declared && tc.declaredSize) c.size = tc.declaredSize;
  c.nullable = tc.declared ? (tc.notNull ? SQL_NO_NULLS : SQL_NULLABLE) : tc.hasNull ? SQL_NULLABLE : SQL_NO_NULLS;
  return c;
}

std::shared_ptr<Table> loadTable(const std::string& path, const std::string& name) {
  // Only a regular file opens: never through a link, never a FIFO or device that would
  // hold the statement (and its connection) waiting.
  // The version's stamp is taken before the file is opened: a writer may put a new file in
  // its place meanwhile, and the cache must never know older bytes by a newer stamp (a writer
  // would then change the old version and lose the other's change); newer bytes under an
  // older stamp only cost a load again.
  BosFileStatus st;
  if (bosFileStatus(path.c_str(), &st)) return nullptr;
  std::string systemName = path;
  int32_t handle = 0;
  if (bosFileOpen(&systemName[0], kBosOpenRegular, &handle)) {
    KoErrorKeeper::clearLastError();  // "Cannot open file": said below in the driver's terms
    post(MsgBadFile) << path.c_str() << "it cannot be opened as a regular file";
    return nullptr;
  }
  const uint32_t size = bosFileSeek(handle, 0, 2);
  if (size >= 0xFFFFFFF0u || bosFileSeek(handle, 0, 0) != 0) {
    (void)bosFileClose(handle);  // read-only: nothing to lose
    post(MsgBadFile) << path.c_str() << "it is not a regular file under 4 GB";
    return nullptr;
  }
  auto table = std::make_shared<Table>();
  table->name = name;
  table->path = path;
  table->fileSize = st.size;
  table->modified = st.writeTime;
  if (!table->data.resize(size_t{size} + 1)) {
    (void)bosFileClose(handle);  // read-only: nothing to lose
    return nullptr;  // the allocator posted the memory error
  }
  uint32_t got = 0;
  while (got < size) {
    uint32_t n = 0;
    if (bosFileRead(handle, -1, table->data.get() + got, size - got, &n) || n == 0) break;
    got += n;
  }
  (void)bosFileClose(handle);
  if (got != size) {
    post(MsgBadFile) << path.c_str() << "it could not be read";
    return nullptr;
  }
  char* base = table->data.get();
  char* p = base;
  char* end = base + size;
  if (size >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;  // a UTF-8 byte order mark

  // The header: one name a field.
  auto openQuote = [&](uint64_t line) {
    post(MsgBadFile) << path.c_str() << ("line " + std::to_string(line) + " has a quote that is never closed").c_str();
    return nullptr;
  };
  while (p < end) {
    uint32_t start, length;
    bool quoted;
    p = readField(p, end, &start, &length, &quoted, base);
    if (!p) return openQuote(1);
    TableColumn col;
    col.name.assign(base + start, length);
    if (col.name.empty()) col.name = "column" + std::to_string(table->columns.size() + 1);
    table->columns.push_back(std::move(col));
    if (p < end && *p == ',') {
      ++p;
      continue;
    }
    break;
  }
  if (table->columns.empty()) {
    post(MsgBadFile) << path.c_str() << "it has no header line";
    return nullptr;
  }
  // ODBC counts result columns in 16 bits.
  if (table->columns.size() > kMaxColumns) {
    post(MsgBadFile) << path.c_str()
                     << ("it has " + std::to_string(table->columns.size()) + " columns, more than the " +
                         std::to_string(kMaxColumns) + " a result can have").c_str();
    return nullptr;
  }
  const size_t ncols = table->columns.size();
  std::vector<ColumnScan> scans(ncols);
  if (!table->cells.reserve(size / (ncols * 4 + 1) * ncols + ncols)) return nullptr;
  uint64_t line = 1;
  while (p < end) {
    // The line end of the previous line.
    if (*p == '\r') ++p;
    if (p < end && *p == '\n') ++p;
    ++line;
    if (p >= end) break;
    if (*p == '\n' || *p == '\r') continue;  // blank lines are skipped
    size_t field = 0;
    for (;;) {
      uint32_t start, length;
      bool quoted;
      p = readField(p, end, &start, &length, &quoted, base);
      if (!p) return openQuote(line);
      if (field == ncols) {
        post(MsgBadFile) << path.c_str() << ("line " + std::to_string(line) + " has more fields than the header").c_str();
        return nullptr;
      }
      Cell cell;
      if (length == 0 && !quoted) {
        cell.text = {0, kNull};
        table->columns[field].hasNull = true;
      } else {
        cell.text = {start, length};
        scanField(scans[field], table->columns[field], base + start, length);
      }
      if (!table->cells.push_back(cell)) return nullptr;
      ++field;
      if (p < end && *p == ',') {
        ++p;
        continue;
      }
      break;
    }
    for (; field < ncols; ++field) {  // missing fields at the end of a line are NULL
      Cell cell;
      cell.text = {0, kNull};
      if (!table->cells.push_back(cell)) return nullptr;
      table->columns[field].hasNull = true;
    }
    ++table->rows;
  }
  // Types, and the numbers of numeric columns: as CREATE TABLE declared them, where the
  // data fits them (a file changed by hand may not), else as the data says.
  const std::vector<DeclaredColumn> declared = declaredColumns(path, name);
  for (size_t c = 0; c < ncols; ++c) {
    TableColumn& col = table->columns[c];
    ColumnScan scan = scans[c];
    const DeclaredColumn* d = c < declared.size() && iequals(declared[c].name, col.name) ? &declared[c] : nullptr;
    if (d && isDatetime(d->sqlType)) {  // while every field is a value of that type
      const uint8_t want = d->sqlType == SQL_TYPE_DATE ? kDate : d->sqlType == SQL_TYPE_TIME ? kTime : kTimestamp;
      if (scan.any && !(scan.datetimes & want)) d = nullptr;
      else if (scan.any && want == kTimestamp) canonicalTimestamps(table.get(), c);
    }
    const Kind declaredKind = d ? kindOfSqlType(d->sqlType) : Kind::Text;
    if (d && (declaredKind == Kind::Text || (declaredKind == Kind::Int ? scan.allInt : scan.allNumber))) {
      col.declared = true;
      col.notNull = d->notNull;
      col.primaryKey = d->primaryKey;
      col.declaredSize = d->size;
      col.sqlType = d->sqlType == SQL_INTEGER && !scan.fitsInt32 ? SQL_BIGINT : d->sqlType;
      if (declaredKind == Kind::Text) continue;
      scan.any = true;
      scan.allInt = declaredKind == Kind::Int;
    }
    if (!col.declared && scan.any && scan.datetimes) {
      col.sqlType = scan.datetimes == kDate   ? SQL_TYPE_DATE
                    : scan.datetimes == kTime ? SQL_TYPE_TIME
                                              : SQL_TYPE_TIMESTAMP;
      if (col.sqlType == SQL_TYPE_TIMESTAMP) canonicalTimestamps(table.get(), c);
      continue;
    }
    if (!scan.any || !scan.allNumber) {
      if (!col.declared && col.maxLength > static_cast<uint32_t>(typeInfo(SQL_VARCHAR).maxSize))
        col.sqlType = SQL_LONGVARCHAR;
      continue;
    }
    if (!col.declared) col.sqlType = scan.allInt ? (scan.fitsInt32 ? SQL_INTEGER : SQL_BIGINT) : SQL_DOUBLE;
    col.kind = scan.allInt ? Kind::Int : Kind::Real;
    if (col.hasNull) col.nulls.assign((table->rows + 63) / 64, 0);
    for (uint32_t r = 0; r < table->rows; ++r) {
      Cell& cell = table->cells[static_cast<size_t>(r) * ncols + c];
      if (cell.text.length == kNull) {
        col.nulls[r >> 6] |= uint64_t{1} << (r & 63);
        cell.number = 0;
        continue;
      }
      int64_t number = 0;
      if (scan.allInt) {
        parseInt(base + cell.text.offset, cell.text.length, &number);
      } else {
        double d = 0;
        parseReal(base + cell.text.offset, cell.text.length, &d);
        std::memcpy(&number, &d, sizeof d);
      }
      cell.number = number;
    }
  }
  return table;
}

const char* badTableName(const std::string& name) {
  if (name.empty()) return "the name is empty";
  if (name == "." || name == "..") return "a table is a file, not a directory";
  for (char c : name) {
    if (c == '/' || c == '\\' || c == ':') return "a table name holds no path: it names a file in the Database directory";
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "the name holds a control character";
  }
  if (name.size() + (endsWithCsv(name) ? 0 : 4) > kMaxFileName) return "the name is too long";
  return nullptr;
}

namespace {

// The file name of a table in dir (its name with ".csv" unless it has it); false with a
// diagnostic when the path would be too long.
bool tablePath(const std::string& dir, const std::string& file, std::string* path) {
  char out[260];
  if (bospath(out, dir.c_str(), file.c_str(), nullptr)) return false;
  *path = out;
  return true;
}

}  // namespace

bool listTables(const std::string& dir, std::vector<std::pair<std::string, std::string>>* out) {
  std::string pattern;
  if (!tablePath(dir, "*", &pattern)) return false;
  char buffer[260];
  std::memcpy(buffer, pattern.c_str(), pattern.size() + 1);
  unsigned char* cursor = nullptr;
  do {
    if (bosFindFiles(&cursor, buffer)) return false;
    if (!cursor) break;
    std::string file = buffer;
    std::memcpy(buffer, pattern.c_str(), pattern.size() + 1);  // the next call reads the pattern again
    std::string path;
    BosFileStatus st;
    // Only what a statement could open: regular files of a good name, no link.
    if (!endsWithCsv(file) || badTableName(file) || !tablePath(dir, file, &path) ||
        bosFileStatus(path.c_str(), &st) || st.kind != kBosKindFile) {
      KoErrorKeeper::clearLastError();
      continue;
    }
    out->emplace_back(file.substr(0, file.size() - 4), path);
  } while (cursor);
  std::sort(out->begin(), out->end());
  return true;
}

bool Dbc::locateTable(const std::string& name, bool quoted, std::string* pathOut, std::string* tableNameOut,
                      BosFileStatus* stOut) {
  // Only a regular file directly inside the Database directory is a table; the name may not
  // lead elsewhere.
  auto refuse = [&](const char* why) {
    std::string shown = name;
    for (char& c : shown)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    post(MsgBadTableName) << shown.c_str() << why;
    return false;
  };
  if (const char* why = badTableName(name)) return refuse(why);
  // The file: the name as written, then (unquoted names being case-blind) any case.
  std::string file = endsWithCsv(name) ? name : name + ".csv";
  std::string tableName = file.substr(0, file.size() - 4);
  std::string path;
  if (!tablePath(database, file, &path)) {
    KoErrorKeeper::clearLastError();
    return refuse("the path of its file is too long");
  }
  BosFileStatus st;
  if (bosFileStatus(path.c_str(), &st)) return false;
  if (st.kind == kBosKindNone && !quoted) {
    std::vector<std::pair<std::string, std::string>> all;
    listTables(database, &all);
    for (auto& t : all)
      if (iequals(t.first, tableName)) {
        path = t.second;
        tableName = t.first;
        if (bosFileStatus(path.c_str(), &st)) return false;
        break;
      }
  }
  if (st.kind != kBosKindNone && st.kind != kBosKindFile)
    return refuse(st.kind == kBosKindLink ? "its file is a link, and a table is read only from a file of its own"
                                          : "its file is not a regular file");
  *pathOut = path;
  *tableNameOut = tableName;
  *stOut = st;
  return true;
}

std::shared_ptr<Table> Dbc::openTable(const std::string& name, bool quoted) {
  std::string path, tableName;
  BosFileStatus st;
  if (!locateTable(name, quoted, &path, &tableName, &st)) return nullptr;
  if (st.kind == kBosKindNone) {
    post(MsgNoTable) << name.c_str();
    return nullptr;
  }
  auto found = tables.find(path);
  if (found != tables.end() && found->second->modified == st.writeTime && found->second->fileSize == st.size)
    return found->second;
  std::shared_ptr<Table> table = loadTable(path, tableName);
  if (table) tables[path] = table;
  return table;
}

}  // namespace kodrv
