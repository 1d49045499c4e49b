// Paths: making them absolute, joining directory and name, shortening them against the
// current directory, splitting off name and extension. Every scan steps by character, so
// a two-byte character whose trail byte equals the separator (0x5C on code page 932) is
// never taken for one, and no cut leaves a lone lead byte. Results never pass the caller's
// 256-byte buffer: a path that would is refused ("File name is too long"), since a cut
// one names another file.
#include <atomic>
#include <cstring>

#include "os/boserr.h"
#include "os/bosint.h"
#include "ko/bos.h"
#include "ko/oshooks.h"
#include "platform/platform.h"

namespace {

char gDosDirectory[kBosMaxPath + 1];
std::atomic<bool> gDosRules{false};

// Work buffers hold a joined directory, name and extension (bospath) with room to spare,
// or a current directory; a joined path holds a current directory and a relative part.
constexpr uint32_t kWork = 1024;
constexpr uint32_t kJoined = 2 * kWork + 2;

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool hasDrive(const BosPathRules& r, const char* s, uint32_t len) {
  return r.drives && len >= 2 && s[1] == ':' && isAsciiLetter(s[0]);
}

// Index of the last separator character of s[0, len), or -1.
int32_t lastSeparator(const char* s, uint32_t len, char sep) {
  int32_t last = -1;
  for (uint32_t i = 0; i < len; i += bosCharWidth(s, i, len))
    if (s[i] == sep) last = static_cast<int32_t>(i);
  return last;
}

// Index of the last character of s[0, len), or -1 when empty.
int32_t lastCharacter(const char* s, uint32_t len) {
  int32_t last = -1;
  for (uint32_t i = 0; i < len; i += bosCharWidth(s, i, len)) last = static_cast<int32_t>(i);
  return last;
}

// The current directory (of drive 1-26, or of the current drive for 0) in the system's
// form into out (kWork + 2 bytes), cut to kWork bytes; complete is false when it was cut
// or is unknown.
uint32_t currentDirectory(const BosPathRules& r, int drive, char* out, bool* complete) {
  *complete = true;
  char buf[4096];
  uint32_t len = 0;
  if (r.currentDirectory) {
    int own = isAsciiLetter(r.currentDirectory[0]) && r.currentDirectory[1] == ':'
                  ? asciiUpper(r.currentDirectory[0]) - 'A' + 1
                  : 0;
    if (drive == 0 || drive == own) {  // given in ANSI; the system would give it in OEM
      len = bosBoundedLength(r.currentDirectory, kBosMaxPath);
      platform::ansiToOemBuff(r.currentDirectory, buf, len);
    }
  } else if (drive) {
    len = platform::driveCurrentDirectory(drive, buf, sizeof buf);
  } else {
    len = platform::currentDirectory(buf, sizeof buf);
  }
  if (len == 0 && drive) {  // a drive without a directory of its own: its root
    buf[0] = static_cast<char>('A' + drive - 1);
    buf[1] = ':';
    buf[2] = r.separator;
    len = 3;
  }
  if (len == 0) *complete = false;
  uint32_t cut = bosCutAtCharacter(buf, len, kWork);
  if (cut < len) *complete = false;
  std::memcpy(out, buf, cut);
  out[cut] = '\0';
  return cut;
}

// Bytes of the root at the start of an absolute path: "X:\", "\\server\share\" or "\"
// (DOS), "/" (POSIX).
uint32_t rootLength(const BosPathRules& r, const char* s, uint32_t len) {
  char sep = r.separator;
  if (hasDrive(r, s, len)) return (len >= 3 && s[2] == sep) ? 3 : 2;
  if (r.drives && len >= 2 && s[0] == sep && s[1] == sep) {
    int seen = 0;
    for (uint32_t i = 0; i < len; i += bosCharWidth(s, i, len))
      if (s[i] == sep && ++seen == 4) return i + 1;
    return len;
  }
  return (len >= 1 && s[0] == sep) ? 1 : 0;
}

// Resolves ".." components of s[0, len) after its root into out (as long as s at most).
// A ".." removes the component before it, and with it any "." or empty components between
// the two, which name no directory of their own; at the root it stops. Other "." and
// empty components stay.
uint32_t resolveDots(const BosPathRules& r, const char* s, uint32_t len, uint32_t root, char* out) {
  static_assert(kJoined < 0x10000, "component offsets are 16-bit");
  uint16_t starts[kJoined + 1];
  bool transparent[kJoined + 1];
  uint32_t top = 0;
  std::memcpy(out, s, root);
  uint32_t d = root;
  uint32_t i = root;
  for (;;) {
    uint32_t j = i;
    while (j < len && s[j] != r.separator) j += bosCharWidth(s, j, len);
    uint32_t n = j - i;
    if (n == 2 && s[i] == '.' && s[i + 1] == '.') {
      while (top && transparent[top - 1]) --top;
      if (top) --top;
      d = top ? starts[top] : root;
    } else {
      starts[top] = static_cast<uint16_t>(d);
      transparent[top] = n == 0 || (n == 1 && s[i] == '.');
      if (top) out[d++] = r.separator;
      ++top;
      std::memcpy(out + d, s + i, n);
      d += n;
    }
    if (j >= len) break;
    i = j + 1;
  }
  return d;
}

// The result in the caller's form (ANSI, upper-cased under the DOS rules). A result that
// does not fit the 256-byte buffer leaves it empty and, with report, names the whole path
// in "File name is too long".
bool refuse(const BosPathRules& r, const char* s, uint32_t len, char* out, bool report) {
  out[0] = '\0';
  if (report) {
    char whole[kJoined + 1];
    uint32_t n = bosCutAtCharacter(s, len, kJoined);
    platform::oemToAnsiBuff(s, whole, n);
    if (r.foldCase) platform::charUpperBuff(whole, n);
    whole[n] = '\0';
    (void)bosReportError(kMsgNameTooLong, 0, whole);  // always KoStatusFailed: the false below says it
  }
  return false;
}

bool finish(const BosPathRules& r, const char* s, uint32_t len, char* out, bool report) {
  if (len > kBosMaxPath) return refuse(r, s, len, out, report);
  std::memmove(out, s, len);
  out[len] = '\0';
  platform::oemToAnsiBuff(out, out, len);
  if (r.foldCase) platform::charUpperBuff(out, len);
  return true;
}

}  // namespace

