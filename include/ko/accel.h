// Keyboard accelerators of dialog texts: a set of used keys (256 bits, one per lower-cased
// character) and the marker characters that stand in front of a key ("&" in most hosts).
// The markers are the host's to give; without them nothing is marked.
//
// Threads: the routines may be called from any thread; the markers are one process-wide
// setting (kept atomically). A set of used keys and a text belong to one thread at a time.
#ifndef KO_ACCEL_H
#define KO_ACCEL_H

#include "ko/kodefs.h"

constexpr uint32_t kAcceleratorSetBytes = 32;
constexpr uint32_t kMaxAcceleratorMarkers = 7;

// Sets the marker characters (at most 7 bytes are kept; null or empty: none).
KO_API void setAcceleratorMarkers(const unsigned char* markers);
// Copies the marker characters into buf (kMaxAcceleratorMarkers + 1 bytes), terminated.
KO_API void getMenuAccelerator(unsigned char* buf);
// Marks the key of text (the character behind its first marker) in used.
KO_API void setAcceleratorKey(unsigned char* used, const unsigned char* text);
// Formats text (the format; "%s" takes arg, "%%" is "%"; without arg the text is kept) in
// place, within textSize bytes and at most 1023 characters. A text without a marker gets
// one in front of its first character that is no blank and not yet a key (in front of
// the text when every key is taken); the key is marked in used.
KO_API void makeDialogText(unsigned char* used, unsigned char* text, uint32_t textSize, const unsigned char* arg);

#endif
