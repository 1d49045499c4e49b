// Query files: one saved database query per file - a header naming the database type, an
// optional database name, the SQL statement and named sections of free text. KoQueryFile
// reads a file lazily, section by section, keeps replaced contents in a temporary store
// until the file is saved, and writes the whole file back.
//
// Threads: a KoQueryFile belongs to one thread at a time; two objects on one file do not
// coordinate with each other.
#ifndef KO_KOQUERYF_H
#define KO_KOQUERYF_H

#include "ko/kofileby.h"
#include "ko/kosorted.h"
#include "ko/kotmpfil.h"

class KoArray;

// The four sections the library knows by name.
enum SectionType : uint16_t {
  SectionPageLayout = 0,    // "PAGE_LAYOUT"
  SectionParameters = 1,    // "PARAMETERS"
  SectionDefinition = 2,    // "DEFINITION"
  SectionUserCommands = 3,  // "USER COMMANDS"
};

// One section met in the file or created in memory. Names compare case-blind everywhere.
class KO_API SectionInfo : public KoObject {
 public:
  enum : uint16_t { KindKnown = 1, KindOther = 2, KindSearchKey = 3 };

  ~SectionInfo() override;
  // Known sections first, then the others; each in file order, sections created in memory
  // last in the order they were created. A search key orders by name.
  int16_t compare(const KoObject* other) const override;

  const KoString& getName() const { return name_; }
  uint16_t getKind() const { return kind_; }
  // Where the content begins in the file (0: created in memory).
  uint32_t getStart() const { return start_; }
  // Length of the content in the file, once the end of the section has been read.
  uint32_t getLength() const { return length_; }
  bool isMeasured() const { return measured_; }
  bool isParked() const { return parked_; }
  uint32_t getParkedAddress() const { return parkedAddress_; }
  uint32_t getParkedLength() const { return parkedLength_; }
  bool isRemoved() const { return removed_; }

 private:
  friend class KoQueryFile;
  KoString name_;
  uint32_t start_ = 0;
  uint32_t parkedAddress_ = 0;
  // The file's length and the parked length stay apart: measuring the file never changes
  // what was parked.
  uint32_t length_ = 0;
  uint32_t parkedLength_ = 0;
  uint32_t created_ = 0;  // creation order of sections made in memory
  uint16_t kind_ = KindOther;
  bool measured_ = false;
  bool parked_ = false;
  bool removed_ = false;
};

// One line of the "PARAMETERS" section: four texts and a number, kept in order; what they
// mean is the caller's business.
class KO_API KofParam : public KoObject {
 public:
  ~KofParam() override;
  // Takes the texts and number of PARAMETER.ITEM ('a', 'b', 'c', 'd', 5). matched is 0
  // when a piece is missing; failure only when memory runs out.
  KoStatus parse(const KoSubString& line, uint16_t* matched);
  // Appends the line, the texts in single quotes (inner ones doubled), and its line end.
  KoStatus format(KoString* out) const;

  KoString& text(uint32_t i) { return texts_[i < 4 ? i : 3]; }
  const KoString& text(uint32_t i) const { return texts_[i < 4 ? i : 3]; }
  uint32_t number = 0;

 private:
  KoString texts_[4];
};

class KO_API KoQueryFile : public KoObject {
 public:
  static constexpr uint32_t kReaderCapacity = 2048;
  static constexpr uint32_t kHugeSection = 65525;
  static constexpr uint16_t kWriteCipherLevel = 2;

  KoQueryFile();
  ~KoQueryFile() override;
  KoQueryFile(const KoQueryFile&) = delete;
  KoQueryFile& operator=(const KoQueryFile&) = delete;

  // Opens name and reads the header lines; kMsgBadFirstLine (2720) when the first line is
  // not a header.
  KoStatus openFile(const char* name);
  KoStatus closeFile();
  bool isOpen() const { return reader_.isOpen(); }

  // A file built from nothing: its database type and statement.
  KoStatus initialize(const char* dbType, const char* sql, uint32_t sqlLength);
  // The name that save and saveAndClose write to instead of the open file (null clears).
  KoStatus setWriteFileName(const char* name);
  KoStatus setDbName(const char* name);
  KoStatus setDbType(const char* name);
  KoStatus setSqlStmt(const char* text, uint32_t length);

  // The statement set in memory, or the file's: lines joined (line breaks outside quoted
  // runs become blanks), trailing blanks trimmed, one trailing ";" removed.
  KoStatus getSqlStmt(KoString* out);
  const char* getDbName() const { return dbName_; }
  const char* getDbType() const { return dbType_; }

  // The content, ending with two line ends when not empty; an absent section is empty.
  KoStatus getSectionChunk(const char* section, KoString* out);
  KoStatus getSectionChunk(SectionType section, KoString* out);
  // The same as one ramAlloc block the caller frees; null and 0 when absent or empty.
  KoStatus getHugeSectionChunk(const char* section, unsigned char** data, uint32_t* length);
  KoStatus getHugeSectionChunk(SectionType section, unsigned char** data, uint32_t* length);
  // Replaces (or creates) the section's content; kept in the temporary store until saved.
  KoStatus setHugeSectionChunk(const char* section, const void* data, uint32_t length);
  KoStatus setHugeSectionChunk(SectionType section, const void* data, uint32_t length);
  KoStatus doesSectionExist(const char* section, uint16_t* exists);
  KoStatus doesSectionExist(SectionType section, uint16_t* exists);
  KoStatus removeSection(const char* section);
  KoStatus removeSection(SectionType section);
  // The content's non-empty lines as KoString objects appended to lines.
  KoStatus getLines(const char* section, KoArray* lines);
  KoStatus getLines(SectionType section, KoArray* lines);