BosPathRules bosPlatformRules() {
  return BosPathRules{platform::kPathSeparator, platform::kDriveLetters, platform::kFoldNameCase, nullptr};
}

BosPathRules bosActiveRules() {
  if (gDosRules.load(std::memory_order_acquire)) return BosPathRules{'\\', true, true, gDosDirectory};
  return bosPlatformRules();
}

void koTestUseDosPaths(const char* currentDirectory) {
  gDosRules.store(false, std::memory_order_release);
  if (!currentDirectory) return;
  uint32_t n = bosBoundedLength(currentDirectory, kBosMaxPath);
  std::memcpy(gDosDirectory, currentDirectory, n);
  gDosDirectory[n] = '\0';
  gDosRules.store(true, std::memory_order_release);
}

uint32_t bosBoundedLength(const char* s, uint32_t max) {
  uint32_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

uint32_t bosCharWidth(const char* s, uint32_t i, uint32_t len) {
  return (platform::charTables().lead[static_cast<uint8_t>(s[i])] && i + 1 < len && s[i + 1] != '\0') ? 2 : 1;
}

bool bosEndsWithSeparator(const char* s, uint32_t len, char separator) {
  int32_t last = lastCharacter(s, len);
  return last >= 0 && static_cast<uint32_t>(last) == len - 1 && s[last] == separator;
}

uint32_t bosCutAtCharacter(const char* s, uint32_t len, uint32_t limit) {
  if (len <= limit) return len;
  uint32_t i = 0;
  while (i < len) {
    uint32_t w = bosCharWidth(s, i, len);
    if (i + w > limit) break;
    i += w;
  }
  return i;
}

bool bosFullPath(const BosPathRules& r, const char* in, uint32_t len, char* out, bool report) {
  char w[kWork + 1];
  len = bosCutAtCharacter(in, len, kWork);
  platform::ansiToOemBuff(in, w, len);
  w[len] = '\0';
  const char sep = r.separator;

  if (r.drives) {
    bool asIs = len >= 2 && w[0] == sep && w[1] == sep;  // a network name
    for (uint32_t i = 0; !asIs && i < len; i += bosCharWidth(w, i, len))
      if (w[i] == ':' && i != 1) asIs = true;
    if (asIs) return finish(r, w, len, out, report);
  }

  char joined[kJoined + 1];
  const char* path = w;
  uint32_t pathLen = len;
  bool drive = hasDrive(r, w, len);
  bool absolute = r.drives ? (drive && len >= 3 && w[2] == sep) : (len >= 1 && w[0] == sep);
  if (!absolute) {
    const char* rel = drive ? w + 2 : w;
    uint32_t relLen = drive ? len - 2 : len;
    char base[kWork + 2];
    bool complete;
    uint32_t baseLen = currentDirectory(r, drive ? asciiUpper(w[0]) - 'A' + 1 : 0, base, &complete);
    bool rooted = relLen && rel[0] == sep;
    if (rooted) {
      // Into the root of the base's drive (or share).
      uint32_t root = rootLength(r, base, baseLen);
      if (root && base[root - 1] == sep) --root;
      baseLen = root;
    } else if (!bosEndsWithSeparator(base, baseLen, sep)) {
      base[baseLen++] = sep;
    }
    std::memcpy(joined, base, baseLen);
    std::memcpy(joined + baseLen, rel, relLen);
    path = joined;
    pathLen = baseLen + relLen;
    // A directory that could not be read whole gives no base to build on; only its root
    // is needed for a rooted name.
    if (!complete && !(rooted && baseLen)) return refuse(r, joined, pathLen, out, report);
  }
  char resolved[kJoined + 1];
  uint32_t n = resolveDots(r, path, pathLen, rootLength(r, path, pathLen), resolved);
  return finish(r, resolved, n, out, report);
}

KoStatus bosfpath(char* path) {
  bool fits = bosFullPath(bosActiveRules(), path, bosBoundedLength(path, kBosMaxPath), path, true);
  return fits ? KoStatusOk : KoStatusFailed;
}

KoStatus bosgtcwd(char* out, uint16_t addSeparator) {
  BosPathRules r = bosActiveRules();
  char dir[kWork + 2];
  bool complete;
  uint32_t len = currentDirectory(r, 0, dir, &complete);
  if (addSeparator && !bosEndsWithSeparator(dir, len, r.separator)) dir[len++] = r.separator;
  platform::oemToAnsiBuff(dir, dir, len);
  dir[len] = '\0';
  if (!complete || len > kBosMaxPath) {
    out[0] = '\0';
    return bosReportError(kMsgNameTooLong, 0, dir);
  }
  std::memcpy(out, dir, len + 1);
  return KoStatusOk;
}

KoStatus bospath(char* out, const char* directory, const char* name, const char* extension) {
  BosPathRules r = bosActiveRules();
  const char sep = r.separator;
  uint32_t nameLen = bosBoundedLength(name, kBosMaxPath + 1);
  uint32_t dirLen = directory ? bosBoundedLength(directory, kBosMaxPath + 1) : 0;
  uint32_t extLen = extension ? bosBoundedLength(extension, kBosMaxPath + 1) : 0;
  if (nameLen > kBosMaxPath || dirLen > kBosMaxPath || extLen > kBosMaxPath) {
    out[0] = '\0';
    const char* piece = nameLen > kBosMaxPath ? name : dirLen > kBosMaxPath ? directory : extension;
    return bosReportError(kMsgNameTooLong, 0, piece);
  }
  char w[kWork];
  uint32_t n = 0;
  if (hasDrive(r, name, nameLen)) {
    w[n++] = name[0];
    w[n++] = ':';
    name += 2;
    nameLen -= 2;
    dirLen = 0;  // a name with a drive ignores the directory
  } else if (hasDrive(r, directory, dirLen)) {
    w[n++] = directory[0];
    w[n++] = ':';
    directory += 2;
    dirLen -= 2;
  }
  // An empty directory is no directory, not the root.
  if (dirLen && !(nameLen && name[0] == sep)) {
    std::memcpy(w + n, directory, dirLen);
    n += dirLen;
    if (!bosEndsWithSeparator(directory, dirLen, sep)) w[n++] = sep;
  }
  uint32_t nameStart = n;
  std::memcpy(w + n, name, nameLen);
  n += nameLen;
  for (;;) {  // trailing blanks, by character
    int32_t last = lastCharacter(w + nameStart, n - nameStart);
    if (last < 0 || static_cast<uint32_t>(last) != n - nameStart - 1 || w[n - 1] != ' ') break;
    --n;
  }
  int32_t last = lastCharacter(w + nameStart, n - nameStart);
  if (last >= 0 && static_cast<uint32_t>(last) == n - nameStart - 1 && w[n - 1] == '.') {
    int32_t before = lastCharacter(w + nameStart, n - nameStart - 1);
    bool dotBefore = before >= 0 && static_cast<uint32_t>(before) == n - nameStart - 2 && w[n - 2] == '.';
    if (!dotBefore) --n;
  }
  if (extLen) {
    // The last component of the name; none (a "." name, an empty one, or one ending in a
    // separator) takes no extension.
    int32_t cut = lastSeparator(w + nameStart, n - nameStart, sep);
    uint32_t compStart = nameStart + static_cast<uint32_t>(cut + 1);
    bool hasDot = false;
    for (uint32_t i = compStart; i < n; i += bosCharWidth(w, i, n))
      if (w[i] == '.') hasDot = true;
    if (compStart < n && !hasDot) {
      w[n++] = '.';
      std::memcpy(w + n, extension, extLen);
      n += extLen;
    }
  }
  return bosFullPath(r, w, n, out, true) ? KoStatusOk : KoStatusFailed;
}

void bosmpath(char* path) {
  BosPathRules r = bosActiveRules();
  const platform::CharTables& t = platform::charTables();
  const char sep = r.separator;
  uint32_t len = bosBoundedLength(path, kBosMaxPath);
  char cwd[kWork + 2];
  bool complete;
  uint32_t cwdLen = currentDirectory(r, 0, cwd, &complete);
  if (!complete) return;  // a cut directory would strip the wrong prefix
  platform::oemToAnsiBuff(cwd, cwd, cwdLen);
  if (!bosEndsWithSeparator(cwd, cwdLen, sep)) cwd[cwdLen++] = sep;

  // Only the whole current directory is a prefix worth removing; DOS names compare
  // case-blind, since bosfpath upper-cases while the system keeps the case it was given.
  bool prefix = cwdLen <= len;
  for (uint32_t i = 0; prefix && i < cwdLen;) {
    uint32_t w = bosCharWidth(cwd, i, cwdLen);
    if (bosCharWidth(path, i, len) != w) {
      prefix = false;
    } else if (w == 2) {
      prefix = path[i] == cwd[i] && path[i + 1] == cwd[i + 1];
    } else {
      uint8_t a = static_cast<uint8_t>(path[i]), b = static_cast<uint8_t>(cwd[i]);
      prefix = r.foldCase ? t.upper[a] == t.upper[b] : a == b;
    }
    i += w;
  }
  if (prefix) {
    std::memmove(path, path + cwdLen, len - cwdLen);
    path[len - cwdLen] = '\0';
    return;
  }
  // Elsewhere on the current drive: the root stays, the drive goes.
  if (r.drives && len >= 3 && hasDrive(r, path, len) && path[2] == sep && hasDrive(r, cwd, cwdLen) &&
      asciiUpper(path[0]) == asciiUpper(cwd[0])) {
    std::memmove(path, path + 2, len - 2);
    path[len - 2] = '\0';
  }
}

KoStatus bosSplitName(const BosPathRules& r, char* path, char* name, char* extension, uint32_t report) {
  uint32_t len = bosBoundedLength(path, kBosMaxPath);
  int32_t sep = lastSeparator(path, len, r.separator);
  uint32_t start = sep >= 0 ? static_cast<uint32_t>(sep) + 1 : (hasDrive(r, path, len) ? 2 : 0);
  uint32_t dot = start;
  while (dot < len && path[dot] != '.') dot += bosCharWidth(path, dot, len);
  extension[0] = '\0';
  if (dot < len) {
    uint32_t extLen = bosCutAtCharacter(path + dot + 1, len - dot - 1, 3);
    std::memcpy(extension, path + dot + 1, extLen);
    extension[extLen] = '\0';
  }
  KoStatus status = KoStatusOk;
  uint32_t nameLen = dot - start;
  if (nameLen > 128) {
    if (report) {
      char whole[kBosMaxPath + 1];
      std::memcpy(whole, path + start, len - start);
      whole[len - start] = '\0';
      status = bosReportError(kMsgNameTooLong, 0, whole);
    }
    nameLen = bosCutAtCharacter(path + start, nameLen, 128);
  }
  std::memcpy(name, path + start, nameLen);
  name[nameLen] = '\0';
  path[start] = '\0';
  return status;
}

KoStatus bosParseName(char* path, char* name, char* extension, uint32_t report) {
  return bosSplitName(bosActiveRules(), path, name, extension, report);
}
