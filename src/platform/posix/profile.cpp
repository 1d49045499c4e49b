// Initialisation files on POSIX, with the rules of GetPrivateProfileStringA and
// WritePrivateProfileStringA: "[section]" lines, "key=value" lines (a line without "=" is
// a key without value), ";" comment lines; sections and keys match case-blind with the
// blanks around them not counting; the first section of a name counts. A read value loses
// the blanks around it and one pair of enclosing quotes. Writes keep every other byte of
// the file and its line ends, and replace the file atomically under the writers' lock.
#include <errno.h>
#include <string.h>

#include "ko/ram.h"
#include "platform/posix/textfile.h"

namespace platform {

namespace {

enum LineKind { kBlank, kComment, kSection, kKey };

struct Line {
  uint32_t start, end, next;  // end: before the line end; next: the following line
  LineKind kind;
  const char* name;  // section or key name, blanks trimmed
  uint32_t nameLen;
  const char* value;  // key lines: the value, blanks trimmed (empty without "=")
  uint32_t valueLen;
};

bool blank(char c) { return c == ' ' || c == '\t'; }

void trim(const char** s, uint32_t* len) {
  while (*len && blank(**s)) ++*s, --*len;
  while (*len && blank((*s)[*len - 1])) --*len;
}

// The line at offset at; false at the end of the text.
bool lineAt(const char* text, uint32_t length, uint32_t at, Line* line) {
  if (at >= length) return false;
  const char* nl = static_cast<const char*>(memchr(text + at, '\n', length - at));
  line->start = at;
  line->next = nl ? static_cast<uint32_t>(nl - text) + 1 : length;
  line->end = nl ? static_cast<uint32_t>(nl - text) : length;
  if (line->end > at && text[line->end - 1] == '\r') --line->end;
  const char* s = text + at;
  uint32_t n = line->end - at;
  trim(&s, &n);
  line->value = s + n;
  line->valueLen = 0;
  if (n == 0) {
    line->kind = kBlank;
  } else if (s[0] == ';') {
    line->kind = kComment;
  } else if (s[0] == '[') {
    line->kind = kSection;
    const char* close = static_cast<const char*>(memchr(s, ']', n));
    line->name = s + 1;
    line->nameLen = close ? static_cast<uint32_t>(close - s - 1) : n - 1;
    trim(&line->name, &line->nameLen);
  } else {
    line->kind = kKey;
    const char* eq = static_cast<const char*>(memchr(s, '=', n));
    line->name = s;
    line->nameLen = eq ? static_cast<uint32_t>(eq - s) : n;
    trim(&line->name, &line->nameLen);
    if (eq) {
      line->value = eq + 1;
      line->valueLen = static_cast<uint32_t>(s + n - eq - 1);
      trim(&line->value, &line->valueLen);
    }
  }
  return true;
}

bool matches(const Line& line, LineKind kind, const char* name) {
  return line.kind == kind && sameNameCi(line.name, line.nameLen, name, static_cast<uint32_t>(strlen(name)));
}

// Offset of the first line after the header of the first section of that name; false when
// there is none.
bool findSection(const char* text, uint32_t length, const char* section, uint32_t* header, uint32_t* body) {
  Line line;
  for (uint32_t at = 0; lineAt(text, length, at, &line); at = line.next) {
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

}  // namespace

uint32_t profileReadText(const char* text, uint32_t length, const char* section, const char* key,
                         const char* defaultText, char* out, uint32_t size) {
  Line line;
  if (!section || !*section || !key || !*key) {
    TextBuffer list;
    uint32_t at = 0;
    if (section && *section) {
      uint32_t header;
      at = findSection(text, length, section, &header, &at) ? at : length;
    }
    for (; lineAt(text, length, at, &line); at = line.next) {
      bool sectionList = !section || !*section;
      if (!sectionList && line.kind == kSection) break;
      if (line.kind != (sectionList ? kSection : kKey)) continue;
      list.append(line.name, line.nameLen);
      list.append('\0');
    }
    if (list.failed()) list.truncate(0);
    return copyList(list, out, size);
  }
  uint32_t header, at;
  if (findSection(text, length, section, &header, &at)) {
    for (; lineAt(text, length, at, &line) && line.kind != kSection; at = line.next) {
      if (!matches(line, kKey, key)) continue;
      const char* v = line.value;
      uint32_t n = line.valueLen;
      if (n >= 2 && (v[0] == '"' || v[0] == '\'') && v[n - 1] == v[0]) ++v, n -= 2;
      return copyValue(v, n, out, size);
    }
  }
  const char* d = defaultText ? defaultText : "";
  uint32_t n = static_cast<uint32_t>(strlen(d));
  while (n && blank(d[n - 1])) --n;  // as the system call, a default keeps no trailing blanks
  return copyValue(d, n, out, size);
}

bool profileEditText(const char* text, uint32_t length, const char* section, const char* key, const char* value,
                     char** edited, uint32_t* editedLength) {
  *edited = nullptr;
  if (!section || hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value)) return false;
  Line line;
  bool crlf = false;
  if (lineAt(text, length, 0, &line)) crlf = line.next > line.end + 1;
  const char* eol = crlf ? "\r\n" : "\n";
  uint32_t header, body;
  bool found = findSection(text, length, section, &header, &body);
  // The span to replace [cut, resume) and what goes there.
  uint32_t cut = length, resume = length;
  TextBuffer insert;
  bool leadEol = false;
  if (!key || !value) {
    if (found) {
      uint32_t at = body;
      for (; lineAt(text, length, at, &line) && line.kind != kSection; at = line.next) {
        if (key && matches(line, kKey, key)) {
          cut = line.start;
          resume = line.next;
          break;
        }
      }
      if (!key) cut = header, resume = at;
    }
  } else {
    if (!found) {
      // A new section at the end, after a line end for a last line that has none.
      leadEol = length && text[length - 1] != '\n';
      insert.append('[');
      insert.append(section);
      insert.append(']');
      insert.append(eol);
    }
    insert.append(key);
    insert.append('=');
    insert.append(value);
    insert.append(eol);
    if (found) {
      uint32_t at = body, afterLast = body;
      bool replaced = false;
      for (; lineAt(text, length, at, &line) && line.kind != kSection; at = line.next) {
        if (matches(line, kKey, key)) {
          cut = line.start;
          resume = line.next;
          if (line.next == line.end && !insert.failed())  // the last line keeps having no line end
            insert.truncate(insert.length() - static_cast<uint32_t>(strlen(eol)));
          replaced = true;
          break;
        }
        if (line.kind != kBlank) afterLast = line.next;
      }
      if (!replaced) {
        cut = resume = afterLast;
        // The section's last line may end the text without a line end.
        leadEol = afterLast == length && text[length - 1] != '\n';
      }
    }
  }
  if (insert.failed()) return false;
  TextBuffer out;
  out.append(text, cut);
  if (leadEol) out.append(eol);
  out.append(insert.data(), insert.length());
  out.append(text + resume, length - resume);
  if (out.failed()) return false;
  *editedLength = out.length();
  *edited = out.release();
  if (!*edited) *edited = static_cast<char*>(ramAllocHuge(1));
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
  if (!section) {
    *err = FileError{kFileErrIo, EINVAL};
    return false;
  }
  FileUpdate update;
  if (!update.begin(file, key && value, err)) return false;
  if (!update.exists()) return true;  // nothing to delete
  char* edited;
  uint32_t editedLength;
  const TextBuffer& text = update.text();
  if (!profileEditText(text.data() ? text.data() : "", text.length(), section, key, value, &edited,
                       &editedLength)) {
    // Out of memory (the memory error is raised), or a line break, which has no place.
    *err = FileError{kFileErrNoMemory, ENOMEM};
    return false;
  }
  bool ok = update.commit(edited, editedLength, err);
  ramFreeHuge(edited);
  return ok;
}

}  // namespace platform
