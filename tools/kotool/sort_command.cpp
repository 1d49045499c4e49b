// kotool sort: orders a file of fixed-length records (or of fixed-width text lines) by
// keys given on the command line, with the library's record sort, which spills to a
// temporary file when its memory runs short.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "toolsupport.h"

namespace {

// Parses the command line into Options, feeds every record of the input into a KoSort, then drains
// the sorted records to the output. runSortCommand handles help first; parseArguments then checks
// the record length, the keys and the file operands before sortFile runs. sortFile registers each
// key with the sort and reads the whole input through readRecords, closing it before it opens the
// output. readRecords copies bytes straight into slots handed out by nextSlot and checks line
// lengths in text mode; writeRecords gathers sorted records into writes of about 1 MB. Both show a
// Progress bar on a terminal for inputs of 16 MB or more.
const char kUsage[] =
    "usage: kotool sort --record-length N --key SPEC [--key SPEC...] [--binary] [--] [IN [OUT]]\n"
    "\n"
    "Sorts the records of IN into OUT (standard input and output when absent or \"-\").\n"
    "Every record is N bytes. Without --binary the records are fixed-width text lines and\n"
    "the line end (\"\\n\" or \"\\r\\n\") counts in N: every line must end where N says, and a\n"
    "line of any other length stops the sort with its line number; the last line may lack\n"
    "its line end (it gets one). With --binary the records are N bytes of anything.\n"
    "Records are ordered by the first key, then the second, and so on; records equal on\n"
    "every key come in no particular order. OUT may name IN: it is written after reading.\n"
    "Beyond 4 MB of memory the sorted parts go to a temporary file and are merged.\n"
    "\"--\" ends the options: what follows are file names even when they begin with \"-\".\n"
    "\n"
    "SPEC is OFFSET:LENGTH[:text|:bytes][:desc]\n"
    "  OFFSET  first byte of the key in the record, counted from 0\n"
    "  LENGTH  bytes in the key\n"
    "  bytes   unsigned byte order, as LC_ALL=C sort (the default)\n"
    "  text    the library's word order for the ANSI code page, as Windows sorts text:\n"
    "          letters first, then accents, then case; hyphens and apostrophes count last.\n"
    "          On Linux the code page is 1252 unless KO_ANSI_CODEPAGE names another; the\n"
    "          C library's locale (LANG, LC_ALL) plays no part. On Windows it is the\n"
    "          system's ANSI code page and the user's locale.\n"
    "  desc    descending\n"
    "\n"
    "example: lines of 20 bytes (19 and a line feed), by the number in columns 1-4, then by\n"
    "the name in columns 6-15 in descending order:\n"
    "  kotool sort --record-length 20 --key 0:4 --key 5:10:desc people.txt sorted.txt\n"
    "\n"
    "exit status: 0 sorted, 1 the input, the output or the sort failed (a line of the wrong\n"
    "length, a file that cannot be opened), 2 the command line is wrong.\n";

// Size of the read buffer and of an output batch; writeRecords reserves one extra record so that a
// batch growing past this size stays within its reservation.
constexpr size_t kChunk = 1 << 20;
// Inputs smaller than this get no progress bar; a pipe measures as 0 bytes and so never gets one.
constexpr long kProgressMinBytes = 16L << 20;

// type holds KoSort flag bits (KeyText, KeyDescending), where 0 means ascending byte order; offset
// plus length is checked against the record length only after all arguments are parsed.
struct Key {
  uint16_t type;
  uint32_t offset;
  uint16_t length;
};

struct Options {
  // A recordLength of 0 means the option was not given; a null in or out means the standard
  // stream, which is also what "-" gives.
  uint32_t recordLength = 0;
  bool binary = false;
  std::vector<Key> keys;
  const char* in = nullptr;
  const char* out = nullptr;
};

// Decimal digits only, within max.
bool parseNumber(const std::string& text, uint32_t max, uint32_t* value) {
  // Ten digits at most keeps v well inside 64 bits, so the range check after the loop cannot be
  // fooled by overflow; "4294967296" parses but fails against 0xFFFFFFFF.
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v > max) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// OFFSET:LENGTH[:text|:bytes][:desc]; empty on success, else what is wrong.
std::string parseKey(const std::string& spec, Key* key) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Splits at every colon, so "0:4:" ends in an empty part, which the loop below rejects as not
  // text, bytes or desc.
  for (size_t colon; (colon = spec.find(':', start)) != std::string::npos; start = colon + 1)
    parts.push_back(spec.substr(start, colon - start));
  parts.push_back(spec.substr(start));
  uint32_t offset = 0, length = 0;
  if (parts.size() < 2 || !parseNumber(parts[0], 0xFFFFFFFFu, &offset) || !parseNumber(parts[1], 65535, &length) ||
      length == 0)
    return "bad key '" + spec + "': expected OFFSET:LENGTH with a length of 1 to 65535";
  key->type = 0;
  bool kind = false, desc = false;
  for (size_t i = 2; i < parts.size(); ++i) {
    // A kind may appear once and only before desc, so "0:4:desc:text" and "0:4:text:bytes" fail;
    // "5:10:text:desc" sets KeyText and then KeyDescending.
    if ((parts[i] == "text" || parts[i] == "bytes") && !kind && !desc) {
      kind = true;
      if (parts[i] == "text") key->type |= KoSort::KeyText;
    } else if (parts[i] == "desc" && !desc) {
      desc = true;
      key->type |= KoSort::KeyDescending;
    } else {
      return "bad key '" + spec + "': '" + parts[i] + "' is not text, bytes or desc in that order";
    }
  }
  key->offset = offset;
  key->length = static_cast<uint16_t>(length);
  return "";
}

