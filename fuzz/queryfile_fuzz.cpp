// KoQueryFile over arbitrary file contents. The first byte picks the code page (bit 0:
// 932) and whether the file is saved to a second file and opened again (bit 1); the rest
// is the file. Every reading operation runs: the statement, every section by name and as
// one block, the lines, the parameters, the description and the first section's offset.
// Checked on every input:
//   - a section the reader lists is reported present and reads back the same as a block;
//   - a saved file opens again and lists at least the sections that were saved;
//   - nothing leaks, no descriptor stays open.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ko/bos.h"
#include "ko/koarray.h"
#include "ko/kodbcs.h"
#include "ko/koerror.h"
#include "ko/koqueryf.h"
#include "ko/ram.h"
#include "ko/corehooks.h"
#include "ko/testhooks.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "queryfile_fuzz: %s\n", what);
  std::abort();
}

std::string scratch(const char* suffix) {
  uint32_t pid = 0;
  bostskid(&pid);
  const char* dir = std::getenv("TMPDIR");  // CTest's replay points it into the build tree
  return std::string(dir && *dir ? dir : "/tmp") + "/ko-queryfile-fuzz-" + std::to_string(pid) + suffix;
}

// The file is any input: a read may fail on it. Only crashes, leaks and the checks count.
std::vector<std::string> readEverything(KoQueryFile& q) {
  KoString text;
  (void)q.getSqlStmt(&text);
  uint32_t offset = 0;
  (void)q.getFirstSectionOffset(&offset);
  std::vector<std::string> names;
  const KoSortedArray& sections = q.getSections();
  for (uint32_t i = 0; i < sections.getCount(); ++i) {
    const KoString& name = static_cast<const SectionInfo*>(sections.getAt(i))->getName();
    names.emplace_back(reinterpret_cast<const char*>(name.getData()), name.getLength());
  }
  for (const std::string& name : names) {
    if (name.find('\0') != std::string::npos) continue;  // not reachable by a terminated name
    uint16_t exists = 0;
    if (q.doesSectionExist(name.c_str(), &exists) == KoStatusOk && !exists) fail("a listed section is absent");
    KoString chunk;
    unsigned char* block = nullptr;
    uint32_t length = 0;
    if (q.getSectionChunk(name.c_str(), &chunk) || q.getHugeSectionChunk(name.c_str(), &block, &length))
      fail("reading a section failed");
    if (length != chunk.getLength() || (length && std::memcmp(block, chunk.getData(), length) != 0))
      fail("the block differs from the chunk");
    ramFree(block);
    KoArray lines;
    lines.setFlags(KoArray::FlagOwnsElements);
    (void)q.getLines(name.c_str(), &lines);
  }
  KoArray params;
  params.setFlags(KoArray::FlagOwnsElements);
  (void)q.getParams(&params);
  (void)q.getDescription(&text);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 200000) return 0;
  if (koSetAnsiCodePage(data[0] & 1 ? 932 : 1252) != KoStatusOk) fail("code page");
  std::string name = scratch(".qry"), copy = scratch("-copy.qry");
  if (FILE* f = std::fopen(name.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  } else {
    return 0;
  }
  // The thread's record is made on its first list and stays: make it before counting.
  static KoErrorList warmUp(nullptr, 1);
  static bool warm = KoErrorKeeper::setErrorList(&warmUp) == KoStatusOk && KoErrorKeeper::giveUpErrorList();
  (void)warm;
  int32_t allocations = koTestLiveAllocations();
  int32_t files = koTestOpenFiles();
  {
    KoErrorList errors(nullptr, 1);
    if (KoErrorKeeper::setErrorList(&errors) != KoStatusOk) fail("no error list");
    KoQueryFile q;
    if (q.openFile(name.c_str()) == KoStatusOk) {
      std::vector<std::string> names = readEverything(q);
      if (data[0] & 2) {
        if (q.saveAs(copy.c_str()) != KoStatusOk) fail("saving failed");
        if (readEverything(q).size() < names.size()) fail("the saved file lost a section");
      }
    }
    if (q.closeFile() != KoStatusOk) fail("closing failed");
    KoErrorKeeper::giveUpErrorList();
  }
  std::remove(name.c_str());
  std::remove(copy.c_str());
  if (koTestOpenFiles() != files) fail("descriptor leak");
  if (koTestLiveAllocations() != allocations) fail("memory leak");
  return 0;
}
