// A place of a KoLexer as savePosition hands it out (the token, the position within it, a
// scanner over the literal being read and the whole literal), owning the objects it was
// given, for the tests and fuzz targets that save places and restore them.
#ifndef KO_TESTS_SAVEDPLACE_H
#define KO_TESTS_SAVEDPLACE_H

#include <cstdint>

#include "ko/kolexer.h"

struct SavedPlace {
  KoToken* token = nullptr;
  int16_t sub = 0;
  KoScanner* literal = nullptr;
  KoToken literalToken;
  SavedPlace() = default;
  SavedPlace(const SavedPlace&) = delete;
  SavedPlace& operator=(const SavedPlace&) = delete;
  ~SavedPlace() {
    delete token;
    delete literal;
  }
};

#endif
