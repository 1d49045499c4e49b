#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ko/kosort.h"
#include "ko/kosorted.h"
#include "ko/corehooks.h"
#include "support/faultwalk.h"

namespace {

// An ordered key with a tag that tells equal keys apart. sign -1 reverses the order, so
// the same array holds its elements in descending order. Every compare call is counted on
// the object that received it; destruction is counted where the test asks.
class Key : public KoObject {
 public:
  explicit Key(int32_t key, int32_t tag = 0, int16_t sign = 1, int* destroyed = nullptr)
      : key_(key), tag_(tag), sign_(sign), destroyed_(destroyed) {}
  ~Key() override {
    if (destroyed_) ++*destroyed_;
  }
  int16_t compare(const KoObject* other) const override {
    ++asReceiver;
    int32_t k = static_cast<const Key*>(other)->key_;
    return static_cast<int16_t>(key_ < k ? -sign_ : (key_ > k ? sign_ : 0));
  }
  int32_t key() const { return key_; }
  int32_t tag() const { return tag_; }

  mutable uint32_t asReceiver = 0;

 private:
  int32_t key_;
  int32_t tag_;
  int16_t sign_;
  int* destroyed_;
};

// A client that keeps its elements in the order of addition, as the error list does.
class AddOrderArray : public KoSortedArray {
 public:
  explicit AddOrderArray(uint32_t flags) { setOrderFlags(flags); }
  // Puts the elements in order and lets add keep it from then on.
  KoStatus resort() {
    KoStatus status = realResort();
    if (status == KoStatusOk) clearOrderFlags(getOrderFlags());
    return status;
  }
};

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

Pairs contents(const KoSortedArray& a) {
  Pairs out;
  for (uint32_t i = 0; i < a.getCount(); ++i) {
    auto* k = static_cast<const Key*>(a.getAt(i));
    out.emplace_back(k->key(), k->tag());
  }
  return out;
}

std::vector<uint32_t> contents(const KoSortedArrayU32& a) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < a.getCount(); ++i) out.push_back(a.getAt(i));
  return out;
}

// One key per value, tagged with its position (the order of addition). They live outside
// the library's allocator, so only the arrays' own slots count as allocations.
std::vector<Key> makeKeys(const std::vector<int32_t>& values, int16_t sign = 1) {
  std::vector<Key> keys;
  keys.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i) keys.emplace_back(values[i], static_cast<int32_t>(i), sign);
  return keys;
}

// What the array must hold after adding keys in order: sorted by key (descending for sign
// -1), equal keys in the order in which they were added.
Pairs stableSorted(const std::vector<Key>& keys, int16_t sign) {
  Pairs out;
  for (const Key& k : keys) out.emplace_back(k.key(), k.tag());
  std::stable_sort(out.begin(), out.end(), [sign](const auto& a, const auto& b) {
    return sign > 0 ? a.first < b.first : a.first > b.first;
  });
  return out;
}

// Every test gives back what it takes. Context goes into the failure messages rather than
// SCOPED_TRACE: on Win32 GoogleTest's per-thread storage starts a watcher thread, whose
// attach to the library takes a thread record and would look like a leak here.
class SortedArrayTest : public ::testing::Test {
 protected:
  void SetUp() override { live_ = koTestLiveAllocations(); }
  void TearDown() override { EXPECT_EQ(live_, koTestLiveAllocations()); }
  int32_t live_ = 0;
};

