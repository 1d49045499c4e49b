// Error records and the per-thread lists that collect them. A failing operation adds a
// record with its catalogue message (errAddError(id) << values) and returns KoStatusFailed;
// the host installs a list per thread with KoErrorKeeper and reads the records back.
//
// Threads: KoErrorKeeper and errAddError may be called from any thread and work on that
// thread's current list; a list and its records belong to the thread it is installed on.
#ifndef KO_KOERROR_H
#define KO_KOERROR_H

#include "ko/kolist.h"
#include "ko/messages.h"
#include "ko/koparams.h"
#include "ko/kosorted.h"

enum ErrorType : uint16_t { ErrTypeError = 0, ErrTypeWarning = 1 };

enum ErrSpecialError : uint16_t { ErrSpecialMemory = 1, ErrSpecialDummy = 2 };

enum ErrorsMix : uint16_t {
  ErrorsMixNone = 0,  // no record
  ErrorsMixBoth = 1,  // errors and warnings
  ErrorsMixErrorsOnly = 2,
  ErrorsMixWarningsOnly = 3
};

class KO_API KoError : public KoNode {
 public:
  enum : uint32_t {
    FlagWarning = 1u << 0,
    FlagStatic = 1u << 1,  // a shared special record: never deleted, never changed
    FlagMemory = 1u << 2,  // the memory error
    FlagDummy = 1u << 3,   // << does nothing
  };

  // The text is copied; a record whose copy failed has an empty text and hasFailed().
  KoError(uint16_t number, const char* text, ErrorType type = ErrTypeError, uint16_t code = 0, int32_t native = 0);
  // One of the special records. They allocate nothing, so they can be built at load.
  explicit KoError(ErrSpecialError which);
  ~KoError() override;
  KoError(const KoError&) = delete;
  KoError& operator=(const KoError&) = delete;

  // The message, terminated. The memory error (kMsgOutOfMemory) always reads "Out Of Memory".
  const char* getErrorText();
  // Appends text behind the message; its placeholders are filled by later << only after
  // the count restarts (KoErrorKeeper::appendTextToLastError).
  KoStatus appendText(const char* text);

  // Fills the next placeholder. On the dummy and the other special records it does
  // nothing. When memory runs out the record keeps what was filled, the memory error is
  // raised, and the rest of the chain goes to the thread list's dummy error.
  KoError& operator<<(const char* text);
  KoError& operator<<(const unsigned char* text);
  KoError& operator<<(const KoSubString& part);
  KoError& operator<<(uint32_t value);
  KoError& operator<<(int32_t value);
  KoError& operator<<(unsigned long value);
  KoError& operator<<(long value);
  KoError& operator<<(unsigned long long value);
  KoError& operator<<(long long value);

  uint16_t getNumber() const { return number_; }
  int32_t getNativeError() const { return native_; }
  uint16_t getCode() const { return code_; }
  ErrorType getType() const { return (flags_ & FlagWarning) ? ErrTypeWarning : ErrTypeError; }
  void setType(ErrorType type);
  uint32_t getFlags() const { return flags_ & kPublicFlags; }
  bool isWarning() const { return (flags_ & FlagWarning) != 0; }
  bool isStatic() const { return (flags_ & FlagStatic) != 0; }
  bool isMemoryError() const { return (flags_ & FlagMemory) != 0; }
  bool isDummy() const { return (flags_ & FlagDummy) != 0; }
  const KoParamString& getText() const { return text_; }
  // The text could not be copied or a placeholder could not be filled.
  bool hasFailed() const { return text_.hasFailed(); }

 private:
  friend class KoErrorList;
  friend class KoErrorKeeper;
  friend void koReleaseStaticErrorTexts();
  static constexpr uint32_t kPublicFlags = FlagWarning | FlagStatic | FlagMemory | FlagDummy;
  // Set while the record grows its text: a memory error raised meanwhile must not delete
  // the record under the operation that is changing it.
  static constexpr uint32_t FlagBusy = 1u << 16;

  template <typename T>
  KoError& put(const T& value);

  int32_t native_ = 0;
  uint16_t number_ = 0;
  uint16_t code_ = 0;
  KoParamString text_;
  uint32_t flags_ = 0;
};

