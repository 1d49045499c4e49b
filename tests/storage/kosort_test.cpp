#include "ko/kosort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ko/bos.h"
#include "ko/koerror.h"
#include "ko/kostr.h"
#include "ko/corehooks.h"
#include "ko/oshooks.h"
#include "ko/testhooks.h"
#include "support/codepage.h"
#include "support/expectok.h"
#include "support/faultwalk.h"
#include "support/iofaultwalk.h"

namespace {

// Record layout of the equivalence tests: a 4-byte big-endian number (bytes key), an
// 8-byte text, a 2-byte code, and a serial number that is no key and tells records apart.
constexpr uint32_t kNumber = 0, kText = 4, kCode = 12, kSerial = 16;
constexpr uint16_t kSmall = 24;

struct KeySpec {
  uint16_t type;
  uint32_t offset;
  uint16_t length;
};

// number ascending, text descending, code ascending
const std::vector<KeySpec> kKeys = {
    {0, kNumber, 4}, {KoSort::KeyText | KoSort::KeyDescending, kText, 8}, {0, kCode, 2}};

using Record = std::vector<unsigned char>;

int keyOrder(const KeySpec& k, const unsigned char* a, const unsigned char* b) {
  int r;
  if (k.type & KoSort::KeyText) {
    r = strCompareIntl(reinterpret_cast<const char*>(a) + k.offset, k.length,
                       reinterpret_cast<const char*>(b) + k.offset, k.length);
  } else {
    r = std::memcmp(a + k.offset, b + k.offset, k.length);
  }
  r = r < 0 ? -1 : (r > 0 ? 1 : 0);
  return (k.type & KoSort::KeyDescending) ? -r : r;
}

// The plain order that the record sort must agree with, from key `from` on.
int plainOrder(const std::vector<KeySpec>& keys, const unsigned char* a, const unsigned char* b, uint32_t from = 0) {
  for (uint32_t i = from; i < keys.size(); ++i)
    if (int r = keyOrder(keys[i], a, b)) return r;
  return 0;
}

uint32_t plainEqualKeys(const std::vector<KeySpec>& keys, const unsigned char* a, const unsigned char* b) {
  uint32_t n = 0;
  while (n < keys.size() && keyOrder(keys[n], a, b) == 0) ++n;
  return n;
}

std::vector<Record> stableSorted(std::vector<Record> records, const std::vector<KeySpec>& keys, uint32_t from = 0) {
  std::stable_sort(records.begin(), records.end(),
                   [&](const Record& a, const Record& b) { return plainOrder(keys, a.data(), b.data(), from) < 0; });
  return records;
}

uint32_t serial(const unsigned char* r) {
  uint32_t s;
  std::memcpy(&s, r + kSerial, 4);
  return s;
}

// Random records with many equal keys, so that ties and groups occur everywhere.
std::vector<Record> randomRecords(uint32_t count, uint16_t length, uint32_t seed) {
  std::mt19937 rng(seed);
  static const char* const kWords[] = {"apple", "Apple", "berry", "cherry", "date", "Fig", "fig", "grape"};
  std::vector<Record> records(count, Record(length, 0));
  for (uint32_t i = 0; i < count; ++i) {
    unsigned char* r = records[i].data();
    uint32_t number = rng() % 40;
    r[kNumber + 2] = static_cast<unsigned char>(number >> 8);
    r[kNumber + 3] = static_cast<unsigned char>(number);
    const char* word = kWords[rng() % 8];
    std::memcpy(r + kText, word, std::strlen(word));
    r[kCode] = static_cast<unsigned char>(rng() % 3);
    r[kCode + 1] = static_cast<unsigned char>(rng() % 4);
    std::memcpy(r + kSerial, &i, 4);
  }
  return records;
}

// Sorts sit behind memory that the tests shrink: "low" after two buffers, or the nth
// memory request failing, so that the sort spills to a chosen number of runs.
struct Case {
  const char* name;
  uint16_t length;
  uint32_t count;
  uint32_t failBuffer;  // 0: memory low after two buffers; n: the nth buffer fails; ~0: plenty
  uint16_t runs;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr uint32_t kPlenty = 0xFFFFFFFFu;
// A largest free block that keeps the allocator from reporting memory low (Wine's global
// heap reports little).
constexpr uint32_t kAmple = 1u << 30;
// Records that two buffers hold.
constexpr uint32_t perLoad(uint16_t length) { return 2 * (65536 / length); }
const uint32_t kPerLoad24 = perLoad(kSmall);

const Case kCases[] = {
    {"InMemory", kSmall, 3000, kPlenty, 0},
    {"TwoRuns", kSmall, kPerLoad24 + 100, 0, 2},
    {"FiveRuns", 240, 4 * perLoad(240) + 7, 0, 5},
    {"ThirtyRuns", 240, 29 * perLoad(240) + 1, 0, 30},
    {"FifthBufferFails", 240, 3 * 4 * (65536 / 240) + 50, 5, 4},
    // three records per buffer: six slots, one for the table, a single slot per run
    {"SingleSlotPerRun", 20000, 30, 0, 5},
};

class SortFill {
 public:
  // Fills sort with records under the memory of the case.
  static void fill(KoSort& sort, const std::vector<Record>& records, const Case& c) {
    koTestSetLargestFree(c.failBuffer == 0 ? 0 : kAmple);
    if (c.failBuffer != 0 && c.failBuffer != kPlenty) koTestFailMemory(c.failBuffer, true);
    for (const Record& r : records) {
      ASSERT_EQ(KoStatusOk, sort.addRecord(r.data())) << "record " << serial(r.data());
    }
    koTestFailMemory(0);
    koTestSetLargestFree(0xFFFFFFFFu);
  }
};

class KoSortEquivalenceTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_EQ(KoStatusOk, KoErrorKeeper::setErrorList(&errors_));
    const Case& c = GetParam();
    records_ = randomRecords(c.count, c.length, c.count);
  }
  void TearDown() override { KoErrorKeeper::giveUpErrorList(); }