TEST_F(SortedArrayTest, U32KeepsNumericOrderAndFindsInsertionPoints) {
  KoSortedArrayU32 a;
  uint32_t index = 99;
  EXPECT_EQ(0u, a.findIndexOf(7, index));
  EXPECT_EQ(0u, index);

  for (uint32_t v : {5u, 3u, 5u, 1u}) ASSERT_EQ(KoStatusOk, a.add(v));
  EXPECT_EQ((std::vector<uint32_t>{1, 3, 5, 5}), contents(a));
  struct Case {
    uint32_t value;
    uint32_t found;
    std::vector<uint32_t> indexes;  // any of a run of equal values may be reported
  } cases[] = {
      {4, 0, {2}}, {0, 0, {0}}, {9, 0, {4}}, {2, 0, {1}}, {1, 1, {0}}, {3, 1, {1}}, {5, 1, {2, 3}},
  };
  for (const Case& c : cases) {
    index = 99;
    EXPECT_EQ(c.found, a.findIndexOf(c.value, index)) << c.value;
    EXPECT_NE(c.indexes.end(), std::find(c.indexes.begin(), c.indexes.end(), index)) << c.value << " at " << index;
  }

  // Values above 2^31 sort above the rest: the comparison is unsigned.
  KoSortedArrayU32 wide;
  for (uint32_t v : {0xFFFFFFFFu, 0u, 0x80000000u, 0x7FFFFFFFu, 1u}) ASSERT_EQ(KoStatusOk, wide.add(v));
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF}), contents(wide));
  EXPECT_EQ(1u, wide.findIndexOf(0xFFFFFFFF, index));
  EXPECT_EQ(4u, index);
}

// Keys 10, 20, ... (or their reverse): every probe below, between, on and above them, on
// sizes around the first element and the growth step. A probe that sorts before element 0
// must not take the search's upper bound below zero.
TEST_F(SortedArrayTest, BinarySearchOnEveryPosition) {
  for (int16_t sign : {1, -1}) {
    for (uint32_t n : {1u, 2u, 3u, 4u, 7u, 16u, 17u, 33u}) {
      std::vector<int32_t> values;
      for (uint32_t i = 0; i < n; ++i) values.push_back(10 * static_cast<int32_t>(i + 1));
      std::vector<Key> keys = makeKeys(values, sign);
      KoSortedArray a;
      KoSortedArrayU32 u;
      for (Key& k : keys) ASSERT_EQ(KoStatusOk, a.add(&k));
      for (int32_t v : values) ASSERT_EQ(KoStatusOk, u.add(static_cast<uint32_t>(v)));

      // Position p (0..n) in the array's own order: the element there, and the gap before it.
      for (uint32_t p = 0; p <= n; ++p) {
        int32_t element = sign > 0 ? 10 * static_cast<int32_t>(p + 1) : 10 * static_cast<int32_t>(n - p);
        int32_t gap = element - 5 * sign;
        std::string at = "sign " + std::to_string(sign) + " n " + std::to_string(n) + " p " + std::to_string(p);
        uint32_t index = 99;
        Key probeGap(gap, 0, sign);
        EXPECT_EQ(0u, a.findIndexOf(&probeGap, index)) << at;
        EXPECT_EQ(p, index) << at;
        if (p < n) {
          Key probe(element, 0, sign);
          EXPECT_EQ(1u, a.findIndexOf(&probe, index)) << at;
          EXPECT_EQ(p, index) << at;
        }
        if (sign > 0) {
          EXPECT_EQ(0u, u.findIndexOf(static_cast<uint32_t>(gap), index)) << at;
          EXPECT_EQ(p, index) << at;
          if (p < n) {
            EXPECT_EQ(1u, u.findIndexOf(static_cast<uint32_t>(element), index)) << at;
            EXPECT_EQ(p, index) << at;
          }
        }
      }
    }
  }
}

