#include "ko/koqueryf.h"

#include <cstring>

#include "os/bosint.h"
#include "ko/bos.h"
#include "ko/crypt.h"
#include "ko/koarray.h"
#include "ko/koerror.h"
#include "ko/koscanne.h"
#include "ko/kostr.h"
#include "ko/ram.h"
#include "strings/chars.h"

namespace {

using uchar = unsigned char;

constexpr uint32_t kNameCapacity = 256;
constexpr uint32_t kStatementColumns = 79;
constexpr uint32_t kDescriptionMax = 255;
constexpr uchar kQuote1 = 0x27;
constexpr uchar kQuote2 = 0x22;
const char kDescriptionKey[] = "SET.QUERY.DESCRIPTION";
const char* const kKnownNames[] = {"PAGE_LAYOUT", "PARAMETERS", "DEFINITION", "USER COMMANDS"};

const char* C(const uchar* p) { return reinterpret_cast<const char*>(p); }
const uchar* U(const char* p) { return reinterpret_cast<const uchar*>(p); }

uint32_t charLen(const uchar* p, uint32_t left) { return left >= 2 && kochars::isLead(*p) ? 2 : 1; }

void clear(KoString* s) {
  if (s->getLength()) (void)s->changeBytes(0, s->getLength(), nullptr, 0);  // deleting never allocates
}

// Length of the line without its line end and trailing white space.
uint32_t trimmedLength(const KoSubString& line) { return strRightTrim(C(line.getData()), line.getLength()); }

// Is the last character of the n bytes at p the one-byte character c? A trail byte of a
// double-byte character may have the value of "]".
bool lastCharIs(const uchar* p, uint32_t n, uchar c) {
  uint32_t i = 0, last = n;
  while (i < n) {
    last = i;
    i += charLen(p + i, n - i);
  }
  return last < n && last == n - 1 && p[last] == c;
}

// A section header: "[" first, "]" last once trailing blanks are trimmed; the name is what
// lies between, untrimmed.
bool isHeader(const KoSubString& line, KoSubString* name) {
  uint32_t n = trimmedLength(line);
  const uchar* p = line.getData();
  if (n < 2 || p[0] != '[' || !lastCharIs(p, n, ']')) return false;
  if (name) name->setSubString(p + 1, n - 2);
  return true;
}

bool endsStatement(const KoSubString& line) { return lastCharIs(line.getData(), trimmedLength(line), ';'); }

bool isBlank(const KoSubString& line) {
  for (uint32_t i = 0; i < line.getLength(); ++i)
    if (!kochars::isSpace(line.getData()[i])) return false;
  return true;
}

// The quoted runs of a statement, followed across its lines character by character (as
// the line-break operations of KoString follow them).
class QuoteState {
 public:
  void feed(const KoSubString& line) {
    const uchar* p = line.getData();
    uint32_t n = line.getLength();
    for (uint32_t i = 0; i < n;) {
      uint32_t len = charLen(p + i, n - i);
      if (len == 1) {
        if (closing_) {
          if (p[i] == closing_) closing_ = 0;
        } else if (p[i] == kQuote1 || p[i] == kQuote2) {
          closing_ = p[i];
        }
      }
      i += len;
    }
  }
  bool inside() const { return closing_ != 0; }

 private:
  uchar closing_ = 0;
};

// Decides where a statement ends as its lines come in. Quoted runs may span lines that end
// in ";" or look like section headers: the statement runs to the first line ending with ";"
// outside a quoted run. Only such an end is trusted; when the quote-aware reading stops at
// a header or at the end of the text instead (an unbalanced quote can run on into the
// sections until a quote there closes it), the quote-blind rule decides: the statement ends
// with the first line ending with ";" or before the first header, whichever comes first, so
// one stray quote costs one statement and not the sections after it. A header after an
// empty line always stops the reading, inside a quoted run too.
class StatementExtent {
 public:
  enum Step { Go, EndWith, EndBefore };
  // textLength: statement bytes before this line; position: the line's file position.
  Step feed(const KoSubString& line, bool complete, bool atLineStart, uint32_t textLength, uint32_t position) {
    bool header = complete && atLineStart && isHeader(line, nullptr);
    if (header && !plainEnded_) markPlain(textLength, position);
    // The writer puts an empty line between the statement and the first header: a run
    // still open there is an unbalanced quote, not a quoted "[name]".
    if (header && (!quotes_.inside() || afterEmptyLine_)) return EndBefore;
    afterEmptyLine_ = complete && atLineStart && trimmedLength(line) == 0;
    quotes_.feed(line);
    bool ends = complete && endsStatement(line);
    if (ends && !plainEnded_) markPlain(textLength + line.getLength(), position + line.getLength());
    return ends && !quotes_.inside() ? EndWith : Go;
  }
  // When the reading did not end with a ";" line: true when the quote-blind end applies.
  bool usePlainEnd() const { return plainEnded_; }
  uint32_t plainLength() const { return plainLength_; }
  uint32_t plainPosition() const { return plainPosition_; }

 private:
  void markPlain(uint32_t length, uint32_t position) {
    plainEnded_ = true;
    plainLength_ = length;
    plainPosition_ = position;
  }
  QuoteState quotes_;
  bool afterEmptyLine_ = false;
  bool plainEnded_ = false;
  uint32_t plainLength_ = 0;
  uint32_t plainPosition_ = 0;
};

// The statement as the lines hold it: breaks outside quoted runs become blanks, trailing
// blanks go, and one trailing ";".
KoStatus joinStatement(KoString* text) {
  if (text->removeLineBreaks(kQuote1, kQuote2, 0)) return KoStatusFailed;
  uint32_t n = strRightTrim(C(text->getData()), text->getLength());
  if (n && text->getData()[n - 1] == ';' && lastCharIs(text->getData(), n, ';')) --n;
  return text->changeBytes(n, text->getLength() - n, nullptr, 0);
}

// Splits text at "\r\n" into views that keep their line ends.
class MemoryLines {
 public:
  explicit MemoryLines(const KoSubString& text) : p_(text.getData()), n_(text.getLength()) {}
  bool next(KoSubString* line) {
    if (at_ >= n_) return false;
    uint32_t i = at_;
    while (i < n_ && !(p_[i] == '\r' && i + 1 < n_ && p_[i + 1] == '\n')) ++i;
    uint32_t end = i < n_ ? i + 2 : n_;
    line->setSubString(p_ + at_, end - at_);
    at_ = end;
    return true;
  }
  uint32_t position() const { return at_; }

