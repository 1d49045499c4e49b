// Initialisation files on POSIX, with the rules of GetPrivateProfileStringA and
// WritePrivateProfileStringA as the Windows conformance tests of those calls pin them down:
// - a line ends at a line feed, a carriage return and line feed, or a lone carriage
//   return; a NUL byte ends the text (the bytes after it are kept by writes, never read);
// - "[name]" starts a section (the name between the "[" and the last "]", blanks around
//   it not counting); a line that opens with "[" but has no "]" is no header;
// - "key=value" is a key (blanks around name and value not counting); a line without "="
//   is no key; a key whose name opens with ";" is a comment, found but never listed;
// - names match case-blind with the blanks around the caller's names trimmed too; the
//   first section of a name and its first key of a name count;
// - a read value loses one pair of enclosing quotes; an empty section or key name reads
//   as the default, a null one asks for a list.
// Writes keep every other byte of the file, and its own line ends (a file without any
// takes line feeds), and replace the file atomically under the writers' lock.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "platform/posix/textfile.h"

namespace platform {

namespace {

enum LineKind { kBlank, kSection, kKey, kOther };

struct Line {
  uint32_t start, end, next;  // end: before the line end; next: the following line
  LineKind kind;
  const char* name;  // section or key name, blanks trimmed
  uint32_t nameLen;
  const char* value;  // key lines: the value, blanks trimmed
  uint32_t valueLen;
};

// The text of a file as the calls see it: up to its first NUL.
struct Text {
  const char* bytes;
  uint32_t length;
};

Text textOf(const char* bytes, uint32_t length) {
  const char* nul = length ? static_cast<const char*>(memchr(bytes, '\0', length)) : nullptr;
  return Text{bytes, nul ? static_cast<uint32_t>(nul - bytes) : length};
}

// Blanks around names and values; ^Z too, the end-of-file mark of old DOS editors.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a'; }

void trim(const char** s, uint32_t* len) {
  while (*len && blank(**s)) ++*s, --*len;
  while (*len && blank((*s)[*len - 1])) --*len;
}

// The last "]" of s that is a character of its own (a trail byte is none), or null.
const char* lastCloseBracket(const char* s, uint32_t len) {
  const CharTables& t = charTables();
  const char* found = nullptr;
  for (uint32_t i = 0; i < len; ++i) {
    if (t.lead[static_cast<uint8_t>(s[i])] && i + 1 < len) {
      ++i;
      continue;
    }
    if (s[i] == ']') found = s + i;
  }
  return found;
}

// The line at offset at; false at the end of the text.
bool lineAt(const Text& text, uint32_t at, Line* line) {
  if (at >= text.length) return false;
  const char* s = text.bytes + at;
  uint32_t n = 0, rest = text.length - at;
  while (n < rest && s[n] != '\n' && s[n] != '\r') ++n;
  line->start = at;
  line->end = at + n;
  line->next = line->end;
  if (n < rest) line->next += (s[n] == '\r' && n + 1 < rest && s[n + 1] == '\n') ? 2 : 1;
  trim(&s, &n);
  line->name = s;
  line->nameLen = 0;
  line->value = s + n;
  line->valueLen = 0;
  const char* close = n && s[0] == '[' ? lastCloseBracket(s + 1, n - 1) : nullptr;
  const char* eq = static_cast<const char*>(memchr(s, '=', n));
  if (n == 0) {
    line->kind = kBlank;
  } else if (close) {
    line->kind = kSection;
    line->name = s + 1;
    line->nameLen = static_cast<uint32_t>(close - s - 1);
    trim(&line->name, &line->nameLen);
  } else if (eq) {
    line->kind = kKey;
    line->nameLen = static_cast<uint32_t>(eq - s);
    trim(&line->name, &line->nameLen);
    line->value = eq + 1;
    line->valueLen = static_cast<uint32_t>(s + n - eq - 1);
    trim(&line->value, &line->valueLen);
  } else {
    line->kind = kOther;
  }
  return true;
}

// A caller's name as lines are matched with it: blanks around it trimmed.
struct Name {
  const char* text;
  uint32_t len;
  explicit Name(const char* s) : text(s), len(static_cast<uint32_t>(strlen(s))) { trim(&text, &len); }
};

bool matches(const Line& line, LineKind kind, const Name& name) {
  return line.kind == kind && line.nameLen && sameNameCi(line.name, line.nameLen, name.text, name.len);
}

// The first section of that name: the offset of its header line and of the line after it.
bool findSection(const Text& text, const Name& section, uint32_t* header, uint32_t* body) {
  Line line;
  for (uint32_t at = 0; lineAt(text, at, &line); at = line.next) {
    if (matches(line, kSection, section)) {
      *header = line.start;
      *body = line.next;
      return true;
    }
  }
  return false;
}

// Copies len bytes, cut between characters to what size leaves beside the terminator.
uint32_t copyValue(const char* s, uint32_t len, char* out, uint32_t size) {
  if (size == 0) return 0;
  const CharTables& t = charTables();
  uint32_t n = 0;
  while (n < len) {
    uint32_t w = (t.lead[static_cast<uint8_t>(s[n])] && n + 1 < len) ? 2 : 1;
    if (n + w > size - 1) break;
    n += w;
  }
  if (n) memcpy(out, s, n);
  out[n] = '\0';
  return n;
}

// A value as it reads: without one pair of enclosing quotes.
uint32_t copyUnquoted(const char* v, uint32_t n, char* out, uint32_t size) {
  if (n >= 2 && (v[0] == '"' || v[0] == '\'') && v[n - 1] == v[0]) ++v, n -= 2;
  return copyValue(v, n, out, size);
}

// The default as the system call hands it on: without one pair of enclosing quotes and,
// when a value was asked for (not a list), without trailing spaces.
uint32_t copyDefault(const char* defaultText, bool value, char* out, uint32_t size) {
  const char* d = defaultText ? defaultText : "";
  uint32_t n = static_cast<uint32_t>(strlen(d));
  while (value && n && d[n - 1] == ' ') --n;
  return copyUnquoted(d, n, out, size);
}

// A list of names, each with its terminator, and one more terminator. One that does not
// fit is cut to size bytes with the last two made terminators; the count is then size - 2.
uint32_t copyList(const TextBuffer& list, char* out, uint32_t size) {
  if (size == 0) return 0;
  if (list.length() + 1 <= size) {
    if (list.length()) memcpy(out, list.data(), list.length());
    out[list.length()] = '\0';
    return list.length();
  }
  if (size == 1) {
    out[0] = '\0';
    return 0;
  }
  memcpy(out, list.data(), size);
  out[size - 2] = out[size - 1] = '\0';
  return size - 2;
}

bool hasLineBreak(const char* s) { return s && strpbrk(s, "\r\n") != nullptr; }

// The line end a rewritten text keeps: that of its first line, a line feed when it has none.
const char* lineEndOf(const Text& text) {
  const char* s = static_cast<const char*>(memchr(text.bytes, '\n', text.length));
  const char* cr = static_cast<const char*>(memchr(text.bytes, '\r', text.length));
  if (cr && (!s || cr < s)) return cr + 1 < text.bytes + text.length && cr[1] == '\n' ? "\r\n" : "\r";
  return "\n";
}

bool endsLine(const Text& text, uint32_t at) {
  return at == 0 || text.bytes[at - 1] == '\n' || text.bytes[at - 1] == '\r';
}

}  // namespace

uint32_t profileReadText(const char* bytes, uint32_t length, const char* section, const char* key,
                         const char* defaultText, char* out, uint32_t size) {
  Text text = textOf(bytes, length);
  Line line;
  if (!section) {
    TextBuffer list;
    for (uint32_t at = 0; lineAt(text, at, &line); at = line.next) {
      if (line.kind != kSection || !line.nameLen) continue;
      list.append(line.name, line.nameLen);
      list.append('\0');
    }
    if (list.failed()) list.truncate(0);
    return copyList(list, out, size);
  }
  Name s(section);
  if (!s.len || (key && !*key)) return copyDefault(defaultText, key != nullptr, out, size);
  uint32_t header, at;
  bool found = findSection(text, s, &header, &at);
  if (!key) {
    TextBuffer list;
    for (; found && lineAt(text, at, &line) && line.kind != kSection; at = line.next) {
      if (line.kind != kKey || !line.nameLen || line.name[0] == ';') continue;
      list.append(line.name, line.nameLen);
      list.append('\0');
    }
    if (list.failed() || list.length() == 0) return copyDefault(defaultText, false, out, size);
    return copyList(list, out, size);
  }
  Name k(key);
  for (; found && k.len && lineAt(text, at, &line) && line.kind != kSection; at = line.next)
    if (matches(line, kKey, k)) return copyUnquoted(line.value, line.valueLen, out, size);
  return copyDefault(defaultText, true, out, size);
}

bool profileEditText(const char* bytes, uint32_t length, const char* section, const char* key, const char* value,
                     char** edited, uint32_t* editedLength) {
  *edited = nullptr;
  if (!section || hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value)) return false;
  Name s(section);
  if (!s.len) return false;
  Text text = textOf(bytes, length);
  const char* eol = lineEndOf(text);
  uint32_t header = 0, body = 0;  // set when found
  bool found = findSection(text, s, &header, &body);
  // The span to replace [cut, resume) and what goes there.
  uint32_t cut = text.length, resume = text.length;
  TextBuffer insert;
  bool leadEol = false;
  Line line;
  if (!key) {
    // The first section of the name goes, up to the next header.
    if (found) {
      uint32_t at = body;
      while (lineAt(text, at, &line) && line.kind != kSection) at = line.next;
      cut = header;
      resume = at;
    }
  } else if (!value) {
    // The first key of the name in a section of the name goes: in the first such section
    // that has one, as Windows' writer finds it.
    Name k(key);
    bool in = false;
    for (uint32_t at = 0; k.len && lineAt(text, at, &line); at = line.next) {
      if (line.kind == kSection) in = matches(line, kSection, s);
      if (in && matches(line, kKey, k)) {
        cut = line.start;
        resume = line.next;
        break;
      }
    }
  } else {
    Name k(key);
    if (!k.len) return false;
    if (!found) {
      // A new section at the end, after a line end for a last line that has none.
      leadEol = !endsLine(text, text.length);
      insert.append('[');
      insert.append(s.text, s.len);
      insert.append(']');
      insert.append(eol);
    }
    insert.append(k.text, k.len);
    insert.append('=');
    insert.append(value);
    insert.append(eol);
    if (found) {
      uint32_t at = body, afterLast = body;
      bool replaced = false;
      for (; lineAt(text, at, &line) && line.kind != kSection; at = line.next) {
        if (matches(line, kKey, k)) {
          // The key keeps its own spelling; the last line keeps having no line end.
          cut = line.start;
          resume = line.next;
          insert.truncate(0);
          insert.append(line.name, line.nameLen);
          insert.append('=');
          insert.append(value);
          if (line.next != line.end) insert.append(eol);
          replaced = true;
          break;
        }
        if (line.kind != kBlank) afterLast = line.next;
      }
      if (!replaced) {
        cut = resume = afterLast;
        // The section's last line may end the text without a line end.
        leadEol = !endsLine(text, afterLast);
      }
    }
  }
  if (insert.failed()) return false;
  TextBuffer out;
  out.append(bytes, cut);
  if (leadEol) out.append(eol);
  out.append(insert.data(), insert.length());
  out.append(bytes + resume, length - resume);
  if (out.failed()) return false;
  *editedLength = out.length();
  *edited = out.release();
  if (!*edited) *edited = static_cast<char*>(heapAlloc(1));
  return *edited != nullptr;
}