  void makeSort(KoSort& sort, uint32_t startKey = 0) {
    for (const KeySpec& k : kKeys) ASSERT_EQ(KoStatusOk, sort.addKey(k.type, k.offset, k.length));
    sort.setStartKey(startKey);
    SortFill::fill(sort, records_, GetParam());
    EXPECT_EQ(GetParam().runs, sort.getRunCount() + (sort.isSpilled() ? 1 : 0)) << "runs before the last";
  }

  // Records from the sort until null, checked against the expected order key by key.
  void expectSequence(KoSort& sort, const std::vector<Record>& expected, size_t from, uint32_t keyFrom = 0,
                      void* first = nullptr) {
    size_t i = from;
    std::vector<bool> seen(records_.size(), false);
    void* p = first;
    if (!p) {
      ASSERT_EQ(KoStatusOk, sort.getNextRecord(&p));
    }
    for (; p; ++i) {
      ASSERT_LT(i, expected.size()) << "more records than added";
      auto* r = static_cast<unsigned char*>(p);
      ASSERT_EQ(0, plainOrder(kKeys, r, expected[i].data(), keyFrom)) << "at " << i;
      ASSERT_FALSE(seen[serial(r)]) << "record " << serial(r) << " twice";
      seen[serial(r)] = true;
      ASSERT_EQ(KoStatusOk, sort.getNextRecord(&p));
    }
    EXPECT_EQ(expected.size(), i);
  }

  KoErrorList errors_{nullptr, 1};
  std::vector<Record> records_;
};

TEST_P(KoSortEquivalenceTest, SortedLikeAStableSort) {
  KoSort sort(GetParam().length);
  makeSort(sort);
  std::vector<Record> expected = stableSorted(records_, kKeys);
  void* p;
  ASSERT_EQ(KoStatusOk, sort.getFirstRecord(&p));
  expectSequence(sort, expected, 0, 0, p);
  // A second pass restarts the merge.
  ASSERT_EQ(KoStatusOk, sort.getFirstRecord(&p));
  expectSequence(sort, expected, 0, 0, p);
}

TEST_P(KoSortEquivalenceTest, StartKeyHoldsForRunsMergeAndSearch) {
  KoSort sort(GetParam().length);
  makeSort(sort, 1);
  std::vector<Record> expected = stableSorted(records_, kKeys, 1);
  expectSequence(sort, expected, 0, 1);
  Record key = records_[records_.size() / 2];
  size_t at = std::lower_bound(expected.begin(), expected.end(), key, [](const Record& a, const Record& b) {
                return plainOrder(kKeys, a.data(), b.data(), 1) < 0;
              }) - expected.begin();
  void* p;
  ASSERT_EQ(KoStatusOk, sort.getFirstRecordWithKey(key.data(), &p));
  ASSERT_NE(nullptr, p);
  expectSequence(sort, expected, at, 1, p);
}

TEST_P(KoSortEquivalenceTest, EqualKeyCountsFollowThePlainOrder) {
  KoSort sort(GetParam().length);
  makeSort(sort);
  std::vector<Record> expected = stableSorted(records_, kKeys);
  void* p;
  uint32_t equal = 99;
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(KoStatusOk, sort.getSortedWithCompare(&p, &equal));
    ASSERT_NE(nullptr, p);
    uint32_t want = i ? plainEqualKeys(kKeys, expected[i].data(), expected[i - 1].data()) : 0;
    ASSERT_EQ(want, equal) << "at " << i;
  }
  ASSERT_EQ(KoStatusOk, sort.getSortedWithCompare(&p, &equal));
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(0u, equal);
}

