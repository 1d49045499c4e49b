// What the driver says about itself and the data source: SQLGetInfo, SQLGetFunctions and
// the result sets of the catalog calls (SQLTables, SQLColumns, SQLGetTypeInfo, and the keys,
// indexes, procedures and privileges a folder of CSV files mostly has nothing to list).
#include <algorithm>
#include <cctype>
#include <cstring>

#include "drv.h"

// ODBC 3.8 information types that some ODBC headers (mingw's) lack; the numbers are ODBC's.
#ifndef SQL_ASYNC_DBC_FUNCTIONS
#define SQL_ASYNC_DBC_FUNCTIONS 10023
#define SQL_ASYNC_DBC_NOT_CAPABLE 0x00000000L
#endif
#ifndef SQL_DRIVER_AWARE_POOLING_SUPPORTED
#define SQL_DRIVER_AWARE_POOLING_SUPPORTED 10024
#define SQL_DRIVER_AWARE_POOLING_NOT_CAPABLE 0x00000000L
#endif
#ifndef SQL_ASYNC_NOTIFICATION
#define SQL_ASYNC_NOTIFICATION 10025
#define SQL_ASYNC_NOTIFICATION_NOT_CAPABLE 0x00000000L
#endif

namespace kodrv {

namespace {

// A catalog argument: null means "all", as does "%"; a pattern otherwise (LIKE with "\" as
// escape, case-blind).
bool matches(const std::string& name, const char* pattern, SQLSMALLINT length) {
  // A null pointer admits every name and is checked before inString reads the argument, so an
  // absent argument never reaches the conversion.
  if (!pattern) return true;
  std::string p = inString(reinterpret_cast<const SQLCHAR*>(pattern), length);
  // An empty text is taken as "all" here, the same as "%". The "%" that columnsArguments gives for
  // an absent argument therefore lists every table or column.
  if (p.empty() || p == "%") return true;
  // Both strings go in counted, so a name with an embedded zero byte is matched whole. "%" stands
  // for any run, "_" for one byte and "\" escapes the next; any nonzero answer counts as a match.
  return strLike(name.c_str(), static_cast<uint32_t>(name.size()), p.c_str(), static_cast<uint32_t>(p.size()), '%', '_',
                 '\\', 0, 1) != 0;
}

// Shorthands that keep the long addRow lists below readable: i for an integer cell, t for a text
// cell.
Value i(int64_t v) { return Value::integer(v); }
Value t(const std::string& s) { return Value::text(s.data(), static_cast<uint32_t>(s.size())); }  // copied by addRow

}  // namespace

// Builds the SQLColumns result: it lists the folder, keeps the tables whose names match, opens
// each one, and adds a row for every matching column in column order. Tables that fail to open are
// skipped.
std::unique_ptr<ResultSet> catalogColumns(Dbc* dbc, const char* table, SQLSMALLINT tableLen, const char* column,
                                          SQLSMALLINT columnLen) {
  auto r = std::make_unique<RowsResult>();
  // Name columns are VARCHAR(128), SMALLINT columns have size 5 and INTEGER columns size 10.
  // SQL_NO_NULLS marks the columns every row below fills with a value, and each row must give its
  // cells in this order.
  r->addColumn("TABLE_CAT", SQL_VARCHAR, 128);
  r->addColumn("TABLE_SCHEM", SQL_VARCHAR, 128);
  r->addColumn("TABLE_NAME", SQL_VARCHAR, 128, SQL_NO_NULLS);
  r->addColumn("COLUMN_NAME", SQL_VARCHAR, 128, SQL_NO_NULLS);
  r->addColumn("DATA_TYPE", SQL_SMALLINT, 5, SQL_NO_NULLS);
  r->addColumn("TYPE_NAME", SQL_VARCHAR, 128, SQL_NO_NULLS);
  r->addColumn("COLUMN_SIZE", SQL_INTEGER, 10);
  r->addColumn("BUFFER_LENGTH", SQL_INTEGER, 10);
  r->addColumn("DECIMAL_DIGITS", SQL_SMALLINT, 5);
  r->addColumn("NUM_PREC_RADIX", SQL_SMALLINT, 5);
  r->addColumn("NULLABLE", SQL_SMALLINT, 5, SQL_NO_NULLS);
  r->addColumn("REMARKS", SQL_VARCHAR, 254);
  r->addColumn("COLUMN_DEF", SQL_VARCHAR, 254);
  r->addColumn("SQL_DATA_TYPE", SQL_SMALLINT, 5, SQL_NO_NULLS);
  r->addColumn("SQL_DATETIME_SUB", SQL_SMALLINT, 5);
  r->addColumn("CHAR_OCTET_LENGTH", SQL_INTEGER, 10);
  r->addColumn("ORDINAL_POSITION", SQL_INTEGER, 10, SQL_NO_NULLS);
  r->addColumn("IS_NULLABLE", SQL_VARCHAR, 3);
  // Each pair's first is the table name that is matched and opened. The second is the key that
  // catalogStatistics looks up in the connection's loaded tables.
  std::vector<std::pair<std::string, std::string>> all;
  listTables(dbc->database, &all);
  for (auto& one : all) {
    if (!matches(one.first, table, tableLen)) continue;
    std::shared_ptr<Table> tb = dbc->openTable(one.first, true);
    if (!tb) {  // a file that does not read as a table is left out of the list
      // Clears the error the failed open left behind, so the call still succeeds with the other
      // tables and carries no stray diagnostic.
      KoErrorKeeper::clearLastError();
      continue;
    }
    // The application's ODBC version decides which code DATA_TYPE reports for datetime types, ODBC
    // 2's or ODBC 3's, through reportedType.
    const SQLINTEGER version = dbc->env->odbcVersion;
    for (uint32_t col = 0; col < tb->columns.size(); ++col) {
      if (!matches(tb->columns[col].name, column, columnLen)) continue;
      ColumnInfo info = tb->info(col);
      const TypeInfo& ty = typeInfo(info.sqlType);
      std::string typeName = ty.name;
      std::string isNullable = info.nullable == SQL_NO_NULLS ? "NO" : "YES";
      // One octet length serves both BUFFER_LENGTH and, for text types only, CHAR_OCTET_LENGTH.
      const SQLLEN octets = octetLength(info);
      // Catalog, schema, REMARKS and COLUMN_DEF stay NULL. DECIMAL_DIGITS is given only for types
      // with a minimum scale, and NUM_PREC_RADIX only for numbers. ORDINAL_POSITION counts from 1,
      // so the table's third column (col 2) reports 3.
      r->addRow({Value(), Value(), t(tb->name), t(info.name), i(reportedType(info.sqlType, version)), t(typeName),
                 i(static_cast<int64_t>(info.size)), i(octets), ty.minScale >= 0 ? i(info.digits) : Value(),
                 ty.radix ? i(ty.radix) : Value(), i(info.nullable), Value(), Value(),
                 i(ty.verboseType), ty.datetimeSub ? i(ty.datetimeSub) : Value(),
                 ty.text ? i(octets) : Value(), i(col + 1), t(isNullable)});
    }
  }
  return r;
}

// Builds the SQLGetTypeInfo result from the driver's type table. It takes no statement and posts
// nothing, so it cannot fail.
std::unique_ptr<ResultSet> catalogTypes(SQLSMALLINT type, SQLINTEGER odbcVersion) {
  auto r = std::make_unique<RowsResult>();
  // name2 is the SQL type of each result column. The loop below sizes VARCHAR columns at 128,
  // INTEGER at 10 and SMALLINT at 5.
  static const struct {
    const char* name;
    SQLSMALLINT name2;
  } kCols[] = {{"TYPE_NAME", SQL_VARCHAR},      {"DATA_TYPE", SQL_SMALLINT},        {"COLUMN_SIZE", SQL_INTEGER},
               {"LITERAL_PREFIX", SQL_VARCHAR}, {"LITERAL_SUFFIX", SQL_VARCHAR},    {"CREATE_PARAMS", SQL_VARCHAR},
               {"NULLABLE", SQL_SMALLINT},      {"CASE_SENSITIVE", SQL_SMALLINT},   {"SEARCHABLE", SQL_SMALLINT},
               {"UNSIGNED_ATTRIBUTE", SQL_SMALLINT}, {"FIXED_PREC_SCALE", SQL_SMALLINT},
               {"AUTO_UNIQUE_VALUE", SQL_SMALLINT},  {"LOCAL_TYPE_NAME", SQL_VARCHAR},
               {"MINIMUM_SCALE", SQL_SMALLINT}, {"MAXIMUM_SCALE", SQL_SMALLINT},    {"SQL_DATA_TYPE", SQL_SMALLINT},
               {"SQL_DATETIME_SUB", SQL_SMALLINT}, {"NUM_PREC_RADIX", SQL_INTEGER}, {"INTERVAL_PRECISION", SQL_SMALLINT}};
  for (auto& c : kCols)
    r->addColumn(c.name, c.name2, c.name2 == SQL_VARCHAR ? 128 : c.name2 == SQL_INTEGER ? 10 : 5);
  // A type is asked for by its ODBC 3 or its ODBC 2 code (SQL_DATE ...), in either version.
  size_t count = 0;
  // Only entries marked listed appear; the others stay in the table for other lookups but never
  // show here.
  const TypeInfo* types = allTypes(&count);
  std::vector<const TypeInfo*> rows;
  for (size_t k = 0; k < count; ++k)
    if (types[k].listed && (type == SQL_ALL_TYPES || type == types[k].type || type == types[k].odbc2Type))
      rows.push_back(&types[k]);
  // Ordered by DATA_TYPE as the application sees it (an ODBC 2 application's datetime codes
  // come before VARCHAR), as ODBC asks; each type has one row, its closest match.
  std::sort(rows.begin(), rows.end(), [&](const TypeInfo* a, const TypeInfo* b) {
    // Sorting on the reported code, not the stored one, keeps the order right for both versions.
    // An ODBC 2 application's smaller datetime codes sort before VARCHAR.
    return reportedType(a->type, odbcVersion) < reportedType(b->type, odbcVersion);
  });
  for (const TypeInfo* ty : rows) {
    // A type counts as numeric when it has a radix, and as scaled when its minimum scale is zero
    // or more. These two flags decide which cells are NULL.
    const bool number = ty->radix != 0;
    const bool scaled = ty->minScale >= 0;
    // The quote and parameter texts are copied into strings because t takes a string. The empty
    // fallbacks are never sent, since each cell checks the pointer first.
    std::string name = ty->name, quote = ty->quote ? ty->quote : "", params = ty->createParams ? ty->createParams : "";
    // The quote serves as both LITERAL_PREFIX and LITERAL_SUFFIX. CASE_SENSITIVE is true only for
    // text types. UNSIGNED_ATTRIBUTE and AUTO_UNIQUE_VALUE are false for numbers and NULL
    // otherwise. LOCAL_TYPE_NAME repeats the name, and INTERVAL_PRECISION is NULL.
    r->addRow({t(name), i(reportedType(ty->type, odbcVersion)), i(ty->maxSize), ty->quote ? t(quote) : Value(),
               ty->quote ? t(quote) : Value(), ty->createParams ? t(params) : Value(), i(SQL_NULLABLE),
               i(ty->text ? SQL_TRUE : SQL_FALSE), i(ty->searchable), number ? i(SQL_FALSE) : Value(), i(SQL_FALSE),
               number ? i(SQL_FALSE) : Value(), t(name), scaled ? i(ty->minScale) : Value(),
               scaled ? i(ty->maxScale) : Value(), i(ty->verboseType),
               ty->datetimeSub ? i(ty->datetimeSub) : Value(), number ? i(ty->radix) : Value(), Value()});
  }
  return r;
}

// ---- the catalog calls ---------------------------------------------------------------------

namespace {

// How a catalog call reads one of its name arguments. With SQL_ATTR_METADATA_ID on, every
// one but a catalog or schema name is an identifier and may not be null.
enum class Role : uint8_t {
  Space,     // a catalog or schema name: there are none, so it selects all or nothing
  Name,      // an ordinary argument: the name itself
  Pattern,   // a search pattern
  Required,  // an ordinary argument that may never be null
};

// "%", "_" and "\" escaped: the pattern that matches text alone.
std::string literalPattern(const std::string& text) {
  // For example, "a_b" becomes "a\_b", which matches "A_B" (case-blind) but not "axb".
  std::string p;
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') p += '\\';
    p += c;
  }
  return p;
}

// An identifier as a name: a quoted one without its quotes (a doubled quote inside is
// one), an unquoted one without trailing blanks. Names compare case-blind either way.
std::string identifierName(std::string text) {
  // A changed length is taken as a quoted identifier whose unquoted text strRemoveQuotes left at
  // the front of the buffer. An unchanged length goes on as unquoted text.
  uint32_t unquoted = strRemoveQuotes(&text[0], static_cast<uint32_t>(text.size()), '"');
  if (unquoted != text.size()) return text.substr(0, unquoted);
  // Only trailing blanks go; a name of blanks alone becomes the empty name.
  size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// A name argument ready for matching: a LIKE pattern with "\" as escape, case-blind.
struct NameArg {
  // While given stays false the argument was absent, and matches admits every name.
  bool given = false;
  std::string pattern;
  bool matches(const std::string& name) const {
    if (!given) return true;
    return strLike(name.c_str(), static_cast<uint32_t>(name.size()), pattern.c_str(),
                   static_cast<uint32_t>(pattern.size()), '%', '_', '\\', 0, 1) != 0;
  }
};

// Checks the length and copies the argument's text. A null text gives an empty string without
// error, so callers must test n.text to tell an absent argument from "".
bool nameText(CatalogName n, std::string* out) {
  if (n.length < 0 && n.length != SQL_NTS) {
    post(MsgBufferLength);
    return false;
  }
  *out = n.text ? inString(n.text, n.length) : std::string();
  return true;
}

// Reads argument n as role says; false with HY090 or HY009 posted.
bool readArg(Stmt* s, CatalogName n, Role role, NameArg* out) {
  std::string text;
  if (!nameText(n, &text)) return false;
  // With SQL_ATTR_METADATA_ID on, the text is read as an identifier, whatever the role says.
  bool identifier = s->metadataId == SQL_TRUE;
  // An absent argument leaves out untouched, so the caller must pass a fresh NameArg for given to
  // stay false.
  if (!n.text) {
    if (role == Role::Required || (identifier && role != Role::Space)) {
      post(MsgNullPointer) << "a name the call needs is missing";
      return false;
    }
    return true;
  }
  out->given = true;
  // Stripped of quotes or trailing blanks, then escaped, so the identifier matches only its own
  // name, case-blind.
  if (identifier) {
    out->pattern = literalPattern(identifierName(text));
  } else if (role == Role::Name || role == Role::Required) {
    // An ordinary name is escaped, so "%" or "_" in it match only themselves.
    out->pattern = literalPattern(text);
  } else {  // a pattern; "" matches only the empty name, that is none
    out->pattern = text;
  }
  return true;
}

// Checks arguments that select nothing here (the call has no rows to give).
bool checkArgs(Stmt* s, std::initializer_list<std::pair<CatalogName, Role>> args) {
  // One NameArg serves every argument because only the errors matter here. The loop stops at the
  // first failure, leaving later arguments unchecked.
  NameArg a;
  for (const auto& one : args)
    if (!readArg(s, one.first, one.second, &a)) return false;
  return true;
}

// No catalogs and no schemas: a catalog or schema argument either admits the tables that
// have none, or selects nothing.
bool admitsNoSpace(const NameArg& a) { return a.matches(std::string()); }

// One result column of a catalog call: its name, SQL type and nullability, in the order of the
// result set.
struct CatalogColumn {
  const char* name;
  SQLSMALLINT type;
  SQLSMALLINT nullable;
};

// Takes the array by reference so N is known. Each column definition table below becomes an empty
// result set with ODBC's columns.
template <size_t N>
std::unique_ptr<RowsResult> resultOf(const CatalogColumn (&cols)[N]) {
  auto r = std::make_unique<RowsResult>();
  for (const CatalogColumn& c : cols) {
    // SMALLINT columns get size 5 and INTEGER columns 10. strcmp answers nonzero for names other
    // than REMARKS, so those VARCHAR columns get 128 and REMARKS gets 254.
    SQLULEN size = c.type == SQL_SMALLINT ? 5 : c.type == SQL_INTEGER ? 10 : std::strcmp(c.name, "REMARKS") ? 128 : 254;
    // ASC_OR_DESC holds one letter, so its size is overridden to 1 after the general rule.
    if (!std::strcmp(c.name, "ASC_OR_DESC")) size = 1;
    r->addColumn(c.name, c.type, size, c.nullable);
  }
  return r;
}

// One-letter aliases that keep the column tables below on few lines.
constexpr SQLSMALLINT V = SQL_VARCHAR, S = SQL_SMALLINT, I = SQL_INTEGER, N0 = SQL_NO_NULLS, N1 = SQL_NULLABLE;

// Rows added to this result by catalogTables must give their cells in this column order.
const CatalogColumn kTablesColumns[] = {{"TABLE_CAT", V, N1}, {"TABLE_SCHEM", V, N1}, {"TABLE_NAME", V, N1},
                                        {"TABLE_TYPE", V, N1}, {"REMARKS", V, N1}};
const CatalogColumn kPrimaryKeysColumns[] = {{"TABLE_CAT", V, N1},   {"TABLE_SCHEM", V, N1}, {"TABLE_NAME", V, N0},
                                             {"COLUMN_NAME", V, N0}, {"KEY_SEQ", S, N0},     {"PK_NAME", V, N1}};
const CatalogColumn kForeignKeysColumns[] = {
    {"PKTABLE_CAT", V, N1},   {"PKTABLE_SCHEM", V, N1}, {"PKTABLE_NAME", V, N0}, {"PKCOLUMN_NAME", V, N0},
    {"FKTABLE_CAT", V, N1},   {"FKTABLE_SCHEM", V, N1}, {"FKTABLE_NAME", V, N0}, {"FKCOLUMN_NAME", V, N0},
    {"KEY_SEQ", S, N0},       {"UPDATE_RULE", S, N1},   {"DELETE_RULE", S, N1},  {"FK_NAME", V, N1},
    {"PK_NAME", V, N1},       {"DEFERRABILITY", S, N1}};
const CatalogColumn kStatisticsColumns[] = {
    {"TABLE_CAT", V, N1},   {"TABLE_SCHEM", V, N1}, {"TABLE_NAME", V, N0},       {"NON_UNIQUE", S, N1},
    {"INDEX_QUALIFIER", V, N1}, {"INDEX_NAME", V, N1}, {"TYPE", S, N0},          {"ORDINAL_POSITION", S, N1},
    {"COLUMN_NAME", V, N1}, {"ASC_OR_DESC", V, N1}, {"CARDINALITY", I, N1},      {"PAGES", I, N1},
    {"FILTER_CONDITION", V, N1}};
const CatalogColumn kSpecialColumns[] = {{"SCOPE", S, N1},       {"COLUMN_NAME", V, N0},   {"DATA_TYPE", S, N0},
                                         {"TYPE_NAME", V, N0},   {"COLUMN_SIZE", I, N1},   {"BUFFER_LENGTH", I, N1},
                                         {"DECIMAL_DIGITS", S, N1}, {"PSEUDO_COLUMN", S, N1}};
const CatalogColumn kProceduresColumns[] = {
    {"PROCEDURE_CAT", V, N1},     {"PROCEDURE_SCHEM", V, N1},   {"PROCEDURE_NAME", V, N0},
    {"NUM_INPUT_PARAMS", I, N1},  {"NUM_OUTPUT_PARAMS", I, N1}, {"NUM_RESULT_SETS", I, N1},
    {"REMARKS", V, N1},           {"PROCEDURE_TYPE", S, N1}};
const CatalogColumn kProcedureColumnsColumns[] = {
    {"PROCEDURE_CAT", V, N1},  {"PROCEDURE_SCHEM", V, N1}, {"PROCEDURE_NAME", V, N0},  {"COLUMN_NAME", V, N0},
    {"COLUMN_TYPE", S, N0},    {"DATA_TYPE", S, N0},       {"TYPE_NAME", V, N0},       {"COLUMN_SIZE", I, N1},
    {"BUFFER_LENGTH", I, N1},  {"DECIMAL_DIGITS", S, N1},  {"NUM_PREC_RADIX", S, N1},  {"NULLABLE", S, N0},
    {"REMARKS", V, N1},        {"COLUMN_DEF", V, N1},      {"SQL_DATA_TYPE", S, N0},   {"SQL_DATETIME_SUB", S, N1},
    {"CHAR_OCTET_LENGTH", I, N1}, {"ORDINAL_POSITION", I, N0}, {"IS_NULLABLE", V, N1}};
const CatalogColumn kTablePrivilegesColumns[] = {{"TABLE_CAT", V, N1}, {"TABLE_SCHEM", V, N1}, {"TABLE_NAME", V, N0},
                                                 {"GRANTOR", V, N1},   {"GRANTEE", V, N0},     {"PRIVILEGE", V, N0},
                                                 {"IS_GRANTABLE", V, N1}};
const CatalogColumn kColumnPrivilegesColumns[] = {
    {"TABLE_CAT", V, N1}, {"TABLE_SCHEM", V, N1}, {"TABLE_NAME", V, N0}, {"COLUMN_NAME", V, N0},
    {"GRANTOR", V, N1},   {"GRANTEE", V, N0},     {"PRIVILEGE", V, N0},  {"IS_GRANTABLE", V, N1}};

// Whether a SQLTables type list ('TABLE','VIEW' or TABLE, VIEW) asks for tables.
bool asksForTables(const std::string& list) {
  // The bound is size inclusive, so the last piece after a final comma is read too. When no comma
  // is left, comma becomes size and at becomes size + 1, which ends the loop.
  for (size_t at = 0; at <= list.size();) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    std::string one = list.substr(at, comma - at);
    // Trims blanks and single quotes at both ends. For example, " 'TABLE'" becomes "TABLE", and a
    // piece of only quotes becomes "".
    size_t b = one.find_first_not_of(" '"), e = one.find_last_not_of(" '");
    one = b == std::string::npos ? std::string() : one.substr(b, e - b + 1);
    // "%" asks for every type, so it counts as asking for tables.
    if (one == "%" || strEqualCi(one.c_str(), "TABLE")) return true;
    at = comma + 1;
  }
  return false;
}

// The tables of the folder that table admits, after the catalog and schema arguments.
std::vector<std::pair<std::string, std::string>> tablesOf(Dbc* dbc, const NameArg& catalog, const NameArg& schema,
                                                          const NameArg& table) {
  std::vector<std::pair<std::string, std::string>> all, out;
  // A catalog or schema pattern that cannot match the empty name rules out every table, so the
  // folder is not even listed.
  if (!admitsNoSpace(catalog) || !admitsNoSpace(schema)) return out;
  listTables(dbc->database, &all);
  for (auto& one : all)
    if (table.matches(one.first)) out.push_back(one);
  return out;
}

}  // namespace

