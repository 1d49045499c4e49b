// Building trace lines and sending them to the trace file and the trace window. The
// window's text bound is tracetext's rule; the window itself is the platform's.
#include "ko/kotrace.h"

#include <cstring>

#include "frame/libmain.h"
#include "ko/bos.h"
#include "ko/hexify.h"
#include "ko/koerror.h"
#include "ko/kotime.h"
#include "ko/ram.h"
#include "platform/platform.h"
#include "trace/tracetext.h"

namespace {

constexpr uint32_t kLineCapacity = 1024;      // 1025 bytes with the terminator
constexpr uint32_t kHexPerLine = 10;
const unsigned char kLineEnd[] = {'\r', '\n'};

KoStatus reportNoWindow() {
  errAddError(kMsgNoTraceWindow);
  return KoStatusFailed;
}

}  // namespace

static_assert(KoTrace::kWindowLimit == tracetext::kLimit, "one bound for the window");

KoTrace::KoTrace() = default;

KoTrace::~KoTrace() {
  resetTrace();
  koSemaphoreDestroy(&lock_);
}

KoStatus KoTrace::initialize(void* instance, unsigned int window, const char* fileName) {
  resetTrace();
  flags = FlagLineStart | FlagFlushFile | ((window & 1) ? uint32_t{FlagToWindow} : 0u);
  instance_ = instance;
  if (line_.getCapacity() > kLineCapacity) {
    (void)line_.changeBytes(0, line_.getLength(), nullptr, 0);  // deleting never allocates
  } else if (line_.initialize(kLineCapacity)) {
    return KoStatusFailed;
  }
  // bosFileOpen writes into the name only for temporary files. Traces carry statements
  // and their data: a new trace file is for its owner's eyes only (Linux 0600), and the
  // trace is written only into a regular file of that name, never through a link planted
  // there (which would truncate whatever it leads to) nor into a FIFO or device.
  if (fileName && bosFileOpen(const_cast<char*>(fileName),
                              kBosOpenCreate | kBosOpenReadWrite | kBosOpenPrivate | kBosOpenRegular, &traceFile_))
    return KoStatusFailed;
  if ((window & 1) && createWindow()) return KoStatusFailed;
  flags |= FlagInitialised;
  return KoStatusOk;
}

