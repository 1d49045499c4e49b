// Pieces of the operating-system layer shared by its source files: the path rules in
// force, bounded lengths that never split a two-byte character, name preparation for the
// system, and the path-shortening walk of fitPathInControl.
#ifndef KO_OS_BOSINT_H
#define KO_OS_BOSINT_H

#include "ko/kodefs.h"

// Longest file name or path the layer takes or gives, without its terminator.
constexpr uint32_t kBosMaxPath = 255;

struct BosPathRules {
  char separator;
  bool drives;                   // "X:" prefixes, per-drive current directories
  bool foldCase;                 // results are upper-cased
  const char* currentDirectory;  // the tests' fixed directory, or null for the system's
};

// The platform's rules; the rules the path functions follow (the tests may set DOS rules).
BosPathRules bosPlatformRules();
BosPathRules bosActiveRules();

// Length of s, but at most max bytes are looked at.
uint32_t bosBoundedLength(const char* s, uint32_t max);
// The longest prefix of s[0, len) of at most limit bytes that ends between characters.
uint32_t bosCutAtCharacter(const char* s, uint32_t len, uint32_t limit);
// Bytes of the character at s[i] (2 for a lead byte with its trail byte inside len).
uint32_t bosCharWidth(const char* s, uint32_t i, uint32_t len);

// True when the last character of s[0, len) is the separator (not a trail byte equal to it).
bool bosEndsWithSeparator(const char* s, uint32_t len, char separator);

// Copies name as the system is to see it: upper-cased where the platform folds case and,
// with toOem, in the OEM code page. False for a name above kBosMaxPath bytes.
bool bosSystemName(const char* name, char* out, bool toOem);

// Gives the file open as handle the permission bits of the file named like, and its owner
// and group as far as the process may set them (Linux; Windows has nothing to copy).
KoStatus bosCopyAccess(const char* like, int32_t handle);
// The file that name (at most 255 bytes) stands for into out (256 bytes): where name is a
// symbolic link (Linux), the file it leads to; otherwise name itself. A target longer than
// 255 bytes fails with "File name is too long".
KoStatus bosLinkTarget(const char* name, char* out);

// bosfpath over in[0, len) (at most 1024 bytes, not necessarily terminated) into out (256
// bytes). False, out empty, when the result does not fit or the current directory it needs
// cannot be read whole; with report that posts "File name is too long" with the whole path.
bool bosFullPath(const BosPathRules& rules, const char* in, uint32_t len, char* out, bool report);
// bosParseName under the given rules.
KoStatus bosSplitName(const BosPathRules& rules, char* path, char* name, char* extension, uint32_t report);

// The walk of fitPathInControl with its measure as a callback (fits: 1 when the text fits):
// writes the first form that fits into chosen (capacity bytes) and returns 1, or returns 0.
// The tests, which measure by length, call it on both targets.
int koFitPath(const char* path, char separator, int option, int (*fits)(void* context, const char* text),
              void* context, char* chosen, uint32_t capacity);

#endif