TEST_P(KoSortEquivalenceTest, FirstRecordWithKeyFoundOrAbsent) {
  KoSort sort(GetParam().length);
  makeSort(sort);
  std::vector<Record> expected = stableSorted(records_, kKeys);
  auto lowerBound = [&](const Record& key) {
    return std::lower_bound(expected.begin(), expected.end(), key, [](const Record& a, const Record& b) {
             return plainOrder(kKeys, a.data(), b.data()) < 0;
           }) - expected.begin();
  };
  Record present = records_[records_.size() / 3];
  void* p;
  // Reading stands in the middle: the search starts over.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(KoStatusOk, sort.getSorted(&p));
  ASSERT_EQ(KoStatusOk, sort.getFirstRecordWithKey(present.data(), &p));
  ASSERT_NE(nullptr, p);
  expectSequence(sort, expected, lowerBound(present), 0, p);

  Record absent = present;
  absent[kCode] = 7;  // codes stop at 2
  ASSERT_EQ(KoStatusOk, sort.getFirstRecordWithKey(absent.data(), &p));
  EXPECT_EQ(nullptr, p);
  expectSequence(sort, expected, lowerBound(absent));

  Record beyond = present;
  beyond[kNumber] = 0xFF;
  ASSERT_EQ(KoStatusOk, sort.getFirstRecordWithKey(beyond.data(), &p));
  EXPECT_EQ(nullptr, p);
  ASSERT_EQ(KoStatusOk, sort.getNextRecord(&p));
  EXPECT_EQ(nullptr, p);
}

// Groups of equal numbers are resorted by the later keys, whole or in subgroups, and
// reading goes on after the range in the original order.
TEST_P(KoSortEquivalenceTest, RangeResortsMatchThePlainOrder) {
  struct Resort {
    uint32_t startKey;
    uint32_t whole;
  };
  for (Resort resort : {Resort{1, 1}, Resort{2, 1}, Resort{2, 0}, Resort{0, 0}}) {
    KoSort sort(GetParam().length);
    makeSort(sort);
    std::vector<Record> expected = stableSorted(records_, kKeys);
    // The range: the group of the record a third of the way in.
    size_t begin = expected.size() / 3;
    while (begin > 0 && plainEqualKeys(kKeys, expected[begin - 1].data(), expected[begin].data()) >= 1) --begin;
    size_t end = begin + 1;
    while (end < expected.size() && plainEqualKeys(kKeys, expected[end - 1].data(), expected[end].data()) >= 1) ++end;
    void* p = nullptr;
    uint32_t equal;
    for (size_t i = 0; i <= begin; ++i) ASSERT_EQ(KoStatusOk, sort.getSortedWithCompare(&p, &equal));
    sort.startResortRange();
    do {
      ASSERT_EQ(KoStatusOk, sort.getSortedWithCompare(&p, &equal));
    } while (p && equal >= 1);
    sort.endResortRange();
    ASSERT_EQ(KoStatusOk, sort.resortRange(resort.startKey, resort.whole));

    std::vector<Record> range(expected.begin() + begin, expected.begin() + end);
    if (resort.whole || resort.startKey == 0) {
      range = stableSorted(range, kKeys, resort.startKey);
    }  // else: groups equal on the keys before startKey are already in the plain order
    uint32_t keyFrom = resort.whole ? resort.startKey : 0;
    size_t n = 0;
    ASSERT_EQ(KoStatusOk, sort.getFirstRecordInRange(&p));
    while (p) {
      ASSERT_LT(n, range.size()) << "range " << resort.startKey << "/" << resort.whole << " too long";
      ASSERT_EQ(0, plainOrder(kKeys, static_cast<unsigned char*>(p), range[n].data(), keyFrom))
          << "range " << resort.startKey << "/" << resort.whole << " at " << n;
      ++n;
      ASSERT_EQ(KoStatusOk, sort.getNextRecordInRange(&p));
    }
    EXPECT_EQ(range.size(), n) << "range " << resort.startKey << "/" << resort.whole;
    std::vector<Record> rest(expected.begin() + end, expected.end());
    ASSERT_EQ(KoStatusOk, sort.getSorted(&p));
    for (size_t i = 0; i < rest.size(); ++i) {
      ASSERT_NE(nullptr, p) << "after the range, at " << i;
      ASSERT_EQ(0, plainOrder(kKeys, static_cast<unsigned char*>(p), rest[i].data())) << "after the range, at " << i;
      ASSERT_EQ(KoStatusOk, sort.getSorted(&p));
    }
    EXPECT_EQ(nullptr, p);
  }
}