// Empty on success, else the message of a bad argument.
std::string parseArguments(int argc, char** argv, Options* options) {
  std::vector<const char*> operands;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded) {
      operands.push_back(argv[i]);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--binary") {
      options->binary = true;
      continue;
    }
    std::string value;
    std::string name = arg;
    size_t eq = arg.find('=');
    // "--key=0:4" splits at its first '=' into name and value; without '=', the next argument
    // becomes the value even when it begins with '-'.
    bool option = arg.size() > 2 && arg.compare(0, 2, "--") == 0;
    if (option && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    } else if (option && (arg == "--record-length" || arg == "--key")) {
      if (i + 1 >= argc) return arg + " needs a value";
      value = argv[++i];
    }
    if (name == "--record-length") {
      if (!parseNumber(value, 65535, &options->recordLength) || options->recordLength == 0)
        return "bad record length '" + value + "': expected 1 to 65535";
    } else if (name == "--key") {
      Key key;
      std::string problem = parseKey(value, &key);
      if (!problem.empty()) return problem;
      options->keys.push_back(key);
    } else if (option || (arg.size() > 1 && arg[0] == '-')) {
      return "unknown option '" + arg + "'";
    } else {
      operands.push_back(argv[i]);
    }
  }
  if (!options->recordLength) return "--record-length is missing";
  if (options->keys.empty()) return "give at least one --key";
  if (options->keys.size() > KoSort::kMaxKeys) return "at most 64 keys";
  for (const Key& key : options->keys)
    if (uint64_t{key.offset} + key.length > options->recordLength)
      return "a key at " + std::to_string(key.offset) + " of " + std::to_string(key.length) +
             " bytes reaches beyond the record length " + std::to_string(options->recordLength);
  if (operands.size() > 2) return "more than two files given";
  if (!operands.empty() && std::strcmp(operands[0], "-") != 0) options->in = operands[0];
  if (operands.size() == 2 && std::strcmp(operands[1], "-") != 0) options->out = operands[1];
  return "";
}

// A bar on standard error while a large input is read and written, when that is a
// terminal; nothing otherwise.
class Progress {
 public:
  // A total of 0 turns the bar off, which also keeps update from dividing by zero.
  Progress(const char* what, uint64_t total, bool show) : what_(what), total_(total), show_(show && total) {}
  void update(uint64_t done) {
    if (!show_) return;
    uint32_t percent = static_cast<uint32_t>(done * 100 / total_);
    // Redraws only when the whole percentage changes; shown_ starts at kNone, so the first update
    // always draws, even at 0%.
    if (percent == shown_) return;
    shown_ = percent;
    char bar[41];
    // For example, 37% fills 14 of the 40 cells.
    uint32_t filled = percent * 40 / 100;
    for (uint32_t i = 0; i < 40; ++i) bar[i] = i < filled ? '#' : '.';
    bar[40] = '\0';
    std::fprintf(stderr, "\rkotool sort: %s [%s] %3u%%", what_, bar, percent);
    std::fflush(stderr);
  }
  void done() {
    // Ends the bar's line only if a bar was drawn.
    if (show_ && shown_ != kNone) std::fprintf(stderr, "\n");
  }

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  const char* what_;
  uint64_t total_;
  bool show_;
  uint32_t shown_ = kNone;
};

