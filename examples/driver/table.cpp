// Tables: CSV files read whole, fields found and unquoted in place, column types decided
// from the data.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "drv.h"

namespace kodrv {

namespace {

bool iequals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

bool endsWithCsv(const char* name) {
  size_t n = std::strlen(name);
  return n > 4 && strcasecmp(name + n - 4, ".csv") == 0;
}

// What the fields of a column have shown so far.
struct ColumnScan {
  bool allInt = true;
  bool allNumber = true;
  bool fitsInt32 = true;
  bool any = false;
};

void scanField(ColumnScan& scan, TableColumn& col, const char* p, uint32_t n) {
  if (n > col.maxLength) col.maxLength = n;
  if (!scan.allNumber) return;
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
// (at the separator, the line end or the end). *quoted tells whether it was quoted.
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
  while (q < end) {
    if (*q == '"') {
      if (q + 1 < end && q[1] == '"') {
        *out++ = '"';
        q += 2;
        continue;
      }
      ++q;
      break;
    }
    *out++ = *q++;
  }
  *start = static_cast<uint32_t>(p - base);
  *length = static_cast<uint32_t>(out - p);
  // Anything between the closing quote and the separator is kept out (a lenient reading).
  while (q < end && *q != ',' && *q != '\n' && *q != '\r') ++q;
  return q;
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
  c.size = tc.sqlType == SQL_INTEGER ? 10 : tc.sqlType == SQL_BIGINT ? 19 : tc.sqlType == SQL_DOUBLE ? 15
                                                                          : (tc.maxLength ? tc.maxLength : 1);
  c.nullable = tc.hasNull ? SQL_NULLABLE : SQL_NO_NULLS;
  return c;
}

std::shared_ptr<Table> loadTable(const std::string& path, const std::string& name) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    post(MsgNoTable) << name.c_str();
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= 0xFFFFFFF0LL) {
    ::close(fd);
    post(MsgBadFile) << path.c_str() << "it is not a regular file under 4 GB";
    return nullptr;
  }
  auto table = std::make_shared<Table>();
  table->name = name;
  table->path = path;
  table->fileSize = st.st_size;
  table->modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  const size_t size = static_cast<size_t>(st.st_size);
  if (!table->data.resize(size + 1)) {
    ::close(fd);
    KoErrorKeeper::addMemoryError();
    return nullptr;
  }
  size_t got = 0;
  while (got < size) {
    ssize_t r = ::read(fd, table->data.get() + got, size - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  if (got != size) {
    post(MsgBadFile) << path.c_str() << "it could not be read";
    return nullptr;
  }
  char* base = table->data.get();
  char* p = base;
  char* end = base + size;
  if (size >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;  // a UTF-8 byte order mark

  // The header: one name a field.
  while (p < end) {
    uint32_t start, length;
    bool quoted;
    p = readField(p, end, &start, &length, &quoted, base);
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
  const size_t ncols = table->columns.size();
  std::vector<ColumnScan> scans(ncols);
  if (!table->cells.reserve(size / (ncols * 4 + 1) * ncols + ncols)) {
    KoErrorKeeper::addMemoryError();
    return nullptr;
  }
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
      if (!table->cells.push_back(cell)) {
        KoErrorKeeper::addMemoryError();
        return nullptr;
      }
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
      if (!table->cells.push_back(cell)) {
        KoErrorKeeper::addMemoryError();
        return nullptr;
      }
      table->columns[field].hasNull = true;
    }
    ++table->rows;
  }
  // Types, and the numbers of numeric columns.
  for (size_t c = 0; c < ncols; ++c) {
    TableColumn& col = table->columns[c];
    const ColumnScan& scan = scans[c];
    if (!scan.any || !scan.allNumber) continue;
    col.sqlType = scan.allInt ? (scan.fitsInt32 ? SQL_INTEGER : SQL_BIGINT) : SQL_DOUBLE;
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

bool listTables(const std::string& dir, std::vector<std::pair<std::string, std::string>>* out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  while (struct dirent* e = readdir(d)) {
    if (!endsWithCsv(e->d_name)) continue;
    std::string file = e->d_name;
    out->emplace_back(file.substr(0, file.size() - 4), dir + "/" + file);
  }
  closedir(d);
  std::sort(out->begin(), out->end());
  return true;
}

std::shared_ptr<Table> Dbc::openTable(const std::string& name, bool quoted) {
  // The file: the name as written, then (unquoted names being case-blind) any case.
  std::string path = database + "/" + name;
  if (!endsWithCsv(name.c_str())) path += ".csv";
  std::string tableName = endsWithCsv(name.c_str()) ? name.substr(0, name.size() - 4) : name;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 && !quoted) {
    std::vector<std::pair<std::string, std::string>> all;
    listTables(database, &all);
    for (auto& t : all)
      if (iequals(t.first, tableName)) {
        path = t.second;
        tableName = t.first;
        break;
      }
  }
  if (stat(path.c_str(), &st) != 0) {
    post(MsgNoTable) << name.c_str();
    return nullptr;
  }
  auto found = tables.find(path);
  int64_t modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (found != tables.end() && found->second->modified == modified && found->second->fileSize == st.st_size)
    return found->second;
  std::shared_ptr<Table> table = loadTable(path, tableName);
  if (table) tables[path] = table;
  return table;
}

}  // namespace kodrv