// After a range resorted by a later key, the next range is read in the order of the whole
// sort again.
TEST_P(KoSortEquivalenceTest, NextRangeAfterAResortKeepsThePlainOrder) {
  KoSort sort(GetParam().length);
  makeSort(sort);
  std::vector<Record> expected = stableSorted(records_, kKeys);
  auto groupEnd = [&](size_t begin) {
    size_t end = begin + 1;
    while (end < expected.size() && plainEqualKeys(kKeys, expected[end - 1].data(), expected[end].data()) >= 1) ++end;
    return end;
  };
  // The second range spans two groups, where comparing from the later key would mix them.
  size_t second = groupEnd(0), fourth = groupEnd(groupEnd(second));
  void* p;
  uint32_t equal;
  ASSERT_EQ(KoStatusOk, sort.getSortedWithCompare(&p, &equal));
  for (int range = 0; range < 2; ++range) {
    sort.startResortRange();
    int breaks = 0;
    do {
      ASSERT_EQ(KoStatusOk, sort.getSortedWithCompare(&p, &equal));
    } while (p && (equal >= 1 || ++breaks < range + 1));
    sort.endResortRange();
    if (range == 0) {
      ASSERT_EQ(KoStatusOk, sort.resortRange(1, 1));
      size_t n = 0;
      ASSERT_EQ(KoStatusOk, sort.getFirstRecordInRange(&p));
      for (; p; expectOk(sort.getNextRecordInRange(&p))) ++n;
      EXPECT_EQ(second, n);
      ASSERT_EQ(KoStatusOk, sort.getSorted(&p));  // the first record of the second group
      ASSERT_NE(nullptr, p);
      EXPECT_EQ(0, plainOrder(kKeys, static_cast<unsigned char*>(p), expected[second].data()));
    }
  }
  size_t n = second;
  ASSERT_EQ(KoStatusOk, sort.getFirstRecordInRange(&p));
  for (; p; expectOk(sort.getNextRecordInRange(&p))) {
    ASSERT_LT(n, fourth);
    ASSERT_EQ(0, plainOrder(kKeys, static_cast<unsigned char*>(p), expected[n].data())) << "at " << n;
    ++n;
  }
  EXPECT_EQ(fourth, n);
}

TEST_P(KoSortEquivalenceTest, ReSortWithAnotherStartKey) {
  KoSort sort(GetParam().length);
  makeSort(sort);
  void* p;
  ASSERT_EQ(KoStatusOk, sort.getSorted(&p));
  sort.setStartKey(2);
  ASSERT_EQ(KoStatusOk, sort.reSort());
  expectSequence(sort, stableSorted(records_, kKeys, 2), 0, 2);
}

INSTANTIATE_TEST_SUITE_P(Loads, KoSortEquivalenceTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The in-memory quicksort alone, over arrays of every small size and shapes that trouble
// pivot choices, against std::sort.
TEST(KoSortQuicksortTest, EverySizeAndShape) {
  std::mt19937 rng(7);
  auto check = [](std::vector<uint32_t> values, const char* shape) {
    std::vector<uint32_t> expected = values;
    std::sort(expected.begin(), expected.end());
    for (uint32_t& v : values) v = __builtin_bswap32(v);  // big-endian: bytes order as numbers
    KoSort sort(4);
    ASSERT_EQ(KoStatusOk, sort.addKey(0, 0, 4));
    sort.setBuf(static_cast<uint32_t>(values.size()), values.data());
    ASSERT_EQ(KoStatusOk, sort.sortBuf());
    for (uint32_t& v : values) v = __builtin_bswap32(v);
    ASSERT_EQ(expected, values) << shape << " of " << values.size();
  };
  for (uint32_t n = 0; n <= 400; ++n) {
    std::vector<uint32_t> random(n), few(n), up(n), down(n), organ(n);
    for (uint32_t i = 0; i < n; ++i) {
      random[i] = rng();
      few[i] = rng() % 3;
      up[i] = i;
      down[i] = n - i;
      organ[i] = i < n / 2 ? i : n - i;
    }
    check(random, "random");
    check(few, "three values");
    check(up, "ascending");
    check(down, "descending");
    check(organ, "organ pipe");
  }
  std::vector<uint32_t> big(200000);
  for (uint32_t i = 0; i < big.size(); ++i) big[i] = i % 1000 == 0 ? rng() : static_cast<uint32_t>(big.size() - i);
  check(big, "long, nearly descending");
}

class KoSortTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(KoStatusOk, KoErrorKeeper::setErrorList(&errors_)); }
  void TearDown() override {
    koTestFailMemory(0);
    koTestFailIo(0, 0);
    koTestSetLargestFree(0xFFFFFFFFu);
    KoErrorKeeper::giveUpErrorList();
  }
  KoErrorList errors_{nullptr, 1};
};

