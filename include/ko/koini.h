// A handle on one initialisation file by name, whose entries are read and written through
// the profile calls (ko/registry.h): an entry may live in the file or in the registry
// without the caller noticing.
//
// Threads: a KoIni belongs to one thread at a time; the profile calls under it may be made
// from any thread (ko/registry.h).
#ifndef KO_KOINI_H
#define KO_KOINI_H

#include "ko/koobject.h"

class KO_API KoIni : public KoObject {
 public:
  KoIni() = default;
  ~KoIni() override;
  KoIni(const KoIni&) = delete;
  KoIni& operator=(const KoIni&) = delete;

  // Closes an open file first (its failure fails open), then keeps a copy of the name.
  virtual KoStatus open(const char* name);
  virtual KoStatus close();

  // Every operation on a closed object posts kMsgIniNotOpen (2717, "Initialization file is
  // not open.") and still returns KoStatusOk: text reads then give the default, number
  // reads the default.
  KoStatus getEntry(const char* section, const char* key, char* out, uint16_t size, const char* defaultText);
  // A missing entry, or one that is not a whole number of the range, gives defaultValue.
  KoStatus getEntry(const char* section, const char* key, int16_t& value, int16_t defaultValue);
  // The profile call's own failure is not passed on.
  KoStatus writeEntry(const char* section, const char* key, const char* value);
  // Only when a file of the name exists.
  KoStatus deleteEntry(const char* section, const char* key);

  const char* getName() const { return name_; }

 protected:
  // KoStatusOk when a file is open; otherwise posts kMsgIniNotOpen (2717).
  KoStatus validState();

 private:
  char* name_ = nullptr;
};

#endif
