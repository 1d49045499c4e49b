// A local date and time to the hundredth of a second: the library's two time-stamp texts,
// parsing the longer one back, and whether a later clock hour or calendar day has begun
// since another time. The fields follow os_time (ko/bos.h).
//
// Threads: a KoTime is a value that belongs to one thread at a time; the static helpers may
// run on any thread at once.
#ifndef KO_KOTIME_H
#define KO_KOTIME_H

#include "ko/kodefs.h"

class KO_API KoTime {
 public:
  // Milliseconds after captureCurrentTimeStamp, hundredths after initialize.
  uint16_t day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, fraction = 0;

  KoTime() = default;

  // "HH:MM:SS.hh" of the current local time and a terminator (12 bytes); returns 11.
  static uint16_t getCurrentTimeStamp(char* buffer);
  // "MM:DD:YYYY:HH:MM:SS.hh" of the current local time and a terminator (23 bytes);
  // returns 22. The object is not changed.
  uint16_t getCurrentDayTimeStamp(char* buffer) const;
  void captureCurrentTimeStamp();
  // Parses a day and time stamp. Fails, with every field 0, when a separator is missing or
  // a field is out of range (month above 12, day above 31, year above 2100, hour above 23,
  // minute or second above 59, fraction above 99, or any negative number).
  KoStatus initialize(const char* text);

  // 1 when all seven fields are equal.
  uint32_t operator==(const KoTime& other) const;
  // 1 only when every field is below (above) the other's: not a chronological order.
  uint32_t operator<(const KoTime& other) const;
  uint32_t operator>(const KoTime& other) const;
  // 1 when year, month, day and hour, compared in that order, are later than the other's.
  uint32_t anHourElapsed(const KoTime& other) const;
  // 1 when year, month and day, compared in that order, are later than the other's.
  uint32_t aDayElapsed(const KoTime& other) const;

  // On the library's allocator, like every object of the library: a failed new yields null.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;
};

#endif
