// What the driver says about itself and the data source: SQLGetInfo, and the result sets of
// SQLTables, SQLColumns, SQLGetTypeInfo and the catalog calls that have nothing to list.
#include <cstring>
#include <cctype>

#include "drv.h"

namespace kodrv {

namespace {

// A catalog argument: null means "all", as does "%"; a pattern otherwise (LIKE with "\" as
// escape, case-blind).
bool matches(const std::string& name, const char* pattern, SQLSMALLINT length) {
  if (!pattern) return true;
  std::string p = inString(reinterpret_cast<const SQLCHAR*>(pattern), length);
  if (p.empty() || p == "%") return true;
  return strLike(name.c_str(), static_cast<uint32_t>(name.size()), p.c_str(), static_cast<uint32_t>(p.size()), '%', '_',
                 '\\', 0, 1) != 0;
}

std::string arg(const char* s, SQLSMALLINT length) {
  return s ? inString(reinterpret_cast<const SQLCHAR*>(s), length) : std::string();
}

Value i(int64_t v) { return Value::integer(v); }
Value t(const std::string& s) { return Value::text(s.data(), static_cast<uint32_t>(s.size())); }  // copied by addRow

}  // namespace

std::unique_ptr<ResultSet> catalogTables(Dbc* dbc, const char* catalog, SQLSMALLINT catalogLen, const char* schema,
                                         SQLSMALLINT schemaLen, const char* table, SQLSMALLINT tableLen,
                                         const char* types, SQLSMALLINT typesLen) {
  auto r = std::make_unique<RowsResult>();
  r->addColumn("TABLE_CAT", SQL_VARCHAR, 128);
  r->addColumn("TABLE_SCHEM", SQL_VARCHAR, 128);
  r->addColumn("TABLE_NAME", SQL_VARCHAR, 128, SQL_NO_NULLS);
  r->addColumn("TABLE_TYPE", SQL_VARCHAR, 128, SQL_NO_NULLS);
  r->addColumn("REMARKS", SQL_VARCHAR, 254);
  std::string c = arg(catalog, catalogLen), s = arg(schema, schemaLen), n = arg(table, tableLen),
              ty = arg(types, typesLen);
  // The special enumerations: catalogs and schemas (there are none), table types.
  if ((c == "%" && s.empty() && n.empty()) || (s == "%" && c.empty() && n.empty())) return r;
  if (ty == "%" && c.empty() && s.empty() && n.empty()) {
    std::string table = "TABLE";
    r->addRow({Value(), Value(), Value(), t(table), Value()});
    return r;
  }
  if (!ty.empty()) {  // a list such as 'TABLE','VIEW'
    std::string up;
    for (char ch : ty) up += static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    if (up.find("TABLE") == std::string::npos && up != "%") return r;
  }
  if (!c.empty() && c != "%") return r;  // no catalogs, no schemas: a named one holds nothing
  if (!s.empty() && s != "%") return r;
  std::vector<std::pair<std::string, std::string>> all;
  listTables(dbc->database, &all);
  std::string kind = "TABLE";
  for (auto& one : all)
    if (matches(one.first, table, tableLen)) r->addRow({Value(), Value(), t(one.first), t(kind), Value()});
  return r;
}

std::unique_ptr<ResultSet> catalogColumns(Dbc* dbc, const char* table, SQLSMALLINT tableLen, const char* column,
                                          SQLSMALLINT columnLen) {
  auto r = std::make_unique<RowsResult>();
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
  std::vector<std::pair<std::string, std::string>> all;
  listTables(dbc->database, &all);
  for (auto& one : all) {
    if (!matches(one.first, table, tableLen)) continue;
    std::shared_ptr<Table> tb = dbc->openTable(one.first, true);
    if (!tb) {  // a file that does not read as a table is left out of the list
      KoErrorKeeper::clearLastError();
      continue;
    }
    for (uint32_t col = 0; col < tb->columns.size(); ++col) {
      if (!matches(tb->columns[col].name, column, columnLen)) continue;
      ColumnInfo info = tb->info(col);
      Kind kind = kindOfSqlType(info.sqlType);
      std::string typeName = kodrv::typeName(info.sqlType);
      std::string isNullable = info.nullable == SQL_NO_NULLS ? "NO" : "YES";
      SQLLEN octets = kind == Kind::Text ? static_cast<SQLLEN>(info.size) : info.sqlType == SQL_INTEGER ? 4 : 8;
      r->addRow({Value(), Value(), t(tb->name), t(info.name), i(info.sqlType), t(typeName),
                 i(static_cast<int64_t>(info.size)), i(octets), kind == Kind::Int ? i(0) : Value(),
                 kind == Kind::Int ? i(10) : kind == Kind::Real ? i(2) : Value(), i(info.nullable), Value(), Value(),
                 i(info.sqlType), Value(), kind == Kind::Text ? i(octets) : Value(), i(col + 1), t(isNullable)});
    }
  }
  return r;
}

std::unique_ptr<ResultSet> catalogTypes(SQLSMALLINT type) {
  auto r = std::make_unique<RowsResult>();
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
  struct Row {
    const char* name;
    SQLSMALLINT type;
    int64_t size;
    bool text;
    int radix;
  };
  // Ordered by DATA_TYPE, as ODBC asks.
  static const Row kRows[] = {{"BIGINT", SQL_BIGINT, 19, false, 10},
                              {"INTEGER", SQL_INTEGER, 10, false, 10},
                              {"DOUBLE", SQL_DOUBLE, 15, false, 2},
                              {"VARCHAR", SQL_VARCHAR, 65535, true, 0}};
  for (const Row& row : kRows) {
    if (type != SQL_ALL_TYPES && type != row.type) continue;
    std::string name = row.name, quote = "'", params = "max length";
    r->addRow({t(name), i(row.type), i(row.size), row.text ? t(quote) : Value(), row.text ? t(quote) : Value(),
               row.text ? t(params) : Value(), i(SQL_NULLABLE), i(row.text ? SQL_TRUE : SQL_FALSE),
               i(row.text ? SQL_SEARCHABLE : SQL_PRED_BASIC), row.text ? Value() : i(SQL_FALSE), i(SQL_FALSE),
               row.text ? Value() : i(SQL_FALSE), t(name), row.text ? Value() : i(0), row.text ? Value() : i(0),
               i(row.type), Value(), row.radix ? i(row.radix) : Value(), Value()});
  }
  return r;
}

std::unique_ptr<ResultSet> catalogEmpty(const std::vector<const char*>& names) {
  auto r = std::make_unique<RowsResult>();
  for (const char* n : names) r->addColumn(n, SQL_VARCHAR, 128);
  return r;
}

// ---- SQLGetInfo ----------------------------------------------------------------------------

namespace {

enum class InfoKind : uint8_t { Str, U16, U32 };
struct Info {
  SQLUSMALLINT type;
  InfoKind kind;
  const char* text;
  SQLUINTEGER value;
};

const Info kInfo[] = {
    {SQL_DRIVER_NAME, InfoKind::Str, "libkodrv.so", 0},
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
    {SQL_ROW_UPDATES, InfoKind::Str, "N", 0},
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
    {SQL_MAX_COLUMNS_IN_SELECT, InfoKind::U16, nullptr, 0},
    {SQL_MAX_COLUMNS_IN_ORDER_BY, InfoKind::U16, nullptr, 63},
    {SQL_MAX_COLUMNS_IN_TABLE, InfoKind::U16, nullptr, 0},
    {SQL_MAX_COLUMNS_IN_GROUP_BY, InfoKind::U16, nullptr, 0},
    {SQL_MAX_COLUMNS_IN_INDEX, InfoKind::U16, nullptr, 0},
    {SQL_MAX_TABLES_IN_SELECT, InfoKind::U16, nullptr, 1},
    {SQL_TXN_CAPABLE, InfoKind::U16, nullptr, SQL_TC_NONE},
    {SQL_CURSOR_COMMIT_BEHAVIOR, InfoKind::U16, nullptr, SQL_CB_PRESERVE},
    {SQL_CURSOR_ROLLBACK_BEHAVIOR, InfoKind::U16, nullptr, SQL_CB_PRESERVE},
    {SQL_CONCAT_NULL_BEHAVIOR, InfoKind::U16, nullptr, SQL_CB_NULL},
    {SQL_CORRELATION_NAME, InfoKind::U16, nullptr, SQL_CN_ANY},
    {SQL_GROUP_BY, InfoKind::U16, nullptr, SQL_GB_NOT_SUPPORTED},
    {SQL_IDENTIFIER_CASE, InfoKind::U16, nullptr, SQL_IC_MIXED},
    {SQL_QUOTED_IDENTIFIER_CASE, InfoKind::U16, nullptr, SQL_IC_SENSITIVE},
    {SQL_NON_NULLABLE_COLUMNS, InfoKind::U16, nullptr, SQL_NNC_NULL},
    {SQL_NULL_COLLATION, InfoKind::U16, nullptr, SQL_NC_LOW},
    {SQL_FILE_USAGE, InfoKind::U16, nullptr, SQL_FILE_TABLE},
    {SQL_CATALOG_LOCATION, InfoKind::U16, nullptr, 0},
    {SQL_ODBC_API_CONFORMANCE, InfoKind::U16, nullptr, SQL_OAC_LEVEL1},
    {SQL_ODBC_SQL_CONFORMANCE, InfoKind::U16, nullptr, SQL_OSC_MINIMUM},
    {SQL_ACTIVE_ENVIRONMENTS, InfoKind::U16, nullptr, 0},
    {SQL_GETDATA_EXTENSIONS, InfoKind::U32, nullptr, SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND},
    {SQL_SCROLL_OPTIONS, InfoKind::U32, nullptr, SQL_SO_FORWARD_ONLY},
    {SQL_SCROLL_CONCURRENCY, InfoKind::U32, nullptr, SQL_SCCO_READ_ONLY},
    {SQL_CURSOR_SENSITIVITY, InfoKind::U32, nullptr, SQL_INSENSITIVE},
    {SQL_DEFAULT_TXN_ISOLATION, InfoKind::U32, nullptr, 0},
    {SQL_TXN_ISOLATION_OPTION, InfoKind::U32, nullptr, 0},
    {SQL_SQL_CONFORMANCE, InfoKind::U32, nullptr, SQL_SC_SQL92_ENTRY},
    {SQL_ODBC_INTERFACE_CONFORMANCE, InfoKind::U32, nullptr, SQL_OIC_CORE},
    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, InfoKind::U32, nullptr, SQL_CA1_NEXT},
    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, InfoKind::U32, nullptr, SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_MAX_ROWS_SELECT},
    {SQL_STATIC_CURSOR_ATTRIBUTES1, InfoKind::U32, nullptr, 0},
    {SQL_STATIC_CURSOR_ATTRIBUTES2, InfoKind::U32, nullptr, 0},
    {SQL_DYNAMIC_CURSOR_ATTRIBUTES1, InfoKind::U32, nullptr, 0},
    {SQL_DYNAMIC_CURSOR_ATTRIBUTES2, InfoKind::U32, nullptr, 0},
    {SQL_KEYSET_CURSOR_ATTRIBUTES1, InfoKind::U32, nullptr, 0},
    {SQL_KEYSET_CURSOR_ATTRIBUTES2, InfoKind::U32, nullptr, 0},
    {SQL_SQL92_PREDICATES, InfoKind::U32, nullptr,
     SQL_SP_BETWEEN | SQL_SP_COMPARISON | SQL_SP_IN | SQL_SP_ISNULL | SQL_SP_ISNOTNULL | SQL_SP_LIKE},
    {SQL_SQL92_VALUE_EXPRESSIONS, InfoKind::U32, nullptr, 0},
    {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, InfoKind::U32, nullptr, 0},
    {SQL_SQL92_STRING_FUNCTIONS, InfoKind::U32, nullptr, 0},
    {SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, InfoKind::U32, nullptr, 0},
    {SQL_SQL92_DATETIME_FUNCTIONS, InfoKind::U32, nullptr, 0},
    {SQL_CONVERT_FUNCTIONS, InfoKind::U32, nullptr, 0},
    {SQL_NUMERIC_FUNCTIONS, InfoKind::U32, nullptr, 0},
    {SQL_STRING_FUNCTIONS, InfoKind::U32, nullptr, 0},
    {SQL_SYSTEM_FUNCTIONS, InfoKind::U32, nullptr, 0},
    {SQL_TIMEDATE_FUNCTIONS, InfoKind::U32, nullptr, 0},
    {SQL_AGGREGATE_FUNCTIONS, InfoKind::U32, nullptr, 0},
    {SQL_BOOKMARK_PERSISTENCE, InfoKind::U32, nullptr, 0},
    {SQL_POS_OPERATIONS, InfoKind::U32, nullptr, 0},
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
    {SQL_SUBQUERIES, InfoKind::U32, nullptr, 0},
    {SQL_UNION, InfoKind::U32, nullptr, 0},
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
};

}  // namespace