// A thread's list of records, in the order they were added. Without collect-all only the
// first error stays (warnings before it too). A failed allocation sets the pending memory
// error, which acts as the list's last record without being stored in it.
class KO_API KoErrorList : public KoSortedArray {
 public:
  enum : uint32_t { FlagCollectAll = 1u << 0, FlagMemoryPending = 1u << 1 };

  KoErrorList(void* owner, uint16_t collectAll);
  // Deletes the records. Give the list up (KoErrorKeeper::giveUpErrorList) first.
  ~KoErrorList() override;

  // The special records; a host may supply its own by deriving.
  virtual KoError* getMemoryError();
  virtual KoError* getDummyError();
  // Every record the library adds is made here (null when memory runs out), so a derived
  // list may make records of its own KoError class.
  virtual KoError* allocError(uint16_t number, const char* text, ErrorType type, uint16_t code, int32_t native);

  // Walking the list: the pending memory error comes last, behind the stored records.
  KoError* getFirstNode();
  KoError* getNextNode();
  KoError* getNodeAtPos(uint32_t pos);
  KoError* getLastError();
  // The caller owns a removed record and deletes it, unless it is static. The pending
  // memory error is removed first from either end.
  KoError* removeFirstError();
  KoError* removeLastError();
  // Kinds of the stored records; the pending memory error is not counted.
  ErrorsMix getErrorsMix() const;
  // Appends every text to out, separator between two. Fails when out cannot grow, keeping
  // the texts gathered so far.
  KoStatus concatErrors(KoString* out, unsigned char separator);
  void setWarningAfterPos(uint32_t pos);
  void appendTextStartingAtPos(const char* text, uint32_t pos);
  void moveLastErrorToPos(uint32_t pos);

  void* getOwner() const { return owner_; }
  uint32_t getListFlags() const { return listFlags_; }
  bool isCollectAll() const { return (listFlags_ & FlagCollectAll) != 0; }
  bool isMemoryErrorPending() const { return (listFlags_ & FlagMemoryPending) != 0; }
  KoErrorList* getPreviousList() const { return previous_; }
  KoErrorList** getSlotAddress() const { return slot_; }
  // Records stored, the pending memory error not included.
  uint32_t getErrorCount() const { return getCount(); }

 private:
  friend class KoErrorKeeper;
  KoError* recordAt(uint32_t pos) const { return static_cast<KoError*>(getAt(pos)); }
  bool holdsError() const;
  // Removes the last record (or the pending memory error) and deletes it unless static.
  void clearLast();

  void* owner_;
  uint32_t listFlags_;
  KoErrorList* previous_ = nullptr;
  KoErrorList** slot_ = nullptr;
  uint32_t cursor_ = 0;
};

// The static front to the calling thread's current list. With no list installed, reports
// are ignored and the queries answer null or 0.
class KO_API KoErrorKeeper {
 public:
  // Pushes list on the thread's stack of lists. Fails, installing nothing, when list is
  // null or installed already, or the thread's record cannot be made.
  static KoStatus setErrorList(KoErrorList* list);
  // Pops the current list and hands it back to its owner (null when none).
  static KoErrorList* giveUpErrorList();
  static KoErrorList* getCurrentList();
  static void* getOwnerOfList();
  // Adds record (made by the current list's allocError, or null when that failed) and
  // returns it to fill its placeholders, or the dummy error when the report is dropped.
  static KoError& addError(KoError* record);
  // The memory error replaces the error in progress (without collect-all) and is pending.
  static void addMemoryError();
  static KoError* getLastError();
  static uint16_t getLastErrorNumber();
  static int32_t getLastNativeError();
  static void setLastErrorType(ErrorType type);
  // Appends text to the last record and restarts its value count, so that the text's own
  // "%s1"/"%n1" are filled by the following <<. The dummy when there is no record to change.
  static KoError& appendTextToLastError(const char* text);
  static void clearLastError();
  // The current list's dummy error, or the library's when no list is installed.
  static KoError& getDummyError();
};

// A database error reported by the host with its own number, native code and text.
KO_API KoError& addDatabaseError(uint16_t number, int32_t native, const char* text, ErrorType type);
// Reports catalogue message id; << fills its placeholders.
KO_API KoError& errAddError(uint16_t id);
// Appends catalogue message id to the last record; << fills its placeholders.
KO_API KoError& errAppendText(uint16_t id);

#endif