// Reads the table and column arguments as patterns (or as identifiers with SQL_ATTR_METADATA_ID
// on). An absent argument comes back as "%", which matches() admits as all.
bool columnsArguments(Stmt* s, CatalogName table, CatalogName column, std::string* tablePattern,
                      std::string* columnPattern) {
  NameArg t, c;
  if (!readArg(s, table, Role::Pattern, &t) || !readArg(s, column, Role::Pattern, &c)) return false;
  *tablePattern = t.given ? t.pattern : "%";
  *columnPattern = c.given ? c.pattern : "%";
  return true;
}

std::unique_ptr<ResultSet> catalogTables(Stmt* s, CatalogName catalog, CatalogName schema, CatalogName table,
                                         CatalogName types) {
  // The raw texts are read first because the special enumerations below depend on the exact text,
  // not on a pattern.
  std::string c, sc, tb, ty;
  if (!nameText(catalog, &c) || !nameText(schema, &sc) || !nameText(table, &tb) || !nameText(types, &ty))
    return nullptr;
  auto r = resultOf(kTablesColumns);
  // The enumerations: catalogs and schemas (there are none), table types (one).
  if ((c == "%" && sc.empty() && tb.empty()) || (sc == "%" && c.empty() && tb.empty())) return r;
  std::string kind = "TABLE";
  // Asking for all table types gives the one type the driver has, TABLE, as a single row.
  if (ty == "%" && c.empty() && sc.empty() && tb.empty()) {
    r->addRow({Value(), Value(), Value(), t(kind), Value()});
    return r;
  }
  NameArg ca, sa, ta;
  if (!readArg(s, catalog, Role::Space, &ca) || !readArg(s, schema, Role::Space, &sa) ||
      !readArg(s, table, Role::Pattern, &ta))
    return nullptr;
  // A type list that is absent or empty admits tables. A non-empty list without TABLE or "%", such
  // as "'VIEW'", gives no rows.
  if (types.text && !ty.empty() && !asksForTables(ty)) return r;
  for (auto& one : tablesOf(s->dbc, ca, sa, ta)) r->addRow({Value(), Value(), t(one.first), t(kind), Value()});
  return r;
}

