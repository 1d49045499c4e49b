// kotool connstr: reads a connection string the way a driver does and prints its
// attributes in order, passwords masked.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "commands.h"
#include "ko/ko.h"

namespace {

const char kUsage[] =
    "usage: kotool connstr STRING\n"
    "\n"
    "Reads STRING as a connection string (KEY=value pairs separated by \";\", values in\n"
    "braces or quotes when they hold separators) and prints each attribute as KEY=value,\n"
    "one a line, in order. Values of PWD and PASSWORD are shown as ***.\n"
    "\n"
    "example:\n"
    "  kotool connstr \"DSN=sales;UID=ann;PWD={se;cret}\"\n";

bool secret(const KoSubString& key) {
  for (const char* name : {"PWD", "PASSWORD"})
    if (strEqualCi(reinterpret_cast<const char*>(key.getData()), key.getLength(), name,
                   static_cast<uint32_t>(std::strlen(name))))
      return true;
  return false;
}

int printAttributes(KoValueParser& parser) {
  if (parser.getAttributeCount() == 0) std::printf("(no attributes)\n");
  for (uint32_t i = 0; i < parser.getAttributeCount(); ++i) {
    KoSubString* key = parser.getAttributeKey(static_cast<uint16_t>(i));
    KoSubString* value = parser.getAttributeValue(key);
    std::printf("%.*s=", static_cast<int>(key->getLength()), key->getData());
    if (secret(*key))
      std::printf("***\n");
    else
      std::printf("%.*s\n", value ? static_cast<int>(value->getLength()) : 0, value ? value->getData() : nullptr);
  }
  return 0;
}

int run(const char* text, KoErrorList& errors) {
  KoSubString source(reinterpret_cast<const unsigned char*>(text), static_cast<uint32_t>(std::strlen(text)));
  KoValueParser parser(&source, ';');
  if (!parser.initialize()) return printAttributes(parser);
  KoString message;
  if (errors.getLastError() && !errors.concatErrors(&message, ' ') && message.getLength())
    std::fprintf(stderr, "kotool connstr: %.*s\n", static_cast<int>(message.getLength()), message.getData());
  else
    std::fprintf(stderr, "kotool connstr: the connection string could not be read\n");
  return 1;
}

}  // namespace

int runConnstrCommand(int argc, char** argv) {
  if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "kotool connstr: %s (try kotool connstr --help)\n",
                 argc < 2 ? "no connection string given" : "one connection string only (put it in quotes)");
    return 2;
  }
  KoErrorList errors(nullptr, 0);
  KoErrorKeeper::setErrorList(&errors);
  int status = run(argv[1], errors);
  KoErrorKeeper::giveUpErrorList();
  while (KoError* e = errors.removeFirstError())
    if (!e->isStatic()) delete e;
  return status;
}
