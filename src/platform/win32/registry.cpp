// The registry and initialisation files on Win32: the system's own calls.
#include <windows.h>

#include "platform/platform.h"

namespace platform {

namespace {

HKEY hkey(void* key) { return static_cast<HKEY>(key); }

}  // namespace

// Any root other than kRegLocalMachine opens the current user's tree.
void* regRoot(uint32_t root) { return root == kRegLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// The system's error code is returned as it stands, ERROR_SUCCESS being 0, and *key is written
// even on failure, then null.
int32_t regOpenKey(void* parent, const char* subkey, bool write, void** key) {
  HKEY out = nullptr;
  LONG rc = RegOpenKeyExA(hkey(parent), subkey, 0, write ? KEY_ALL_ACCESS : KEY_READ, &out);
  *key = out;
  return rc;
}

// An existing key is opened rather than refused, and whether it was made or found is not reported.
int32_t regCreateKey(void* parent, const char* subkey, const char* className, void** key) {
  HKEY out = nullptr;
  LONG rc = RegCreateKeyExA(hkey(parent), subkey, 0, const_cast<char*>(className), REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &out, nullptr);
  *key = out;
  return rc;
}

// On entry *size is the buffer's size in bytes; on return it is the bytes stored, or those needed
// when ERROR_MORE_DATA says the buffer was too small.
int32_t regQueryValue(void* key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  DWORD t = 0, n = *size;
  LONG rc = RegQueryValueExA(hkey(key), name, nullptr, &t, static_cast<BYTE*>(data), &n);
  // A null type skips reporting the value's type.
  if (type) *type = t;
  *size = n;
  return rc;
}

int32_t regSetValue(void* key, const char* name, uint32_t type, const void* data, uint32_t size) {
  return RegSetValueExA(hkey(key), name, 0, type, static_cast<const BYTE*>(data), size);
}

int32_t regEnumKey(void* key, uint32_t index, char* name, uint32_t* nameSize, char* className,
                   uint32_t* classSize) {
  // A null classSize asks for no class; the sizes go in as buffer sizes and come back as lengths
  // written.
  DWORD n = *nameSize, c = classSize ? *classSize : 0;
  LONG rc = RegEnumKeyExA(hkey(key), index, name, &n, nullptr, className, className ? &c : nullptr, nullptr);
  *nameSize = n;
  if (classSize) *classSize = c;
  return rc;
}

int32_t regEnumValue(void* key, uint32_t index, char* name, uint32_t* nameSize, uint32_t* type, void* data,
                     uint32_t* dataSize) {
  // A null dataSize asks for no data, and the system is then given no size to fill.
  DWORD n = *nameSize, t = 0, d = dataSize ? *dataSize : 0;
  LONG rc = RegEnumValueA(hkey(key), index, name, &n, nullptr, &t, static_cast<BYTE*>(data), dataSize ? &d : nullptr);
  *nameSize = n;
  if (type) *type = t;
  if (dataSize) *dataSize = d;
  return rc;
}

int32_t regDeleteKey(void* parent, const char* subkey) { return RegDeleteKeyA(hkey(parent), subkey); }

int32_t regDeleteValue(void* key, const char* name) { return RegDeleteValueA(hkey(key), name); }

// A null key is ignored, so a key left null by a failed open can be closed.
void regCloseKey(void* key) {
  if (key) RegCloseKey(hkey(key));
}

// No store file is reported: the buffer gets an empty string when it has room, and 0 is returned.
uint32_t regStoreFile(uint32_t, char* out, uint32_t size) {
  if (size) out[0] = '\0';
  return 0;
}

uint32_t profileGetString(const char* section, const char* key, const char* defaultText, char* out, uint32_t size,
                          const char* file) {
  // The system returns the characters copied, not counting the terminator, and copies defaultText
  // when the key is missing.
  return GetPrivateProfileStringA(section, key, defaultText, out, size, file);
}

bool profileWriteString(const char* section, const char* key, const char* value, const char* file, FileError* err) {
  if (WritePrivateProfileStringA(section, key, value, file)) return true;
  // Unlike the file calls, err is written without a null test, so the caller must pass one; denied
  // and shared files read as access denied, a missing file or path as not found.
  DWORD e = GetLastError();
  err->code = e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION ? kFileErrAccess
              : e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? kFileErrNotFound
                                                                      : kFileErrIo;
  err->native = static_cast<int32_t>(e);
  return false;
}

// No installer name is known: an empty string when there is room, and 0.
uint32_t installerFileName(void*, const char*, char* out, uint32_t size) {
  if (size) out[0] = '\0';
  return 0;
}

}  // namespace platform
