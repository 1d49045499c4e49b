// Tokenizing a few megabytes of generated SQL:
//   Scanner        - KoScanner::getToken over the whole text (comments on, as SQLite reads them).
//   SqliteComplete - sqlite3_complete over the same text: SQLite's own tokenizer walks every
//                    byte of it to decide whether the last statement is complete.
//   Lexer          - KoLexer::nextToken over the same text with a case-blind list of SQL
//                    keywords (literals opened up, operators a character at a time).
// Each reports bytes per second and tokens per second.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ko/kolexer.h"

namespace {

// Xorshift32 with one static state and a fixed seed, so every run builds the same text; the
// generators below all share this state, so the order of their calls shapes the text.
uint32_t rnd() {
  static uint32_t x = 2463534242u;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

template <size_t N>
const char* pick(const char* const (&list)[N]) {
  // N comes from the array's own length, so each list can grow without a separate count.
  return list[rnd() % N];
}

const char* const kTables[] = {"customers", "orders", "order_lines", "products", "accounts", "regions", "t1"};
const char* const kColumns[] = {"id", "name", "total", "customer_id", "created_at", "status", "qty", "price",
                                "region_code", "balance"};
const char* const kOps[] = {"=", "<>", ">=", "<=", "<", ">", "!="};
// The doubled quote and the empty literal make the tokenizers handle escapes and zero-length
// strings.
const char* const kStrings[] = {"'open'", "'it''s done'", "'EU'", "'2024-01-31 12:00:00'", "''", "'Smith, J.'"};

// Each operand is one of four kinds, picked evenly: an integer below 100000, a number with a point
// (for example 123 and 5 give "123.5"), a string literal, or a column qualified by "t.".
std::string operand() {
  switch (rnd() % 4) {
    case 0:
      return std::to_string(rnd() % 100000);
    case 1:
      return std::to_string(rnd() % 1000) + "." + std::to_string(rnd() % 100);
    case 2:
      return pick(kStrings);
    default:
      return std::string("t.") + pick(kColumns);
  }
}

std::string condition() {
  std::string c = std::string(pick(kColumns)) + " " + pick(kOps) + " " + operand();
  // rnd() % 3 adds 0 to 2 more comparisons, so a condition has 1 to 3, joined at random by AND or
  // OR.
  for (uint32_t n = rnd() % 3; n; --n) c += std::string(rnd() % 2 ? " AND " : " OR ") + pick(kColumns) + " " + pick(kOps) + " " + operand();
  return c;
}

std::string statement() {
  std::string s;
  switch (rnd() % 4) {
    case 0:
      s = "SELECT t." + std::string(pick(kColumns)) + ", SUM(o.price * o.qty) AS amount, " + operand() + "\n  FROM " +
          pick(kTables) + " t JOIN " + pick(kTables) + " o ON t.id = o.customer_id\n  WHERE " + condition() +
          "\n  GROUP BY t." + pick(kColumns) + " ORDER BY amount DESC";
      break;
    case 1:
      s = "INSERT INTO " + std::string(pick(kTables)) + " (id, name, price) VALUES (" + operand() + ", " + operand() +
          ", " + operand() + ")";
      break;
    case 2:
      s = "UPDATE " + std::string(pick(kTables)) + " SET balance = balance - " + operand() + " WHERE " + condition();
      break;
    default:
      // Only the DELETE form carries a line comment and a block comment, so about a quarter of the
      // statements exercise comment scanning.
      s = "-- housekeeping\nDELETE FROM " + std::string(pick(kTables)) + " WHERE " + condition() +
          " /* keep the last year */";
      break;
  }
  // Every statement ends with ";\n", so sqlite3_complete sees a finished last statement.
  return s + ";\n";
}

const std::string& sqlText() {
  static const std::string text = [] {
    std::string t;
    while (t.size() < (4u << 20)) t += statement();
    return t;
  }();
  return text;
}

const std::string& keywordImage() {
  static const std::string image = [] {
    const char* words[] = {"SELECT", "FROM",  "WHERE", "AND",    "OR",     "INSERT", "INTO",   "VALUES", "UPDATE",
                           "SET",    "DELETE", "JOIN", "ON",     "GROUP",  "BY",     "ORDER",  "ASC",    "DESC",
                           "AS",     "SUM",   "COUNT", "HAVING", "DISTINCT", "NULL", "NOT",    "IN",     "LIKE",
                           "BETWEEN", "IS",   "LEFT",  "INNER",  "OUTER",  "UNION",  "ALL",    "CASE",   "WHEN",
                           "THEN",   "ELSE",  "END",   "EXISTS"};
    std::string img;
    int16_t number = 1000;
    // Each entry is the word, a NUL, then its 16-bit number low byte first, counting up from 1000
    // (SELECT is 1000, FROM 1001).
    for (const char* w : words) {
      img += w;
      img += '\0';
      img += static_cast<char>(number & 0xFF);
      img += static_cast<char>(number >> 8);
      ++number;
    }
    // A final NUL after the last entry closes the list.
    img += '\0';
    return img;
  }();
  return image;
}

void Scanner(benchmark::State& state) {
  const std::string& text = sqlText();
  int64_t tokens = 0;
  for (auto _ : state) {
    // A new scanner each iteration starts again at the first byte of the text.
    KoScanner sc(reinterpret_cast<const unsigned char*>(text.data()), static_cast<uint32_t>(text.size()));
    sc.setComments(true);
    KoToken t;
    while (sc.getToken(t) != ttEnd) ++tokens;
    benchmark::DoNotOptimize(t.getData());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  // kIsRate divides the token total over all iterations by the measured time.
  state.counters["tokens_per_second"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(Scanner)->Unit(benchmark::kMillisecond);

void SqliteComplete(benchmark::State& state) {
  const std::string& text = sqlText();
  // sqlite3_complete needs the terminating NUL that c_str gives, and it returns only a flag, so no
  // token count is reported.
  for (auto _ : state) benchmark::DoNotOptimize(sqlite3_complete(text.c_str()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(SqliteComplete)->Unit(benchmark::kMillisecond);

void Lexer(benchmark::State& state) {
  const std::string& text = sqlText();
  // The keyword list is built before the timed loop, so its cost is not measured.
  KoKeywordList keywords(keywordImage().data(), static_cast<uint32_t>(keywordImage().size()));
  (void)keywords.setExact(0);  // a flag: cannot fail
  int64_t tokens = 0;
  for (auto _ : state) {
    KoLexer lx(text.c_str(), &keywords);
    int16_t type = 0;
    do {
      // A nonzero return is a failure; the break leaves the token loop for this pass.
      if (lx.nextToken(&type)) {
        state.SkipWithError("the lexer failed");
        break;
      }
      ++tokens;
    } while (type != lxEnd);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["tokens_per_second"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(Lexer)->Unit(benchmark::kMillisecond);

}  // namespace
