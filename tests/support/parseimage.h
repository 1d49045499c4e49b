// Keyword lists and grammars for the lexer, the grammar compiler and the parser, built in a
// test or benchmark from (text, number) pairs: the image those read is each text, a NUL, its
// number in two bytes little-endian, then an empty text that ends the list. A grammar is a
// list of production texts, numbered 1000, 1001, ... in the order given.
#ifndef KO_TESTS_PARSEIMAGE_H
#define KO_TESTS_PARSEIMAGE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using Entries = std::vector<std::pair<std::string, int16_t>>;

inline std::string image(const Entries& entries) {
  std::string out;
  for (const auto& e : entries) {
    out += e.first;
    out += '\0';
    out += static_cast<char>(e.second & 0xFF);
    out += static_cast<char>((e.second >> 8) & 0xFF);
  }
  out += '\0';
  return out;
}

inline std::string grammar(const std::vector<std::string>& productions) {
  Entries entries;
  int16_t number = 1000;
  for (const std::string& p : productions) entries.push_back({p, number++});
  return image(entries);
}

#endif