SQLRETURN getInfo(Dbc* dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT length, SQLSMALLINT* outLength) {
  std::string text;
  const Info* found = nullptr;
  for (const Info& info : kInfo)
    if (info.type == type) found = &info;
  switch (type) {  // the answers that depend on the connection
    case SQL_DATA_SOURCE_NAME: text = dbc->dsn; break;
    case SQL_DATABASE_NAME: text = dbc->database; break;
    case SQL_USER_NAME: text = dbc->user; break;
    case SQL_DATA_SOURCE_READ_ONLY:  // ReadOnly=1 or SQL_MODE_READ_ONLY: no statement changes a table
      text = dbc->readOnly || dbc->accessMode == SQL_MODE_READ_ONLY ? "Y" : "N";
      found = nullptr;
      break;
    default:
      if (!found) {
        post(MsgInfoType) << static_cast<uint32_t>(type);
        return SQL_ERROR;
      }
      break;
  }
  if (!found || found->kind == InfoKind::Str) {
    if (found) text = found->text;
    if (length < 0) {
      post(MsgBufferLength);
      return SQL_ERROR;
    }
    return putText(text, static_cast<SQLCHAR*>(value), length, outLength);
  }
  if (found->kind == InfoKind::U16) {
    if (value) *static_cast<SQLUSMALLINT*>(value) = static_cast<SQLUSMALLINT>(found->value);
    if (outLength) *outLength = sizeof(SQLUSMALLINT);
  } else {
    if (value) *static_cast<SQLUINTEGER*>(value) = found->value;
    if (outLength) *outLength = sizeof(SQLUINTEGER);
  }
  return SQL_SUCCESS;
}

}  // namespace kodrv