// Builds the SQLPrimaryKeys result. The table name is required, and it is escaped, so it matches
// its own name only.
std::unique_ptr<ResultSet> catalogPrimaryKeys(Stmt* s, CatalogName catalog, CatalogName schema, CatalogName table) {
  NameArg ca, sa, ta;
  if (!readArg(s, catalog, Role::Space, &ca) || !readArg(s, schema, Role::Space, &sa) ||
      !readArg(s, table, Role::Required, &ta))
    return nullptr;
  // The column CREATE TABLE declared PRIMARY KEY (write.cpp); the key has no name.
  auto r = resultOf(kPrimaryKeysColumns);
  for (auto& one : tablesOf(s->dbc, ca, sa, ta)) {
    std::shared_ptr<Table> tb = s->dbc->openTable(one.first, true);
    if (!tb) {
      KoErrorKeeper::clearLastError();  // a file that does not read as a table has no key
      continue;
    }
    for (const TableColumn& c : tb->columns)
      if (c.declared && c.primaryKey) r->addRow({Value(), Value(), t(tb->name), t(c.name), i(1), Value()});
  }
  return r;
}

// names holds the primary-key catalog, schema and table, then the foreign-key ones. So k % 3 == 2
// picks indexes 2 and 5, the two table names, as ordinary names.
std::unique_ptr<ResultSet> catalogForeignKeys(Stmt* s, const CatalogName (&names)[6]) {
  NameArg a;
  for (int k = 0; k < 6; ++k)
    if (!readArg(s, names[k], k % 3 == 2 ? Role::Name : Role::Space, &a)) return nullptr;
  // Either table name may be absent, but not both. The call never has rows, so only the checks
  // decide between an empty result and an error.
  if (!names[2].text && !names[5].text) {
    post(MsgNullPointer) << "a name the call needs is missing";
    return nullptr;
  }
  return resultOf(kForeignKeysColumns);
}