KoStatus KoTrace::writeString(const char* text) {
  return writeString(reinterpret_cast<const unsigned char*>(text), text ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

KoStatus KoTrace::writeString(const KoSubString& text) { return writeString(text.getData(), text.getLength()); }

KoStatus KoTrace::writeString(const unsigned char* bytes, uint32_t length) {
  if ((flags & FlagTimeStamps) && (flags & FlagLineStart)) {
    char stamp[12];
    uint16_t n = KoTime::getCurrentTimeStamp(stamp);
    stamp[n++] = ' ';
    if (line_.concat(reinterpret_cast<unsigned char*>(stamp), n)) return KoStatusFailed;
  }
  flags &= ~FlagLineStart;
  if (flags & FlagHex) return writeHexString(bytes, length);
  return appendLine(bytes, length);
}

KoStatus KoTrace::appendLine(const unsigned char* bytes, uint32_t length) {
  return length ? line_.concat(bytes, length) : KoStatusOk;
}

KoStatus KoTrace::writeHexString(const unsigned char* bytes, uint32_t length) {
  if (!length) return KoStatusOk;
  uint64_t size = uint64_t{length} * 3 + (uint64_t{length} + kHexPerLine - 1) / kHexPerLine * 2;
  if (size > kRamMaxRequest) {
    KoErrorKeeper::addMemoryError();
    return KoStatusFailed;
  }
  // Built whole before it is appended, so that a failure leaves the line as it was.
  unsigned char* text = static_cast<unsigned char*>(ramAlloc(static_cast<uint32_t>(size)));
  if (!text) return KoStatusFailed;
  unsigned char* p = text;
  for (uint32_t i = 0; i < length; ++i) {
    if (i % kHexPerLine == 0) {
      *p++ = '\r';
      *p++ = '\n';
    }
    p += hexify(p, bytes + i, 1);
    *p++ = ' ';
  }
  KoStatus status = line_.concat(text, static_cast<uint32_t>(size));
  ramFree(text);
  return status;
}

KoStatus KoTrace::writeEol() {
  uint32_t hex = flags & FlagHex;
  flags &= ~FlagHex;
  KoStatus ended = writeString(kLineEnd, sizeof kLineEnd);
  flags |= hex;
  // Without its end the line is kept: the next writeEol sends it.
  if (ended) return KoStatusFailed;
  flags |= FlagLineStart;
  KoStatus status = KoStatusOk;
  if (traceFile_) {
    if (bosFileWrite(traceFile_, -1, line_.getData(), line_.getLength())) status = KoStatusFailed;
    if (flags & FlagFlushFile) bosflush(traceFile_);
  }
  if (edit_ && (flags & FlagToWindow) && appendToWindow()) status = KoStatusFailed;
  (void)line_.changeBytes(0, line_.getLength(), nullptr, 0);  // deleting never allocates
  return status;
}

KoStatus KoTrace::writeLine(const char* text) {
  if (koSemaphoreEnter(&lock_)) return KoStatusFailed;
  KoStatus status = writeString(text);
  if (writeEol()) status = KoStatusFailed;
  koSemaphoreExit(&lock_);
  return status;
}

KoStatus KoTrace::setTraceToWindow() {
  if (!window_ && createWindow()) return KoStatusFailed;
  flags |= FlagToWindow;
  return KoStatusOk;
}

void KoTrace::setTopMost() {
  if (window_) platform::traceWindowTopMost(window_, true);
}

void KoTrace::resetTopMost() {
  if (window_) platform::traceWindowTopMost(window_, false);
}

void KoTrace::resetTrace() {
  if (traceFile_) (void)bosFileClose(traceFile_);  // no status to carry: the trace ends anyway
  traceFile_ = 0;
  platform::TraceWindow made{window_, edit_, editMemory_};
  platform::traceWindowDestroy(&made);
  window_ = edit_ = editMemory_ = nullptr;
  editLength_ = 0;
  flags &= ~FlagInitialised;
}

KoStatus KoTrace::createWindow() {
  platform::TraceWindow made;
  bool ok = platform::traceWindowCreate(koModuleHandle(), instance_, this, &made);
  window_ = made.window;
  edit_ = made.edit;
  editMemory_ = made.editMemory;
  editLength_ = 0;  // a new control starts empty
  return ok ? KoStatusOk : reportNoWindow();
}

KoStatus KoTrace::appendToWindow() {
  // A line longer than the whole window keeps its start and its line end.
  uint32_t length = tracetext::fitLine(line_.getText(), line_.getLength());
  if (length < line_.getLength()) {
    if (line_.changeBytes(length, line_.getLength() - length, kLineEnd, sizeof kLineEnd)) return KoStatusFailed;
    length += sizeof kLineEnd;
  }
  bool dropped = tracetext::mustDrop(editLength_, length);
  if (dropped && dropOldestLines(length)) return KoStatusFailed;
  platform::traceEditAppend(edit_, line_.getText());
  editLength_ += length;
  if (dropped) platform::traceEditRedraw(edit_, true);
  return KoStatusOk;
}

KoStatus KoTrace::dropOldestLines(uint32_t lineLength) {
  char* text = static_cast<char*>(ramAlloc(editLength_ + 1));
  if (!text) return KoStatusFailed;
  uint32_t length = platform::traceEditText(edit_, text, editLength_ + 1);
  tracetext::Drop drop = tracetext::dropFor(text, length, lineLength);
  ramFree(text);
  platform::traceEditRedraw(edit_, false);
  platform::traceEditDropLines(edit_, drop.lines);
  editLength_ = length - drop.bytes;
  return KoStatusOk;
}
