/*
 * Tests KoTime, whose month, day, year, hour, minute, second and fraction fields are parsed from
 * "MM:DD:YYYY:HH:MM:SS.ff" stamps. It also covers the current stamps, the hour and day elapsed
 * checks and the comparisons. A failed parse must leave the fields as a default-constructed KoTime
 * has them, which cleared() checks by comparing with one.
 */
#include "ko/kotime.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "support/faultwalk.h"
#include "ko/bos.h"

namespace {

// A failed parse is flagged with the stamp in the message, and the time is returned either way.
KoTime at(const char* stamp) {
  KoTime t;
  EXPECT_EQ(KoStatusOk, t.initialize(stamp)) << stamp;
  return t;
}

bool cleared(const KoTime& t) { return t == KoTime(); }

TEST(KoTime, StampsHaveTheirFixedShapeAndParseBack) {
  char shortStamp[12], dayStamp[23];
  // Filling the buffer with 'Q' first lets the size checks catch a missing terminator, since the
  // string must end at byte 22.
  std::memset(dayStamp, 'Q', sizeof dayStamp);
  EXPECT_EQ(11, KoTime::getCurrentTimeStamp(shortStamp));
  KoTime unchanged;
  EXPECT_EQ(22, unchanged.getCurrentDayTimeStamp(dayStamp));
  // Making a day stamp through an object leaves that object's fields untouched.
  EXPECT_TRUE(cleared(unchanged));
  const std::string s = shortStamp, d = dayStamp;
  ASSERT_EQ(11u, s.size());
  ASSERT_EQ(22u, d.size());
  for (size_t i = 0; i < s.size(); ++i)
    EXPECT_TRUE(i == 2 || i == 5 ? s[i] == ':' : i == 8 ? s[i] == '.' : std::isdigit(static_cast<unsigned char>(s[i]))) << s;
  for (size_t i = 0; i < d.size(); ++i)
    EXPECT_TRUE(i == 2 || i == 5 || i == 10 || i == 13 || i == 16 ? d[i] == ':'
                : i == 19                                          ? d[i] == '.'
                                                                   : std::isdigit(static_cast<unsigned char>(d[i])))
        << d;

  KoTime parsed;
  ASSERT_EQ(KoStatusOk, parsed.initialize(dayStamp));
  os_time now;
  bosdate(&now);
  EXPECT_EQ(now.year, parsed.year);
  EXPECT_EQ(std::stoi(d.substr(0, 2)), parsed.month);
  // The stamp's last two digits parse as hundredths, while captureCurrentTimeStamp below keeps
  // milliseconds, up to 999.
  EXPECT_EQ(std::stoi(d.substr(20, 2)), parsed.fraction) << "hundredths";

  KoTime captured;
  captured.captureCurrentTimeStamp();
  EXPECT_EQ(now.year, captured.year);
  EXPECT_LE(captured.fraction, 999) << "milliseconds";
}

TEST(KoTime, InitializeChecksSeparatorsAndRanges) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"12:31:2023:23:59:59.99", true},
      {"00:00:0000:00:00:00.00", true},
      {"12:31:2100:00:00:00.00", true},
      {"12:31:2101:00:00:00.00", false},
      {"13:01:2023:00:00:00.00", false},
      {"12:32:2023:00:00:00.00", false},
      {"12:31:2023:24:00:00.00", false},
      {"12:31:2023:00:60:00.00", false},
      {"12:31:2023:00:00:60.00", false},
      {"12:31:2023:00:00:00.100", false},
      {"12:31:2023:23:59:59", false},   // no "."
      {"12:31:2023:23:59.59", false},   // a ":" missing
      {"-1:31:2023:23:59:59.00", false},
      {"4294967308:31:2023:23:59:59.00", false},  // 12 once a 32-bit count wraps
      {"", false},
  };
  // The accepted ranges are month to 12, day to 31, year to 2100, hour below 24, minute and second
  // below 60, and a fraction of at most two digits.
  for (const Case& c : cases) {
    KoTime t;
    // Filling the fields first lets a failed parse show that it clears them.
    t.captureCurrentTimeStamp();
    EXPECT_EQ(c.ok ? KoStatusOk : KoStatusFailed, t.initialize(c.text)) << c.text;
    if (!c.ok) {
      EXPECT_TRUE(cleared(t)) << c.text;
    }
  }
  KoTime t = at("12:31:2023:23:58:07.42");
  EXPECT_EQ(12, t.month);
  EXPECT_EQ(31, t.day);
  EXPECT_EQ(2023, t.year);
  EXPECT_EQ(23, t.hour);
  EXPECT_EQ(58, t.minute);
  EXPECT_EQ(7, t.second);
  EXPECT_EQ(42, t.fraction);
}

TEST(KoTime, HourAndDayElapsed) {
  struct Case {
    const char* later;
    const char* earlier;
    uint32_t hour, day;
  } cases[] = {
      {"05:06:2023:10:59:00.00", "05:06:2023:10:01:00.00", 0, 0},
      {"05:06:2023:11:00:00.00", "05:06:2023:10:59:00.00", 1, 0},
      {"05:07:2023:00:00:00.00", "05:06:2023:23:59:59.99", 1, 1},
      {"06:01:2023:00:00:00.00", "05:31:2023:23:00:00.00", 1, 1},
      {"01:01:2024:00:00:00.00", "12:31:2023:23:59:00.00", 1, 1},
      {"05:06:2023:10:00:00.00", "05:06:2023:11:00:00.00", 0, 0},
      {"12:31:2022:23:00:00.00", "01:01:2023:00:00:00.00", 0, 0},
      {"05:06:2023:10:00:00.00", "05:06:2023:10:00:00.00", 0, 0},
  };
  for (const Case& c : cases) {
    KoTime a = at(c.later), b = at(c.earlier);
    // Both checks count boundaries crossed, not time spans: 10:59 to 11:00 is one hour though a
    // minute apart. An earlier "later" time gives 0 for both.
    EXPECT_EQ(c.hour, a.anHourElapsed(b)) << c.later << " after " << c.earlier;
    EXPECT_EQ(c.day, a.aDayElapsed(b)) << c.later << " after " << c.earlier;
  }
}

TEST(KoTime, ComparisonsAskEveryField) {
  KoTime low = at("01:01:2001:01:01:01.01"), high = at("02:02:2002:02:02:02.02"), mixed = at("02:02:2002:02:02:02.01");
  EXPECT_EQ(1u, low < high);
  EXPECT_EQ(1u, high > low);
  // Mixed's fraction equals low's 01, so low < mixed is 0: < and > need every field strictly below
  // or above.
  EXPECT_EQ(0u, low < mixed) << "one field not below";
  EXPECT_EQ(0u, mixed > low);
  EXPECT_EQ(0u, high < low);
  EXPECT_EQ(1u, low == at("01:01:2001:01:01:01.01"));
  EXPECT_EQ(0u, low == high);
}

TEST(KoTime, LivesOnTheAllocator) {
  walkMemoryFaults([] {
    KoTime* t = new KoTime;
    if (!t) return false;
    // A KoTime made on the allocator under each memory fault starts cleared.
    bool ok = cleared(*t);
    delete t;
    return ok;
  });
}

}  // namespace