std::unique_ptr<ResultSet> catalogStatistics(Stmt* s, CatalogName catalog, CatalogName schema, CatalogName table,
                                             SQLUSMALLINT unique, SQLUSMALLINT reserved) {
  NameArg ca, sa, ta;
  if (!readArg(s, catalog, Role::Space, &ca) || !readArg(s, schema, Role::Space, &sa) ||
      !readArg(s, table, Role::Required, &ta))
    return nullptr;
  // The two option values are checked after the names, so a bad name is reported ahead of a bad
  // option.
  if (unique != SQL_INDEX_UNIQUE && unique != SQL_INDEX_ALL) {
    post(MsgUniqueType) << static_cast<uint32_t>(unique);
    return nullptr;
  }
  if (reserved != SQL_ENSURE && reserved != SQL_QUICK) {
    post(MsgAccuracyType) << static_cast<uint32_t>(reserved);
    return nullptr;
  }
  auto r = resultOf(kStatisticsColumns);
  // No indexes; the table's own row gives its row count, from the table as loaded already
  // (SQL_QUICK) or as it is now (SQL_ENSURE, which reads the file when it changed).
  for (auto& one : tablesOf(s->dbc, ca, sa, ta)) {
    // CARDINALITY stays NULL when the row count is not known.
    Value cardinality;
    if (reserved == SQL_ENSURE) {
      if (std::shared_ptr<Table> tb = s->dbc->openTable(one.first, true))
        cardinality = i(tb->rows);
      else
        KoErrorKeeper::clearLastError();  // a file that does not read as a table has no count
    } else if (auto at = s->dbc->tables.find(one.second); at != s->dbc->tables.end()) {
      cardinality = i(at->second->rows);
    }
    // One SQL_TABLE_STAT row per table; the index columns stay NULL because there are no indexes.
    r->addRow({Value(), Value(), t(one.first), Value(), Value(), Value(), i(SQL_TABLE_STAT), Value(), Value(), Value(),
               cardinality, Value(), Value()});
  }
  return r;
}