struct Pair {
  unsigned char a, b;
};

std::vector<Pair> readPairs(KoSort& sort) {
  std::vector<Pair> out;
  void* p;
  EXPECT_EQ(KoStatusOk, sort.getFirstRecord(&p));
  for (; p; expectOk(sort.getNextRecord(&p))) out.push_back(*static_cast<Pair*>(p));
  return out;
}

TEST_F(KoSortTest, SecondKeyDescendingAndEqualKeyCounts) {
  KoSort sort(2);
  ASSERT_EQ(KoStatusOk, sort.addKey(0, 0, 1));
  ASSERT_EQ(KoStatusOk, sort.addKey(KoSort::KeyDescending, 1, 1));
  for (Pair r : {Pair{1, 5}, Pair{1, 7}, Pair{0, 9}}) ASSERT_EQ(KoStatusOk, sort.addRecord(&r));
  std::vector<Pair> got = readPairs(sort);
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(0, got[0].a);
  EXPECT_EQ(7, got[1].b);
  EXPECT_EQ(5, got[2].b);

  KoSort counts(2);
  ASSERT_EQ(KoStatusOk, counts.addKey(0, 0, 1));
  ASSERT_EQ(KoStatusOk, counts.addKey(0, 1, 1));
  for (Pair r : {Pair{1, 5}, Pair{1, 7}, Pair{2, 7}}) ASSERT_EQ(KoStatusOk, counts.addRecord(&r));
  std::vector<uint32_t> equal;
  void* p;
  uint32_t n;
  ASSERT_EQ(KoStatusOk, counts.getSortedWithCompare(&p, &n));
  for (; p; expectOk(counts.getSortedWithCompare(&p, &n))) equal.push_back(n);
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 0}), equal);
}

TEST_F(KoSortTest, EmptySortReadsNull) {
  KoSort sort(10);
  void* p = &sort;
  EXPECT_EQ(KoStatusOk, sort.getSorted(&p));
  EXPECT_EQ(nullptr, p);
  p = &sort;
  EXPECT_EQ(KoStatusOk, sort.getFirstRecord(&p));
  EXPECT_EQ(nullptr, p);
}

TEST_F(KoSortTest, SixtyFiveKeysFail) {
  KoSort sort(8);
  for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(KoStatusOk, sort.addKey(0, i % 8, 1));
  EXPECT_EQ(KoStatusFailed, sort.addKey(0, 0, 1));
  EXPECT_EQ(kMsgTooManyKeys, KoErrorKeeper::getLastErrorNumber());
}

TEST_F(KoSortTest, BufferHoldsSixHundredFiftyFiveRecordsOfHundredBytes) {
  KoSort sort(100);
  int32_t before = koTestLiveAllocations();
  void* slot;
  for (int i = 0; i < 655; ++i) ASSERT_EQ(KoStatusOk, sort.nextSlot(&slot));
  EXPECT_EQ(before + 1, koTestLiveAllocations());
  ASSERT_EQ(KoStatusOk, sort.nextSlot(&slot));
  EXPECT_EQ(before + 2, koTestLiveAllocations());
}

// A failed first buffer must not count a slot: the records added afterwards are exactly
// those read back.
TEST_F(KoSortTest, FailedSlotLeavesNoPhantomRecord) {
  KoSort sort(2);
  ASSERT_EQ(KoStatusOk, sort.addKey(0, 0, 2));
  void* slot = &sort;
  koTestFailMemory(1);
  EXPECT_EQ(KoStatusFailed, sort.nextSlot(&slot));
  koTestFailMemory(0);
  EXPECT_EQ(nullptr, slot);
  EXPECT_EQ(kMsgOutOfMemory, KoErrorKeeper::getLastErrorNumber());
  for (Pair r : {Pair{3, 3}, Pair{1, 1}, Pair{2, 2}}) ASSERT_EQ(KoStatusOk, sort.addRecord(&r));
  EXPECT_EQ(3u, sort.getRecordCount());
  std::vector<Pair> got = readPairs(sort);
  ASSERT_EQ(3u, got.size());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(i + 1, got[i].a);
}

TEST_F(KoSortTest, SortBufOrdersTheCallersArrayAndKeepsIt) {
  std::vector<Pair> array = {{4, 0}, {2, 1}, {9, 2}, {2, 0}, {1, 5}};
  {
    KoSort sort(2);
    ASSERT_EQ(KoStatusOk, sort.addKey(0, 0, 2));
    sort.setBuf(static_cast<uint32_t>(array.size()), array.data());
    ASSERT_EQ(KoStatusOk, sort.sortBuf());
    void* p;
    ASSERT_EQ(KoStatusOk, sort.getSorted(&p));
    EXPECT_EQ(array.data(), p);
    // A caller's array cannot take more records.
    EXPECT_EQ(KoStatusFailed, sort.nextSlot(&p));
  }
  std::vector<uint32_t> order;
  for (Pair r : array) order.push_back(r.a * 10u + r.b);
  EXPECT_EQ((std::vector<uint32_t>{15, 20, 21, 40, 92}), order);
}

