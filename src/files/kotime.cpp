/*
 * Reads the clock into text stamps or KoTime fields, parses a day stamp back into a KoTime, and
 * compares KoTime values. The two stamp writers and initialize share one layout: zero-padded
 * fields joined by ':' with two digits after '.'. The comparisons work on the fields as stored,
 * either all at once or as an ordered tuple from the year down. KoTime objects are allocated
 * through the ram allocator.
 */
#include "ko/kotime.h"

#include "ko/bos.h"
#include "ko/ram.h"

static_assert(sizeof(KoTime) == sizeof(os_time), "KoTime keeps the layout of os_time");

namespace {

// Writes exactly count decimal digits right to left, zero-padded, keeping only the low digits: 7
// with count 2 gives "07", 2024 with count 2 gives "24". Writes no terminator.
void digits(char* p, uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// A decimal number as the C runtime's atoi reads it (leading blanks, a sign, digits),
// held at 0x7FFFFFFF; negative numbers come back as -1.
int32_t readNumber(const char* p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (value < 0x7FFFFFFF) value = value * 10 + (*p - '0');
  if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
  return negative && value ? -1 : static_cast<int32_t>(value);
}

// Returns the position just past the next c, or nullptr when the text ends before one.
const char* after(const char* p, char c) {
  while (*p && *p != c) ++p;
  return *p ? p + 1 : nullptr;
}

}  // namespace

// Writes "HH:MM:SS.hh" and returns its length of 11, so buffer needs 12 bytes.
uint16_t KoTime::getCurrentTimeStamp(char* buffer) {
  os_time now;
  bosdate(&now);
  digits(buffer, now.hour, 2);
  buffer[2] = ':';
  digits(buffer + 3, now.minute, 2);
  buffer[5] = ':';
  digits(buffer + 6, now.second, 2);
  buffer[8] = '.';
  // 987 milliseconds give 98, written as "98".
  digits(buffer + 9, now.millisecond / 10, 2);  // tenths and hundredths of the milliseconds
  buffer[11] = '\0';
  return 11;
}

// Writes "MM:DD:YYYY:HH:MM:SS.hh", 22 characters plus a terminator, in the layout initialize
// reads.
uint16_t KoTime::getCurrentDayTimeStamp(char* buffer) const {
  os_time now;
  bosdate(&now);
  digits(buffer, now.month, 2);
  buffer[2] = ':';
  digits(buffer + 3, now.day, 2);
  buffer[5] = ':';
  digits(buffer + 6, now.year, 4);
  buffer[10] = ':';
  digits(buffer + 11, now.hour, 2);
  buffer[13] = ':';
  digits(buffer + 14, now.minute, 2);
  buffer[16] = ':';
  digits(buffer + 17, now.second, 2);
  buffer[19] = '.';
  digits(buffer + 20, now.millisecond / 10, 2);
  buffer[22] = '\0';
  return 22;
}

void KoTime::captureCurrentTimeStamp() {
  os_time now;
  bosdate(&now);
  day = now.day;
  month = now.month;
  year = now.year;
  hour = now.hour;
  minute = now.minute;
  second = now.second;
  // Holds the full milliseconds (0 to 999), where initialize stores hundredths (0 to 99).
  fraction = now.millisecond;
}

KoStatus KoTime::initialize(const char* text) {
  *this = KoTime();
  int32_t v[7];
  const char* p = text;
  v[0] = readNumber(p);  // month
  for (int i = 1; i < 6; ++i) {  // day, year, hour, minute, second
    // Each search starts inside the previous number and finds the ':' after it.
    if (!(p = after(p, ':'))) return KoStatusFailed;
    v[i] = readNumber(p);
  }
  if (!(p = after(p, '.'))) return KoStatusFailed;
  v[6] = readNumber(p);
  static const int32_t kLimit[7] = {12, 31, 2100, 23, 59, 59, 99};
  for (int i = 0; i < 7; ++i)
    if (v[i] < 0 || v[i] > kLimit[i]) return KoStatusFailed;
  month = static_cast<uint16_t>(v[0]);
  day = static_cast<uint16_t>(v[1]);
  year = static_cast<uint16_t>(v[2]);
  hour = static_cast<uint16_t>(v[3]);
  minute = static_cast<uint16_t>(v[4]);
  second = static_cast<uint16_t>(v[5]);
  fraction = static_cast<uint16_t>(v[6]);
  return KoStatusOk;
}

uint32_t KoTime::operator==(const KoTime& o) const {
  return day == o.day && month == o.month && year == o.year && hour == o.hour && minute == o.minute &&
         second == o.second && fraction == o.fraction;
}

uint32_t KoTime::operator<(const KoTime& o) const {
  return day < o.day && month < o.month && year < o.year && hour < o.hour && minute < o.minute &&
         second < o.second && fraction < o.fraction;
}

uint32_t KoTime::operator>(const KoTime& o) const {
  return day > o.day && month > o.month && year > o.year && hour > o.hour && minute > o.minute &&
         second > o.second && fraction > o.fraction;
}

namespace {

// -1, 0 or 1 over the fields given from the most significant on.
int order(const uint16_t* a, const uint16_t* b, int count) {
  for (int i = 0; i < count; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

}  // namespace

// Compares year, month, day and hour in order: 11:05 against 10:59 on the same day gives 1, and
// 10:59 against 10:00 gives 0.
uint32_t KoTime::anHourElapsed(const KoTime& o) const {
  const uint16_t mine[4] = {year, month, day, hour}, theirs[4] = {o.year, o.month, o.day, o.hour};
  return order(mine, theirs, 4) > 0;
}

uint32_t KoTime::aDayElapsed(const KoTime& o) const {
  const uint16_t mine[3] = {year, month, day}, theirs[3] = {o.year, o.month, o.day};
  return order(mine, theirs, 3) > 0;
}

void* KoTime::operator new(size_t size) noexcept { return ramAlloc(static_cast<uint32_t>(size)); }

void KoTime::operator delete(void* p) noexcept { ramFree(p); }