std::unique_ptr<ResultSet> catalogSpecialColumns(Stmt* s, SQLUSMALLINT identifierType, CatalogName catalog,
                                                 CatalogName schema, CatalogName table, SQLUSMALLINT scope,
                                                 SQLUSMALLINT nullable) {
  // The names are checked first, then the identifier type, scope and nullable options, in that
  // order. The first failure is the one posted.
  if (!checkArgs(s, {{catalog, Role::Space}, {schema, Role::Space}, {table, Role::Required}})) return nullptr;
  if (identifierType != SQL_BEST_ROWID && identifierType != SQL_ROWVER) {
    post(MsgIdentifierType) << static_cast<uint32_t>(identifierType);
    return nullptr;
  }
  if (scope != SQL_SCOPE_CURROW && scope != SQL_SCOPE_TRANSACTION && scope != SQL_SCOPE_SESSION) {
    post(MsgScopeType) << static_cast<uint32_t>(scope);
    return nullptr;
  }
  if (nullable != SQL_NO_NULLS && nullable != SQL_NULLABLE) {
    post(MsgNullableType) << static_cast<uint32_t>(nullable);
    return nullptr;
  }
  return resultOf(kSpecialColumns);  // no row identifier, no version column
}

std::unique_ptr<ResultSet> catalogProcedures(Stmt* s, CatalogName catalog, CatalogName schema, CatalogName proc) {
  // There are no procedures; the arguments are still checked, so a bad length or a missing name
  // fails as it would elsewhere.
  if (!checkArgs(s, {{catalog, Role::Space}, {schema, Role::Space}, {proc, Role::Pattern}})) return nullptr;
  return resultOf(kProceduresColumns);
}

std::unique_ptr<ResultSet> catalogProcedureColumns(Stmt* s, CatalogName catalog, CatalogName schema,
                                                   CatalogName proc, CatalogName column) {
  if (!checkArgs(s, {{catalog, Role::Space}, {schema, Role::Space}, {proc, Role::Pattern}, {column, Role::Pattern}}))
    return nullptr;
  return resultOf(kProcedureColumnsColumns);
}

std::unique_ptr<ResultSet> catalogTablePrivileges(Stmt* s, CatalogName catalog, CatalogName schema, CatalogName table) {
  if (!checkArgs(s, {{catalog, Role::Space}, {schema, Role::Space}, {table, Role::Pattern}})) return nullptr;
  return resultOf(kTablePrivilegesColumns);
}

std::unique_ptr<ResultSet> catalogColumnPrivileges(Stmt* s, CatalogName catalog, CatalogName schema,
                                                   CatalogName table, CatalogName column) {
  // Unlike SQLTablePrivileges, this call requires a table name; the result is empty either way.
  if (!checkArgs(s, {{catalog, Role::Space}, {schema, Role::Space}, {table, Role::Required}, {column, Role::Pattern}}))
    return nullptr;
  return resultOf(kColumnPrivilegesColumns);
}

// ---- SQLGetFunctions -----------------------------------------------------------------------

namespace {

// kodrv_exports.h expands KODRV_EXPORT once per exported function, so the array holds one ODBC
// function id per export.
const SQLUSMALLINT kExported[] = {
#define KODRV_EXPORT(name, id) id,
#include "kodrv_exports.h"
#undef KODRV_EXPORT
};

}  // namespace

// Three forms: the ODBC 3 bitmap, the ODBC 2 array of 100 flags, or the answer for one id. A null
// supported pointer is taken without writing anything.
bool getFunctions(SQLUSMALLINT id, SQLUSMALLINT* supported) {
  if (id == SQL_API_ODBC3_ALL_FUNCTIONS) {  // a bit a function id
    if (!supported) return true;
    std::memset(supported, 0, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * sizeof(SQLUSMALLINT));
    // Id f sets bit f & 15 of element f >> 4. For example, id 40 sets bit 8 of element 2.
    for (SQLUSMALLINT f : kExported) supported[f >> 4] = static_cast<SQLUSMALLINT>(supported[f >> 4] | 1u << (f & 15));
    return true;
  }
  if (id == SQL_API_ALL_FUNCTIONS) {  // ODBC 2: an element for each of the first 100 ids
    if (!supported) return true;
    // Ids of 100 and up do not fit the ODBC 2 array and are left out of it.
    std::memset(supported, 0, 100 * sizeof(SQLUSMALLINT));
    for (SQLUSMALLINT f : kExported)
      if (f < 100) supported[f] = SQL_TRUE;
    return true;
  }
  // Ids past the bitmap's range are rejected; smaller ids the driver does not export just answer
  // SQL_FALSE.
  if (id >= SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16) {
    post(MsgFunctionId) << static_cast<uint32_t>(id);
    return false;
  }
  bool found = false;
  for (SQLUSMALLINT f : kExported) found = found || f == id;
  if (supported) *supported = found ? SQL_TRUE : SQL_FALSE;
  return true;
}

// ---- SQLGetInfo ----------------------------------------------------------------------------

