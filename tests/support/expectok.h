// A status a test expects to be ok where only an expression fits, as in the steps of a
// for loop that walks records; a failure names the line of the call.
#ifndef KO_TESTS_EXPECTOK_H
#define KO_TESTS_EXPECTOK_H

#include <gtest/gtest.h>

#include "ko/kodefs.h"

inline void expectOk(KoStatus status, int line = __builtin_LINE()) {
  EXPECT_EQ(KoStatusOk, status) << "the call on line " << line;
}

#endif