uint32_t profileGetString(const char* section, const char* key, const char* defaultText, char* out, uint32_t size,
                          const char* file) {
  TextBuffer text;
  bool missing = true;
  FileError err;
  if (file && *file && !readWholeFile(file, &text, &missing, &err)) missing = true;
  if (missing) text.truncate(0);
  return profileReadText(text.data() ? text.data() : "", text.length(), section, key, defaultText, out, size);
}

bool profileWriteString(const char* section, const char* key, const char* value, const char* file, FileError* err) {
  if (!file || !*file) {
    *err = FileError{kFileErrNotFound, ENOENT};
    return false;
  }
  // No name the file can hold: a section of blanks, a key of blanks.
  if (!section || !Name(section).len || (key && !Name(key).len)) {
    *err = FileError{kFileErrIo, EINVAL};
    return false;
  }
  FileUpdate update;
  if (!update.begin(file, key && value, kCreateShared, err)) return false;
  if (!update.exists()) return true;  // nothing to delete
  char* edited;
  uint32_t editedLength;
  const TextBuffer& text = update.text();
  if (!profileEditText(text.data() ? text.data() : "", text.length(), section, key, value, &edited,
                       &editedLength)) {
    // Out of memory, or a line break, which has no place.
    *err = FileError{kFileErrNoMemory, ENOMEM};
    return false;
  }
  bool ok = update.commit(edited, editedLength, err);
  heapFree(edited);
  return ok;
}

