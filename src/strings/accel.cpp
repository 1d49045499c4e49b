#include "ko/accel.h"

#include <atomic>
#include <cstring>

#include "ko/kostr.h"
#include "strings/chars.h"

namespace {

using uchar = unsigned char;

// The markers as one word, so a host may set them while another thread reads them.
std::atomic<uint64_t> gMarkers{0};

uchar firstMarker() { return static_cast<uchar>(gMarkers.load(std::memory_order_acquire) & 0xFF); }

uint32_t charLen(const uchar* p) { return kochars::isLead(p[0]) && p[1] ? 2 : 1; }

bool isUsed(const uchar* used, uchar c) {
  uchar k = kochars::toLower(c);
  return (used[k >> 3] >> (k & 7)) & 1;
}

// wsprintfA's limit on what it writes.
constexpr uint32_t kFormatRoom = 1024;

// "%s" takes arg and "%%" is "%"; any other "%" stays as it is, since there is only the
// one argument to give. Writes at most room - 1 bytes and a terminator; returns the length.
uint32_t format(uchar* out, uint32_t room, const uchar* fmt, const uchar* arg) {
  uint32_t n = 0;
  auto put = [&](const uchar* p, uint32_t len) {
    if (n + len > room - 1) return false;  // a character that does not fit ends the text
    std::memcpy(out + n, p, len);
    n += len;
    return true;
  };
  for (const uchar* p = fmt; *p;) {
    if (p[0] == '%' && p[1] == 's') {
      for (const uchar* a = arg; *a; a += charLen(a))
        if (!put(a, charLen(a))) break;
      p += 2;
      continue;
    }
    uint32_t len = p[0] == '%' && p[1] == '%' ? 1 : charLen(p);
    if (!put(p, len)) break;
    p += p[0] == '%' && p[1] == '%' ? 2 : len;
  }
  out[n] = '\0';
  return n;
}

}  // namespace

void setAcceleratorMarkers(const unsigned char* markers) {
  uint64_t word = 0;
  for (uint32_t i = 0; markers && i < kMaxAcceleratorMarkers && markers[i]; ++i)
    word |= static_cast<uint64_t>(markers[i]) << (8 * i);
  gMarkers.store(word, std::memory_order_release);
}

void getMenuAccelerator(unsigned char* buf) {
  uint64_t word = gMarkers.load(std::memory_order_acquire);
  for (uint32_t i = 0; i <= kMaxAcceleratorMarkers; ++i, word >>= 8) buf[i] = static_cast<uchar>(word & 0xFF);
}

void setAcceleratorKey(unsigned char* used, const unsigned char* text) {
  uchar marker = firstMarker();
  if (!marker || !text) return;
  const char* at = strFind(reinterpret_cast<const char*>(text), static_cast<char>(marker));
  if (!at || !at[1]) return;
  uchar k = kochars::toLower(static_cast<uchar>(at[1]));
  used[k >> 3] = static_cast<uchar>(used[k >> 3] | 1u << (k & 7));
}

void makeDialogText(unsigned char* used, unsigned char* text, uint32_t textSize, const unsigned char* arg) {
  if (!text || !textSize) return;
  uchar result[kFormatRoom + 1];
  uint32_t room = textSize < kFormatRoom ? textSize : kFormatRoom;
  uint32_t n = 0;
  if (arg) {
    n = format(result, room, text, arg);
  } else {
    // The text is used as it is (cut to the room), "%" signs and all.
    for (const uchar* p = text; *p && n + charLen(p) <= room - 1; p += charLen(p)) n += charLen(p);
    std::memcpy(result, text, n);
    result[n] = '\0';
  }
  uchar marker = firstMarker();
  if (marker && !strFind(reinterpret_cast<const char*>(result), static_cast<char>(marker)) && n + 1 <= room - 1) {
    uint32_t at = 0;
    bool found = false;
    for (uint32_t i = 0; i < n && !found; i += charLen(result + i)) {
      if (kochars::isSpace(result[i]) || kochars::isDbcsSpace(result + i)) continue;
      if (!isUsed(used, result[i])) {
        at = i;
        found = true;
      }
    }
    std::memmove(result + at + 1, result + at, n - at + 1);
    result[at] = marker;
    ++n;
  }
  std::memcpy(text, result, n + 1);
  setAcceleratorKey(used, text);
}