// Where a failed sort kept its spilled runs, for the report of the failure.
std::string spillContext(const KoSort& sort) {
  const char* name = sort.getTempFileName();
  // Empty when the sort reports no temporary file name.
  return name && *name ? std::string("temporary file ") + name : "";
}

// What is wrong with the line that starts a record (available bytes of it read, the record
// length is length, the line's number counted from 1); empty when it is one whole line of
// the record length, or when it may still become one (no line end among fewer bytes).
std::string lineProblem(const unsigned char* record, uint32_t available, uint32_t length, uint64_t line) {
  // The line's length runs up to and including the first '\n' among the available bytes.
  const void* found = std::memchr(record, '\n', available);
  uint32_t bytes = found ? static_cast<uint32_t>(static_cast<const unsigned char*>(found) - record) + 1 : 0;
  // With length 20: "abc\n" gives 4 bytes and is reported; 20 bytes with no '\n' are too long;
  // fewer than 20 bytes with no '\n' pass, for readRecords to complete at the end of the input.
  if (bytes == length || (!found && available < length)) return "";
  std::string where = "line " + std::to_string(line);
  if (!found) return where + " is longer than the record length " + std::to_string(length);
  return where + " is " + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") +
         " long with its line end, not the record length " + std::to_string(length);
}

// Reads the input's records into the sort. Lines (not binary): every record must be one
// line; a last line without its line end gets the line end of the line before it (or the
// one that makes it whole). Returns the exit status, 0 when all went in.
int readRecords(std::FILE* in, const char* name, uint64_t size, KoSort& sort, const Options& options,
                CommandErrors& errors) {
  const uint32_t length = options.recordLength;
  std::vector<unsigned char> chunk(kChunk);
  Progress progress("reading", size, size >= static_cast<uint64_t>(kProgressMinBytes) && bosIsTerminal(2));
  unsigned char* slot = nullptr;
  uint32_t filled = 0;  // bytes of the current record so far
  uint64_t records = 0;
  bool crlf = false;  // the line end of the last whole line
  uint64_t done = 0;
  size_t got;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
    size_t at = 0;
    while (at < got) {
      // A slot is taken only when a record starts, so a record split across two reads is finished
      // in the same slot; a nonzero result from nextSlot is a failure.
      if (filled == 0 && sort.nextSlot(reinterpret_cast<void**>(&slot)))
        return errors.report("the record sort failed", spillContext(sort));
      // piece is the smaller of the bytes left in the chunk and the bytes the record still needs.
      size_t piece = got - at < length - filled ? got - at : length - filled;
      std::memcpy(slot + filled, chunk.data() + at, piece);
      filled = static_cast<uint32_t>(filled + piece);
      at += piece;
      if (filled < length) continue;
      filled = 0;
      ++records;
      if (options.binary) continue;
      // The check runs with the whole record available, so an early '\n' or a record that does not
      // end in '\n' fails.
      std::string problem = lineProblem(slot, length, length, records);
      // The comma operator ends the bar's line before the failure is reported.
      if (!problem.empty()) return progress.done(), reportFailure("sort", problem);
      // A whole line ends in '\n', so a '\r' just before it marks "\r\n"; the last line's ending
      // is copied from this.
      crlf = length >= 2 && slot[length - 2] == '\r';
    }
    done += got;
    progress.update(done);
  }
  progress.done();
  if (std::ferror(in)) return reportFailure("sort", std::string("cannot read ") + name + ": " + errnoReason(errno));
  // The input ended on a record boundary; an empty input also returns here, with no records.
  if (!filled) return 0;
  if (options.binary)
    return reportFailure("sort", "the input ends in a part record of " + std::to_string(filled) +
                                     " bytes (records are " + std::to_string(length) + " bytes)");
  // Checked with only the filled bytes, so a '\n' inside the unfinished last line is reported,
  // while a shorter line with no '\n' passes.
  std::string problem = lineProblem(slot, filled, length, records + 1);
  if (!problem.empty()) return reportFailure("sort", problem);
  // The last line, without its line end: whole when the line end completes it.
  const char* ending = records ? (crlf ? "\r\n" : "\n") : filled + 1 == length ? "\n" : "\r\n";
  uint32_t endLength = static_cast<uint32_t>(std::strlen(ending));
  if (filled + endLength != length)
    return reportFailure("sort", "line " + std::to_string(records + 1) + " (the last, without a line end) is " +
                                     std::to_string(filled + endLength) +
                                     " bytes long with one, not the record length " + std::to_string(length));
  // slot still holds the unfinished record, since no slot is taken after its last bytes.
  std::memcpy(slot + filled, ending, endLength);
  return 0;
}

