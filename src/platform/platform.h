// The one interface between kocore and the operating system. Everything outside
// src/platform reaches the system through these services; one backend per target
// (posix/, win32/) implements them.
#ifndef KO_PLATFORM_H
#define KO_PLATFORM_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ko/kodefs.h"

namespace platform {

// --- Memory regions (the global heap): fixed in place for their whole life. ---
// A failed request returns null and leaves an existing region untouched.
void* regionAlloc(size_t bytes);
void* regionResize(void* region, size_t bytes);
void regionFree(void* region);
// Regions of whole pages straight from the system (mmap, VirtualAlloc) for the allocator's
// large blocks: a freed one goes back to the system at once, whatever the heap around it
// holds. bytes is the size asked for (the system rounds it up to its pages), and the same
// size is passed back to resize or free the region. pagesResize keeps the contents up to
// the smaller size and may move them; on failure it returns null and the region stays.
void* pagesAlloc(size_t bytes);
void* pagesResize(void* pages, size_t oldBytes, size_t newBytes);
void pagesFree(void* pages, size_t bytes);
// Largest block the system could hand out now, in bytes (capped at 0xFFFFFFFF).
uint32_t largestFreeRegion();
#if !defined(_WIN32)
// Blocks of the POSIX backend's own services (its registry and initialisation files), which
// sit below the library's allocator. A memory fault that a test arms fails them as it fails
// the allocator's requests, and the test hooks count them among the live allocations. Null
// when memory runs out; heapResize then leaves the block as it was. heapCopy adds a
// terminator after length bytes; heapFree takes null.
void* heapAlloc(size_t bytes);
void* heapAllocZero(size_t bytes);
char* heapCopy(const char* bytes, size_t length);
void* heapResize(void* block, size_t bytes);
void heapFree(void* block);
#endif

// --- Recursive locks, built in storage that the caller owns. ---
void lockInit(void* storage);
void lockEnter(void* storage);
void lockLeave(void* storage);
void lockDestroy(void* storage);

// --- Threads and processes. ---
uint32_t currentThreadId();
uint32_t currentProcessId();
uint32_t atomicSwap32(volatile uint32_t* word, uint32_t value);
// Unnamed counting semaphores of this process: the count starts at initial and never
// exceeds maximum. create returns null when the system gives none (or a test forbids it);
// wait takes one unit without time limit; release gives one back and is false, changing
// nothing, when the count already stands at the maximum. The tests hold both backends to
// that contract.
void* semaphoreCreate(uint32_t initial, uint32_t maximum);
void semaphoreWait(void* semaphore);
bool semaphoreRelease(void* semaphore);
void semaphoreClose(void* semaphore);
// Gives up the processor for milliseconds; 0 gives up only the rest of the time slice.
void sleepFor(uint32_t milliseconds);
// Makes sure the calling thread's exit reaches the library entry as a thread detach.
// Win32 gets that from the loader; the POSIX backend arms a thread-exit hook.
void watchThreadExit();
#if !defined(_WIN32)
// The POSIX entry's thread-exit hook: between open and close, every thread that passed
// watchThreadExit calls onExit as it ends.
void openThreadExitHook(void (*onExit)());
void closeThreadExitHook();
#else
// What the loader reports to DllMain and to a program's TLS callbacks (src/entry/win32/),
// which take it as the system's number, so that the entry needs no system header.
enum class LoaderEvent { ProcessAttach, ThreadAttach, ThreadDetach, ProcessDetach, Other };
LoaderEvent loaderEvent(unsigned long reason);
// The program's own module (a program that links the library's objects has no other).
void* programModule();
#endif
// The allocator's per-thread cache (frame/ram.cpp): one pointer per thread, null until the
// thread stores one. It sits on every allocation's fast path, so POSIX reads it inline from
// static thread-local storage; Win32 keeps it in a TLS slot (and leaves the thread's last
// error as it was). Storing fails only where the system gave no slot.
#if defined(_WIN32)
void* threadCache();
bool setThreadCache(void* cache);
// The slot is taken by the entry at process attach, before the library starts, and given
// back after the process detach has emptied and switched off every cache.
void openThreadCacheSlot();
void closeThreadCacheSlot();
#else
extern __thread void* tThreadCache __attribute__((tls_model("initial-exec")));
inline void* threadCache() { return tThreadCache; }
inline bool setThreadCache(void* cache) {
  tThreadCache = cache;
  return true;
}
#endif

// --- The message catalogue. ---
// Copies message id into buffer (cut to size - 1 bytes, always terminated) and returns its
// length; an id without a message gives an empty buffer and 0. module is the library's
// instance handle.
uint32_t loadMessage(void* module, uint32_t id, char* buffer, uint32_t size);
// The system's own text for a native error code (errno on POSIX, a system error code on
// Win32), as the system words it: copied into buffer cut to size - 1 bytes and terminated,
// its length returned; 0 when size is 0 or the system has no text for the code. Safe from
// any thread.
uint32_t systemErrorText(int32_t native, char* buffer, uint32_t size);

// --- The ANSI code page and its character operations. ---
// Win32 answers with the system's calls. The POSIX backend keeps tables of its own for
// code page 1252 (the default) or the one chosen with setAnsiCodePage or the environment
// variable KO_ANSI_CODEPAGE at load (932, 936, 949, 950 and the single-byte 125x pages);
// lead bytes, case and character classes come from that code page, wide conversions go
// through iconv. OEM conversion there is the identity unless an OEM code page was chosen
// (setOemCodePage, KO_OEM_CODEPAGE). The tests check both backends against the same
// expectations.
uint32_t ansiCodePage();
uint32_t oemCodePage();
// Win32: true only when cp is already the process's code page (the system decides).
// POSIX: switches every later call; false, and nothing changes, for an unknown page.
bool setAnsiCodePage(uint32_t cp);
// cp 0 makes OEM conversion the identity again (POSIX); Win32 as setAnsiCodePage.
bool setOemCodePage(uint32_t cp);

// IsDBCSLeadByte: the byte starts a two-byte character.
bool isLeadByte(uint8_t byte);
// CharNextA: the next character (a lead byte takes the following byte unless that is the
// terminator); at the terminator, s itself.
const char* charNext(const char* s);
// CharPrevA: the start of the character before s, walking forward from start (which is
// returned when s is at or before start, or when a terminator is met first).
const char* charPrev(const char* start, const char* s);
// CharUpperA / CharLowerA of one character given as a byte.
uint8_t charUpper(uint8_t c);
uint8_t charLower(uint8_t c);
// CharUpperBuffA / CharLowerBuffA over len bytes in place; two-byte characters are cased
// as the code page's wide form says (full-width letters and the like), never split.
void charUpperBuff(char* s, uint32_t len);
void charLowerBuff(char* s, uint32_t len);
// The standard character-type table of the ANSI code page (the C runtime's isspace,
// isalpha, isdigit once the library has set its locale to the ANSI code page).
bool charIsSpace(uint8_t c);
bool charIsAlpha(uint8_t c);
bool charIsDigit(uint8_t c);

// lstrcmpA / lstrcmpiA: the user locale's order, as -1, 0 or 1.
int compareLocale(const char* a, const char* b);
int compareLocaleCi(const char* a, const char* b);

// CharToOemA / OemToCharA over a NUL-terminated string (dst may be src; dst must hold
// strlen(src) + 1 bytes), and the counted forms (CharToOemBuffA / OemToCharBuffA).
void ansiToOem(const char* src, char* dst);
void oemToAnsi(const char* src, char* dst);
void ansiToOemBuff(const char* src, char* dst, uint32_t len);
void oemToAnsiBuff(const char* src, char* dst, uint32_t len);

// MultiByteToWideChar / WideCharToMultiByte with the ANSI code page and no flags.
// srcLen -1 converts through the terminator (and counts it); dstLen 0 asks for the size.
// Returns the units written (or needed), 0 on failure (srcLen 0, buffer too small).
// Bytes the code page cannot map become its default character rather than a failure.
int32_t ansiToWide(const char* src, int32_t srcLen, uint16_t* dst, int32_t dstLen);
int32_t wideToAnsi(const uint16_t* src, int32_t srcLen, char* dst, int32_t dstLen);

// The same answers as tables, for the byte-string loops: one load per byte instead of a
// call. A table stays valid for the life of the process (switching the code page on POSIX
// publishes another table); the entries for lead bytes hold the byte unchanged.
enum : uint8_t { kCtypeSpace = 1, kCtypeAlpha = 2, kCtypeDigit = 4 };
struct CharTables {
  uint32_t codePage;
  bool dbcs;           // the page has lead bytes at all
  bool plainAscii;     // below 0x80: no lead bytes, and upper/lower are the C locale's
  uint8_t lead[256];   // 1 for a lead byte
  uint8_t upper[256];  // charUpper
  uint8_t lower[256];  // charLower
  uint8_t ctype[256];  // kCtype* bits
};
// The tables in force: published once built, read with one load (charTables), built on
// first use when nothing was published yet (loadCharTables).
extern std::atomic<const CharTables*> gCharTables;
const CharTables& loadCharTables();
inline const CharTables& charTables() {
  const CharTables* t = gCharTables.load(std::memory_order_acquire);
  return t ? *t : loadCharTables();
}

// --- Library start. ---
// Sets the character-type locale that the byte-string routines rely on.
void setAnsiCtypeLocale();

// === Files, directories, environment, modules, clock ===
// File names arrive as the operating-system layer prepared them (case and OEM code page
// already applied) and are NUL-terminated byte strings. Failures fill a FileError whose
// code is the C runtime's error class (the numbers of the 32-bit Windows runtime, which
// the layer maps to its messages) and whose native part is the system's own number.

enum FileErrorCode : int32_t {
  kFileErrNone = 0,
  kFileErrNotFound = 2,     // ENOENT
  kFileErrIo = 5,           // any failure without a class of its own
  kFileErrBadHandle = 9,    // EBADF
  kFileErrNoMemory = 12,    // ENOMEM
  kFileErrAccess = 13,      // EACCES, sharing violations included
  kFileErrExists = 17,      // EEXIST
  kFileErrTooManyOpen = 24, // EMFILE
  kFileErrLocked = 36       // EDEADLOCK: the region is held through another descriptor
};

struct FileError {
  int32_t code;
  int32_t native;  // errno or GetLastError()
};

// Name rules of the target. Windows keeps the DOS rules: "\" between components, drive
// letters, names upper-cased. Linux file systems are case-sensitive, so names stay as
// given there, with "/" and no drives.
#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
constexpr char kPathListSeparator = ';';
constexpr bool kDriveLetters = true;
constexpr bool kFoldNameCase = true;
constexpr const char* kLibrarySuffix = ".DLL";
#else
constexpr char kPathSeparator = '/';
constexpr char kPathListSeparator = ':';
constexpr bool kDriveLetters = false;
constexpr bool kFoldNameCase = false;
constexpr const char* kLibrarySuffix = ".so";
#endif

// Descriptors. Files are binary, not inherited by child processes, and a failed open never
// raises a system dialog. kOpenCreate creates or truncates (read-write, deny nothing);
// otherwise the file must exist and opens read-only or kOpenReadWrite, kOpenExclusive
// denying other openers reading and writing.
// With kOpenCreate, kOpenNew makes a new file only: a name that exists fails with
// kFileErrExists, a symbolic link included, which is never followed (O_EXCL | O_NOFOLLOW,
// CREATE_NEW); kOpenPrivate makes a new file readable and writable by its owner only
// (POSIX mode 0600; Windows has no such mode). kOpenDeleteOnClose: the file goes with the
// descriptor. POSIX removes its name right after the open, so that not even a killed
// process leaves it behind; Windows opens it delete-on-close (the system deletes it when
// the last handle closes, also when the process dies).
// kOpenRegularOnly: the name must be a regular file itself. A symbolic link (a reparse point
// on Windows) is never followed and a directory, FIFO, socket or device is refused with
// kFileErrAccess, its kind looked at before an open that could wait on it; with kOpenCreate
// a missing file is made and one that exists is truncated only once it is known to be a
// regular file.
enum : uint32_t {
  kOpenCreate = 1,
  kOpenReadWrite = 2,
  kOpenExclusive = 4,
  kOpenNew = 8,
  kOpenPrivate = 16,
  kOpenDeleteOnClose = 32,
  kOpenRegularOnly = 64
};
int32_t fileOpen(const char* name, uint32_t how, FileError* err);  // descriptor or -1
// POSIX keeps a file usable through its open descriptors once its name is gone; Windows
// deletes a file only when its last handle closes.
#if defined(_WIN32)
constexpr bool kNameGoesWhileOpen = false;
#else
constexpr bool kNameGoesWhileOpen = true;
#endif
// Gives the file open as fd the permission bits of the file named like, and its owner and
// group as far as the process may set them (POSIX). Windows: nothing to copy, a new file
// takes the access rules of its directory.
bool fileCopyAccess(const char* like, int32_t fd, FileError* err);
// The file a name stands for: where the name is a symbolic link (POSIX), the file it leads
// to through every link on the way; otherwise the name itself. Its length, 0 when it does
// not fit capacity - 1 bytes.
uint32_t fileLinkTarget(const char* name, char* out, uint32_t capacity);
bool fileClose(int32_t fd, FileError* err);
// Up to count bytes from offset, or from the current position when offset is negative;
// 0 at the end of the file; -1 on failure. A read at an offset is one positioned call
// (pread; ReadFile at an OVERLAPPED offset) and promises nothing about the position after.
int64_t fileRead(int32_t fd, int64_t offset, void* buffer, uint32_t count, FileError* err);
// Bytes written at offset (negative: the current position), positioned as fileRead;
// fewer than count (0 included) when the disk is full; -1 on failure.
int64_t fileWrite(int32_t fd, int64_t offset, const void* data, uint32_t count, FileError* err);
// origin 0 start, 1 current, 2 end; the new position or -1.
int64_t fileSeek(int32_t fd, int64_t offset, int origin, FileError* err);
// Truncates or extends to size; the position stays where it was.
bool fileSetSize(int32_t fd, uint64_t size, FileError* err);
void fileFlush(int32_t fd);
// Locks (or unlocks) length bytes from offset without waiting, after positioning the
// descriptor there. A region held through any other descriptor, of this process too,
// fails with kFileErrLocked.
bool fileLockRegion(int32_t fd, uint64_t offset, uint64_t length, bool unlock, FileError* err);
// True while name still stands for the file open as fd. POSIX compares device and inode (a
// name can be removed or replaced while the file is open); Windows keeps a file opened
// here from being deleted or renamed until its handles close, so there it always holds.
bool fileStillNamed(int32_t fd, const char* name);
bool fileRemove(const char* name, FileError* err);
// Moves a file or directory; fails when the target exists.
bool fileRename(const char* from, const char* to, FileError* err);
// Moves a file over to in one step: to is the old file or the new one for every opener,
// never missing (POSIX rename; Windows MoveFileEx replacing, written through).
bool fileReplace(const char* from, const char* to, FileError* err);
enum : uint32_t { kAttrReadOnly = 0x01, kAttrDirectory = 0x10 };
// False when nothing of that name exists.
bool fileAttributes(const char* name, uint32_t* attributes);
// What a name is, the name itself and never what a symbolic link (a reparse point on
// Windows) leads to: its kind, size and last write (100-ns intervals since 1601-01-01 UTC).
// False, with kind kFileNone, when nothing of that name exists.
enum FileKind : uint32_t { kFileNone = 0, kFileRegular, kFileDirectory, kFileLink, kFileOther };
struct FileStatus {
  uint32_t kind;  // FileKind
  uint64_t size;
  uint64_t writeTime;
};
bool fileStatus(const char* name, FileStatus* out);

// Temporary files. tempDirectory gives the directory with its trailing separator and its
// length (0 when it does not fit). createTempFile makes a new, empty file there, unique
// and exclusively created, readable and writable by the owner only, named with the prefix
// "ko"; its full name goes to name.
uint32_t tempDirectory(char* out, uint32_t capacity);
bool createTempFile(const char* directory, char* name, uint32_t capacity, FileError* err);
// As createTempFile, but the file is made open, read-write, and goes with the descriptor it
// returns (-1 on failure), with no moment in which a killed process would leave it behind:
// POSIX makes it without a name (O_TMPFILE; where the file system cannot, it removes the
// name right after making it), Windows makes it delete-on-close in one step. name receives
// its name on Windows, on POSIX the name it would have (nothing of that name exists).
int32_t openTempFile(const char* directory, char* name, uint32_t capacity, FileError* err);

// Drives (Windows only; the POSIX backend has none): bit 0 = A.
uint32_t logicalDrives();
bool isFixedDisk(char driveLetter);

// Directory searches. A pattern may carry "*" and "?" in its last component ("*.*" is
// every name). Times count 100-ns intervals since 1601-01-01 UTC.
struct FindData {
  uint32_t attributes;  // kAttr* bits
  uint64_t creationTime;
  uint64_t accessTime;
  uint64_t writeTime;
  uint64_t size;
  char name[260];
  char shortName[14];  // the 8.3 name where the system has one, else empty
};
void* findFirst(const char* pattern, FindData* out);  // null: no match
bool findNext(void* search, FindData* out);           // false: no further entry
void findClose(void* search);

// Current directory: the length, 0 when it does not fit (out then holds nothing useful).
uint32_t currentDirectory(char* out, uint32_t capacity);
// The current directory of drive 1 (A) to 26 (Z); 0 when the drive has none.
uint32_t driveCurrentDirectory(int drive, char* out, uint32_t capacity);
bool setCurrentDirectory(const char* path, FileError* err);

// Environment: the value's length (0 for unset or empty); copied with its terminator only
// when it fits. setEnv with a null value removes the variable.
uint32_t getEnv(const char* name, char* out, uint32_t capacity);
bool setEnv(const char* name, const char* value);

// Modules: the library's own module handle, which the entry hands over at the first process
// attach (null on POSIX); the file of this library itself (length, 0 when it does not fit);
// dynamic libraries loaded by name.
void keepModuleHandle(void* module);
void* moduleHandle();
uint32_t moduleFileName(char* out, uint32_t capacity);
void* loadLibrary(const char* name);
void* libraryFunction(void* module, const char* name);
void freeLibrary(void* module);

// === Registry, private-profile files, the ODBC installer ===
// Win32 answers with the system registry and profile functions. The POSIX backend keeps
// the registry in a text file per root key under the directory named by KO_REGISTRY_DIR
// (default $XDG_CONFIG_HOME/kocore/registry, else $HOME/.config/kocore/registry), replaced
// atomically on every change under a lock that serialises writers of all processes, and
// reads and writes initialisation files itself with the rules of the Win32 calls.

// Results are the system's error numbers (0 success); these are the ones callers test.
enum RegResult : int32_t {
  kRegOk = 0,
  kRegNotFound = 2,       // ERROR_FILE_NOT_FOUND
  kRegAccessDenied = 5,   // ERROR_ACCESS_DENIED, also a key that still has subkeys
  kRegNoMemory = 8,       // ERROR_NOT_ENOUGH_MEMORY
  kRegWriteFault = 29,    // ERROR_WRITE_FAULT
  kRegReadFault = 30,     // ERROR_READ_FAULT
  kRegDiskFull = 112,     // ERROR_DISK_FULL
  kRegMoreData = 234,     // ERROR_MORE_DATA: the buffer is too small, its size says how big
  kRegNoMoreItems = 259,  // ERROR_NO_MORE_ITEMS
  kRegBadKey = 1010,      // ERROR_BADKEY: a name the store refuses
  kRegKeyDeleted = 1018   // ERROR_KEY_DELETED
};
enum RegRoot : uint32_t { kRegCurrentUser = 0, kRegLocalMachine = 1 };
enum : uint32_t { kRegTypeSz = 1 };  // REG_SZ

// The tests call these to plant what other writers of the registry may leave.
// The predefined handle of a root key; it is never closed.
void* regRoot(uint32_t root);
// RegOpenKeyExA (KEY_READ, or KEY_ALL_ACCESS with write) and RegCreateKeyExA
// (non-volatile, KEY_ALL_ACCESS; className is given to the keys it makes).
int32_t regOpenKey(void* parent, const char* subkey, bool write, void** key);
int32_t regCreateKey(void* parent, const char* subkey, const char* className, void** key);
// RegQueryValueExA: with data null only the size is asked. *size is the buffer's size in,
// the value's size out (also with kRegMoreData).
int32_t regQueryValue(void* key, const char* name, uint32_t* type, void* data, uint32_t* size);
int32_t regSetValue(void* key, const char* name, uint32_t type, const void* data, uint32_t size);
// RegEnumKeyExA / RegEnumValueA by index from 0: sizes are buffer sizes in, lengths out
// (names without their terminator). className, type and data may be null.
int32_t regEnumKey(void* key, uint32_t index, char* name, uint32_t* nameSize, char* className,
                   uint32_t* classSize);
int32_t regEnumValue(void* key, uint32_t index, char* name, uint32_t* nameSize, uint32_t* type, void* data,
                     uint32_t* dataSize);
// RegDeleteKeyA: only a key without subkeys goes. RegDeleteValueA.
int32_t regDeleteKey(void* parent, const char* subkey);
int32_t regDeleteValue(void* key, const char* name);
void regCloseKey(void* key);

// The file that keeps a root key, for people to find (its length, 0 when none can be
// named); always 0 on Win32, whose registry is the system's own.
uint32_t regStoreFile(uint32_t root, char* out, uint32_t size);

// GetPrivateProfileStringA and WritePrivateProfileStringA. A failed write fills err.
uint32_t profileGetString(const char* section, const char* key, const char* defaultText, char* out, uint32_t size,
                          const char* file);
bool profileWriteString(const char* section, const char* key, const char* value, const char* file, FileError* err);

#if !defined(_WIN32)
// The POSIX backend's readers, called by the fuzz targets and tests. regStoreNormalise
// parses a store file's text and writes it out again (heapFree frees the result; null
// when memory runs out). profileReadText answers a GetPrivateProfileStringA over the text
// of an initialisation file; profileEditText applies a WritePrivateProfileStringA to it
// (the new text in *edited, freed with heapFree; false for a write the call refuses or
// when memory runs out).
char* regStoreNormalise(const char* bytes, uint32_t length, uint32_t* outLength);
uint32_t profileReadText(const char* text, uint32_t length, const char* section, const char* key,
                         const char* defaultText, char* out, uint32_t size);
bool profileEditText(const char* text, uint32_t length, const char* section, const char* key,
                     const char* value, char** edited, uint32_t* editedLength);
#endif

// The ODBC installer library and its two private-profile entry points, whose signatures
// the installers of both systems share.
// Linux keeps ODBCINST.INI there too, in unixODBC's odbcinst.ini where its tools look;
// Windows keeps it in the registry key that its ODBC administrator reads.
// kInstallerForgetFile: a file that a write through the installer may name to make the
// installer forget the values it keeps from earlier reads (null: it keeps none).
#if defined(_WIN32)
#define KO_INSTALLER_CALL __stdcall
constexpr const char* kInstallerLibrary = "odbccp32.dll";
constexpr bool kInstallerKeepsDrivers = false;
constexpr const char* kInstallerForgetFile = nullptr;
#else
#define KO_INSTALLER_CALL
constexpr const char* kInstallerLibrary = "libodbcinst.so.2";
constexpr bool kInstallerKeepsDrivers = true;
constexpr const char* kInstallerForgetFile = "/dev/null";
#endif
typedef int(KO_INSTALLER_CALL* InstallerGetProc)(const char* section, const char* key, const char* defaultText,
                                                 char* out, int size, const char* file);
typedef int(KO_INSTALLER_CALL* InstallerWriteProc)(const char* section, const char* key, const char* value,
                                                   const char* file);
// The file in which the loaded installer library (module) keeps the file the installer
// knows by that name ("ODBC.INI" or "ODBCINST.INI"), for people to find: its length, 0
// when the installer cannot say.
uint32_t installerFileName(void* module, const char* installerFile, char* out, uint32_t size);

// Clock.
struct DateTime {
  uint16_t day, month, year, hour, minute, second, millisecond;
};
void localTime(DateTime* out);
// Milliseconds on a 32-bit counter that wraps.
uint32_t tickCount();

// Keyboard queue and windows of the calling thread. Linux has no window system in a
// driver's process: there is never a key and no text fits.
// Takes key-down and key-up messages off the queue until a key-down; false when none is left.
bool nextKeyDown(uint32_t* virtualKey);
void beep();
bool postKeyDown(uint32_t virtualKey);
// 1 when text fits the width of the window's client area in the window's font, else 0.
int windowTextFits(void* window, const char* text);
void setWindowText(void* window, const char* text);

// A diagnostic warning box without owner window (Win32: waits for the user). Linux has no
// window to show it in: title and text go to standard error, carriage returns dropped.
// A test can divert the boxes to a sink of its own (koTestDivertMessageBoxes).
void messageBox(const char* title, const char* text);

// Standard streams by descriptor (0 input, 1 output, 2 error): whether one is a terminal
// or console, and switching one to binary mode (only Windows translates line ends).
bool streamIsTerminal(int fd);
void streamSetBinary(int fd);
// --- The trace window. ---
// A top-level window of class "KoTraceClass" titled "Kestrel Trace Window", its client area
// filled by a read-only multi-line edit control with both scroll bars, whose text storage
// is a 2048-byte block of the global heap and whose limit is 32767 bytes. The control's
// lines end with carriage return and line feed. Linux has no window system in a driver's
// process: creation always fails there.
struct TraceWindow {
  void* window;
  void* edit;
  void* editMemory;
};
// module is this library's instance (the class is registered once per process with it),
// instance the caller's (the window's owner); trace goes into the window's extra data.
// False when the class, the window or the edit control could not be made; what was made
// stays in out for traceWindowDestroy.
bool traceWindowCreate(void* module, void* instance, void* trace, TraceWindow* out);
// Destroys the window and its edit control, frees the edit memory and clears window.
void traceWindowDestroy(TraceWindow* window);
// The control's text in the ANSI code page, cut to capacity - 1 bytes and terminated; its
// length.
uint32_t traceEditText(void* edit, char* buffer, uint32_t capacity);
// Removes the control's first lines, all of its text when it has no more.
void traceEditDropLines(void* edit, uint32_t lines);
void traceEditAppend(void* edit, const char* text);
// Switches the control's repainting off, or on again (repainting it).
void traceEditRedraw(void* edit, bool on);
// Puts the window above every window that is not top-most, or back among them, without
// moving or resizing it.
void traceWindowTopMost(void* window, bool topMost);

}  // namespace platform

#endif
