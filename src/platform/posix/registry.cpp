// The registry on POSIX: one text file per root key in the store directory, loaded for
// every call and replaced whole on every change. A file lists each key on a line of its
// own, "[" path "]" with its class after a blank, followed by its values, "name=sz:text"
// for a terminated string and "name=TYPE:bytes" otherwise. Bytes below 0x20, 0x7F and "%"
// are written "%XX" (names also "[", "]", "=", ";" and "\\"), so any name or value keeps to
// its line and every "\\" of a path is a separator, whatever the code page of the reader:
// the trail byte 0x5C of a double-byte character is part of a name. Subkeys are kept in
// case-blind order, values in the order they were made.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/posix/textfile.h"

namespace platform {

namespace {

constexpr uint32_t kMaxKeyName = 255;
constexpr uint32_t kMaxValueName = 16383;
constexpr uint32_t kMaxDepth = 512;
const char* const kRootFiles[] = {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};

struct Value {
  Value* next;
  char* name;
  uint32_t nameLen;
  uint32_t type;
  uint32_t size;
  char* data;
};

struct Key {
  Key* next;
  Key* children;
  Value* values;
  char* name;
  uint32_t nameLen;
  char* className;
};

void freeValue(Value* v) {
  heapFree(v->name);
  heapFree(v->data);
  heapFree(v);
}

void freeKey(Key* k) {
  while (k->children) {
    Key* c = k->children;
    k->children = c->next;
    freeKey(c);
  }
  while (k->values) {
    Value* v = k->values;
    k->values = v->next;
    freeValue(v);
  }
  heapFree(k->name);
  heapFree(k->className);
  heapFree(k);
}

Key* newKey(const char* name, uint32_t len) {
  Key* k = static_cast<Key*>(heapAllocZero(sizeof(Key)));
  if (!k) return nullptr;
  k->name = heapCopy(name, len);
  if (!k->name) {
    heapFree(k);
    return nullptr;
  }
  k->nameLen = len;
  return k;
}

// A whole root key as its file holds it.
class Tree {
 public:
  Tree() = default;
  ~Tree() {
    if (root_) freeKey(root_);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  bool init() { return (root_ = newKey("", 0)) != nullptr; }
  Key* root() const { return root_; }

 private:
  Key* root_ = nullptr;
};

bool controlByte(uint8_t c) { return c < 0x20 || c == 0x7F; }

// One component of a key path: not empty, no control bytes, not "." or "..".
bool validKeyName(const char* s, uint32_t len) {
  if (len == 0 || len > kMaxKeyName) return false;
  if ((len == 1 && s[0] == '.') || (len == 2 && s[0] == '.' && s[1] == '.')) return false;
  for (uint32_t i = 0; i < len; ++i)
    if (controlByte(static_cast<uint8_t>(s[i]))) return false;
  return true;
}

// The end of the path component that starts at start: the next "\\" that is a character of
// its own (on a double-byte code page a trail byte 0x5C is none), or len.
uint32_t componentEnd(const char* path, uint32_t start, uint32_t len) {
  const CharTables& t = charTables();
  uint32_t i = start;
  while (i < len && path[i] != '\\') i += (t.lead[static_cast<uint8_t>(path[i])] && i + 1 < len) ? 2 : 1;
  return i < len ? i : len;
}

Key* findChild(Key* k, const char* name, uint32_t len) {
  for (Key* c = k->children; c; c = c->next)
    if (sameNameCi(c->name, c->nameLen, name, len)) return c;
  return nullptr;
}

// The child of that name, made in its place of the order when missing (*made tells).
Key* childFor(Key* k, const char* name, uint32_t len, bool* made) {
  Key** link = &k->children;
  while (*link) {
    int order = compareNamesCi((*link)->name, (*link)->nameLen, name, len);
    if (order == 0) {
      *made = false;
      return *link;
    }
    if (order > 0) break;
    link = &(*link)->next;
  }
  Key* c = newKey(name, len);
  if (!c) return nullptr;
  c->next = *link;
  *link = c;
  *made = true;
  return c;
}

// Walks path ("A\B\C", "" for the key itself) from k. With create, missing keys are made
// with className. kRegBadKey for a path of refused names.
int32_t walk(Key* k, const char* path, uint32_t len, bool create, const char* className, Key** out) {
  uint32_t start = 0, depth = 0;
  while (start < len) {
    uint32_t end = componentEnd(path, start, len);
    if (!validKeyName(path + start, end - start) || ++depth > kMaxDepth) return kRegBadKey;
    if (end + 1 == len) return kRegBadKey;  // a trailing separator names nothing
    Key* next;
    if (create) {
      bool made;
      next = childFor(k, path + start, end - start, &made);
      if (!next) return kRegNoMemory;
      if (made && className && *className && !(next->className = heapCopy(className, strlen(className))))
        return kRegNoMemory;
    } else {
      next = findChild(k, path + start, end - start);
      if (!next) return kRegNotFound;
    }
    k = next;
    start = end + 1;
  }
  *out = k;
  return kRegOk;
}

uint32_t depthOf(const char* path, uint32_t len) {
  if (!len) return 0;
  uint32_t d = 1;
  for (uint32_t i = componentEnd(path, 0, len); i < len; i = componentEnd(path, i + 1, len)) ++d;
  return d;
}

// --- The file's text ---

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes "%XX" in place; false for a "%" without two hex digits.
bool unescape(char* s, uint32_t len, uint32_t* outLen) {
  uint32_t o = 0;
  for (uint32_t i = 0; i < len; ++i) {
    if (s[i] != '%') {
      s[o++] = s[i];
      continue;
    }
    if (len - i < 3) return false;
    int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    s[o++] = static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  *outLen = o;
  return true;
}

bool appendEscaped(TextBuffer& out, const char* s, uint32_t len, const char* extra) {
  static const char kHex[] = "0123456789ABCDEF";
  for (uint32_t i = 0; i < len; ++i) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    if (controlByte(c) || c == '%' || (extra && strchr(extra, c))) {
      char e[3] = {'%', kHex[c >> 4], kHex[c & 15]};
      out.append(e, 3);
    } else {
      out.append(static_cast<char>(c));
    }
  }
  return !out.failed();
}

const char kNameEscapes[] = "[]=;\\";

Value* findValue(Key* k, const char* name, uint32_t len, Value*** link = nullptr) {
  Value** l = &k->values;
  for (; *l; l = &(*l)->next)
    if (sameNameCi((*l)->name, (*l)->nameLen, name, len)) {
      if (link) *link = l;
      return *l;
    }
  if (link) *link = l;
  return nullptr;
}

// Sets (or replaces) a value; false when memory runs out (the key is unchanged then).
bool setValue(Key* k, const char* name, uint32_t nameLen, uint32_t type, const void* data, uint32_t size) {
  char* copy = static_cast<char*>(heapAlloc(size ? size : 1));
  if (!copy) return false;
  if (size) memcpy(copy, data, size);
  Value** link;
  Value* v = findValue(k, name, nameLen, &link);
  if (!v) {
    v = static_cast<Value*>(heapAllocZero(sizeof(Value)));
    if (!v || !(v->name = heapCopy(name, nameLen))) {
      heapFree(v);
      heapFree(copy);
      return false;
    }
    v->nameLen = nameLen;
    *link = v;
  }
  heapFree(v->data);
  v->data = copy;
  v->size = size;
  v->type = type;
  return true;
}

// Walks a key path as a store file writes it, making missing keys: every "\\" separates,
// each component is unescaped on its own; "" is the root key itself. kRegBadKey for a path
// of refused names.
int32_t walkStored(Key* k, char* path, uint32_t len, Key** out) {
  uint32_t start = 0, depth = 0;
  while (len) {
    char* sep = static_cast<char*>(memchr(path + start, '\\', len - start));
    uint32_t end = sep ? static_cast<uint32_t>(sep - path) : len;
    uint32_t nameLen;
    if (!unescape(path + start, end - start, &nameLen) || !validKeyName(path + start, nameLen) ||
        ++depth > kMaxDepth)
      return kRegBadKey;
    bool made;
    k = childFor(k, path + start, nameLen, &made);
    if (!k) return kRegNoMemory;
    if (!sep) break;
    start = end + 1;
  }
  *out = k;
  return kRegOk;
}

// One line of a store file into the tree; *current is the key its values go to (null after
// a key line that could not be taken). Lines that do not parse are passed over.
bool parseLine(Key* root, char* line, uint32_t len, Key** current) {
  if (len && line[len - 1] == '\r') --len;
  if (len == 0 || line[0] == ';' || line[0] == '#') return true;
  if (line[0] == '[') {
    *current = nullptr;
    char* close = static_cast<char*>(memchr(line, ']', len));
    if (!close) return true;
    Key* k;
    int32_t rc = walkStored(root, line + 1, static_cast<uint32_t>(close - line - 1), &k);
    if (rc == kRegNoMemory) return false;
    if (rc != kRegOk) return true;
    char* rest = close + 1;
    uint32_t restLen = len - static_cast<uint32_t>(rest - line);
    if (restLen > 1 && rest[0] == ' ') {
      uint32_t classLen;
      if (unescape(rest + 1, restLen - 1, &classLen) && !memchr(rest + 1, 0, classLen)) {
        char* cls = heapCopy(rest + 1, classLen);
        if (!cls) return false;
        heapFree(k->className);
        k->className = cls;
      }
    }
    *current = k;
    return true;
  }
  if (!*current) return true;
  char* eq = static_cast<char*>(memchr(line, '=', len));
  char* colon = eq ? static_cast<char*>(memchr(eq, ':', len - static_cast<uint32_t>(eq - line))) : nullptr;
  if (!colon) return true;
  uint32_t nameLen, dataLen;
  if (!unescape(line, static_cast<uint32_t>(eq - line), &nameLen) || nameLen > kMaxValueName ||
      memchr(line, 0, nameLen))
    return true;
  char* type = eq + 1;
  uint32_t typeLen = static_cast<uint32_t>(colon - type);
  bool sz = typeLen == 2 && type[0] == 's' && type[1] == 'z';
  uint32_t typeNumber = 0;
  if (!sz) {
    if (typeLen == 0 || typeLen > 9) return true;
    for (uint32_t i = 0; i < typeLen; ++i) {
      if (type[i] < '0' || type[i] > '9') return true;
      typeNumber = typeNumber * 10 + static_cast<uint32_t>(type[i] - '0');
    }
  }
  char* data = colon + 1;
  if (!unescape(data, len - static_cast<uint32_t>(data - line), &dataLen)) return true;
  // The line's end is free to take the terminator of a string: it was a line feed or beyond.
  if (sz) data[dataLen++] = '\0';
  return setValue(*current, line, nameLen, sz ? kRegTypeSz : typeNumber, data, dataLen);
}

// Parses text into tree (the text is changed on the way); false only when memory runs out.
bool parseStore(TextBuffer& text, Tree* tree) {
  // A line feed behind the last line gives every line a byte to take a string's terminator.
  if (!text.append('\n')) return false;
  char* p = const_cast<char*>(text.data());
  uint32_t len = text.length();
  Key* current = tree->root();
  uint32_t start = 0;
  while (start < len) {
    char* nl = static_cast<char*>(memchr(p + start, '\n', len - start));
    uint32_t end = static_cast<uint32_t>(nl - p);
    if (!parseLine(tree->root(), p + start, end - start, &current)) return false;
    start = end + 1;
  }
  return true;
}

bool writeKey(TextBuffer& out, Key* k, TextBuffer& path, bool isRoot) {
  if (!isRoot || k->values || k->className) {
    out.append('[');
    out.append(path.data(), path.length());  // escaped as it was built
    out.append(']');
    if (k->className) {
      out.append(' ');
      appendEscaped(out, k->className, static_cast<uint32_t>(strlen(k->className)), nullptr);
    }
    out.append('\n');
    for (Value* v = k->values; v; v = v->next) {
      appendEscaped(out, v->name, v->nameLen, kNameEscapes);
      bool sz = v->type == kRegTypeSz && v->size && v->data[v->size - 1] == '\0';
      char type[16];
      snprintf(type, sizeof type, "=%u:", v->type);
      out.append(sz ? "=sz:" : type);
      appendEscaped(out, v->data, sz ? v->size - 1 : v->size, nullptr);
      out.append('\n');
    }
  }
  for (Key* c = k->children; c; c = c->next) {
    uint32_t mark = path.length();
    if (!isRoot) path.append('\\');
    appendEscaped(path, c->name, c->nameLen, kNameEscapes);
    if (path.failed() || !writeKey(out, c, path, false)) return false;
    path.truncate(mark);
  }
  return !out.failed();
}

bool writeStore(Tree& tree, uint32_t root, TextBuffer& out) {
  TextBuffer path;
  out.append("; kocore registry store: ");
  out.append(kRootFiles[root]);
  out.append(". Kept by the library; bytes below 0x20, 0x7F and \"%\" are written %XX.\n");
  return writeKey(out, tree.root(), path, true);
}

// The store file of a root key: KO_REGISTRY_DIR, else $XDG_CONFIG_HOME/kocore/registry,
// else $HOME/.config/kocore/registry. An empty text when none can be named.
bool storeDirectory(TextBuffer& dir) {
  const char* d = getenv("KO_REGISTRY_DIR");
  if (d && *d) return dir.append(d);
  const char* base = getenv("XDG_CONFIG_HOME");
  if (base && *base == '/') return dir.append(base) && dir.append("/kocore/registry");
  base = getenv("HOME");
  if (base && *base) return dir.append(base) && dir.append("/.config/kocore/registry");
  return true;
}

bool storeFile(uint32_t root, TextBuffer& name) {
  if (!storeDirectory(name)) return false;
  if (name.length() == 0) return true;
  return name.append('/') && name.append(kRootFiles[root]) && name.append('\0');
}

// Makes the store directory and its parents (owner only) when missing: kRegOk, or
// kRegNoMemory, or kRegAccessDenied when the directory cannot be made.
int32_t makeStoreDirectory(const char* file) {
  TextBuffer dir;
  if (!dir.append(file, static_cast<uint32_t>(strlen(file)) + 1)) return kRegNoMemory;
  char* p = const_cast<char*>(dir.data());
  char* slash = strrchr(p, '/');
  if (!slash || slash == p) return kRegOk;
  *slash = '\0';
  for (char* q = p + 1; *q; ++q) {
    if (*q != '/') continue;
    *q = '\0';
    mkdir(p, 0700);
    *q = '/';
  }
  return mkdir(p, 0700) == 0 || errno == EEXIST ? kRegOk : kRegAccessDenied;
}

int32_t fromFileError(const FileError& err) {
  if (err.code == kFileErrNoMemory) return kRegNoMemory;
  if (err.code == kFileErrAccess) return kRegAccessDenied;
  if (err.native == ENOSPC || err.native == EDQUOT) return kRegDiskFull;
  return kRegWriteFault;
}

int32_t loadTree(uint32_t root, Tree& tree) {
  if (!tree.init()) return kRegNoMemory;
  TextBuffer name;
  if (!storeFile(root, name)) return kRegNoMemory;
  if (!name.length()) return kRegOk;  // no store: an empty registry
  TextBuffer text;
  bool missing;
  FileError err{kFileErrNone, 0};
  if (!readWholeFile(name.data(), &text, &missing, &err))
    return err.code == kFileErrNoMemory ? kRegNoMemory : kRegReadFault;
  if (missing) return kRegOk;
  return parseStore(text, &tree) ? kRegOk : kRegNoMemory;
}

struct Handle {
  uint32_t root;
  bool write;
  char* path;  // from the root, "" for the root itself
  uint32_t pathLen;
};

Handle gRoots[2] = {{kRegCurrentUser, true, const_cast<char*>(""), 0},
                    {kRegLocalMachine, true, const_cast<char*>(""), 0}};

bool isPredefined(const Handle* h) { return h == &gRoots[0] || h == &gRoots[1]; }

// The key a handle stands for in a freshly loaded tree (kRegKeyDeleted when it is gone).
int32_t keyOf(Tree& tree, const Handle* h, Key** out) {
  int32_t rc = walk(tree.root(), h->path, h->pathLen, false, nullptr, out);
  return rc == kRegNotFound ? kRegKeyDeleted : rc;
}

// Runs change on the tree under the writers' lock and saves the result when it returns kRegOk.
template <typename Change>
int32_t update(uint32_t root, Change change) {
  TextBuffer name;
  if (!storeFile(root, name)) return kRegNoMemory;
  if (!name.length()) return kRegAccessDenied;
  FileError err{kFileErrNone, 0};
  if (int32_t made = makeStoreDirectory(name.data())) return made;
  FileUpdate file;
  if (!file.begin(name.data(), true, kCreatePrivate, &err)) return fromFileError(err);
  Tree tree;
  if (!tree.init()) return kRegNoMemory;
  TextBuffer text;
  if (!text.append(file.text().data(), file.text().length())) return kRegNoMemory;
  if (!parseStore(text, &tree)) return kRegNoMemory;
  int32_t rc = change(tree);
  if (rc != kRegOk) return rc;
  TextBuffer out;
  if (!writeStore(tree, root, out)) return kRegNoMemory;
  if (!file.commit(out.data(), out.length(), &err)) return fromFileError(err);
  return kRegOk;
}

// A handle on the key at parent's path plus subkey, after checking the names.
int32_t newHandle(const Handle* parent, const char* subkey, bool write, void** key) {
  uint32_t subLen = static_cast<uint32_t>(strlen(subkey));
  bool join = parent->pathLen && subLen;
  uint32_t len = parent->pathLen + join + subLen;
  Handle* h = static_cast<Handle*>(heapAllocZero(sizeof(Handle)));
  char* path = static_cast<char*>(heapAlloc(len + 1));
  if (!h || !path) {
    heapFree(h);
    heapFree(path);
    return kRegNoMemory;
  }
  memcpy(path, parent->path, parent->pathLen);
  if (join) path[parent->pathLen] = '\\';
  memcpy(path + parent->pathLen + join, subkey, subLen + 1);
  h->root = parent->root;
  h->write = write;
  h->path = path;
  h->pathLen = len;
  *key = h;
  return kRegOk;
}

int32_t checkSubkey(const Handle* parent, const char* subkey) {
  uint32_t len = static_cast<uint32_t>(strlen(subkey));
  if (!len) return kRegOk;
  if (depthOf(parent->path, parent->pathLen) + depthOf(subkey, len) > kMaxDepth) return kRegBadKey;
  uint32_t start = 0;
  while (start <= len) {
    uint32_t end = componentEnd(subkey, start, len);
    if (!validKeyName(subkey + start, end - start)) return kRegBadKey;
    start = end + 1;
  }
  return kRegOk;
}

int32_t copyOut(const char* src, uint32_t len, char* out, uint32_t* size) {
  if (!out) {
    *size = len;
    return kRegOk;
  }
  if (len + 1 > *size) {
    *size = len;
    return kRegMoreData;
  }
  memcpy(out, src, len);
  out[len] = '\0';
  *size = len;
  return kRegOk;
}

}  // namespace

void* regRoot(uint32_t root) { return &gRoots[root == kRegLocalMachine ? 1 : 0]; }

int32_t regOpenKey(void* parent, const char* subkey, bool write, void** key) {
  const Handle* p = static_cast<const Handle*>(parent);
  int32_t rc = checkSubkey(p, subkey);
  if (rc != kRegOk) return rc;
  Tree tree;
  rc = loadTree(p->root, tree);
  Key* k;
  if (rc == kRegOk) rc = keyOf(tree, p, &k);
  if (rc == kRegOk) rc = walk(k, subkey, static_cast<uint32_t>(strlen(subkey)), false, nullptr, &k);
  if (rc != kRegOk) return rc;
  return newHandle(p, subkey, write, key);
}

int32_t regCreateKey(void* parent, const char* subkey, const char* className, void** key) {
  const Handle* p = static_cast<const Handle*>(parent);
  int32_t rc = checkSubkey(p, subkey);
  if (rc != kRegOk) return rc;
  if (!p->write) return kRegAccessDenied;
  rc = update(p->root, [&](Tree& tree) {
    Key* k;
    int32_t found = keyOf(tree, p, &k);
    if (found != kRegOk) return found;
    return walk(k, subkey, static_cast<uint32_t>(strlen(subkey)), true, className, &k);
  });
  if (rc != kRegOk) return rc;
  return newHandle(p, subkey, true, key);
}

int32_t regQueryValue(void* key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  Tree tree;
  Key* k;
  int32_t rc = loadTree(static_cast<Handle*>(key)->root, tree);
  if (rc == kRegOk) rc = keyOf(tree, static_cast<Handle*>(key), &k);
  if (rc != kRegOk) return rc;
  Value* v = findValue(k, name, static_cast<uint32_t>(strlen(name)));
  if (!v) return kRegNotFound;
  if (type) *type = v->type;
  if (data) {
    if (v->size > *size) {
      *size = v->size;
      return kRegMoreData;
    }
    memcpy(data, v->data, v->size);
  }
  *size = v->size;
  return kRegOk;
}

int32_t regSetValue(void* key, const char* name, uint32_t type, const void* data, uint32_t size) {
  const Handle* h = static_cast<const Handle*>(key);
  if (!h->write) return kRegAccessDenied;
  uint32_t nameLen = static_cast<uint32_t>(strlen(name));
  if (nameLen > kMaxValueName) return kRegBadKey;
  return update(h->root, [&](Tree& tree) {
    Key* k;
    int32_t rc = keyOf(tree, h, &k);
    if (rc != kRegOk) return rc;
    return setValue(k, name, nameLen, type, data, size) ? int32_t(kRegOk) : int32_t(kRegNoMemory);
  });
}

int32_t regEnumKey(void* key, uint32_t index, char* name, uint32_t* nameSize, char* className,
                   uint32_t* classSize) {
  Tree tree;
  Key* k;
  int32_t rc = loadTree(static_cast<Handle*>(key)->root, tree);
  if (rc == kRegOk) rc = keyOf(tree, static_cast<Handle*>(key), &k);
  if (rc != kRegOk) return rc;
  Key* c = k->children;
  for (uint32_t i = 0; c && i < index; ++i) c = c->next;
  if (!c) return kRegNoMoreItems;
  rc = copyOut(c->name, c->nameLen, name, nameSize);
  if (rc == kRegOk && className) {
    const char* cls = c->className ? c->className : "";
    rc = copyOut(cls, static_cast<uint32_t>(strlen(cls)), className, classSize);
  }
  return rc;
}

int32_t regEnumValue(void* key, uint32_t index, char* name, uint32_t* nameSize, uint32_t* type, void* data,
                     uint32_t* dataSize) {
  Tree tree;
  Key* k;
  int32_t rc = loadTree(static_cast<Handle*>(key)->root, tree);
  if (rc == kRegOk) rc = keyOf(tree, static_cast<Handle*>(key), &k);
  if (rc != kRegOk) return rc;
  Value* v = k->values;
  for (uint32_t i = 0; v && i < index; ++i) v = v->next;
  if (!v) return kRegNoMoreItems;
  rc = copyOut(v->name, v->nameLen, name, nameSize);
  if (rc != kRegOk) return rc;
  if (type) *type = v->type;
  if (dataSize) {
    if (data && v->size > *dataSize) rc = kRegMoreData;
    else if (data) memcpy(data, v->data, v->size);
    *dataSize = v->size;
  }
  return rc;
}

int32_t regDeleteKey(void* parent, const char* subkey) {
  const Handle* p = static_cast<const Handle*>(parent);
  uint32_t len = static_cast<uint32_t>(strlen(subkey));
  int32_t rc = checkSubkey(p, subkey);
  if (rc != kRegOk) return rc;
  if (!len || !p->write) return kRegAccessDenied;
  return update(p->root, [&](Tree& tree) {
    Key* k;
    int32_t found = keyOf(tree, p, &k);
    const char* leaf = subkey;
    for (uint32_t i = componentEnd(subkey, 0, len); i < len; i = componentEnd(subkey, i + 1, len))
      leaf = subkey + i + 1;
    uint32_t dirLen = leaf == subkey ? 0 : static_cast<uint32_t>(leaf - subkey - 1);
    if (found == kRegOk) found = walk(k, subkey, dirLen, false, nullptr, &k);
    if (found != kRegOk) return found;
    Key** link = &k->children;
    uint32_t leafLen = static_cast<uint32_t>(strlen(leaf));
    while (*link && !sameNameCi((*link)->name, (*link)->nameLen, leaf, leafLen)) link = &(*link)->next;
    if (!*link) return int32_t(kRegNotFound);
    if ((*link)->children) return int32_t(kRegAccessDenied);
    Key* gone = *link;
    *link = gone->next;
    freeKey(gone);
    return int32_t(kRegOk);
  });
}

int32_t regDeleteValue(void* key, const char* name) {
  const Handle* h = static_cast<const Handle*>(key);
  if (!h->write) return kRegAccessDenied;
  return update(h->root, [&](Tree& tree) {
    Key* k;
    int32_t rc = keyOf(tree, h, &k);
    if (rc != kRegOk) return rc;
    Value** link;
    Value* v = findValue(k, name, static_cast<uint32_t>(strlen(name)), &link);
    if (!v) return int32_t(kRegNotFound);
    *link = v->next;
    freeValue(v);
    return int32_t(kRegOk);
  });
}

void regCloseKey(void* key) {
  Handle* h = static_cast<Handle*>(key);
  if (!h || isPredefined(h)) return;
  heapFree(h->path);
  heapFree(h);
}

uint32_t regStoreFile(uint32_t root, char* out, uint32_t size) {
  TextBuffer name;
  if (size) out[0] = '\0';
  if (!storeFile(root == kRegLocalMachine ? 1 : 0, name) || name.length() == 0 || name.length() > size) return 0;
  memcpy(out, name.data(), name.length());
  return name.length() - 1;
}

char* regStoreNormalise(const char* bytes, uint32_t length, uint32_t* outLength) {
  Tree tree;
  TextBuffer text, out;
  if (!tree.init() || !text.append(bytes, length) || !parseStore(text, &tree) || !writeStore(tree, 0, out))
    return nullptr;
  *outLength = out.length();
  return out.release();
}

}  // namespace platform