namespace {

// How getInfo writes an answer: as text through putText, as a 16-bit value, or as a 32-bit value.
enum class InfoKind : uint8_t { Str, U16, U32 };
// text is used only by Str entries and value only by the numeric kinds; each entry leaves the
// other unused.
struct Info {
  SQLUSMALLINT type;
  InfoKind kind;
  const char* text;
  SQLUINTEGER value;
};

// getInfo scans this table from start to end and keeps the last match, so a type listed twice
// answers with its later entry.
const Info kInfo[] = {
#if defined(_WIN32)
    {SQL_DRIVER_NAME, InfoKind::Str, "kodrv.dll", 0},
#else
    {SQL_DRIVER_NAME, InfoKind::Str, "libkodrv.so", 0},
#endif
    {SQL_DRIVER_VER, InfoKind::Str, "00.01.0000", 0},
    {SQL_DRIVER_ODBC_VER, InfoKind::Str, "03.00", 0},
    {SQL_DBMS_NAME, InfoKind::Str, "kodrv CSV", 0},
    {SQL_DBMS_VER, InfoKind::Str, "00.01.0000", 0},
    {SQL_SERVER_NAME, InfoKind::Str, "", 0},
    {SQL_IDENTIFIER_QUOTE_CHAR, InfoKind::Str, "\"", 0},
    {SQL_CATALOG_NAME_SEPARATOR, InfoKind::Str, "", 0},
    {SQL_CATALOG_TERM, InfoKind::Str, "", 0},
    {SQL_CATALOG_NAME, InfoKind::Str, "N", 0},
    {SQL_SCHEMA_TERM, InfoKind::Str, "", 0},
    {SQL_TABLE_TERM, InfoKind::Str, "table", 0},
    {SQL_PROCEDURE_TERM, InfoKind::Str, "", 0},
    {SQL_SEARCH_PATTERN_ESCAPE, InfoKind::Str, "\\", 0},
    {SQL_DATA_SOURCE_READ_ONLY, InfoKind::Str, "Y", 0},
    {SQL_ACCESSIBLE_TABLES, InfoKind::Str, "Y", 0},
    {SQL_ACCESSIBLE_PROCEDURES, InfoKind::Str, "N", 0},
    {SQL_PROCEDURES, InfoKind::Str, "N", 0},
    {SQL_EXPRESSIONS_IN_ORDERBY, InfoKind::Str, "Y", 0},
    {SQL_COLUMN_ALIAS, InfoKind::Str, "Y", 0},
    {SQL_LIKE_ESCAPE_CLAUSE, InfoKind::Str, "Y", 0},
    {SQL_ORDER_BY_COLUMNS_IN_SELECT, InfoKind::Str, "N", 0},
    {SQL_MULT_RESULT_SETS, InfoKind::Str, "N", 0},
    {SQL_MULTIPLE_ACTIVE_TXN, InfoKind::Str, "Y", 0},
    {SQL_NEED_LONG_DATA_LEN, InfoKind::Str, "N", 0},
    {SQL_OUTER_JOINS, InfoKind::Str, "N", 0},
    {SQL_SPECIAL_CHARACTERS, InfoKind::Str, "", 0},
    {SQL_KEYWORDS, InfoKind::Str, "", 0},
    {SQL_COLLATION_SEQ, InfoKind::Str, "", 0},
    {SQL_DESCRIBE_PARAMETER, InfoKind::Str, "N", 0},
    {SQL_INTEGRITY, InfoKind::Str, "N", 0},
    {SQL_MAX_ROW_SIZE_INCLUDES_LONG, InfoKind::Str, "N", 0},
    {SQL_XOPEN_CLI_YEAR, InfoKind::Str, "1995", 0},
    {SQL_MAX_DRIVER_CONNECTIONS, InfoKind::U16, nullptr, 0},
    {SQL_MAX_CONCURRENT_ACTIVITIES, InfoKind::U16, nullptr, 0},
    {SQL_MAX_COLUMN_NAME_LEN, InfoKind::U16, nullptr, 255},
    {SQL_MAX_TABLE_NAME_LEN, InfoKind::U16, nullptr, 255},
    {SQL_MAX_IDENTIFIER_LEN, InfoKind::U16, nullptr, 255},
    {SQL_MAX_SCHEMA_NAME_LEN, InfoKind::U16, nullptr, 0},
    {SQL_MAX_CATALOG_NAME_LEN, InfoKind::U16, nullptr, 0},
    {SQL_MAX_CURSOR_NAME_LEN, InfoKind::U16, nullptr, 0},
    {SQL_MAX_USER_NAME_LEN, InfoKind::U16, nullptr, 0},
    {SQL_MAX_PROCEDURE_NAME_LEN, InfoKind::U16, nullptr, 0},
    {SQL_MAX_COLUMNS_IN_SELECT, InfoKind::U16, nullptr, kMaxColumns},
    {SQL_MAX_COLUMNS_IN_ORDER_BY, InfoKind::U16, nullptr, 63},
    {SQL_MAX_COLUMNS_IN_TABLE, InfoKind::U16, nullptr, kMaxColumns},
    {SQL_MAX_COLUMNS_IN_GROUP_BY, InfoKind::U16, nullptr, 62},
    {SQL_MAX_COLUMNS_IN_INDEX, InfoKind::U16, nullptr, 0},
    {SQL_MAX_TABLES_IN_SELECT, InfoKind::U16, nullptr, 1},
    {SQL_TXN_CAPABLE, InfoKind::U16, nullptr, SQL_TC_NONE},
    {SQL_CURSOR_COMMIT_BEHAVIOR, InfoKind::U16, nullptr, SQL_CB_PRESERVE},
    {SQL_CURSOR_ROLLBACK_BEHAVIOR, InfoKind::U16, nullptr, SQL_CB_PRESERVE},
    {SQL_CONCAT_NULL_BEHAVIOR, InfoKind::U16, nullptr, SQL_CB_NULL},
    {SQL_CORRELATION_NAME, InfoKind::U16, nullptr, SQL_CN_ANY},
    {SQL_GROUP_BY, InfoKind::U16, nullptr, SQL_GB_GROUP_BY_CONTAINS_SELECT},
    {SQL_IDENTIFIER_CASE, InfoKind::U16, nullptr, SQL_IC_MIXED},
    {SQL_QUOTED_IDENTIFIER_CASE, InfoKind::U16, nullptr, SQL_IC_SENSITIVE},
    {SQL_NON_NULLABLE_COLUMNS, InfoKind::U16, nullptr, SQL_NNC_NULL},
    {SQL_NULL_COLLATION, InfoKind::U16, nullptr, SQL_NC_LOW},
    {SQL_FILE_USAGE, InfoKind::U16, nullptr, SQL_FILE_TABLE},
    {SQL_CATALOG_LOCATION, InfoKind::U16, nullptr, 0},
    {SQL_ODBC_API_CONFORMANCE, InfoKind::U16, nullptr, SQL_OAC_LEVEL1},
    {SQL_ODBC_SQL_CONFORMANCE, InfoKind::U16, nullptr, SQL_OSC_MINIMUM},
    {SQL_ACTIVE_ENVIRONMENTS, InfoKind::U16, nullptr, 0},
    {SQL_SCROLL_CONCURRENCY, InfoKind::U32, nullptr, SQL_SCCO_READ_ONLY},
    {SQL_DEFAULT_TXN_ISOLATION, InfoKind::U32, nullptr, 0},
    {SQL_TXN_ISOLATION_OPTION, InfoKind::U32, nullptr, 0},
    {SQL_SQL_CONFORMANCE, InfoKind::U32, nullptr, 0},  // SELECT alone is short of SQL-92 Entry level
    {SQL_ODBC_INTERFACE_CONFORMANCE, InfoKind::U32, nullptr, SQL_OIC_CORE},
    {SQL_SQL92_PREDICATES, InfoKind::U32, nullptr,
     SQL_SP_BETWEEN | SQL_SP_COMPARISON | SQL_SP_IN | SQL_SP_ISNULL | SQL_SP_ISNOTNULL | SQL_SP_LIKE | SQL_SP_EXISTS},
    {SQL_SQL92_VALUE_EXPRESSIONS, InfoKind::U32, nullptr, SQL_SVE_CASE | SQL_SVE_CAST | SQL_SVE_COALESCE},
    {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, InfoKind::U32, nullptr, 0},
    {SQL_SQL92_STRING_FUNCTIONS, InfoKind::U32, nullptr, SQL_SSF_LOWER | SQL_SSF_UPPER},
    {SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, InfoKind::U32, nullptr, SQL_SNVF_CHAR_LENGTH | SQL_SNVF_CHARACTER_LENGTH},
    {SQL_SQL92_DATETIME_FUNCTIONS, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_FUNCTIONS, InfoKind::U32, nullptr, SQL_FN_CVT_CAST},
    // The scalar functions of functions.cpp and the set functions of aggregate.cpp.
    {SQL_NUMERIC_FUNCTIONS, InfoKind::U32, nullptr,
     SQL_FN_NUM_ABS | SQL_FN_NUM_CEILING | SQL_FN_NUM_FLOOR | SQL_FN_NUM_MOD | SQL_FN_NUM_ROUND | SQL_FN_NUM_SIGN},
    {SQL_STRING_FUNCTIONS, InfoKind::U32, nullptr,
     SQL_FN_STR_CONCAT | SQL_FN_STR_LCASE | SQL_FN_STR_LEFT | SQL_FN_STR_LENGTH | SQL_FN_STR_LOCATE |
         SQL_FN_STR_LOCATE_2 | SQL_FN_STR_LTRIM | SQL_FN_STR_REPLACE | SQL_FN_STR_RIGHT | SQL_FN_STR_RTRIM |
         SQL_FN_STR_SUBSTRING | SQL_FN_STR_UCASE | SQL_FN_STR_CHAR_LENGTH | SQL_FN_STR_CHARACTER_LENGTH},
    {SQL_SYSTEM_FUNCTIONS, InfoKind::U32, nullptr, SQL_FN_SYS_IFNULL},
    {SQL_TIMEDATE_FUNCTIONS, InfoKind::U32, nullptr,
     SQL_FN_TD_NOW | SQL_FN_TD_CURDATE | SQL_FN_TD_CURTIME | SQL_FN_TD_CURRENT_DATE | SQL_FN_TD_CURRENT_TIME |
         SQL_FN_TD_CURRENT_TIMESTAMP},
    {SQL_AGGREGATE_FUNCTIONS, InfoKind::U32, nullptr,
     SQL_AF_ALL | SQL_AF_AVG | SQL_AF_COUNT | SQL_AF_DISTINCT | SQL_AF_MAX | SQL_AF_MIN | SQL_AF_SUM},
    {SQL_BOOKMARK_PERSISTENCE, InfoKind::U32, nullptr, 0},
    {SQL_POSITIONED_STATEMENTS, InfoKind::U32, nullptr, 0},
    {SQL_LOCK_TYPES, InfoKind::U32, nullptr, 0},
    {SQL_STATIC_SENSITIVITY, InfoKind::U32, nullptr, 0},
    {SQL_BATCH_SUPPORT, InfoKind::U32, nullptr, 0},
    {SQL_BATCH_ROW_COUNT, InfoKind::U32, nullptr, 0},
    {SQL_PARAM_ARRAY_ROW_COUNTS, InfoKind::U32, nullptr, SQL_PARC_NO_BATCH},
    {SQL_PARAM_ARRAY_SELECTS, InfoKind::U32, nullptr, SQL_PAS_NO_SELECT},
    {SQL_MAX_ROW_SIZE, InfoKind::U32, nullptr, 0},
    {SQL_MAX_STATEMENT_LEN, InfoKind::U32, nullptr, 0},
    {SQL_MAX_CHAR_LITERAL_LEN, InfoKind::U32, nullptr, 0},
    {SQL_MAX_BINARY_LITERAL_LEN, InfoKind::U32, nullptr, 0},
    {SQL_MAX_INDEX_SIZE, InfoKind::U32, nullptr, 0},
    {SQL_ALTER_TABLE, InfoKind::U32, nullptr, 0},
    {SQL_OJ_CAPABILITIES, InfoKind::U32, nullptr, 0},
    {SQL_SCHEMA_USAGE, InfoKind::U32, nullptr, 0},
    {SQL_CATALOG_USAGE, InfoKind::U32, nullptr, 0},
    {SQL_SUBQUERIES, InfoKind::U32, nullptr,
     SQL_SQ_COMPARISON | SQL_SQ_EXISTS | SQL_SQ_IN | SQL_SQ_CORRELATED_SUBQUERIES},
    {SQL_UNION, InfoKind::U32, nullptr, SQL_U_UNION | SQL_U_UNION_ALL},
    // SQL-92's DATE '...' literals; the driver reads dates as the ODBC escapes {d '...'} instead.
    {SQL_DATETIME_LITERALS, InfoKind::U32, nullptr, 0},
    {SQL_ASYNC_MODE, InfoKind::U32, nullptr, SQL_AM_NONE},
    {SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, InfoKind::U32, nullptr, 0},
    {SQL_INFO_SCHEMA_VIEWS, InfoKind::U32, nullptr, 0},
    {SQL_CREATE_TABLE, InfoKind::U32, nullptr, 0},
    {SQL_CREATE_VIEW, InfoKind::U32, nullptr, 0},
    {SQL_DROP_TABLE, InfoKind::U32, nullptr, 0},
    {SQL_DROP_VIEW, InfoKind::U32, nullptr, 0},
    {SQL_DDL_INDEX, InfoKind::U32, nullptr, 0},
    {SQL_INSERT_STATEMENT, InfoKind::U32, nullptr, 0},
    {SQL_INDEX_KEYWORDS, InfoKind::U32, nullptr, SQL_IK_NONE},
    {SQL_DTC_TRANSITION_COST, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_BIGINT, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_INTEGER, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_DOUBLE, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_VARCHAR, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_CHAR, InfoKind::U32, nullptr, 0},
    // No CONVERT or CAST in the SQL: no type converts to another in a statement.
    {SQL_CONVERT_BINARY, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_BIT, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_DATE, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_DECIMAL, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_FLOAT, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_LONGVARCHAR, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_NUMERIC, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_REAL, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_SMALLINT, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_TIME, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_TIMESTAMP, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_TINYINT, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_VARBINARY, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_LONGVARBINARY, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_GUID, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_WCHAR, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_WVARCHAR, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_WLONGVARCHAR, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_INTERVAL_DAY_TIME, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_INTERVAL_YEAR_MONTH, InfoKind::U32, nullptr, 0},
    // The rest of the ODBC 3.8 list: what a read-only folder of CSV files does not have.
    {SQL_ODBC_VER, InfoKind::Str, "03.00", 0},
    {SQL_ODBC_SAG_CLI_CONFORMANCE, InfoKind::U16, nullptr, SQL_OSCC_NOT_COMPLIANT},
    {SQL_STANDARD_CLI_CONFORMANCE, InfoKind::U32, nullptr, 0},
    {SQL_TIMEDATE_ADD_INTERVALS, InfoKind::U32, nullptr, 0},
    {SQL_TIMEDATE_DIFF_INTERVALS, InfoKind::U32, nullptr, 0},
    {SQL_ALTER_DOMAIN, InfoKind::U32, nullptr, 0},
    {SQL_CREATE_ASSERTION, InfoKind::U32, nullptr, 0},
    {SQL_CREATE_CHARACTER_SET, InfoKind::U32, nullptr, 0},
    {SQL_CREATE_COLLATION, InfoKind::U32, nullptr, 0},
    {SQL_CREATE_DOMAIN, InfoKind::U32, nullptr, 0},
    {SQL_CREATE_SCHEMA, InfoKind::U32, nullptr, 0},
    {SQL_CREATE_TRANSLATION, InfoKind::U32, nullptr, 0},
    {SQL_DROP_ASSERTION, InfoKind::U32, nullptr, 0},
    {SQL_DROP_CHARACTER_SET, InfoKind::U32, nullptr, 0},
    {SQL_DROP_COLLATION, InfoKind::U32, nullptr, 0},
    {SQL_DROP_DOMAIN, InfoKind::U32, nullptr, 0},
    {SQL_DROP_SCHEMA, InfoKind::U32, nullptr, 0},
    {SQL_DROP_TRANSLATION, InfoKind::U32, nullptr, 0},
    {SQL_SQL92_FOREIGN_KEY_DELETE_RULE, InfoKind::U32, nullptr, 0},
    {SQL_SQL92_FOREIGN_KEY_UPDATE_RULE, InfoKind::U32, nullptr, 0},
    {SQL_SQL92_GRANT, InfoKind::U32, nullptr, 0},
    {SQL_SQL92_REVOKE, InfoKind::U32, nullptr, 0},
    {SQL_SQL92_ROW_VALUE_CONSTRUCTOR, InfoKind::U32, nullptr, 0},
    {SQL_ASYNC_DBC_FUNCTIONS, InfoKind::U32, nullptr, SQL_ASYNC_DBC_NOT_CAPABLE},
    {SQL_ASYNC_NOTIFICATION, InfoKind::U32, nullptr, SQL_ASYNC_NOTIFICATION_NOT_CAPABLE},
    {SQL_DRIVER_AWARE_POOLING_SUPPORTED, InfoKind::U32, nullptr, SQL_DRIVER_AWARE_POOLING_NOT_CAPABLE},
};

}  // namespace

