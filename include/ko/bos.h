// The operating-system layer: the one place where kocore touches files, directories,
// drives, the environment, dynamic libraries, the clock and the keyboard queue. Every
// other component opens, reads, writes, locks, renames and deletes files and builds paths
// through these functions.
//
// Names are byte strings of at most 255 bytes in the ANSI code page. On Windows the layer
// keeps the DOS rules: names are upper-cased and converted to the OEM code page before the
// system sees them, paths use "\" and drive letters. On Linux names stay as given (the file
// systems are case-sensitive), paths use "/" and there are no drives; the OEM conversion is
// the identity unless an OEM code page was chosen (ko/kodbcs.h). Path buffers hold 256
// bytes, buffers that receive a generated temporary name 260.
//
// A file handle is the system's descriptor plus one, so 0 means that no file is open.
// Failures return KoStatusFailed with a catalogue message on the calling thread's error
// list, except where a function says otherwise.
//
// Threads: every call may be made from any thread; a file handle, a search and a stream
// are used by one thread at a time. The current directory and the environment are the process's.
#ifndef KO_BOS_H
#define KO_BOS_H

#include "ko/kodefs.h"

// Local date and time.
struct os_time {
  uint16_t day;     // 1-31
  uint16_t month;   // 1-12
  uint16_t year;    // four digits
  uint16_t hour;    // 0-23
  uint16_t minute;
  uint16_t second;
  uint16_t millisecond;
};

// Mode bits of bosFileOpen; others are ignored.
enum : uint32_t {
  kBosOpenCreate = 0x01,     // create or truncate; read-write, nothing denied to others
  kBosOpenReadWrite = 0x02,  // without kBosOpenCreate: read-write instead of read-only
  kBosOpenSearchPath = 0x10, // a relative name that does not open is looked for along PATH
  kBosOpenExclusive = 0x20,  // other openers may neither read nor write
  kBosOpenTemporary = 0x40,  // first create a unique temporary file and put its name in the buffer
  kBosOpenTemporaryOtherDisk = 0x80,  // as 0x40, in the root of another fixed disk where there is one
  // Beyond the DOS-era bits: safe creation for hosts that share directories.
  kBosOpenNew = 0x100,            // with 0x01: only a new file; a name that exists fails, a link is never followed
  kBosOpenPrivate = 0x200,        // with 0x01: a new file is readable and writable by its owner only (Linux 0600)
  kBosOpenDeleteOnClose = 0x400,  // the file goes with its handle: Linux removes the name at once, Windows
                                  // deletes it on close; with 0x40/0x80 the temporary file is made so
                                  // in one step (on Linux without a name), never left by a killed process
  kBosOpenRegular = 0x800         // only a regular file: never through a symbolic link (a reparse point on
                                  // Windows), never a directory, FIFO, socket or device, refused before an
                                  // open that could wait on it; with 0x01 an existing file is truncated
                                  // only once it is known to be a regular file
};

// --- Files by handle. ---
// The name buffer receives the temporary file's full name with 0x40/0x80 (260 bytes).
// On failure the handle is 0 and the message is "Cannot create file" (0x01) or "Cannot
// open file" with the name as given. PATH entries are separated by ";" on Windows and ":"
// on Linux; empty entries are skipped. Temporary files are created exclusively, readable
// and writable only by their owner on Linux, with the prefix "ko". A temporary file opened
// with 0x400 has no name in its directory on Linux: the buffer receives the name it would
// have, for messages.
KO_API KoStatus bosFileOpen(char* name, uint32_t mode, int32_t* handle);
// Handle 0: nothing to do.
KO_API KoStatus bosFileClose(int32_t handle);
// offset -1 reads (writes) at the current position, any other at that absolute offset.
KO_API KoStatus bosFileRead(int32_t handle, int32_t offset, void* buffer, uint32_t count, uint32_t* countRead);
// Writes in pieces of at most 65534 bytes. A piece the disk takes only partly ends the
// write with "Error on input or output to a file.", one it takes nothing of with
// "Insufficient disk space.".
KO_API KoStatus bosFileWrite(int32_t handle, int32_t offset, const void* data, uint32_t count);
// bosFileRead and bosFileWrite at an absolute offset in one positioned call each, without
// positioning the file first: the file's position afterwards is not promised, so a read or
// write at -1 does not follow on from one of these.
KO_API KoStatus bosFileReadAt(int32_t handle, uint32_t offset, void* buffer, uint32_t count, uint32_t* countRead);
KO_API KoStatus bosFileWriteAt(int32_t handle, uint32_t offset, const void* data, uint32_t count);
// origin 0 start, 1 current, 2 end; the new position, 0xFFFFFFFF on failure (no message).
KO_API uint32_t bosFileSeek(int32_t handle, int32_t offset, uint16_t origin);
// Truncates or extends the file to size. Handle 0: nothing to do.
KO_API KoStatus bosFileSize(int32_t handle, uint32_t size);
// Commits the file's data to the disk; no result.
KO_API void bosflush(int32_t handle);
// Locks (unlock 0) or unlocks length bytes at offset without waiting, leaving the file
// positioned there. A region held through any other handle, of this process too, fails
// with "Whole or part of the region has already been locked.". Length 0 locks nothing.
// Windows locks keep others from the bytes; Linux locks bind only those who lock too.
KO_API KoStatus bosRegionLock(int32_t handle, uint16_t unlock, uint32_t offset, uint32_t length);