// Client keys call the client's function with its context; object keys the objects'
// compare through the pointer at the start of the record.
TEST_F(KoSortTest, ClientAndObjectKeys) {
  struct Reverse {
    static int16_t compare(void* context, const void* a, const void* b) {
      ++*static_cast<int*>(context);
      return static_cast<int16_t>(*static_cast<const unsigned char*>(b) - *static_cast<const unsigned char*>(a));
    }
  };
  int calls = 0;
  KoSort client(2);
  ASSERT_EQ(KoStatusOk, client.addKey(KoSort::KeyClient, 1, 1));
  client.setKeyCompare(0, &Reverse::compare, &calls);
  for (Pair r : {Pair{0, 1}, Pair{0, 9}, Pair{0, 4}}) ASSERT_EQ(KoStatusOk, client.addRecord(&r));
  std::vector<Pair> got = readPairs(client);
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(9, got[0].b);
  EXPECT_EQ(1, got[2].b);
  EXPECT_GT(calls, 0);
  // Equal keys are counted by the client's compare too: bytes that differ may be equal.
  struct Parity {
    static int16_t compare(void*, const void* a, const void* b) {
      return static_cast<int16_t>((*static_cast<const unsigned char*>(a) & 1) - (*static_cast<const unsigned char*>(b) & 1));
    }
  };
  KoSort parity(2);
  ASSERT_EQ(KoStatusOk, parity.addKey(KoSort::KeyClient, 1, 1));
  parity.setKeyCompare(0, &Parity::compare, nullptr);
  for (Pair r : {Pair{0, 2}, Pair{0, 3}, Pair{0, 4}, Pair{0, 5}}) ASSERT_EQ(KoStatusOk, parity.addRecord(&r));
  std::vector<uint32_t> equalCounts;
  uint32_t equal = 0;
  void* q = nullptr;
  for (expectOk(parity.getSortedWithCompare(&q, &equal)); q; expectOk(parity.getSortedWithCompare(&q, &equal)))
    equalCounts.push_back(equal);
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 0, 1}), equalCounts);

  class Num : public KoObject {
   public:
    explicit Num(int v) : v_(v) {}
    int16_t compare(const KoObject* o) const override {
      int w = static_cast<const Num*>(o)->v_;
      return static_cast<int16_t>(v_ < w ? -1 : v_ > w);
    }
    int v_;
  };
  Num n3(3), n1(1), n2(2);
  KoSort objects(static_cast<uint16_t>(sizeof(void*)));
  ASSERT_EQ(KoStatusOk, objects.addKey(KoSort::KeyObject | KoSort::KeyDescending, 0, sizeof(void*)));
  for (Num* n : {&n1, &n3, &n2}) ASSERT_EQ(KoStatusOk, objects.addRecord(&n));
  std::vector<int> values;
  void* p;
  for (expectOk(objects.getFirstRecord(&p)); p; expectOk(objects.getNextRecord(&p)))
    values.push_back((*static_cast<Num**>(p))->v_);
  EXPECT_EQ((std::vector<int>{3, 2, 1}), values);
}

// Records of 40000 bytes take a buffer each; with memory low after two buffers the table
// and two runs do not fit them. The sort says so instead of merging outside its memory.
TEST_F(KoSortTest, RunsBeyondTheMergeMemoryFailCleanly) {
  KoSort sort(40000);
  ASSERT_EQ(KoStatusOk, sort.addKey(0, 0, 4));
  std::vector<unsigned char> record(40000, 0);
  koTestSetLargestFree(0);
  for (unsigned char i = 0; i < 3; ++i) {
    record[0] = static_cast<unsigned char>(3 - i);
    ASSERT_EQ(KoStatusOk, sort.addRecord(record.data()));
  }
  koTestSetLargestFree(0xFFFFFFFFu);
  void* p = &sort;
  EXPECT_EQ(KoStatusFailed, sort.getSorted(&p));
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(kMsgNoMemoryForCommand, KoErrorKeeper::getLastErrorNumber());
}

