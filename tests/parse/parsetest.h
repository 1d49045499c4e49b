// Helpers shared by the scanner and lexer tests: tokens as (type, text) pairs that
// GoogleTest prints readably.
#ifndef KO_TESTS_PARSETEST_H
#define KO_TESTS_PARSETEST_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ko/koscanne.h"

struct Tok {
  int32_t type;
  std::string text;
  bool operator==(const Tok& o) const { return type == o.type && text == o.text; }
};
inline std::ostream& operator<<(std::ostream& os, const Tok& t) { return os << t.type << " \u00ab" << t.text << "\u00bb"; }
using Toks = std::vector<Tok>;

inline std::string S(const KoSubString& s) {
  return s.getData() ? std::string(reinterpret_cast<const char*>(s.getData()), s.getLength()) : std::string();
}
inline const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// Every token the scanner gives up to the end (not included), checking on the way that each
// one is a view of the scanned text at its offset.
inline Toks scanAll(KoScanner& sc, SearchType search = searchDefault) {
  Toks out;
  KoToken t;
  for (int guard = 0; guard < 100000; ++guard) {
    int32_t type = sc.getToken(t, search);
    EXPECT_EQ(type, t.getType());
    EXPECT_LE(t.getOffset() + t.getLength(), sc.getLength());
    if (sc.getText()) {
      EXPECT_EQ(sc.getText() + t.getOffset(), t.getData());
    }
    if (type == ttEnd) {
      EXPECT_EQ(0u, t.getLength());
      EXPECT_EQ(sc.getLength(), t.getOffset());
      return out;
    }
    out.push_back({type, S(t)});
  }
  ADD_FAILURE() << "the scanner never reached the end";
  return out;
}

#endif