// Answers SQLGetInfo. Cursor answers come first, then those that depend on the connection, then
// the kInfo table. A type found nowhere posts an error.
SQLRETURN getInfo(Dbc* dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT length, SQLSMALLINT* outLength) {
  // Cursors, rowsets and positioning: answered beside what they do (cursor.cpp).
  SQLUINTEGER cursorValue = 0;
  const char* cursorText = nullptr;
  // Cursor answers are checked before the table, so they win even if the table also held the type.
  if (cursorInfo(type, &cursorValue, &cursorText)) {
    if (cursorText) {
      // A negative buffer length is rejected before anything is written.
      if (length < 0) {
        post(MsgBufferLength);
        return SQL_ERROR;
      }
      return putText(cursorText, static_cast<SQLCHAR*>(value), length, outLength);
    }
    // A null value pointer is allowed: only the length is reported.
    if (value) *static_cast<SQLUINTEGER*>(value) = cursorValue;
    if (outLength) *outLength = sizeof(SQLUINTEGER);
    return SQL_SUCCESS;
  }
  std::string text;
  const Info* found = nullptr;
  for (const Info& info : kInfo)
    if (info.type == type) found = &info;
  switch (type) {  // the answers that depend on the connection
    // These three types must stay out of kInfo, or the table's text would replace the connection's
    // further down.
    case SQL_DATA_SOURCE_NAME: text = dbc->dsn; break;
    case SQL_DATABASE_NAME: text = dbc->database; break;
    case SQL_USER_NAME: text = dbc->user; break;
    case SQL_DRIVER_HENV:
    case SQL_DRIVER_HDBC:
    case SQL_DRIVER_HSTMT: {
      // The driver's own handles: the connection's environment, the connection; a statement
      // handle asked about (in *value) is the driver's already.
      if (!value) return SQL_SUCCESS;
      // The handles are written as SQLULEN, which is wide enough for a pointer. For
      // SQL_DRIVER_HSTMT nothing is written, since the value passed in already is the driver's
      // handle.
      SQLULEN* out = static_cast<SQLULEN*>(value);
      if (type == SQL_DRIVER_HENV) *out = reinterpret_cast<SQLULEN>(static_cast<SQLHENV>(dbc->env));
      if (type == SQL_DRIVER_HDBC) *out = reinterpret_cast<SQLULEN>(static_cast<SQLHDBC>(dbc));
      if (outLength) *outLength = sizeof(SQLULEN);
      return SQL_SUCCESS;
    }
    case SQL_DATA_SOURCE_READ_ONLY:  // ReadOnly=1 or SQL_MODE_READ_ONLY: no statement changes a table
      // Clearing found lets the connection's answer stand over the table's "Y". For example, a
      // connection that is neither ReadOnly nor SQL_MODE_READ_ONLY answers "N".
      text = dbc->readOnly || dbc->accessMode == SQL_MODE_READ_ONLY ? "Y" : "N";
      found = nullptr;
      break;
    default:
      // Anything neither the switch nor the table knows is an unknown type, posted with its
      // number.
      if (!found) {
        post(MsgInfoType) << static_cast<uint32_t>(type);
        return SQL_ERROR;
      }
      break;
  }
  // The text path covers both the table's strings and the connection-dependent answers, for which
  // found is null.
  if (!found || found->kind == InfoKind::Str) {
    if (found) text = found->text;
    if (length < 0) {
      post(MsgBufferLength);
      return SQL_ERROR;
    }
    return putText(text, static_cast<SQLCHAR*>(value), length, outLength);
  }
  if (found->kind == InfoKind::U16) {
    // The 32-bit table value is narrowed, so U16 entries such as 255 or kMaxColumns must fit in 16
    // bits.
    if (value) *static_cast<SQLUSMALLINT*>(value) = static_cast<SQLUSMALLINT>(found->value);
    if (outLength) *outLength = sizeof(SQLUSMALLINT);
  } else {
    if (value) *static_cast<SQLUINTEGER*>(value) = found->value;
    if (outLength) *outLength = sizeof(SQLUINTEGER);
  }
  return SQL_SUCCESS;
}

}  // namespace kodrv
