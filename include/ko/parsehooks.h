// Test hooks of the parse layer: the parser's memo and its compiled dispatch, the scanner's
// and the lexer's common paths.
// Not part of the library's API, like ko/testhooks.h (which says how tests reach them).
//
// Threads: the switches are process-wide and may be flipped from any thread; parses that
// started before it keep the setting they started with.
#ifndef KO_PARSEHOOKS_H
#define KO_PARSEHOOKS_H

#include "ko/kodefs.h"

// Switches the parser's memo (what it remembers of productions and choices while choices
// are open) off and on again for every parse that starts afterwards, so that tests can
// check that it changes no result and see the step limit stop a search on its own.
void koTestParserMemo(bool on);
// Switches the parser's compiled dispatch (the transition a token takes, looked up by its
// class where nothing is left to decide) off and on again for every parse that starts
// afterwards, so that tests can check that it changes no result.
void koTestParserDispatch(bool on);
// Switches the scanner's common path (words, numbers, operators, literals and comments
// read through the byte classes alone), the lexer's hand-out of plain tokens and its reuse
// of the token it peeked at off and on again (for every token read afterwards, and every
// lexer made afterwards), so that tests can check that they change no result.
void koTestQuickTokens(bool on);
// Whether they are on (the lexer asks the scanner's switch).
bool koQuickTokens();

#endif
