// The catalogue messages that the conversions, the tokenizer and the string classes report.
// Each message has exactly one reporting function here, so that the error record joins in
// one place; every function returns KoStatusFailed for the caller to pass on.
#ifndef KO_STRINGS_STRERR_H
#define KO_STRINGS_STRERR_H

#include "ko/kodefs.h"

// kMsgTokenTooBig (2700, "Token too big: %s1"), with the token read so far.
KoStatus koReportTokenTooBig(const unsigned char* token, uint32_t length);
// kMsgNumberTooLarge (2701, "Number too large: %s1").
KoStatus koReportNumberTooLarge(const unsigned char* text, uint32_t length);
// kMsgInvalidNumberChar (2702, "Number contains an invalid character: %s1").
KoStatus koReportInvalidNumberChar(const unsigned char* text, uint32_t length);
// kMsgUnmatchedQuote (2703, "Unmatched quote character: %s1"), with the token read so far.
KoStatus koReportUnmatchedQuote(const unsigned char* token, uint32_t length);
// kMsgInvalidHex (2708, "Invalid hexidecimal character found during conversion.")
KoStatus koReportInvalidHex();
// kMsgStringTooLarge (2716, "Cannot handle strings larger than 65500 bytes.")
KoStatus koReportStringTooLarge();

#endif