// A lock that the writers of one file hold across reading, changing and writing it, so that
// no writer's update is lost to another's. It binds only those who take it (it keeps no
// one from the file itself). It is a region lock on a lock file beside the file that name
// stands for (a symbolic link at name is followed first, so that writers through the link
// and through the file share one lock): that file's name with ".lock" appended, made when
// missing (never through a link at its name) and removed again by the last writer that
// held it. bosLockFile waits up to milliseconds for a writer that holds the lock; still
// held then, it fails with "Whole or part of the region has already been locked.". A name
// whose lock file name would be longer than 255 bytes fails with "File name is too long".
// bosUnlockFile releases a lock taken (a lock not held is left alone).
struct BosFileLock {
  int32_t handle;  // the lock file's handle; 0 while no lock is held
  char name[256];  // the lock file's name
};
KO_API KoStatus bosLockFile(const char* name, uint32_t milliseconds, BosFileLock* lock);
KO_API void bosUnlockFile(BosFileLock* lock);

// --- Files by name. ---
// A file that does not exist counts as deleted.
KO_API KoStatus bosFileDelete(const char* name);
// Fails when the new name exists.
KO_API KoStatus bosrname(const char* oldName, const char* newName);
// Puts oldName in newName's place in one step, replacing a file there: every opener of
// newName finds the old file or the new one, never none, and a process killed during the
// call leaves one of the two. Both names belong in one directory (one file system). A
// directory at newName fails, as does a file another process holds open on Windows.
KO_API KoStatus bosFileReplace(const char* oldName, const char* newName);
// 1 for a file (writable or read-only), 0 for a directory or nothing.
KO_API uint16_t bosexist(const char* name);
// 0 nothing of that name, 1 a writable file, 5 a read-only file, 2 a directory ("..": 2).
KO_API uint16_t bosfattr(const char* name);
// Always 1.
KO_API uint16_t bosftest(const char* name);
// What name itself is, never what a symbolic link (a reparse point on Windows) leads to.
enum : uint16_t {
  kBosKindNone = 0,       // nothing of that name
  kBosKindFile = 1,       // a regular file
  kBosKindDirectory = 2,
  kBosKindLink = 3,       // a symbolic link or reparse point, whatever it leads to
  kBosKindOther = 4       // a FIFO, socket or device
};
struct BosFileStatus {
  uint16_t kind;       // kBosKind*
  uint64_t size;       // bytes
  uint64_t writeTime;  // last write: 100-ns intervals since 1601-01-01 UTC
};
// Fills status (kind none, size and time 0 when nothing has that name). Fails only for a
// name longer than 255 bytes, with "File name is too long".
KO_API KoStatus bosFileStatus(const char* name, BosFileStatus* status);
// First match of name (wild cards allowed): its size (low 32 bits) and its last-write
// date in universal time as "MM/DD/YYYY" (date holds 11 bytes). No match: failure
// without a message.
KO_API KoStatus bosFileDateSize(const char* name, char* date, uint32_t* size);

// --- Enumerations. The caller keeps a cursor variable set to null and passes its address
// on every call; the call that finds nothing more frees the cursor and sets it back to null.
// A caller that stops early ends the enumeration with bosEndEnumeration. Failure (no
// message beyond the memory error): the cursor could not be allocated.
// Files and directories matching the pattern held in buffer, one long name per call
// written over it; at the end the buffer is left as it was.
KO_API KoStatus bosFindFiles(unsigned char** cursor, char* buffer);
// Subdirectories of the current directory, ".." included where the directory lists it,
// "." never; lower-cased on Windows. The call that ends returns "".
KO_API KoStatus bosGetDirectoryNames(void** cursor, char* name);
// One drive per call as a lower-case letter ("a"); the call that ends returns "". Linux has
// no drives: the first call ends.
KO_API KoStatus bosGetFileSystems(void** cursor, char* name);
// Frees a cursor of any of the three and sets it to null; a null cursor is left alone.
KO_API void bosEndEnumeration(void** cursor);
inline void bosEndEnumeration(unsigned char** cursor) { bosEndEnumeration(reinterpret_cast<void**>(cursor)); }