uint32_t installerFileName(void* module, const char* installerFile, char* out, uint32_t size) {
  if (size) out[0] = '\0';
  if (!module || !size) return 0;
  // unixODBC's own answers, exported beside its API: the directory and name of the
  // drivers' file (ODBCSYSINI, ODBCINSTINI), and the user's data-source file (ODBCINI,
  // else ~/.odbc.ini), where writes go. Its buffers hold FILENAME_MAX bytes and a name.
  char a[2 * FILENAME_MAX + 2], b[FILENAME_MAX + 2];
  int n;
  if (strcmp(installerFile, "ODBCINST.INI") == 0) {
    typedef char* (*PathProc)(char*);
    void* dir = libraryFunction(module, "odbcinst_system_file_path");
    void* name = libraryFunction(module, "odbcinst_system_file_name");
    if (!dir || !name) return 0;
    PathProc dirProc, nameProc;
    memcpy(&dirProc, &dir, sizeof dir);
    memcpy(&nameProc, &name, sizeof name);
    const char* d = dirProc(a);
    const char* f = nameProc(b);
    if (!d || !f) return 0;
    n = snprintf(out, size, "%s/%s", d, f);
  } else {
    typedef int (*UserProc)(char*, int);
    void* user = libraryFunction(module, "_odbcinst_UserINI");
    if (!user) return 0;
    UserProc userProc;
    memcpy(&userProc, &user, sizeof user);
    if (!userProc(a, 0)) return 0;
    n = snprintf(out, size, "%s", a);
  }
  if (n < 0 || static_cast<uint32_t>(n) >= size) {
    out[0] = '\0';
    return 0;
  }
  return static_cast<uint32_t>(n);
}

}  // namespace platform