// Equal keys go after the whole run of their equals, wherever the search lands in it.
TEST_F(SortedArrayTest, AddKeepsEqualKeysInOrderOfAddition) {
  std::vector<int32_t> shuffled;
  uint32_t seed = 12345;
  for (int i = 0; i < 300; ++i) {
    seed = seed * 1103515245u + 12345u;
    shuffled.push_back(static_cast<int32_t>((seed >> 16) % 9));
  }
  const std::vector<std::vector<int32_t>> inputs = {
      {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7},  // one run across a growth
      {1, 1, 1, 2, 3, 1, 1},                                             // run at the start
      {1, 2, 3, 3, 3, 3, 3},                                             // run at the end
      {5, 1, 9, 5, 1, 9, 5, 1, 9, 5},                                    // interleaved runs
      {9, 8, 8, 7, 6, 6, 6, 5, 4, 3, 3, 2, 1, 1, 0, 0},                  // reverse of the order
      shuffled,
  };
  for (int16_t sign : {1, -1}) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      std::vector<Key> keys = makeKeys(inputs[i], sign);
      KoSortedArray a;
      for (Key& k : keys) ASSERT_EQ(KoStatusOk, a.add(&k));
      EXPECT_EQ(stableSorted(keys, sign), contents(a)) << "input " << i << " sign " << sign;

      if (sign > 0) {
        KoSortedArrayU32 u;
        std::vector<uint32_t> expected;
        for (int32_t v : inputs[i]) {
          ASSERT_EQ(KoStatusOk, u.add(static_cast<uint32_t>(v)));
          expected.push_back(static_cast<uint32_t>(v));
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, contents(u)) << "input " << i;
      }
    }
  }
}

TEST_F(SortedArrayTest, OrderFlagsMakeAddAppend) {
  for (uint32_t flags : {uint32_t{KoSortedArray::OrderFlagUnsorted}, uint32_t{KoSortedArray::OrderFlagKeepAddOrder},
                         uint32_t{KoSortedArray::OrderFlagUnsorted | KoSortedArray::OrderFlagKeepAddOrder}}) {
    std::vector<Key> keys = makeKeys({3, 1, 2, 1, 0});
    AddOrderArray a(flags);
    EXPECT_EQ(flags, a.getOrderFlags());
    for (Key& k : keys) ASSERT_EQ(KoStatusOk, a.add(&k));
    EXPECT_EQ((Pairs{{3, 0}, {1, 1}, {2, 2}, {1, 3}, {0, 4}}), contents(a)) << flags;
    uint32_t index = 99;
    Key two(2);
    EXPECT_EQ(1u, a.seqFindIndexOf(&two, index));
    EXPECT_EQ(2u, index);
  }
  EXPECT_EQ(0u, KoSortedArray().getOrderFlags());
}