// --- Directories and paths. ---
// The current directory with a trailing separator when addSeparator. One that does not fit
// the 256-byte buffer is refused, never cut: out is emptied and "File name is too long"
// names it.
KO_API KoStatus bosgtcwd(char* out, uint16_t addSeparator);
KO_API KoStatus bosstcwd(const char* path, uint16_t unused = 0);
// Makes path absolute in place: relative names join the current directory (of their
// drive), "." components stay, ".." removes the directory before it and stops at the
// root. Windows upper-cases it and leaves a network name ("\\server") or a name with ":"
// elsewhere than after the drive letter as it is, only upper-cased. A result longer than
// 255 bytes, or one that needs a current directory that cannot be read whole, is refused
// rather than cut (a cut name is another file): the path is emptied and "File name is too
// long" names the whole path.
KO_API KoStatus bosfpath(char* path);
// Joins directory (null or empty: none) and name, with "." plus the default extension
// (null: none) when the name's last component has none; a name with a drive or a root
// ignores the directory's path; trailing blanks and a trailing "." go. Made absolute.
// Refused like bosfpath when the result, or any piece, is longer than 255 bytes.
KO_API KoStatus bospath(char* out, const char* directory, const char* name, const char* extension);
// Shortens an absolute path: in or below the current directory it becomes relative to it,
// on the current drive elsewhere it loses its drive (Windows); otherwise it stays.
KO_API void bosmpath(char* path);
// Splits path: name (129 bytes: at most 128 and the terminator) up to the first ".",
// extension (4 bytes: at most 3), and path cut where the name began. A name above 128
// bytes is cut; with report set that also fails with "File name is too long".
KO_API KoStatus bosParseName(char* path, char* name, char* extension, uint32_t report);

// --- Environment, modules, process, clock. ---
// The variable's value, or null when it is unset, empty or longer than 699 bytes. The
// buffer is the calling thread's own and is overwritten by its next call.
KO_API const char* bosGetEnv(const char* variable);
// local 0: loads name as given. Otherwise loads name, the family suffix and the library
// suffix (".DLL"; ".so" on Linux) from the directory of this library. Null on failure,
// without a message.
KO_API void* bosLoadLibrary(const char* name, uint16_t local);
// Appends the family's version suffix "10" (when the result fits 255 bytes).
KO_API void bosdllname(char* name);
// The process's id (the task of the DOS-era name).
KO_API void bostskid(uint32_t* id);
// The calling thread's id as the system numbers it (what its tools show), for traces.
KO_API uint32_t bosThreadId();
KO_API void bosdate(os_time* now);
// Waits by reading the millisecond counter without giving up the processor.
KO_API void bossleep(uint16_t milliseconds);
// Drains the calling thread's key messages: 1 at a key-down of Escape, else 0 (other keys
// but the Up and Down arrows beep). Linux has no window system in a driver's process:
// no key is ever pressed.
KO_API uint16_t bosabort();
// The system's words for a native error code, the number an error record keeps beside its
// message (KoError::getNativeError: errno on Linux, a system error code on Windows), as one
// line without trailing blanks or line end. A code the system has no text for reads
// "Unknown error " and the code. out holds capacity bytes: the text is cut at a character
// to capacity - 1 bytes and terminated; the result is its length. Capacity 0 writes
// nothing. Safe from any thread.
KO_API uint32_t bosNativeErrorText(int32_t native, char* out, uint32_t capacity);
// Standard streams, 0 input, 1 output, 2 error. bosIsTerminal: 1 when the stream is a
// terminal or console, else 0. bosBinaryStream makes the stream pass bytes unchanged
// (Windows translates line ends in text mode; Linux has nothing to do).
KO_API uint16_t bosIsTerminal(uint32_t stream);
KO_API void bosBinaryStream(uint32_t stream);

// One logical line of a text in memory from position: stops at a line feed outside quotes
// (neither it nor a carriage return before it is kept), at NUL or 0x1A (not consumed).
// Double and single quotes open runs that only their own character closes, so a quoted
// value may span lines. A first byte ";" makes a comment line: the line is ";" alone.
// line holds capacity bytes: a line of at most capacity - 1 bytes (and at most 32767) is
// returned with its length and the position moves past it; a longer one is cut at a
// character, the length is -2 and the position stays. At the end of the text: -1, nothing
// else changes. A 16-bit position never wraps: a line that would move it past 65535 reads
// -2; the 32-bit form serves longer texts.
KO_API void bosgetbl(const char* text, uint16_t* position, char* line, uint16_t capacity, int16_t* length);
KO_API void bosgetbl(const char* text, uint32_t* position, char* line, uint32_t capacity, int32_t* length);

// Shows path in a window's text: whole when it fits the client area, else shortened with
// ".." before the file name (KoFitPathLastDirectory: before the last directory and file
// name). 1 when a form fitted and was set, else 0 and the text is left alone. Linux has no
// window system in a driver's process: nothing fits there, the result is 0.
enum KOFITPATHOPTION : int { KoFitPathFileName = 0, KoFitPathLastDirectory = 1 };
KO_API int fitPathInControl(void* window, const char* path, KOFITPATHOPTION option);

#endif