 private:
  const uchar* p_;
  uint32_t n_;
  uint32_t at_ = 0;
};

// Reads written statement text back the way the file reader does: same is true when it
// takes all of the text and joins it to expected.
KoStatus readsBackAs(const KoSubString& written, const KoSubString& expected, bool* same) {
  *same = false;
  MemoryLines lines(written);
  StatementExtent extent;
  KoSubString line;
  uint32_t from = 0, length = 0;
  bool started = false, ended = false;
  while (lines.next(&line)) {
    if (!started) {
      if (isBlank(line)) continue;
      started = true;
      from = lines.position() - line.getLength();
    }
    StatementExtent::Step step = extent.feed(line, true, true, length, 0);
    if (step == StatementExtent::EndBefore) return KoStatusOk;
    length += line.getLength();
    if (step == StatementExtent::EndWith) {
      ended = true;
      break;
    }
  }
  if (!ended && extent.usePlainEnd()) length = extent.plainLength();
  if (from + length != written.getLength()) return KoStatusOk;
  KoString joined;
  if (joined.initialize(written.getData() + from, length) || joinStatement(&joined)) return KoStatusFailed;
  *same = joined.getLength() == expected.getLength() &&
          std::memcmp(joined.getData(), expected.getData(), joined.getLength()) == 0;
  return KoStatusOk;
}

bool known(const uchar* name, uint32_t length) {
  for (const char* k : kKnownNames)
    if (strEqualCi(k, static_cast<uint32_t>(std::strlen(k)), C(name), length)) return true;
  return false;
}

// --- The first line: product word, version, "for", database type, cipher level. ---

struct Header {
  uint16_t version[3] = {0, 0, 0};
  uint16_t level = 0;
  const uchar* type = nullptr;
  uint32_t typeLength = 0;
};

class HeaderParser {
 public:
  HeaderParser(const uchar* p, uint32_t n) : p_(p), n_(n) {}

  bool parse(Header* h) {
    skipBlanks();
    if (!word("Kestrel") && !word("Merlin")) return false;
    skipBlanks();
    if (!number(&h->version[0])) return false;
    uint32_t parts = 1;
    while (parts < 3 && at_ + 1 < n_ && p_[at_] == '.' && kochars::isDigit(p_[at_ + 1])) {
      ++at_;
      number(&h->version[parts++]);
    }
    skipBlanks();
    if (parts == 3 && at_ < n_ && (at_ + 1 == n_ || isBlankByte(p_[at_ + 1])) && !isBlankByte(p_[at_])) ++at_;
    skipBlanks();
    if (!word("for")) return false;
    skipBlanks();
    uint32_t start = at_;
    while (at_ < n_ && p_[at_] != '(') at_ += charLen(p_ + at_, n_ - at_);
    h->type = p_ + start;
    h->typeLength = strRightTrim(C(p_ + start), at_ - start);
    if (at_ < n_) {
      ++at_;
      skipBlanks();
      if (!number(&h->level)) return false;
      skipBlanks();
      if (at_ >= n_ || p_[at_] != ')') return false;
      ++at_;
      skipBlanks();
    }
    return at_ == n_;
  }

 private:
  static bool isBlankByte(uchar c) { return c == ' ' || c == '\t'; }
  void skipBlanks() {
    while (at_ < n_ && isBlankByte(p_[at_])) ++at_;
  }
  bool word(const char* w) {
    uint32_t len = static_cast<uint32_t>(std::strlen(w));
    if (n_ - at_ < len || !strEqualCi(w, len, C(p_ + at_), len)) return false;
    if (at_ + len < n_ && (kochars::isAlpha(p_[at_ + len]) || kochars::isDigit(p_[at_ + len]))) return false;
    at_ += len;
    return true;
  }
  bool number(uint16_t* out) {
    uint32_t value = 0, digits = 0;
    for (; at_ < n_ && kochars::isDigit(p_[at_]); ++at_, ++digits) {
      value = value * 10 + (p_[at_] - '0');
      if (value > 0xFFFF) return false;
    }
    *out = static_cast<uint16_t>(value);
    return digits != 0;
  }

  const uchar* p_;
  uint32_t n_;
  uint32_t at_ = 0;
};

// The first word of a line, compared case-blind.
bool firstWordIs(const KoSubString& line, const char* word, KoScanner* scanner, KoToken* token) {
  scanner->setScanString(line.getData(), line.getLength());
  return scanner->getToken(*token) == ttWord &&
         strEqualCi(word, static_cast<uint32_t>(std::strlen(word)), C(token->getData()), token->getLength());
}

// name made absolute into out (kNameCapacity bytes); a name that does not fit is refused.
KoStatus fullName(const char* name, char* out) {
  if (std::strlen(name) >= kNameCapacity) {
    out[0] = '\0';
    errAddError(kMsgNameTooLong) << name;
    return KoStatusFailed;
  }
  std::strcpy(out, name);
  return bosfpath(out);
}

}  // namespace

// --- SectionInfo ---

SectionInfo::~SectionInfo() = default;