// Elements added out of order are sorted in place by their compare, equal ones in the
// order the record sort gives an object key over the same slots, and the array then
// searches and inserts as one that was sorted all along.
TEST_F(SortedArrayTest, RealResortOrdersElementsAddedOutOfOrder) {
  std::mt19937 rng(5);
  for (uint32_t n : {0u, 1u, 2u, 4u, 5u, 152u, 3000u}) {
    for (int16_t sign : {int16_t{1}, int16_t{-1}}) {
      std::vector<int32_t> values(n);
      for (int32_t& v : values) v = static_cast<int32_t>(rng() % (n / 2 + 1));
      std::vector<Key> keys = makeKeys(values, sign);
      Key extra(static_cast<int32_t>(n / 4), -1, sign);
      AddOrderArray a(KoSortedArray::OrderFlagUnsorted);
      for (Key& k : keys) ASSERT_EQ(KoStatusOk, a.add(&k));
      std::vector<void*> records(a.getSlots(), a.getSlots() + n);
      ASSERT_EQ(KoStatusOk, a.resort()) << n;
      Pairs got = contents(a);
      Pairs expected = stableSorted(keys, sign);
      ASSERT_EQ(expected.size(), got.size());
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(expected[i].first, got[i].first) << n << " at " << i;
      KoSort sort(static_cast<uint16_t>(sizeof(void*)));
      ASSERT_EQ(KoStatusOk, sort.addKey(KoSort::KeyObject, 0, static_cast<uint16_t>(sizeof(void*))));
      sort.setBuf(n, records.data());
      ASSERT_EQ(KoStatusOk, sort.sortBuf());
      for (uint32_t i = 0; i < n; ++i)
        ASSERT_EQ(static_cast<const Key*>(records[i])->tag(), got[i].second) << n << " at " << i;
      std::sort(got.begin(), got.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(expected, got) << "every element once, " << n;
      ASSERT_EQ(KoStatusOk, a.add(&extra));
      uint32_t index = 0;
      EXPECT_EQ(1u, a.findIndexOf(&extra, index));
      EXPECT_EQ(0, a.getAt(index)->compare(&extra));
    }
  }
}

TEST_F(SortedArrayTest, SeqFindIndexOfGivesTheFirstEqualElement) {
  KoSortedArray a;
  uint32_t index = 77;
  Key two(2);
  EXPECT_EQ(0u, a.seqFindIndexOf(&two, index));
  EXPECT_EQ(77u, index);

  std::vector<Key> keys = makeKeys({2, 3, 2, 1, 2});
  for (Key& k : keys) ASSERT_EQ(KoStatusOk, a.add(&k));
  EXPECT_EQ(1u, a.seqFindIndexOf(&two, index));
  EXPECT_EQ(1u, index);
  EXPECT_EQ(0, static_cast<const Key*>(a.getAt(index))->tag());
  Key four(4);
  index = 77;
  EXPECT_EQ(0u, a.seqFindIndexOf(&four, index));
  EXPECT_EQ(77u, index);
}

// The binary search and add ask the object in hand to compare itself with the stored
// elements (a search key may be of another class than the elements); the linear search and
// the duplicate removal ask the stored elements.
TEST_F(SortedArrayTest, CompareIsAskedOfTheRightSide) {
  std::vector<Key> keys = makeKeys({1, 2, 3, 4, 5});
  KoSortedArray a;
  for (Key& k : keys) ASSERT_EQ(KoStatusOk, a.add(&k));
  auto storedCalls = [&] {
    uint32_t n = 0;
    for (Key& k : keys) n += std::exchange(k.asReceiver, 0);
    return n;
  };
  storedCalls();

  uint32_t index;
  Key probe(4);
  a.findIndexOf(&probe, index);
  EXPECT_GT(probe.asReceiver, 0u);
  EXPECT_EQ(0u, storedCalls());

  Key added(3);
  ASSERT_EQ(KoStatusOk, a.add(&added));
  EXPECT_GT(added.asReceiver, 0u);
  EXPECT_EQ(0u, storedCalls());

  probe.asReceiver = 0;
  a.seqFindIndexOf(&probe, index);
  EXPECT_EQ(0u, probe.asReceiver);
  EXPECT_GT(storedCalls(), 0u);

  added.asReceiver = 0;
  a.removeDuplicates();
  EXPECT_EQ(0u, added.asReceiver);  // the later of two equals is only the argument
  EXPECT_GT(storedCalls(), 0u);
}

TEST_F(SortedArrayTest, DuplicatesLeaveTheFirstOfEachRun) {
  struct Case {
    std::vector<int32_t> input;
    Pairs kept;
  } cases[] = {
      {{}, {}},
      {{4}, {{4, 0}}},
      {{1, 2, 3}, {{1, 0}, {2, 1}, {3, 2}}},
      {{6, 6, 6, 6}, {{6, 0}}},
      {{3, 1, 3, 2, 1, 3, 3}, {{1, 1}, {2, 3}, {3, 0}}},
  };
  for (bool destroy : {true, false}) {
    for (const Case& c : cases) {
      int destroyed = 0;
      KoSortedArray a;
      a.setFlags(KoArray::FlagOwnsElements);
      std::vector<Key*> all;
      for (size_t i = 0; i < c.input.size(); ++i) {
        Key* k = new Key(c.input[i], static_cast<int32_t>(i), 1, &destroyed);
        ASSERT_NE(nullptr, k);
        all.push_back(k);
        ASSERT_EQ(KoStatusOk, a.add(k));
      }
      if (destroy) {
        a.deleteDuplicates();
      } else {
        a.removeDuplicates();
      }
      EXPECT_EQ(c.kept, contents(a)) << "destroy " << destroy << " size " << c.input.size();
      size_t dropped = c.input.size() - c.kept.size();
      EXPECT_EQ(destroy ? dropped : 0u, static_cast<size_t>(destroyed));
      if (!destroy) {
        // What was taken out is the caller's now: still alive, freed here.
        for (Key* k : all) {
          if (!a.doesExist(k)) delete k;
        }
        EXPECT_EQ(dropped, static_cast<size_t>(destroyed));
      }
    }
  }
}

// Every growth of either array fails in turn: add reports it, the array keeps exactly what
// it held, and the next add succeeds in the right place.
TEST_F(SortedArrayTest, FailedAddLeavesTheArrayUnchanged) {
  std::vector<int32_t> values;
  for (int32_t i = 0; i < 40; ++i) values.push_back((i * 17) % 11);  // front, middle, end, runs
  // Growing allocates the first slots and resizes them after that: a resize asks nothing of
  // the allocator when the chunk already has room, once when it grows in place, twice when
  // it moves (the resize, then the new chunk), so a walk sees between one and twice as many
  // failure points as there are growths.
  struct Case {
    uint32_t growth;
    uint32_t orderFlags;
    uint32_t growths;
  } cases[] = {
      {KoArray::kDefaultGrowth, 0, 3},  // slots for 16, 32, 48
      {0, 0, 7},                        // doubling: 1, 2, 4, 8, 16, 32, 64
      {KoArray::kDefaultGrowth, KoSortedArray::OrderFlagUnsorted | KoSortedArray::OrderFlagKeepAddOrder, 3},
  };
  for (const Case& c : cases) {
    std::string at = "growth " + std::to_string(c.growth) + " flags " + std::to_string(c.orderFlags);
    uint32_t points = walkMemoryFaults([&] {
      std::vector<Key> keys = makeKeys(values);
      AddOrderArray a(c.orderFlags);
      a.setGrowth(c.growth);
      for (Key& k : keys) {
        Pairs before = contents(a);
        if (a.add(&k) == KoStatusOk) continue;
        EXPECT_EQ(before, contents(a)) << at;
        EXPECT_EQ(KoStatusOk, a.add(&k)) << at;
        if (c.orderFlags == 0) {
          std::vector<Key> upTo(keys.begin(), keys.begin() + k.tag() + 1);
          EXPECT_EQ(stableSorted(upTo, 1), contents(a)) << at;
        }
        return false;
      }
      return true;
    });
    EXPECT_LE(c.growths, points + (c.growth ? 0 : 2)) << at;  // the smallest doublings may fit
    EXPECT_GE(2 * c.growths - 1, points) << at;

    points = walkMemoryFaults([&] {
      KoSortedArrayU32 u;
      u.setGrowth(c.growth);
      std::vector<uint32_t> added;
      for (int32_t v : values) {
        std::vector<uint32_t> before = contents(u);
        if (u.add(static_cast<uint32_t>(v)) == KoStatusOk) {
          added.push_back(static_cast<uint32_t>(v));
          continue;
        }
        EXPECT_EQ(before, contents(u)) << at;
        EXPECT_EQ(KoStatusOk, u.add(static_cast<uint32_t>(v))) << at;
        added.push_back(static_cast<uint32_t>(v));
        std::sort(added.begin(), added.end());
        EXPECT_EQ(added, contents(u)) << at;
        return false;
      }
      return true;
    });
    EXPECT_LE(c.growths, points + (c.growth ? 0 : 2)) << at;
    EXPECT_GE(2 * c.growths - 1, points) << at;
  }
}

}  // namespace