// The last record opens a new group: the range ends before it, also when it is the last
// record of all.
TEST_F(KoSortTest, RangeEndsBeforeTheGroupOpenerAtTheEnd) {
  for (bool spill : {false, true}) {
    KoSort sort(20000);
    ASSERT_EQ(KoStatusOk, sort.addKey(0, 0, 1));
    ASSERT_EQ(KoStatusOk, sort.addKey(KoSort::KeyDescending, 1, 1));
    std::vector<unsigned char> record(20000, 0);
    koTestSetLargestFree(spill ? 0 : kAmple);
    for (unsigned char i = 0; i < 13; ++i) {
      record[0] = i == 12 ? 2 : 1;
      record[1] = i;
      ASSERT_EQ(KoStatusOk, sort.addRecord(record.data()));
    }
    koTestSetLargestFree(0xFFFFFFFFu);
    EXPECT_EQ(spill, sort.isSpilled());
    void* p;
    uint32_t equal;
    ASSERT_EQ(KoStatusOk, sort.getSortedWithCompare(&p, &equal));
    sort.startResortRange();
    do {
      ASSERT_EQ(KoStatusOk, sort.getSortedWithCompare(&p, &equal));
    } while (p && equal >= 1);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(2, static_cast<unsigned char*>(p)[0]);
    sort.endResortRange();
    ASSERT_EQ(KoStatusOk, sort.resortRange(1, 1));
    std::vector<int> range;
    for (expectOk(sort.getFirstRecordInRange(&p)); p; expectOk(sort.getNextRecordInRange(&p))) {
      range.push_back(static_cast<unsigned char*>(p)[0] * 100 + static_cast<unsigned char*>(p)[1]);
    }
    ASSERT_EQ(12u, range.size()) << (spill ? "spilled" : "in memory");
    for (int i = 0; i < 12; ++i) EXPECT_EQ(100 + 11 - i, range[i]);
  }
}

// A sort with start key 1 reads in the order of key 1 after a range resort (which sets the
// start key back to 0), in memory and from 2 to 45 runs: a full read merges the runs by the
// key they were sorted with, and so does reading on after a range.
TEST_F(KoSortTest, AfterARangeResortReadingKeepsTheStartKeyOrder) {
  constexpr uint16_t kLength = 128;
  constexpr uint32_t kLoad = perLoad(kLength);
  std::mt19937 rng(22);
  for (uint32_t runs = 1; runs <= 45; ++runs) {
    uint32_t count = runs == 1 ? kLoad : (runs - 1) * kLoad + 1 + rng() % (kLoad - 1);
    std::vector<unsigned char> record(kLength, 0);
    for (bool withRange : {false, true}) {
      KoSort sort(kLength);
      ASSERT_EQ(KoStatusOk, sort.addKey(0, 0, 1));
      ASSERT_EQ(KoStatusOk, sort.addKey(0, 1, 1));
      sort.setStartKey(1);
      koTestSetLargestFree(0);
      for (uint32_t i = 0; i < count; ++i) {
        record[0] = static_cast<unsigned char>(rng());
        record[1] = static_cast<unsigned char>(rng());
        std::memcpy(&record[2], &i, 4);
        ASSERT_EQ(KoStatusOk, sort.addRecord(record.data()));
      }
      koTestSetLargestFree(0xFFFFFFFFu);
      ASSERT_EQ(runs, sort.isSpilled() ? sort.getRunCount() + 1u : 1u);
      void* p = nullptr;
      for (int i = 0; i < 7; ++i) ASSERT_EQ(KoStatusOk, sort.getSorted(&p));
      std::string where = std::to_string(runs) + " runs" + (withRange ? ", a range" : "");
      if (withRange) {
        sort.startResortRange();
        for (int i = 0; i < 300; ++i) ASSERT_EQ(KoStatusOk, sort.getSorted(&p));
        sort.endResortRange();
        ASSERT_EQ(KoStatusOk, sort.resortRange(1, 1));
        // The range, then the records after it: one sequence in the order of key 1.
        std::vector<unsigned char> keys;
        for (expectOk(sort.getFirstRecordInRange(&p)); p; expectOk(sort.getNextRecordInRange(&p)))
          keys.push_back(static_cast<unsigned char*>(p)[1]);
        EXPECT_EQ(300u, keys.size()) << where;
        for (expectOk(sort.getSorted(&p)); p; expectOk(sort.getSorted(&p)))
          keys.push_back(static_cast<unsigned char*>(p)[1]);
        EXPECT_EQ(count - 6, keys.size()) << where;
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << where << ": reading on after the range";
      } else {
        ASSERT_EQ(KoStatusOk, sort.resortRange(1, 1));  // an empty range: nothing to do
      }
      std::vector<unsigned char> keys;
      std::vector<bool> seen(count, false);
      ASSERT_EQ(KoStatusOk, sort.getFirstRecord(&p));
      while (p) {
        uint32_t serial;
        std::memcpy(&serial, static_cast<unsigned char*>(p) + 2, 4);
        ASSERT_LT(serial, count);
        ASSERT_FALSE(seen[serial]) << where;
        seen[serial] = true;
        keys.push_back(static_cast<unsigned char*>(p)[1]);
        ASSERT_EQ(KoStatusOk, sort.getNextRecord(&p));
      }
      EXPECT_EQ(count, keys.size()) << where;
      size_t inversions = 0;
      for (size_t i = 1; i < keys.size(); ++i) inversions += keys[i - 1] > keys[i];
      EXPECT_EQ(0u, inversions) << where << ": a full read after the resort";
    }
  }
}

