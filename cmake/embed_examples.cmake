# Writes OUT, a C++ source whose functions return the example grammar and keyword texts
# (GRAMMAR and KEYWORDS), so that programs reach them without knowing where the tree is.
# Run with cmake -P; the build reruns it when a text changes.
file(READ ${GRAMMAR} grammar)
file(READ ${KEYWORDS} keywords)
foreach(text grammar keywords)
  string(FIND "${${text}}" ")kocoretext\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${text} holds the raw-string delimiter")
  endif()
endforeach()
file(WRITE ${OUT}.tmp "// Generated from examples/sql by cmake/embed_examples.cmake: edit the texts there.
#include \"ko/kogramtx.h\"

const char* koExampleSqlGrammar() {
  return R\"kocoretext(${grammar})kocoretext\";
}

const char* koExampleSqlKeywords() {
  return R\"kocoretext(${keywords})kocoretext\";
}
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