// Takes records in sorted order until getSorted gives a null record, which flushes the rest and
// ends the loop; a failed fwrite returns -1 so that sortFile reports it with errno.
int writeRecords(std::FILE* out, KoSort& sort, uint32_t length, CommandErrors& errors, bool showProgress) {
  std::vector<unsigned char> chunk;
  chunk.reserve(kChunk + length);
  Progress progress("writing", sort.getRecordCount(), showProgress);
  uint64_t written = 0;
  void* record;
  for (;;) {
    if (sort.getSorted(&record)) return errors.report("the record sort failed", spillContext(sort));
    if (record) {
      const auto* bytes = static_cast<const unsigned char*>(record);
      chunk.insert(chunk.end(), bytes, bytes + length);
      ++written;
    }
    // Writes when the batch reaches kChunk, or at the end if anything remains.
    if (chunk.size() >= kChunk || (!record && !chunk.empty())) {
      if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) return -1;
      chunk.clear();
      progress.update(written);
    }
    if (!record) break;
  }
  progress.done();
  return 0;
}

// Bytes left to read, for the progress bar; 0 when the stream cannot tell (a pipe).
uint64_t bytesLeft(std::FILE* f) {
  long at = std::ftell(f);
  if (at < 0 || std::fseek(f, 0, SEEK_END) != 0) return 0;
  long end = std::ftell(f);
  // The stream goes back to where it was, so reading starts at the same place.
  std::fseek(f, at, SEEK_SET);
  return end > at ? static_cast<uint64_t>(end - at) : 0;
}

int sortFile(const Options& options, CommandErrors& errors) {
  // The cast keeps the value, since parseArguments caps the record length at 65535.
  KoSort sort(static_cast<uint16_t>(options.recordLength));
  for (const Key& key : options.keys)
    if (sort.addKey(key.type, key.offset, key.length)) return errors.report("the record sort failed");

  std::FILE* in = stdin;
  std::string inName = options.in ? "the input '" + std::string(options.in) + "'" : "the standard input";
  if (options.in) {
    in = std::fopen(options.in, "rb");
    if (!in) return reportFailure("sort", "cannot open " + inName + ": " + errnoReason(errno));
  } else {
    bosBinaryStream(0);
  }
  uint64_t size = bytesLeft(in);
  int status = readRecords(in, inName.c_str(), size, sort, options, errors);
  // The input is closed before the output is opened, so an OUT naming IN is truncated by "wb" only
  // after every record is in the sort.
  if (in != stdin) std::fclose(in);
  if (status) return status;

  std::FILE* out = stdout;
  std::string outName = options.out ? "the output '" + std::string(options.out) + "'" : "the standard output";
  if (options.out) {
    out = std::fopen(options.out, "wb");
    if (!out) return reportFailure("sort", "cannot create " + outName + ": " + errnoReason(errno));
  } else {
    bosBinaryStream(1);
  }
  bool showProgress = size >= static_cast<uint64_t>(kProgressMinBytes) && bosIsTerminal(2);
  status = writeRecords(out, sort, options.recordLength, errors, showProgress);
  // errno is saved right after writing, before fflush or fclose can change it.
  int error = errno;
  // Standard output is only flushed, never closed; a failed flush or close counts as a write
  // error, since buffered bytes that fwrite accepted may not have reached the file.
  bool closed = out == stdout ? std::fflush(out) == 0 : std::fclose(out) == 0;
  if (status == 0 && !closed) {
    status = -1;
    error = errno;
  }
  // Only -1 means a write error; other nonzero statuses were already reported through errors.
  if (status == -1) return reportFailure("sort", "cannot write " + outName + ": " + errnoReason(error));
  return status;
}

}  // namespace

int runSortCommand(int argc, char** argv) {
  // The help scan stops at "--", so a file named like a help switch after it is taken as a file
  // name.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (isHelpSwitch(argv[i])) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  Options options;
  std::string problem = parseArguments(argc, argv, &options);
  if (!problem.empty()) return reportBadArgument("sort", problem);
  CommandErrors errors("sort");
  // A CommandErrors that fails to install is reported as out of memory before any sorting starts.
  if (!errors.installed()) return errors.report("out of memory");
  return sortFile(options, errors);
}