TEST_F(KoSortTest, SpillWriteFailureReportsAndLeavesNoFile) {
  std::string name;
  {
    KoSort sort(kSmall);
    ASSERT_EQ(KoStatusOk, sort.addKey(0, kNumber, 4));
    std::vector<Record> records = randomRecords(kPerLoad24 + 1, kSmall, 3);
    koTestSetLargestFree(0);
    for (uint32_t i = 0; i < kPerLoad24; ++i) ASSERT_EQ(KoStatusOk, sort.addRecord(records[i].data()));
    koTestClearLastReport();
    koTestFailIo(KoTestIoWrite, 1);
    EXPECT_EQ(KoStatusFailed, sort.addRecord(records.back().data()));
    koTestFailIo(0, 0);
    EXPECT_EQ(kMsgDiskFull, lastReportId());
    EXPECT_STREQ("Insufficient disk space.", errors_.getLastError()->getErrorText());
    name = sort.getTempFileName();
    ASSERT_FALSE(name.empty());
#if defined(_WIN32)
    EXPECT_EQ(1, bosexist(name.c_str())) << "deleted when its handle closes";
#else
    EXPECT_EQ(0, bosexist(name.c_str())) << "the name goes as soon as the file is made";
#endif
  }
  EXPECT_EQ(0, bosexist(name.c_str()));
}

// Every memory and file failure on the way through a spilled sort, its search and a range
// resort: failure reported, nothing leaked, the object destroyable. No list is installed,
// so that the records of earlier runs do not count as leaks.
TEST(KoSortFaultTest, WalksThroughASpilledSort) {
  std::vector<Record> records = randomRecords(3 * perLoad(240) + 5, 240, 11);
  auto run = [&]() {
    KoSort sort(240);
    for (const KeySpec& k : kKeys)
      if (sort.addKey(k.type, k.offset, k.length)) return false;
    koTestSetLargestFree(0);
    for (const Record& r : records)
      if (sort.addRecord(r.data())) return false;
    void* p;
    uint32_t equal;
    for (int i = 0; i < 100; ++i)
      if (sort.getSortedWithCompare(&p, &equal)) return false;
    sort.startResortRange();
    for (int i = 0; i < 300; ++i)
      if (sort.getSorted(&p)) return false;
    sort.endResortRange();
    if (sort.resortRange(1, 1) || sort.getFirstRecordInRange(&p)) return false;
    if (sort.getFirstRecordWithKey(records[7].data(), &p) || !p) return false;
    if (sort.reSort()) return false;
    uint32_t n = 0;
    if (sort.getFirstRecord(&p)) return false;
    for (; p; ++n)
      if (sort.getNextRecord(&p)) return false;
    return n == records.size();
  };
  EXPECT_GT(walkMemoryFaults(run), 2u);
  EXPECT_GT(walkIoFaults(KoTestIoOpen | KoTestIoRead | KoTestIoWrite, 0, run), 10u);
  koTestSetLargestFree(0xFFFFFFFFu);
}

// Text keys order by the locale's rule, which is not the byte order, on a double-byte page
// as on a one-byte one.
class KoSortTextTest : public CodePageTest {};

TEST_P(KoSortTextTest, TextKeysFollowTheLocaleOrder) {
  std::vector<std::string> words = {"b", "B", "a", "A", "ab", "\x82\xa0", "\x82\xa2", "z", "Z", "\x88\x9f"};
  if (!dbcs()) words.resize(5);
  KoSort sort(4);
  ASSERT_EQ(KoStatusOk, sort.addKey(KoSort::KeyText, 0, 4));
  for (std::string w : words) {
    w.resize(4, '\0');
    ASSERT_EQ(KoStatusOk, sort.addRecord(w.data()));
  }
  std::vector<std::string> got;
  void* p;
  for (expectOk(sort.getFirstRecord(&p)); p; expectOk(sort.getNextRecord(&p)))
    got.emplace_back(static_cast<char*>(p), 4);
  ASSERT_EQ(words.size(), got.size());
  bool differsFromBytes = false;
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_LE(strCompareIntl(got[i - 1].data(), 4, got[i].data(), 4), 0) << i;
    if (std::memcmp(got[i - 1].data(), got[i].data(), 4) > 0) differsFromBytes = true;
  }
  EXPECT_TRUE(differsFromBytes);
}

KO_CODE_PAGE_TESTS(KoSortTextTest);

}  // namespace
