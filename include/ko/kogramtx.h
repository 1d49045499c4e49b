// Grammar and keyword images from readable text, so that a driver keeps its grammar in a
// text file (one production a line, with its number) instead of hand-made byte images; and
// the example SQL grammar shipped with the library in that form.
//
// Threads: the builders keep no state and may run on any thread at once; an image handed out
// belongs to the caller, the example grammar's texts are constant and may be shared.
#ifndef KO_KOGRAMTX_H
#define KO_KOGRAMTX_H

#include "ko/koparse.h"

// Grammar text: a production starts at the beginning of a line with its number (1000 to
// 32767), blanks, then "name ::= ..."; lines beginning with a blank or a tab carry it on;
// lines beginning with "#" and blank lines are skipped. On success *image (for ramFree)
// and *size hold the image. A malformed line reports kMsgParseErrorNamed (2705, "Error
// parsing grammar text at offset n.", n the line's offset) and returns 1, as does memory
// exhaustion.
KO_API KoStatus koGrammarImageFromText(const char* text, unsigned char** image, uint32_t* size);

// Keyword text: one keyword a line, blanks, its number (42 to 999, clear of the lexer's own
// types and of production numbers); "#" lines and blank lines skipped. Failures as above
// ("Error parsing keyword text at offset n.").
KO_API KoStatus koKeywordImageFromText(const char* text, unsigned char** image, uint32_t* size);

// Initialises parser from the two texts. Status 1 when a text is malformed (record
// kMsgParseErrorNamed, 2705), memory runs out, or the grammar does not compile (no record:
// the compiler writes none).
KO_API KoStatus koInitParserFromText(KoParser* parser, const char* grammarText, const char* keywordText);

// The example SQL grammar and its keywords (examples/sql/grammar.txt and keywords.txt).
KO_API const char* koExampleSqlGrammar();
KO_API const char* koExampleSqlKeywords();

#endif
