// kotool demo: walks what a driver does with the library, step by step.
#include <cstdio>
#include <initializer_list>

#include "commands.h"
#include "ko/convert.h"
#include "ko/ko.h"

namespace {

class Row : public KoObject {
 public:
  explicit Row(uint32_t key) : key_(key) {}
  uint32_t key() const { return key_; }
  int16_t compare(const KoObject* other) const override {
    uint32_t theirs = static_cast<const Row*>(other)->key_;
    return key_ < theirs ? -1 : key_ > theirs ? 1 : 0;
  }

 private:
  uint32_t key_;
};

}  // namespace

int runDemoCommand(int, char**) {
  std::printf("kocore demo\n");
  std::printf("1. host initialisation: countCoreLibInits(1) -> %u (0 marks the first)\n", countCoreLibInits(1));

  std::printf("2. per-thread slot %u before use: %s\n", PerThreadErrorList,
              mdsGetPerThreadData(PerThreadErrorList) ? "set" : "null");

  char* text = ramAllocStr("a driver's buffer");
  std::printf("3. ramAllocStr(\"%s\") -> %u bytes asked, ", text, ramSize(text));
  ramResize(&text, 64);
  std::printf("resized to %u, text kept: \"%s\"\n", ramSize(text), text);
  ramFree(text);

  KoArray rows;
  rows.setFlags(KoArray::FlagOwnsElements);
  for (uint32_t key : {42u, 7u, 19u}) {
    Row* row = new Row(key);
    if (!row || rows.add(row)) {
      delete row;
      std::printf("   out of memory\n");
      return 1;
    }
  }
  std::printf("4. an owning KoArray holds %u rows:", rows.getCount());
  for (uint32_t i = 0; i < rows.getCount(); ++i) std::printf(" %u", static_cast<Row*>(rows.getAt(i))->key());
  std::printf(" (deleted with the array)\n");

  koTestFailMemory(1);
  void* refused = ramAlloc(100);
  koTestFailMemory(0);
  std::printf("5. a failed allocation returns %s\n", refused ? "a pointer" : "null");

  KoErrorList errors(nullptr, 0);
  KoErrorKeeper::setErrorList(&errors);
  uint32_t number = 0;
  KoStatus status = convert(reinterpret_cast<const unsigned char*>("12x4"), &number);
  KoError* record = errors.getLastError();
  std::printf("6. convert(\"12x4\") -> status %u; the thread's error list holds %u record(s):\n", status,
              errors.getErrorCount());
  if (record)
    std::printf("   number %u, %s, \"%s\"\n", record->getNumber(), record->isWarning() ? "warning" : "error",
                record->getErrorText());
  KoErrorKeeper::giveUpErrorList();

  std::printf("7. host termination: countCoreLibInits(0) -> %u (0 marks the last)\n", countCoreLibInits(0));
  return 0;
}