  // One new KofParam per parameter line of "PARAMETERS" (lines that do not parse are
  // skipped); the caller owns them.
  KoStatus getParams(KoArray* params);
  KoStatus setParams(const KoArray& params);
  // The text between the first and last single quote of SET.QUERY.DESCRIPTION in
  // "DEFINITION". Failure without a message when there is none.
  KoStatus getDescription(KoString* out);
  // Sets that line (the text cut at a line break and to 255 bytes).
  KoStatus setDescription(const KoSubString& description);
  // Position of the first section header (0: none).
  KoStatus getFirstSectionOffset(uint32_t* position);

  // Writes the file back (to the write file name when one is set) and keeps it open. The
  // result says whether the file was written: when only opening it again fails, the
  // result is success, the object is left closed and kMsgSavedNotReopened (2725, "'%s1' was
  // saved but could not be opened again: %s2") stands in the error list with the reason.
  KoStatus save();
  // Writes to name, then opens what was written (a failure to open it as with save). A
  // file that is there already is replaced as saveAndClose replaces the open file.
  KoStatus saveAs(const char* name);
  // Writes the file back and closes it. In place, a temporary twin beside the file (its
  // name with the last character replaced by "$", or by "~" when that is a "$") is
  // written first and renamed over the old file only once it is complete, so a failed
  // save leaves the old file as it was. A file or a link that a killed save left at the
  // twin's name is removed first (never what a link leads to); then the twin is made
  // only where its name is free, without following a link, so a name taken again
  // meanwhile fails the save with "Cannot create file" naming it, and a directory or a
  // file that cannot be removed there fails it with "Cannot delete file". The new file
  // takes the old one's permissions and, as far as the process may set them, its owner
  // and group (Linux). A file opened through a symbolic link stays one: the file it leads
  // to is the one replaced.
  KoStatus saveAndClose();

  // Enciphered writing (level 2). That cipher cannot carry the bytes 0xF2, 0xF5 and 0xFF
  // (they would come back as line ends and NUL), so a file holding any of them is written
  // plain instead; wasLastSaveEnciphered() tells which it was.
  void setWriteEnciphered(bool on) { writeEnciphered_ = on; }
  bool getWriteEnciphered() const { return writeEnciphered_; }
  bool wasLastSaveEnciphered() const { return lastSaveEnciphered_; }

  bool isModified() const { return modified_; }
  const char* getFileName() const { return fileName_; }
  uint16_t getCipherLevel() const { return cipherLevel_; }
  uint16_t getMajorVersion() const { return version_[0]; }
  uint16_t getMinorVersion() const { return version_[1]; }
  uint16_t getThirdVersion() const { return version_[2]; }
  bool hasMarker() const { return marker_; }
  // The sections known so far, in the order they are written.
  const KoSortedArray& getSections() const { return sections_; }

 private:
  class Writer;
  KoStatus readHeader();
  KoStatus readStatementLines(KoString* out);
  KoStatus readV2Definition();
  KoStatus ensureStatementRead();
  // Finds a section by name, scanning on through the file when it is not known yet.
  KoStatus locate(const char* name, SectionInfo** found);
  KoStatus scan(const char* name, SectionInfo** found);
  KoStatus registerHeader(const KoSubString& name, uint32_t headerStart, uint32_t contentStart);
  KoStatus addSection(const unsigned char* name, uint32_t length, uint32_t start, SectionInfo** made);
  void resort(SectionInfo* section);
  SectionInfo* find(const unsigned char* name, uint32_t length) const;
  KoStatus readContent(SectionInfo* section, KoString* out);
  KoStatus writeTo(Writer& out, bool encipher);
  KoStatus writeFile(const char* target, const char* like);
  KoStatus replaceFile(const char* name);
  KoStatus reopen(const char* name);
  static const char* nameOf(SectionType section);

  KoFileByLine reader_;
  KoTmpFile store_;
  KoSortedArray sections_;
  char* fileName_ = nullptr;
  char* writeFileName_ = nullptr;
  char* dbType_ = nullptr;
  KoString* sql_ = nullptr;
  char* dbName_ = nullptr;
  uint32_t stmtStart_ = KoFileByLine::kNone;
  uint32_t stmtEnd_ = KoFileByLine::kNone;
  uint32_t firstHeader_ = 0;
  SectionInfo* measuring_ = nullptr;
  uint32_t createdCount_ = 0;
  uint16_t version_[3] = {1, 0, 0};
  uint16_t cipherLevel_ = 0;
  bool scanDone_ = false;
  bool modified_ = false;
  bool writeEnciphered_ = false;
  bool lastSaveEnciphered_ = false;
  bool marker_ = false;
};

#endif