int16_t SectionInfo::compare(const KoObject* other) const {
  const SectionInfo* o = static_cast<const SectionInfo*>(other);
  if (kind_ == KindSearchKey || o->kind_ == KindSearchKey) {
    int16_t c = strCompareCi(C(name_.getData()), name_.getLength(), C(o->name_.getData()), o->name_.getLength());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (kind_ != o->kind_) return kind_ < o->kind_ ? -1 : 1;
  uint64_t a = start_ ? start_ : 0x100000000ull, b = o->start_ ? o->start_ : 0x100000000ull;
  if (a != b) return a < b ? -1 : 1;
  if (created_ != o->created_) return created_ < o->created_ ? -1 : 1;
  return 0;
}

// --- KofParam ---

KofParam::~KofParam() = default;

KoStatus KofParam::parse(const KoSubString& line, uint16_t* matched) {
  *matched = 0;
  KoScanner scanner(line);
  KoToken token, quoted[4];
  auto wordIs = [&](const char* w) {
    return scanner.getToken(token) == ttWord &&
           strEqualCi(w, static_cast<uint32_t>(std::strlen(w)), C(token.getData()), token.getLength());
  };
  auto is = [&](int32_t type) { return scanner.getToken(token) == type; };
  if (!wordIs("PARAMETER") || !is('.') || !wordIs("ITEM") || !is('(')) return KoStatusOk;
  for (uint32_t i = 0; i < 4; ++i) {
    if (i && !is(',')) return KoStatusOk;
    if (scanner.getToken(quoted[i]) != ttQuoted || (quoted[i].getData()[0] != kQuote1 && quoted[i].getData()[0] != kQuote2))
      return KoStatusOk;
  }
  if (!is(',') || scanner.getToken(token) != ttNumber) return KoStatusOk;
  uint64_t value = 0;
  for (uint32_t i = 0; i < token.getLength(); ++i) {
    uchar c = token.getData()[i];
    if (!kochars::isDigit(c)) return KoStatusOk;
    value = value * 10 + (c - '0');
    if (value > 0xFFFFFFFFull) return KoStatusOk;
  }
  for (uint32_t i = 0; i < 4; ++i) {
    if (texts_[i].initialize(quoted[i].getData(), quoted[i].getLength())) return KoStatusFailed;
    texts_[i].removeQuotes();
  }
  number = static_cast<uint32_t>(value);
  *matched = 1;
  return KoStatusOk;
}

KoStatus KofParam::format(KoString* out) const {
  if (out->concat("PARAMETER.ITEM (")) return KoStatusFailed;
  for (uint32_t i = 0; i < 4; ++i) {
    if (i && out->concat(", ")) return KoStatusFailed;
    if (out->addQuotedBytes(texts_[i], kQuote1)) return KoStatusFailed;
  }
  if (out->concat(", ") || out->concat(number) || out->concat(")\r\n")) return KoStatusFailed;
  return KoStatusOk;
}

// --- KoQueryFile: opening and closing ---

KoQueryFile::KoQueryFile() : store_(32768, 1) { sections_.setFlags(KoArray::FlagOwnsElements); }

KoQueryFile::~KoQueryFile() {
  (void)closeFile();  // a destructor has no caller to tell; what closeFile keeps is freed below
  ramFree(fileName_);
  ramFree(writeFileName_);
  ramFree(dbType_);
  ramFree(dbName_);
  delete sql_;
}

const char* KoQueryFile::nameOf(SectionType section) {
  return section <= SectionUserCommands ? kKnownNames[section] : kKnownNames[0];
}

KoStatus KoQueryFile::openFile(const char* name) {
  if (closeFile()) return KoStatusFailed;
  fileName_ = static_cast<char*>(ramAlloc(kNameCapacity));
  if (!fileName_) return KoStatusFailed;
  if (fullName(name, fileName_) || reader_.openFile(fileName_, kReaderCapacity) || readHeader()) {
    (void)closeFile();  // cleanup on a path that fails already
    return KoStatusFailed;
  }
  return KoStatusOk;
}

KoStatus KoQueryFile::readHeader() {
  KoSubString line;
  if (reader_.getNextLine(line)) return KoStatusFailed;
  Header header;
  HeaderParser parser(line.getData(), strRightTrim(C(line.getData()), line.getLength()));
  if (!reader_.isComplete() || !parser.parse(&header)) {
    errAddError(kMsgBadFirstLine) << fileName_;
    return KoStatusFailed;
  }
  std::memcpy(version_, header.version, sizeof version_);
  cipherLevel_ = header.level;
  dbType_ = ramAllocStr(header.type, header.typeLength);
  if (!dbType_) return KoStatusFailed;
  reader_.setCipherLevel(cipherLevel_);

  KoScanner scanner;
  KoToken token;
  if (reader_.getNextNonBlankLine(line)) return KoStatusFailed;
  if (!reader_.isEndOfFile() && firstWordIs(line, "CTKOF", &scanner, &token)) {
    marker_ = true;
    if (reader_.getNextNonBlankLine(line)) return KoStatusFailed;
  }
  if (!reader_.isEndOfFile() && firstWordIs(line, "use", &scanner, &token)) {
    int32_t type = scanner.getToken(token);
    bool named = type != ttEnd && !(type == ';' && token.getLength() == 1);
    dbName_ = named ? ramAllocStr(token.getData(), token.getLength()) : ramAllocStr("");
    if (!dbName_) return KoStatusFailed;
    if (reader_.getNextNonBlankLine(line)) return KoStatusFailed;
  }
  if (!reader_.isEndOfFile()) {
    // Given back, so that a scan still sees this line when it is a section header.
    stmtStart_ = reader_.getLineStart();
    reader_.ungetLine();
  }
  if (version_[0] == 2) return readV2Definition();
  return KoStatusOk;
}

// Version 2 files have no header for their definition: a text line after the statement
// starts it. A section header there is a section like any other.
KoStatus KoQueryFile::readV2Definition() {
  if (ensureStatementRead()) return KoStatusFailed;
  if (stmtEnd_ == KoFileByLine::kNone) return KoStatusOk;
  reader_.seek = stmtEnd_;
  KoSubString line;
  if (reader_.getNextNonBlankLine(line)) return KoStatusFailed;
  if (reader_.isEndOfFile()) return KoStatusOk;
  uint32_t start = reader_.getLineStart();
  bool header = reader_.isComplete() && isHeader(line, nullptr);
  reader_.ungetLine();
  if (header) return KoStatusOk;
  const char* name = kKnownNames[SectionDefinition];
  return addSection(U(name), static_cast<uint32_t>(std::strlen(name)), start, &measuring_);
}

KoStatus KoQueryFile::closeFile() {
  if (reader_.closeFile()) return KoStatusFailed;
  ramFree(fileName_);
  ramFree(writeFileName_);
  ramFree(dbType_);
  ramFree(dbName_);
  fileName_ = writeFileName_ = dbType_ = dbName_ = nullptr;
  delete sql_;
  sql_ = nullptr;
  sections_.deleteContents();
  store_.tmpTruncate(0);
  stmtStart_ = stmtEnd_ = KoFileByLine::kNone;
  firstHeader_ = 0;
  measuring_ = nullptr;
  createdCount_ = 0;
  version_[0] = 1;
  version_[1] = version_[2] = 0;
  cipherLevel_ = 0;
  scanDone_ = marker_ = modified_ = false;
  return KoStatusOk;
}

// --- Setters ---

namespace {

KoStatus replaceName(char** slot, const char* value) {
  char* copy = nullptr;
  if (value && !(copy = ramAllocStr(value))) return KoStatusFailed;
  ramFree(*slot);
  *slot = copy;
  return KoStatusOk;
}

}  // namespace

KoStatus KoQueryFile::initialize(const char* dbType, const char* sql, uint32_t sqlLength) {
  if (setDbType(dbType) || setSqlStmt(sql, sqlLength)) return KoStatusFailed;
  return KoStatusOk;
}

KoStatus KoQueryFile::setWriteFileName(const char* name) {
  if (!name) return replaceName(&writeFileName_, nullptr);
  char* full = static_cast<char*>(ramAlloc(kNameCapacity));
  if (!full) return KoStatusFailed;
  if (fullName(name, full)) {
    ramFree(full);
    return KoStatusFailed;
  }
  ramFree(writeFileName_);
  writeFileName_ = full;
  return KoStatusOk;
}

KoStatus KoQueryFile::setDbName(const char* name) {
  if (replaceName(&dbName_, name)) return KoStatusFailed;
  modified_ = true;
  return KoStatusOk;
}

KoStatus KoQueryFile::setDbType(const char* name) {
  if (replaceName(&dbType_, name)) return KoStatusFailed;
  modified_ = true;
  return KoStatusOk;
}

KoStatus KoQueryFile::setSqlStmt(const char* text, uint32_t length) {
  KoString* copy = new KoString;
  if (!copy || copy->initialize(U(text ? text : ""), text ? length : 0)) {
    delete copy;
    return KoStatusFailed;
  }
  delete sql_;
  sql_ = copy;
  modified_ = true;
  return KoStatusOk;
}

// --- The statement ---

namespace {

// Cuts lines back to the quote-blind end when that applies and lies before *end.
KoStatus cutToPlainEnd(const StatementExtent& extent, KoString* lines, uint32_t* end, bool* cut) {
  *cut = extent.usePlainEnd() && extent.plainPosition() < *end;
  if (!*cut) return KoStatusOk;
  if (lines->changeBytes(extent.plainLength(), lines->getLength() - extent.plainLength(), nullptr, 0))
    return KoStatusFailed;
  *end = extent.plainPosition();
  return KoStatusOk;
}

}  // namespace

// Reads the statement's lines from the file into out (lines as they stand) and notes where
// it ends. A header that stops it is given back, so the scans still find that section.
KoStatus KoQueryFile::readStatementLines(KoString* out) {
  clear(out);
  if (stmtStart_ == KoFileByLine::kNone) return KoStatusOk;
  reader_.seek = stmtStart_;
  StatementExtent extent;
  KoSubString line;
  bool atLineStart = true;
  for (;;) {
    if (reader_.getNextLine(line)) return KoStatusFailed;
    uint32_t position = reader_.getLineStart();
    if (reader_.isEndOfFile()) break;
    StatementExtent::Step step = extent.feed(line, reader_.isComplete(), atLineStart, out->getLength(), position);
    if (step == StatementExtent::EndBefore) {
      reader_.ungetLine();
      break;
    }
    if (out->concat(line.getData(), line.getLength())) return KoStatusFailed;
    if (step == StatementExtent::EndWith) {
      stmtEnd_ = position + line.getLength();
      return KoStatusOk;
    }
    atLineStart = reader_.isComplete() != 0;
  }
  uint32_t end = reader_.getLineStart();
  bool cut = false;
  if (cutToPlainEnd(extent, out, &end, &cut)) return KoStatusFailed;
  // Nothing behind the statement has been registered yet: scanning resumes at its end.
  if (cut) reader_.furthest = end;
  stmtEnd_ = end;
  return KoStatusOk;
}

KoStatus KoQueryFile::ensureStatementRead() {
  if (stmtStart_ == KoFileByLine::kNone || stmtEnd_ != KoFileByLine::kNone) return KoStatusOk;
  KoString lines;
  return readStatementLines(&lines);
}

KoStatus KoQueryFile::getSqlStmt(KoString* out) {
  if (sql_) {
    clear(out);
    return out->concat(sql_->getData(), sql_->getLength());
  }
  if (readStatementLines(out)) return KoStatusFailed;
  return joinStatement(out);
}

// --- Sections ---

SectionInfo* KoQueryFile::find(const uchar* name, uint32_t length) const {
  SectionInfo key;
  key.kind_ = SectionInfo::KindSearchKey;
  key.name_.initializeWithBuffer(const_cast<uchar*>(name), length + 1, length);
  uint32_t index = 0;
  return sections_.seqFindIndexOf(&key, index) ? static_cast<SectionInfo*>(sections_.getAt(index)) : nullptr;
}

KoStatus KoQueryFile::addSection(const uchar* name, uint32_t length, uint32_t start, SectionInfo** made) {
  SectionInfo* section = new SectionInfo;
  if (!section) return KoStatusFailed;
  if (section->name_.initialize(name, length)) {
    delete section;
    return KoStatusFailed;
  }
  section->kind_ = known(name, length) ? SectionInfo::KindKnown : SectionInfo::KindOther;
  section->start_ = start;
  if (!start) section->created_ = ++createdCount_;
  if (sections_.add(section)) {
    delete section;
    return KoStatusFailed;
  }
  *made = section;
  return KoStatusOk;
}

// A section created in memory that the file turns out to hold takes the file's place.
void KoQueryFile::resort(SectionInfo* section) {
  for (uint32_t i = 0; i < sections_.getCount(); ++i) {
    if (sections_.getAt(i) != section) continue;
    sections_.removeAtIndex(i);
    // Taking one out leaves room to put it back: the add cannot fail.
    (void)sections_.add(section);
    return;
  }
}

KoStatus KoQueryFile::registerHeader(const KoSubString& name, uint32_t headerStart, uint32_t contentStart) {
  if (!firstHeader_) firstHeader_ = headerStart;
  if (measuring_) {
    measuring_->length_ = headerStart - measuring_->start_;
    measuring_->measured_ = true;
    measuring_ = nullptr;
  }
  SectionInfo* section = find(name.getData(), name.getLength());
  if (section && section->start_) return KoStatusOk;  // a later header of a name met before: the first one counts
  if (section) {
    section->start_ = contentStart;
    section->created_ = 0;
    resort(section);
  } else if (addSection(name.getData(), name.getLength(), contentStart, &section)) {
    return KoStatusFailed;
  }
  measuring_ = section;
  return KoStatusOk;
}

// Reads on from the furthest line read so far, registering the headers met; stops at the
// header of name (null: runs to the end of the file).
KoStatus KoQueryFile::scan(const char* name, SectionInfo** found) {
  if (ensureStatementRead()) return KoStatusFailed;
  reader_.seek = reader_.furthest;
  KoSubString line, headerName;
  bool atLineStart = true;
  uint32_t nameLength = name ? static_cast<uint32_t>(std::strlen(name)) : 0;
  for (;;) {
    if (reader_.getNextLine(line)) return KoStatusFailed;
    if (reader_.isEndOfFile()) {
      if (measuring_) {
        measuring_->length_ = reader_.getLineStart() - measuring_->start_;
        measuring_->measured_ = true;
        measuring_ = nullptr;
      }
      scanDone_ = true;
      return KoStatusOk;
    }
    if (atLineStart && reader_.isComplete() && isHeader(line, &headerName)) {
      uint32_t start = reader_.getLineStart();
      if (registerHeader(headerName, start, start + line.getLength())) {
        reader_.ungetLine();  // scanned again next time
        return KoStatusFailed;
      }
      if (name && strEqualCi(name, nameLength, C(headerName.getData()), headerName.getLength())) {
        *found = find(headerName.getData(), headerName.getLength());
        return KoStatusOk;
      }
    }
    atLineStart = reader_.isComplete() != 0;
  }
}

KoStatus KoQueryFile::locate(const char* name, SectionInfo** found) {
  *found = find(U(name), static_cast<uint32_t>(std::strlen(name)));
  if (*found || !isOpen() || scanDone_) return KoStatusOk;
  return scan(name, found);
}

// The content: parked bytes, or the file's lines up to the next header with the empty
// lines before the first text line dropped; ends with two line ends when not empty.
KoStatus KoQueryFile::readContent(SectionInfo* section, KoString* out) {
  clear(out);
  if (section->parked_) {
    if (section->parkedLength_ && store_.read(section->parkedAddress_, out, section->parkedLength_))
      return KoStatusFailed;
  } else if (section->start_ && isOpen()) {
    reader_.seek = section->start_;
    KoSubString line;
    bool atLineStart = true;
    for (;;) {
      if (reader_.getNextLine(line)) return KoStatusFailed;
      if (reader_.isEndOfFile()) break;
      bool complete = reader_.isComplete() != 0;
      if (atLineStart && complete && isHeader(line, nullptr)) {
        reader_.ungetLine();
        break;
      }
      bool emptyLine = atLineStart && line.getLength() == 2 && line.getData()[0] == '\r';
      if (!(emptyLine && !out->getLength()) && out->concat(line.getData(), line.getLength())) return KoStatusFailed;
      atLineStart = complete;
    }
  }
  return out->getLength() ? out->forceEol(2) : KoStatusOk;
}

KoStatus KoQueryFile::getSectionChunk(const char* section, KoString* out) {
  SectionInfo* found;
  if (locate(section, &found)) return KoStatusFailed;
  if (!found || found->removed_) {
    clear(out);
    return KoStatusOk;
  }
  return readContent(found, out);
}

KoStatus KoQueryFile::getHugeSectionChunk(const char* section, unsigned char** data, uint32_t* length) {
  *data = nullptr;
  *length = 0;
  KoString content;
  if (getSectionChunk(section, &content)) return KoStatusFailed;
  if (!content.getLength()) return KoStatusOk;
  uchar* block = static_cast<uchar*>(ramAlloc(content.getLength() + 10));
  if (!block) return KoStatusFailed;
  std::memcpy(block, content.getData(), content.getLength());
  block[content.getLength()] = 0;
  *data = block;
  *length = content.getLength();
  return KoStatusOk;
}

KoStatus KoQueryFile::setHugeSectionChunk(const char* section, const void* data, uint32_t length) {
  SectionInfo* found;
  if (locate(section, &found)) return KoStatusFailed;
  bool created = false;
  if (!found) {
    if (addSection(U(section), static_cast<uint32_t>(std::strlen(section)), 0, &found)) return KoStatusFailed;
    created = true;
  }
  uint32_t address = 0;
  if (length && (store_.tmpFindSpace(length, &address) || store_.writeHuge(address, data, length))) {
    if (address) store_.tmpFreeSpace(address, length);
    if (created) {
      uint32_t index = 0;
      if (sections_.seqFindIndexOf(found, index)) sections_.deleteAtIndex(index);
    }
    return KoStatusFailed;
  }
  if (found->parked_ && found->parkedLength_) store_.tmpFreeSpace(found->parkedAddress_, found->parkedLength_);
  found->parked_ = true;
  found->parkedAddress_ = address;
  found->parkedLength_ = length;
  found->removed_ = false;
  modified_ = true;
  return KoStatusOk;
}

KoStatus KoQueryFile::doesSectionExist(const char* section, uint16_t* exists) {
  SectionInfo* found;
  *exists = 0;
  if (locate(section, &found)) return KoStatusFailed;
  *exists = found && !found->removed_;
  return KoStatusOk;
}

KoStatus KoQueryFile::removeSection(const char* section) {
  SectionInfo* found;
  if (locate(section, &found)) return KoStatusFailed;
  if (found && !found->removed_) {
    found->removed_ = true;
    modified_ = true;
  }
  return KoStatusOk;
}

KoStatus KoQueryFile::getLines(const char* section, KoArray* lines) {
  KoString content;
  if (getSectionChunk(section, &content)) return KoStatusFailed;
  return content.getLines(lines);
}

KoStatus KoQueryFile::getSectionChunk(SectionType section, KoString* out) { return getSectionChunk(nameOf(section), out); }
KoStatus KoQueryFile::getHugeSectionChunk(SectionType section, unsigned char** data, uint32_t* length) {
  return getHugeSectionChunk(nameOf(section), data, length);
}
KoStatus KoQueryFile::setHugeSectionChunk(SectionType section, const void* data, uint32_t length) {
  return setHugeSectionChunk(nameOf(section), data, length);
}
KoStatus KoQueryFile::doesSectionExist(SectionType section, uint16_t* exists) {
  return doesSectionExist(nameOf(section), exists);
}
KoStatus KoQueryFile::removeSection(SectionType section) { return removeSection(nameOf(section)); }
KoStatus KoQueryFile::getLines(SectionType section, KoArray* lines) { return getLines(nameOf(section), lines); }

KoStatus KoQueryFile::getFirstSectionOffset(uint32_t* position) {
  SectionInfo* found;
  if (!firstHeader_ && isOpen() && !scanDone_ && scan(nullptr, &found)) return KoStatusFailed;
  *position = firstHeader_;
  return KoStatusOk;
}

// --- Parameters and description ---

KoStatus KoQueryFile::getParams(KoArray* params) {
  KoArray lines;
  lines.setFlags(KoArray::FlagOwnsElements);
  if (getLines(SectionParameters, &lines)) return KoStatusFailed;
  for (uint32_t i = 1; i < lines.getCount(); ++i) {
    KofParam* param = new KofParam;
    if (!param) return KoStatusFailed;
    uint16_t matched = 0;
    if (param->parse(*static_cast<KoString*>(lines.getAt(i)), &matched)) {
      delete param;
      return KoStatusFailed;
    }
    if (!matched) {  // not a parameter line: skipped
      delete param;
      continue;
    }
    if (params->add(param)) {
      delete param;
      return KoStatusFailed;
    }
  }
  return KoStatusOk;
}

KoStatus KoQueryFile::setParams(const KoArray& params) {
  KoString content;
  if (content.concat("PARAMETER.CLEAR ()\r\n")) return KoStatusFailed;
  for (uint32_t i = 0; i < params.getCount(); ++i)
    if (static_cast<const KofParam*>(params.getAt(i))->format(&content)) return KoStatusFailed;
  return setHugeSectionChunk(SectionParameters, content.getData(), content.getLength());
}

namespace {

// The description line in a definition: offset of the key and of the line's end.
bool findDescription(const KoString& content, uint32_t* at, uint32_t* lineEnd) {
  const char* key = strFind(C(content.getData()), content.getLength(), kDescriptionKey,
                            static_cast<uint32_t>(sizeof kDescriptionKey - 1));
  if (!key) return false;
  *at = static_cast<uint32_t>(U(key) - content.getData());
  uint32_t end = *at;
  while (end < content.getLength() && content.getData()[end] != '\r' && content.getData()[end] != '\n') ++end;
  *lineEnd = end;
  return true;
}

}  // namespace

KoStatus KoQueryFile::getDescription(KoString* out) {
  clear(out);
  KoString content;
  if (getSectionChunk(SectionDefinition, &content)) return KoStatusFailed;
  uint32_t at, end;
  if (!findDescription(content, &at, &end)) return KoStatusFailed;
  uint32_t limit = static_cast<uint32_t>(sizeof "SET.QUERY.DESCRIPTION ('')" - 1) + kDescriptionMax;
  if (end - at > limit) end = at + limit;
  const uchar* p = content.getData();
  uint32_t first = at, last = end;
  while (first < end && p[first] != kQuote1) ++first;
  while (last > first + 1 && p[last - 1] != kQuote1) --last;
  if (first >= end || last <= first + 1) return KoStatusFailed;
  return out->concat(p + first + 1, last - 1 - (first + 1));
}

KoStatus KoQueryFile::setDescription(const KoSubString& description) {
  KoString content;
  if (getSectionChunk(SectionDefinition, &content)) return KoStatusFailed;
  // A line break would end the line early and the reader only takes 255 bytes.
  const uchar* p = description.getData();
  uint32_t n = 0;
  while (n < description.getLength() && p[n] != '\r' && p[n] != '\n') {
    uint32_t len = charLen(p + n, description.getLength() - n);
    if (n + len > kDescriptionMax) break;
    n += len;
  }
  KoString line;
  if (line.concat("SET.QUERY.DESCRIPTION ('") || line.concat(p, n) || line.concat("')")) return KoStatusFailed;
  uint32_t at, end;
  if (findDescription(content, &at, &end)) {
    if (content.changeBytes(at, end - at, line.getData(), line.getLength())) return KoStatusFailed;
  } else if (line.concat("\r\n") || content.changeBytes(0, 0, line.getData(), line.getLength())) {
    return KoStatusFailed;
  }
  uint32_t kept = strRightTrim(C(content.getData()), content.getLength());
  return setHugeSectionChunk(SectionDefinition, content.getData(), kept);
}

// --- Saving ---

// The target file being written. Enciphered pieces go through the line cipher; a piece
// holding a byte the cipher cannot carry stops the write and asks for a plain one.
class KoQueryFile::Writer {
 public:
  // Only a write that failed leaves the file open here: that failure is the one reported.
  ~Writer() {
    if (handle_) (void)bosFileClose(handle_);
  }
  // Creates target, or truncates it. With like, target is a new file beside like that is
  // to take its place: it is made only when its name is free (a link there is never
  // followed), private while it is written, and with like's permissions and owner.
  KoStatus open(const char* target, const char* like) {
    char name[KoTmpFile::kNameCapacity];
    strCopy(name, sizeof name, target);
    uint32_t mode = like ? kBosOpenCreate | kBosOpenNew | kBosOpenPrivate : kBosOpenCreate;
    if (bosFileOpen(name, mode, &handle_)) return KoStatusFailed;
    made_ = like != nullptr;
    if (like && bosCopyAccess(like, handle_)) return KoStatusFailed;
    return KoStatusOk;
  }
  // Back to an empty file, for the plain write that follows a failed enciphered one.
  KoStatus restart(bool encipher) {
    encipher_ = encipher;
    needPlain_ = false;
    if (bosFileSize(handle_, 0)) return KoStatusFailed;
    return bosFileSeek(handle_, 0, 0) == 0 ? KoStatusOk : KoStatusFailed;
  }
  KoStatus close() {
    int32_t handle = handle_;
    handle_ = 0;
    return bosFileClose(handle);
  }
  // Closes and removes a file this writer made; a file that was there before stays as
  // written so far. The removal's own errors are cleared: the failure that led here is
  // the one to report.
  void discard(const char* target) {
    if (handle_ && bosFileClose(handle_)) KoErrorKeeper::clearLastError();
    handle_ = 0;
    if (made_ && bosFileDelete(target)) KoErrorKeeper::clearLastError();
  }
  void setEncipher(bool on) { encipher_ = on; }
  // Writes the piece, enciphering it in place unless plain.
  KoStatus put(KoString* piece, bool plain = false) {
    uchar* p = piece->getData();
    uint32_t n = piece->getLength();
    if (encipher_ && !plain) {
      for (uint32_t i = 0; i < n; ++i) {
        if (p[i] == 0xF2 || p[i] == 0xF5 || p[i] == 0xFF) {
          needPlain_ = true;
          return KoStatusFailed;
        }
      }
      encrypt(p, n, kWriteCipherLevel, nullptr);
    }
    return n ? bosFileWrite(handle_, -1, p, n) : KoStatusOk;
  }
  KoStatus put(const char* text) {
    KoString piece;
    if (piece.concat(text)) return KoStatusFailed;
    return put(&piece);
  }
  bool needPlain() const { return needPlain_; }

 private:
  bool encipher_ = false;
  bool needPlain_ = false;
  bool made_ = false;
  int32_t handle_ = 0;
};

namespace {

// The statement as written: line breaks outside quoted runs removed, a ";" at the end,
// broken at 79 columns - unless the broken form would read back differently (a piece that
// looks like a section header or ends in ";"), then in one piece.
KoStatus statementText(KoString* text) {
  if (text->removeLineBreaks(kQuote1, kQuote2, 0)) return KoStatusFailed;
  uint32_t n = strRightTrim(C(text->getData()), text->getLength());
  if (text->changeBytes(n, text->getLength() - n, nullptr, 0)) return KoStatusFailed;
  if (!(n && lastCharIs(text->getData(), n, ';')) && text->concat(';')) return KoStatusFailed;
  KoString expected, broken;
  if (expected.concat(text->getData(), text->getLength()) || joinStatement(&expected) ||
      broken.concat(text->getData(), text->getLength()) ||
      broken.insertLineBreaks(kStatementColumns, kQuote1, kQuote2, 0))
    return KoStatusFailed;
  bool same = false;
  if (readsBackAs(broken, expected, &same)) return KoStatusFailed;
  if (same) {
    clear(text);
    if (text->concat(broken.getData(), broken.getLength())) return KoStatusFailed;
  }
  return text->forceEol(2);
}

// The temporary twin of a file that is saved in place: the name with its last character
// replaced by "$" (by "~" when that is a "$" already). A two-byte last character goes
// whole, so the twin never ends in half a character.
bool twinName(const char* target, char* out) {
  uint32_t n = static_cast<uint32_t>(std::strlen(target));
  if (!n || n >= kNameCapacity) return false;
  const uchar* p = U(target);
  uint32_t last = 0;
  for (uint32_t i = 0; i < n; i += charLen(p + i, n - i)) last = i;
  bool dollar = last == n - 1 && p[last] == '$';
  std::memcpy(out, target, last);
  out[last] = dollar ? '~' : '$';
  out[last + 1] = '\0';
  return true;
}

}  // namespace

KoStatus KoQueryFile::writeTo(Writer& out, bool encipher) {
  out.setEncipher(encipher);
  KoString piece;
  bool ok = !piece.concat("Kestrel 7.0 for ") && !piece.concat(dbType_ ? dbType_ : "") &&
            !(encipher && piece.concat(" (2)")) && !piece.concat("\r\n") && !out.put(&piece, true);
  ok = ok && !(marker_ && out.put("CTKOF\r\n"));
  if (ok && dbName_ && *dbName_) {
    clear(&piece);
    ok = !piece.concat("use ") && !piece.concat(dbName_) && !piece.concat(";\r\n") && !out.put(&piece);
  }
  ok = ok && !getSqlStmt(&piece) && !statementText(&piece) && !out.put(&piece);
  SectionInfo* none;
  ok = ok && !(isOpen() && !scanDone_ && scan(nullptr, &none));
  for (uint32_t i = 0; ok && i < sections_.getCount(); ++i) {
    SectionInfo* section = static_cast<SectionInfo*>(sections_.getAt(i));
    if (section->removed_) continue;
    clear(&piece);
    ok = !piece.concat('[') && !piece.concat(section->name_.getData(), section->name_.getLength()) &&
         !piece.concat("]\r\n") && !out.put(&piece) && !readContent(section, &piece) &&
         !(piece.getLength() == 0 && piece.concat("\r\n")) && !out.put(&piece);
  }
  return ok ? KoStatusOk : KoStatusFailed;
}

KoStatus KoQueryFile::writeFile(const char* target, const char* like) {
  Writer out;
  KoStatus status = out.open(target, like);
  if (!status) {
    status = writeTo(out, writeEnciphered_);
    lastSaveEnciphered_ = writeEnciphered_ && !status;
    if (status && out.needPlain())
      status = out.restart(false) || writeTo(out, false) ? KoStatusFailed : KoStatusOk;
    if (!status) status = out.close();
  }
  if (status) {
    out.discard(target);
    return KoStatusFailed;
  }
  modified_ = false;
  return KoStatusOk;
}

// Writes the twin of target and puts it in target's place once it is complete; the old file
// goes only then. A target that is a symbolic link stays one: the file it leads to is the
// one replaced. Leaves the object closed unless the write failed.
KoStatus KoQueryFile::replaceFile(const char* name) {
  char target[kNameCapacity];
  if (bosLinkTarget(name, target)) return KoStatusFailed;
  char temporary[kNameCapacity];
  if (!twinName(target, temporary)) {
    errAddError(kMsgInvalidParameter);
    return KoStatusFailed;
  }
  // What stands at the twin's name is what a save killed before its rename left: a file,
  // or a link (removing one never touches what it leads to). It goes first; a directory,
  // or a file that cannot be removed, fails the save here. The twin is then made only
  // where the name is free, so a name taken again meanwhile fails the save too.
  if (bosFileDelete(temporary) || writeFile(temporary, target)) return KoStatusFailed;
  if (closeFile()) {
    if (bosFileDelete(temporary)) KoErrorKeeper::clearLastError();
    return KoStatusFailed;
  }
  if (bosFileDelete(target)) {
    KoErrorKeeper::clearLastError();
    if (bosFileDelete(temporary)) KoErrorKeeper::clearLastError();
    errAddError(kMsgNoAccess) << target;
    return KoStatusFailed;
  }
  return bosrname(temporary, target);
}

// The file was written: that is the result. Should it not open again, the object stays
// closed and one record says so, with the reason in its text: it takes the place of the
// open's own record, so that a list that keeps only its first error shows it too.
KoStatus KoQueryFile::reopen(const char* name) {
  KoError* before = KoErrorKeeper::getLastError();
  if (!openFile(name)) return KoStatusOk;
  char reason[256] = "";
  KoError* last = KoErrorKeeper::getLastError();
  if (last && last != before) {  // the open's own record (a list may have dropped it)
    strCopy(reason, sizeof reason, last->getErrorText());
    KoErrorKeeper::clearLastError();
  }
  errAddError(kMsgSavedNotReopened) << name << reason;
  return KoStatusOk;
}

KoStatus KoQueryFile::saveAs(const char* name) {
  char full[kNameCapacity];
  if (fullName(name, full)) return KoStatusFailed;
  // A file there already is replaced as the open file is: never left half written.
  bool replace = (fileName_ && isOpen() && std::strcmp(full, fileName_) == 0) || bosexist(full);
  KoStatus status = replace ? replaceFile(full) : writeFile(full, nullptr);
  if (status) return KoStatusFailed;
  if (closeFile()) return KoStatusFailed;
  return reopen(full);
}

KoStatus KoQueryFile::saveAndClose() {
  if (writeFileName_) {
    char target[kNameCapacity];
    strCopy(target, sizeof target, writeFileName_);
    if (writeFile(target, nullptr)) return KoStatusFailed;
    return closeFile();
  }
  if (!fileName_ || !isOpen()) {
    errAddError(kMsgInvalidParameter);
    return KoStatusFailed;
  }
  char target[kNameCapacity];
  strCopy(target, sizeof target, fileName_);
  return replaceFile(target);
}

KoStatus KoQueryFile::save() {
  if (writeFileName_) {
    char* target = writeFileName_;
    writeFileName_ = nullptr;
    KoStatus status = saveAs(target);
    if (status && !writeFileName_) {
      writeFileName_ = target;
      return KoStatusFailed;
    }
    ramFree(target);
    return status;
  }
  if (!fileName_ || !isOpen()) {
    errAddError(kMsgInvalidParameter);
    return KoStatusFailed;
  }
  char name[kNameCapacity];
  strCopy(name, sizeof name, fileName_);
  if (saveAndClose()) {
    // The old file is still there: open it again, so that the changes can be saved later.
    // The save's failure is the one reported; a failed reopen only adds its record.
    if (!isOpen()) (void)openFile(name);
    return KoStatusFailed;
  }
  return reopen(name);
}
