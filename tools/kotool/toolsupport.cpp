/*
 * Implements the helpers that every kotool command shares. The bad-argument and failure reports
 * print one line each and return exit statuses 2 and 1. recordText turns a library error record
 * into one line. CommandErrors installs its own error list for the calling thread, and its report
 * joins the collected records' texts, drops repeats, applies aliases and prints a single failure
 * line. readWholeFile keeps errno intact across fclose so the caller can pass it to errnoReason.
 * The printers list connection-string attributes with secrets masked and indent reduction trees.
 */
#include "toolsupport.h"

#include <cerrno>
#include <cstring>

bool isHelpSwitch(const char* arg) { return !std::strcmp(arg, "--help") || !std::strcmp(arg, "-h"); }

int reportBadArgument(const char* command, const std::string& problem) {
  std::fprintf(stderr, "kotool %s: %s (try kotool %s --help)\n", command, problem.c_str(), command);
  return 2;
}

int reportFailure(const char* command, const std::string& problem) {
  std::fprintf(stderr, "kotool %s: %s\n", command, problem.c_str());
  return 1;
}

namespace {

// Without the full stop at the end.
std::string trimReason(std::string text) {
  while (!text.empty() && text.back() == '.') text.pop_back();
  // Every trailing dot goes, so "No such file or directory." becomes "No such file or directory".
  return text;
}

// The system's words for a record's native error: an errno value on Linux, a system error
// code on Windows.
std::string nativeReason(int32_t native) {
  char text[512];
  bosNativeErrorText(native, text, sizeof text);
  return trimReason(text);
}

}  // namespace

std::string errnoReason(int error) { return trimReason(std::strerror(error)); }

std::string recordText(KoError* record) {
  std::string out;
  // Blanks are collapsed as they are copied, and a null text gives an empty line; for example, "
  // bad\n\tvalue " becomes "bad value ", and the loop below drops the last space.
  for (const char* p = record->getErrorText(); p && *p; ++p) {
    bool blank = *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : *p;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // The native reason is appended only when it is nonzero and the text does not already quote it,
  // so the system's words appear once.
  if (record->getNativeError()) {
    std::string reason = nativeReason(record->getNativeError());
    if (!reason.empty() && out.find(reason) == std::string::npos) out += " (" + reason + ")";
  }
  return out;
}

// list_ is declared before installed_, so the list is built before its address is handed to the
// keeper.
CommandErrors::CommandErrors(const char* command)
    : command_(command), list_(nullptr, 1), installed_(KoErrorKeeper::setErrorList(&list_) == KoStatusOk) {}

CommandErrors::~CommandErrors() {
  // The list is given up before it is emptied; non-static records are deleted here, and static
  // ones are only unlinked.
  if (installed_) KoErrorKeeper::giveUpErrorList();
  while (KoError* e = list_.removeFirstError())
    if (!e->isStatic()) delete e;
}

int CommandErrors::report(const char* fallback, const std::string& context) {
  std::string line;
  for (KoError* e = list_.getFirstNode(); e; e = list_.getNextNode()) {
    std::string text = recordText(e);
    // Empty texts and any text already inside the line are skipped, so two identical records print
    // once.
    if (text.empty() || line.find(text) != std::string::npos) continue;
    line += (line.empty() ? "" : "; ") + text;
  }
  // Emptying the list here keeps a later report or the destructor from seeing these records again.
  while (KoError* e = list_.removeFirstError())
    if (!e->isStatic()) delete e;
  if (line.empty()) line = fallback;
  if (!context.empty()) line += " (" + context + ")";
  // Aliases apply after the context is appended, so the context is rewritten too; the search
  // resumes past each replacement, so a target containing its source cannot loop.
  for (const auto& alias : aliases_)
    for (size_t at = 0; !alias.first.empty() && (at = line.find(alias.first, at)) != std::string::npos;
         at += alias.second.size())
      line.replace(at, alias.first.size(), alias.second);
  return reportFailure(command_, line);
}

bool readWholeFile(const char* path, std::string* out) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->append(buffer, n);
  bool ok = !std::ferror(f);
  // fclose may change errno, so the read's errno is saved and restored.
  int error = errno;
  std::fclose(f);
  errno = error;
  return ok;
}

namespace {

// The comparison ignores case and uses the key's own length, so "pwd" matches but "PWD2" does not.
bool isSecretKey(const KoSubString& key) {
  for (const char* name : {"PWD", "PASSWORD"})
    if (strEqualCi(reinterpret_cast<const char*>(key.getData()), key.getLength(), name,
                   static_cast<uint32_t>(std::strlen(name))))
      return true;
  return false;
}

const char* productionName(const KoGrammar* g, int16_t number) {
  for (KoProduction* p = g->getProductions(); p; p = p->nextProduction())
    if (p->getNumber() == number) return p->getName();
  return "?";
}

}  // namespace

void printAttributes(std::FILE* out, KoValueParser& parser, const char* indent) {
  for (uint32_t i = 0; i < parser.getAttributeCount(); ++i) {
    KoSubString* key = parser.getAttributeKey(static_cast<uint16_t>(i));
    KoSubString* value = parser.getAttributeValue(key);
    // Keys and values print by length; a missing value prints nothing after "=".
    std::fprintf(out, "%s%.*s=", indent, static_cast<int>(key->getLength()), key->getData());
    if (isSecretKey(*key))
      std::fprintf(out, "***\n");
    else
      std::fprintf(out, "%.*s\n", value ? static_cast<int>(value->getLength()) : 0, value ? value->getData() : nullptr);
  }
}

std::string describeTokenType(int16_t type, const KoKeywordList* keywords) {
  switch (type) {
    case lxNone: return "no token";
    case lxEnd: return "end of text";
    case lxIdentifier: return "identifier";
    case lxNumber: return "number";
    case lxLiteralQuote: return "quote";
    case lxLiteralContents: return "literal contents";
    default: break;
  }
  if (char c = lexPunctuationChar(type)) return std::string("'") + c + "'";
  if (const char* keyword = keywords ? keywords->getKeywordText(type) : nullptr)
    return std::string("keyword ") + keyword;
  // Types that are neither kinds, punctuation nor keywords print as their number, such as "type
  // 42".
  return "type " + std::to_string(type);
}

void printReductionTree(std::FILE* out, const KoReduction* r, const KoGrammar* g, int depth) {
  for (; r; r = r->nextSibling()) {
    if (r->terminal())
      std::fprintf(out, "%*s%s  (%s)\n", depth * 2, "", r->string() ? r->string() : "",
                   describeTokenType(r->reductNumber(), g->getKeywordList()).c_str());
    else
      std::fprintf(out, "%*s%s  (%d)\n", depth * 2, "", productionName(g, r->reductNumber()), r->reductNumber());
    // Each node prints before its children, at two spaces per depth level, and then its siblings
    // follow.
    printReductionTree(out, r->child(), g, depth + 1);
  }
}
