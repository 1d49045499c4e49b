// Trace output of a driver, built line by line and sent to a trace file, to a window with a
// read-only edit control, or to both. Lines may start with a time stamp, and hexadecimal
// mode shows bytes as pairs of hex digits. Linux has no trace window: only the file.
//
// Threads: a KoTrace may be shared: lines are written under its lock, so lines of several
// threads never mix; the window belongs to the thread that made it (see below).
#ifndef KO_KOTRACE_H
#define KO_KOTRACE_H

#include "ko/kosemaph.h"
#include "ko/kostring.h"

class KO_API KoTrace : public KoObject {
 public:
  // Bits of flags. Callers set time stamps and hexadecimal mode themselves.
  enum : uint32_t {
    FlagTimeStamps = 0x01,  // "HH:MM:SS.hh " at the start of every line
    FlagToWindow = 0x02,    // lines go to the window
    FlagInitialised = 0x04,
    FlagLineStart = 0x08,   // nothing written on the current line yet
    FlagFlushFile = 0x10,   // the trace file is flushed after every line
    FlagHex = 0x40          // writeString shows its bytes in hex
  };
  // Bytes the window keeps; the oldest lines go in blocks of ten to make room.
  static constexpr uint32_t kWindowLimit = 32767;

  KoTrace();
  // Calls resetTrace and destroys the lock, so that no lock is left behind that would
  // write into the trace once it is gone.
  ~KoTrace() override;
  KoTrace(const KoTrace&) = delete;
  KoTrace& operator=(const KoTrace&) = delete;

  // Starts a trace: the window when the low bit of window is set, the file (created, or
  // truncated) when fileName is given; a file it creates is readable and writable by its
  // owner only on Linux (traces carry statements). The file must be a regular file of that
  // name: a symbolic link there is never followed (nor truncated through), a directory,
  // FIFO or device refused with "Cannot create file". A trace already running is reset
  // first. Fails with the os layer's message, or kMsgNoTraceWindow (2719, "Could not
  // create trace window."); what was made stays until resetTrace.
  KoStatus initialize(void* instance, unsigned int window, const char* fileName);

  // Append to the current line (a null text appends nothing).
  KoStatus writeString(const char* text);
  KoStatus writeString(const unsigned char* bytes, uint32_t length);
  KoStatus writeString(const KoSubString& text);
  // Every byte as two hex digits and a blank, a line end before the 1st, 11th, 21st ...
  KoStatus writeHexString(const unsigned char* bytes, uint32_t length);
  // Ends the line and sends it to the file (flushed with FlagFlushFile) and the window. The
  // line goes out, and is emptied, even when one of them fails; the result then fails.
  KoStatus writeEol();
  // writeString and writeEol under the trace's lock, so that lines of several threads
  // never mix. Callers of the other writes serialise them themselves.
  KoStatus writeLine(const char* text);

  // Makes the window when there is none (it belongs to the calling thread) and sends lines
  // to it. Linux has no window system: fails with kMsgNoTraceWindow (2719).
  KoStatus setTraceToWindow();
  // Puts the window above all windows that are not top-most, or back among them.
  void setTopMost();
  void resetTopMost();
  // Closes the file, destroys the window and clears FlagInitialised. With a window, call it
  // (and the destructor) on the window's thread: only that thread can destroy it.
  void resetTrace();

  void* getWindow() const { return window_; }
  void* getEditControl() const { return edit_; }
  uint32_t getEditLength() const { return editLength_; }
  int32_t getTraceFile() const { return traceFile_; }
  const KoString& getLine() const { return line_; }

 private:
  KoStatus appendLine(const unsigned char* bytes, uint32_t length);
  KoStatus createWindow();
  KoStatus appendToWindow();
  KoStatus dropOldestLines(uint32_t lineLength);

  void* instance_ = nullptr;
  void* window_ = nullptr;
  void* edit_ = nullptr;
  void* editMemory_ = nullptr;
  KoString line_;
  uint32_t editLength_ = 0;
  int32_t traceFile_ = 0;
  KoSemaphore* lock_ = koSemaphoreHandle(KoSemaphoreDestroyed);

 public:
  uint32_t flags = FlagLineStart | FlagFlushFile;
};

#endif
