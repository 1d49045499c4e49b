#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "ko/kodictio.h"
#include "ko/koerror.h"
#include "ko/corehooks.h"
#include "ko/testhooks.h"
#include "platform/platform.h"
#include "support/codepage.h"
#include "support/errorlist.h"
#include "support/faultwalk.h"
#include "support/string_models.h"

namespace {

// Data and key objects that count their destructions.
class Tracked : public KoObject {
 public:
  Tracked(int id, int* deaths) : id_(id), deaths_(deaths) {}
  ~Tracked() override { ++*deaths_; }
  int id() const { return id_; }

 private:
  int id_;
  int* deaths_;
};

class TrackedKey : public KoString {
 public:
  explicit TrackedKey(int* deaths) : deaths_(deaths) {}
  ~TrackedKey() override { ++*deaths_; }

 private:
  int* deaths_;
};

// A key that lives on the allocator, as keys handed to a dictionary do.
KoString* newKey(const char* text, int* deaths = nullptr) {
  KoString* k = deaths ? new TrackedKey(deaths) : new KoString;
  if (!k || k->initialize(text)) {
    delete k;
    return nullptr;
  }
  return k;
}

KoSubString view(const char* text) {
  return KoSubString(reinterpret_cast<const unsigned char*>(text), static_cast<uint32_t>(std::strlen(text)));
}

int idOf(KoObject* o) { return o ? static_cast<Tracked*>(o)->id() : -1; }

// A set of a host's own: numbers kept as pointers to them, equal by value, all in one
// bucket chain when the hash is constant.
class NumberSet : public KoSet {
 public:
  explicit NumberSet(bool oneChain) : oneChain_(oneChain) {}
  uint32_t doHash(const void* e) const override { return oneChain_ ? 7 : *static_cast<const uint32_t*>(e); }
  unsigned int areEqual(const void* a, const void* b) const override {
    ++equalCalls;
    return *static_cast<const uint32_t*>(a) == *static_cast<const uint32_t*>(b);
  }
  mutable uint32_t equalCalls = 0;
  using KoSet::add;
  using KoSet::find;
  using KoSet::initialize;
  using KoSet::reset;
  const void* at(int32_t bucket) const { return bucket < 0 ? nullptr : getBucket(static_cast<uint16_t>(bucket)); }

 private:
  bool oneChain_;
};

TEST(KoSetDerived, FindsByTheHostsEqualityAcrossGrowthAndReset) {
  for (bool oneChain : {false, true}) {
    int32_t live = koTestLiveAllocations();
    std::vector<uint32_t> numbers(100);
    for (uint32_t i = 0; i < 100; ++i) numbers[i] = i * 1000;
    NumberSet set(oneChain);
    ASSERT_EQ(KoStatusOk, set.initialize(3));
    for (uint32_t& n : numbers) ASSERT_EQ(KoStatusOk, set.add(&n));
    EXPECT_EQ(100u, set.getEntryCount());
    for (uint32_t i = 0; i < 100; ++i) {
      uint32_t probe = i * 1000;  // an equal number elsewhere in memory
      EXPECT_EQ(&numbers[i], set.at(set.find(&probe))) << i;
    }
    uint32_t absent = 1;
    EXPECT_EQ(-1, set.find(&absent));
    set.reset();
    EXPECT_EQ(live, koTestLiveAllocations());
    EXPECT_EQ(0u, set.getBucketCount());
    EXPECT_EQ(0u, set.getHighestCount());
    EXPECT_EQ(75u, set.getLoadLimit());
    EXPECT_EQ(25u, set.getGrowth());
    EXPECT_EQ(-1, set.find(&numbers[0]));
    ASSERT_EQ(KoStatusOk, set.add(&numbers[5]));
    EXPECT_EQ(&numbers[5], set.at(set.find(&numbers[5])));
  }
}

// Every element of one long chain carries the same mark, so each is a candidate: a probe
// asks the host's equality once per element it passes, never twice for the same one, and
// stops at the element that matches.
TEST(KoSetDerived, AProbeAsksTheHostOncePerElementOfTheChain) {
  std::vector<uint32_t> numbers(100);
  NumberSet set(true);
  for (uint32_t i = 0; i < 100; ++i) {
    numbers[i] = i * 1000;
    ASSERT_EQ(KoStatusOk, set.add(&numbers[i]));
  }
  uint32_t absent = 1;
  set.equalCalls = 0;
  EXPECT_EQ(-1, set.find(&absent));
  EXPECT_EQ(100u, set.equalCalls);
  for (uint32_t i : {0u, 1u, 7u, 8u, 9u, 57u, 99u}) {
    uint32_t probe = i * 1000;
    set.equalCalls = 0;
    EXPECT_EQ(&numbers[i], set.at(set.find(&probe))) << i;
    EXPECT_EQ(i + 1, set.equalCalls) << i;
  }
}

// The table doubles when the next key would pass the load limit: 12 keys fill 17 buckets to
// the limit, and the 13th doubles them to 34.
TEST(KoDictionaryGrowth, ThirteenthKeyDoublesSeventeenBucketsToThirtyFour) {
  KoDictionary d;
  EXPECT_EQ(0u, d.getBucketCount());
  ASSERT_EQ(KoStatusOk, d.initialize(12));
  EXPECT_EQ(17u, d.getBucketCount());
  for (uint32_t k = 1; k <= 12; ++k) ASSERT_EQ(KoStatusOk, d.addAssoc(k, k * 10));
  EXPECT_EQ(17u, d.getBucketCount());
  ASSERT_EQ(KoStatusOk, d.addAssoc(13u, 130u));
  EXPECT_EQ(34u, d.getBucketCount());
  EXPECT_EQ(25u, d.getGrowth()) << "the growth percentage is still reported";
  EXPECT_EQ(13u, d.getEntryCount());
  EXPECT_EQ(13u, d.getHighestCount());
  for (uint32_t k = 1; k <= 13; ++k) {
    EXPECT_EQ(1u, d.doesExist(k)) << k;
    EXPECT_EQ(k * 10, d.getIntForKey(k)) << k;
  }
}

TEST(KoDictionaryGrowth, NeverSizedSetAnswersAbsentAndSizesItselfOnFirstAdd) {
  KoDictionary d;
  KoSubString key = view("DSN");
  EXPECT_EQ(0u, d.doesExist(7u));
  EXPECT_EQ(0u, d.doesExist(&key));
  EXPECT_EQ(nullptr, d.getPtrForKey(&key));
  EXPECT_EQ(0u, d.getBucketCount());
  ASSERT_EQ(KoStatusOk, d.addAssoc(7u, 70u));
  EXPECT_EQ(KoSet::kDefaultSize * 100u / 75u + 1, d.getBucketCount());
  EXPECT_EQ(70u, d.getIntForKey(7u));
}

TEST(KoDictionaryGrowth, InitializeOfAFilledSetKeepsEveryKey) {
  KoDictionary d;
  for (uint32_t k = 0; k < 40; ++k) ASSERT_EQ(KoStatusOk, d.addAssoc(k, k + 1));
  ASSERT_EQ(KoStatusOk, d.initialize(500));
  EXPECT_EQ(500u * 100 / 75 + 1, d.getBucketCount());
  // Asking for fewer entries than present sizes for those present.
  ASSERT_EQ(KoStatusOk, d.initialize(1));
  EXPECT_EQ(40u * 100 / 75 + 1, d.getBucketCount());
  for (uint32_t k = 0; k < 40; ++k) EXPECT_EQ(k + 1, d.getIntForKey(k)) << k;
}

// Random keys, many of them sharing buckets and wrapping from bucket 0 to the last, checked
// against a model: every present key with its data, and absent keys absent.
TEST(KoDictionaryProbing, AgreesWithAModelOverManyCollidingKeys) {
  std::mt19937 rng(12345);
  KoDictionary d;
  ASSERT_EQ(KoStatusOk, d.initialize(4));
  std::unordered_map<uint32_t, uint32_t> model;
  while (model.size() < 5000) {
    uint32_t key = rng() % 20000 * 4096;  // multiples of a power of two stress the hash
    if (model.count(key)) continue;
    model[key] = rng();
    ASSERT_EQ(KoStatusOk, d.addAssoc(key, model[key]));
  }
  EXPECT_EQ(5000u, d.getEntryCount());
  EXPECT_LE(d.getEntryCount(), d.getBucketCount() * 75u / 100u);
  for (const auto& kv : model) ASSERT_EQ(kv.second, d.getIntForKey(kv.first)) << kv.first;
  for (uint32_t i = 0; i < 20000; ++i) {
    uint32_t key = i * 4096;
    EXPECT_EQ(model.count(key) ? 1u : 0u, d.doesExist(key)) << key;
  }
  EXPECT_EQ(0u, d.doesExist(1u));
}

TEST(KoDictionaryProbing, SubstringKeysWithACommonPrefixStayApart) {
  KoDictionary d;
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) texts.push_back("attribute" + std::to_string(i));
  int deaths = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    KoString* k = newKey(texts[i].c_str());
    ASSERT_NE(nullptr, k);
    ASSERT_EQ(KoStatusOk, d.addAssoc(k, new Tracked(static_cast<int>(i), &deaths)));
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    KoSubString key = view(texts[i].c_str());
    EXPECT_EQ(static_cast<int>(i), idOf(d.getPtrForKey(&key))) << texts[i];
  }
  KoSubString absent = view("attribute300");
  EXPECT_EQ(0u, d.doesExist(&absent));
  d.deleteKeyAndData();
  EXPECT_EQ(300, deaths);
  EXPECT_EQ(0u, d.getEntryCount());
}

// A key added twice (callers are to prevent it) does not push the first one out: it stays
// the one found, and both associations are still deleted with the dictionary.
TEST(KoDictionaryProbing, SecondAddOfAKeyLeavesTheFirstInPlace) {
  int32_t live = koTestLiveAllocations();
  {
    KoDictionary d;
    ASSERT_EQ(KoStatusOk, d.addAssoc(5u, 1u));
    ASSERT_EQ(KoStatusOk, d.addAssoc(5u, 2u));
    EXPECT_EQ(1u, d.getIntForKey(5u));
    EXPECT_EQ(2u, d.getEntryCount());
  }
  EXPECT_EQ(live, koTestLiveAllocations());
}

TEST(KoDictionaryAbsent, AbsentKeysGiveZeroNullAndFalse) {
  int deaths = 0;
  KoDictionary d;
  KoSeqDictionary s;
  ASSERT_EQ(KoStatusOk, d.addAssoc(1u, 11u));
  ASSERT_EQ(KoStatusOk, d.addAssoc(2u, new Tracked(2, &deaths)));
  ASSERT_EQ(KoStatusOk, d.addAssoc(newKey("present"), new Tracked(3, &deaths)));
  ASSERT_EQ(KoStatusOk, s.addAssoc(1u, 11u));
  ASSERT_EQ(KoStatusOk, s.addAssoc(2u, new Tracked(2, &deaths)));
  ASSERT_EQ(KoStatusOk, s.addAssoc(newKey("present"), new Tracked(3, &deaths)));
  KoSubString absent = view("absent");
  KoSubString present = view("present");
  EXPECT_EQ(0u, d.getIntForKey(3u));
  EXPECT_EQ(nullptr, d.getPtrForKey(3u));
  EXPECT_EQ(nullptr, d.getPtrForKey(&absent));
  EXPECT_EQ(0u, d.doesExist(3u));
  EXPECT_EQ(0u, d.doesExist(&absent));
  EXPECT_EQ(0u, s.getIntForKey(3u));
  EXPECT_EQ(nullptr, s.getPtrForKey(3u));
  EXPECT_EQ(nullptr, s.getPtrForKey(&absent));
  EXPECT_EQ(0u, s.doesExist(3u));
  EXPECT_EQ(0u, s.doesExist(&absent));
  EXPECT_EQ(3u, s.getIndexForKey(3u));
  EXPECT_EQ(3u, s.getIndexForKey(absent));
  // The present ones, through every kind of lookup.
  EXPECT_EQ(11u, d.getIntForKey(1u));
  EXPECT_EQ(2, idOf(d.getPtrForKey(2u)));
  EXPECT_EQ(3, idOf(d.getPtrForKey(&present)));
  EXPECT_EQ(11u, s.getIntForKey(1u));
  EXPECT_EQ(2, idOf(s.getPtrForKey(2u)));
  EXPECT_EQ(3, idOf(s.getPtrForKey(&present)));
  EXPECT_EQ(2u, s.getIndexForKey(present));
  d.deleteKeyAndData();
  s.deleteKeyAndData();
  EXPECT_EQ(4, deaths);
}

// The case-blind match: one-byte characters upper-cased, two-byte characters exactly. On
// code page 932 "\x82\x61" is one two-byte character, so it does not match "\x82\x41";
// on 1252 both are two one-byte characters that match ignoring case.
class KoDictionaryCase : public CodePageTest {};

TEST_P(KoDictionaryCase, IgnoreCaseFlagDecidesWhetherDriverIsFoundAsDRIVER) {
  struct Case {
    const char* added;
    const char* looked;
    bool ciMatch;
  };
  const Case cases[] = {
      {"Driver", "DRIVER", true},
      {"Driver", "Driver", true},
      {"Data Source", "data source", true},
      {"\x82\x61x", "\x82\x41X", !dbcs()},
      {"abcdefgh", "ABCDEfgX", false},
      {"Driver", "Drive", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    for (uint32_t flag : {0u, 1u}) {
      KoDictionary d;
      KoSeqDictionary s;
      d.setFlags(flag ? uint32_t{KoDictionary::DictIgnoreCase} : 0u);
      s.setIgnoreCase(flag);
      // Other keys around it, so the probe has company.
      for (const char* other : {"UID", "PWD", "Database"}) {
        ASSERT_EQ(KoStatusOk, d.addAssoc(newKey(other), nullptr));
        ASSERT_EQ(KoStatusOk, s.addAssoc(newKey(other), nullptr));
      }
      int deaths = 0;
      ASSERT_EQ(KoStatusOk, d.addAssoc(newKey(c.added), new Tracked(7, &deaths)));
      ASSERT_EQ(KoStatusOk, s.addAssoc(newKey(c.added), new Tracked(7, &deaths)));
      KoSubString looked = view(c.looked);
      bool expect = flag ? c.ciMatch : std::strcmp(c.added, c.looked) == 0;
      EXPECT_EQ(expect ? 1u : 0u, d.doesExist(&looked)) << c.added << " / " << c.looked << " flag " << flag;
      EXPECT_EQ(expect ? 1u : 0u, s.doesExist(&looked)) << c.added << " / " << c.looked << " flag " << flag;
      EXPECT_EQ(expect ? 7 : -1, idOf(d.getPtrForKey(&looked)));
      EXPECT_EQ(expect ? 3u : 4u, s.getIndexForKey(&looked));
      d.deleteKeyAndData();
      s.deleteKeyAndData();
      EXPECT_EQ(2, deaths);
    }
  }
}
// The key hash folds a word at a time where it can: keys the case-blind comparison calls
// equal must still hash alike, and be found, whatever their length and wherever a
// two-byte character (whose trail byte may be an ASCII letter on 932) crosses a word.
TEST_P(KoDictionaryCase, CaseBlindLookupAgreesWithTheComparisonModel) {
  const platform::CharTables& t = platform::charTables();
  std::mt19937 rng(777);
  const char alphabet[] = "aAbBzZ_\x82\x60\x81\xE9\xC9";
  auto randomKey = [&] {
    std::string k(rng() % 40, ' ');
    for (char& c : k) c = alphabet[rng() % (sizeof alphabet - 1)];
    return k;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string a = randomKey();
    std::string b = a;
    for (char& c : b)
      if (rng() % 2) c = static_cast<char>(rng() % 2 ? t.lower[uint8_t(c)] : t.upper[uint8_t(c)]);
    if (!b.empty() && rng() % 3 == 0) b[rng() % b.size()] = alphabet[rng() % (sizeof alphabet - 1)];
    const bool equal = a.size() == b.size() && strmodel::compareCi(t, a, b) == 0;
    KoSubString ka(reinterpret_cast<const unsigned char*>(a.data()), static_cast<uint32_t>(a.size()));
    KoSubString kb(reinterpret_cast<const unsigned char*>(b.data()), static_cast<uint32_t>(b.size()));
    if (equal) {
      ASSERT_EQ(KoSubPtrKey::hashKey(&ka), KoSubPtrKey::hashKey(&kb)) << a << " / " << b;
    }
    KoDictionary d;
    d.setFlags(KoDictionary::DictIgnoreCase);
    ASSERT_EQ(KoStatusOk, d.addAssoc(&ka, nullptr));
    ASSERT_EQ(equal ? 1u : 0u, d.doesExist(&kb)) << a << " / " << b;
  }
}
KO_CODE_PAGE_TESTS(KoDictionaryCase);

// The dictionaries own their associations; keys and data only through deleteKeyAndData.
TEST(KoDictionaryOwnership, DestructorLeavesKeysAndDataAlone) {
  int keyDeaths = 0, dataDeaths = 0;
  int32_t live = koTestLiveAllocations();
  std::vector<KoObject*> handedOut;
  {
    KoDictionary d;
    KoSeqDictionary s;
    for (int i = 0; i < 3; ++i) {
      KoString* k1 = newKey(("d" + std::to_string(i)).c_str(), &keyDeaths);
      KoString* k2 = newKey(("s" + std::to_string(i)).c_str(), &keyDeaths);
      auto* t1 = new Tracked(i, &dataDeaths);
      auto* t2 = new Tracked(i, &dataDeaths);
      auto* t3 = new Tracked(i, &dataDeaths);
      handedOut.insert(handedOut.end(), {k1, k2, t1, t2, t3});
      ASSERT_EQ(KoStatusOk, d.addAssoc(k1, t1));
      ASSERT_EQ(KoStatusOk, s.addAssoc(k2, t2));
      ASSERT_EQ(KoStatusOk, d.addAssoc(static_cast<uint32_t>(i), t3));
    }
  }
  EXPECT_EQ(0, keyDeaths);
  EXPECT_EQ(0, dataDeaths);
  for (KoObject* o : handedOut) delete o;
  EXPECT_EQ(live, koTestLiveAllocations());
}

TEST(KoDictionaryOwnership, DeleteKeyAndDataDeletesEverythingAndEmpties) {
  int keyDeaths = 0, dataDeaths = 0;
  int32_t live = koTestLiveAllocations();
  {
    KoDictionary d;
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(KoStatusOk, d.addAssoc(newKey(("k" + std::to_string(i)).c_str(), &keyDeaths),
                                       new Tracked(i, &dataDeaths)));
      ASSERT_EQ(KoStatusOk, d.addAssoc(static_cast<uint32_t>(i), new Tracked(i, &dataDeaths)));
      ASSERT_EQ(KoStatusOk, d.addAssoc(static_cast<uint32_t>(i + 100), static_cast<uint32_t>(i)));
    }
    ASSERT_EQ(KoStatusOk, d.addAssoc(static_cast<KoSubString*>(nullptr), nullptr));
    d.deleteKeyAndData();
    EXPECT_EQ(20, keyDeaths);
    EXPECT_EQ(40, dataDeaths);
    EXPECT_EQ(0u, d.getEntryCount());
    EXPECT_EQ(61u, d.getHighestCount());
    EXPECT_EQ(0u, d.doesExist(3u));
    // Still usable afterwards.
    ASSERT_EQ(KoStatusOk, d.addAssoc(3u, 33u));
    EXPECT_EQ(33u, d.getIntForKey(3u));
  }
  EXPECT_EQ(live, koTestLiveAllocations());
}

TEST(KoSeqDictionaryOrder, KeysComeBackInInsertionOrder) {
  KoSeqDictionary s;
  const uint32_t keys[] = {42, 7, 99, 7, 0};
  for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(KoStatusOk, s.addAssoc(keys[i], i));
  ASSERT_EQ(5u, s.getCount());
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(keys[i], s.getIntKeyAtIndex(i));
    EXPECT_EQ(i, s.getIntDataAtIndex(i));
  }
  EXPECT_EQ(1u, s.getIndexForKey(7u));  // the first of two
  EXPECT_EQ(1u, s.getIntForKey(7u));
  EXPECT_EQ(5u, s.getIndexForKey(8u));
  s.changeData(7u, 70u);
  EXPECT_EQ(70u, s.getIntDataAtIndex(1));
  EXPECT_EQ(3u, s.getIntDataAtIndex(3));
  s.changeData(8u, 80u);  // absent: nothing changes
  for (uint32_t i = 0; i < 5; ++i) EXPECT_NE(80u, s.getIntDataAtIndex(i));
}

TEST(KoSeqDictionaryOrder, DeleteAtIndexZeroOfThreeKeepsTheOthersInOrder) {
  int keyDeaths = 0, dataDeaths = 0;
  int32_t live = koTestLiveAllocations();
  std::vector<KoObject*> left;
  {
    KoSeqDictionary s;
    s.setIgnoreCase(1);
    for (const char* k : {"DSN", "UID", "PWD"})
      ASSERT_EQ(KoStatusOk, s.addAssoc(newKey(k, &keyDeaths), new Tracked(k[0], &dataDeaths)));
    s.deleteKeyAndDataAtIndex(0);
    EXPECT_EQ(1, keyDeaths);
    EXPECT_EQ(1, dataDeaths);
    ASSERT_EQ(2u, s.getCount());
    KoSubString uid = view("uid"), pwd = view("Pwd"), dsn = view("DSN");
    EXPECT_EQ(0, s.getSubKeyAtIndex(0)->compare(&uid));
    EXPECT_EQ(0, s.getSubKeyAtIndex(1)->compare(&pwd));
    EXPECT_EQ(0u, s.getIndexForKey(uid));
    EXPECT_EQ(1u, s.getIndexForKey(&pwd));
    EXPECT_EQ(2u, s.getIndexForKey(dsn));
    // changeData replaces the object without deleting the old one.
    KoObject* old = s.getPtrDataAtIndex(1);
    s.changeData(pwd, new Tracked(9, &dataDeaths));
    EXPECT_EQ(9, idOf(s.getPtrForKey(&pwd)));
    EXPECT_EQ(1, dataDeaths);
    delete old;
    for (uint32_t i = 0; i < 2; ++i) left.insert(left.end(), {s.getSubKeyAtIndex(i), s.getPtrDataAtIndex(i)});
  }
  // The destructor deleted the two associations but neither keys nor data.
  EXPECT_EQ(1, keyDeaths);
  EXPECT_EQ(2, dataDeaths);
  for (KoObject* o : left) delete o;
  EXPECT_EQ(live, koTestLiveAllocations());
}

// Every allocation of an add can fail: the association, the first table, a rehash (the
// 13th key of a set sized for 12), the array of the sequence dictionary (its 17th slot).
// A failed add leaves the dictionary as it was, and the caller keeps key and data.
TEST(KoDictionaryFaults, FailedAddsLeaveTheDictionaryAsItWas) {
  ScopedErrorList errors;
  for (uint32_t before : {0u, 12u}) {
    uint32_t points = walkMemoryFaults([before, &errors]() {
      KoDictionary d;
      if (before && d.initialize(12)) return false;
      for (uint32_t k = 0; k < before; ++k)
        if (d.addAssoc(k, k + 1)) {
          d.deleteKeyAndData();
          return false;
        }
      uint16_t buckets = d.getBucketCount();
      KoStatus st = d.addAssoc(before, before + 1);
      if (st) {
        EXPECT_EQ(before, d.getEntryCount());
        EXPECT_EQ(buckets, d.getBucketCount());
        EXPECT_EQ(0u, d.doesExist(before));
        for (uint32_t k = 0; k < before; ++k) EXPECT_EQ(k + 1, d.getIntForKey(k));
        return false;
      }
      EXPECT_EQ(before + 1, d.getIntForKey(before));
      return true;
    });
    EXPECT_EQ(before ? 15u : 2u, points);  // sizing, every association, the rehash
  }
  int deaths = 0;
  walkMemoryFaults([&deaths, &errors]() {
    KoSeqDictionary s;
    for (uint32_t k = 0; k < 16; ++k)
      if (s.addAssoc(k, k)) return false;
    KoString* key = newKey("seventeenth");
    if (!key) return false;
    auto* data = new Tracked(17, &deaths);
    if (!data || s.addAssoc(key, data)) {
      EXPECT_EQ(16u, s.getCount());
      delete key;
      delete data;
      return false;
    }
    EXPECT_EQ(16u, s.getIndexForKey(*key));
    s.deleteKeyAndDataAtIndex(16);
    return true;
  });
  walkMemoryFaults([&deaths, &errors]() {
    KoDictionary d;
    KoString* key = newKey("key");
    auto* data = new Tracked(1, &deaths);
    if (!key || !data || d.addAssoc(key, data)) {
      EXPECT_EQ(0u, d.getEntryCount());
      delete key;
      delete data;
      return false;
    }
    d.deleteKeyAndData();
    return true;
  });
}

TEST(KoDictionaryFaults, InitializeFailureKeepsTheOldTable) {
  ScopedErrorList errors;
  walkMemoryFaults([&errors]() {
    KoDictionary d;
    for (uint32_t k = 0; k < 30; ++k)
      if (d.addAssoc(k, k)) {
        return false;
      }
    uint16_t buckets = d.getBucketCount();
    if (d.initialize(1000)) {
      EXPECT_EQ(buckets, d.getBucketCount());
      for (uint32_t k = 0; k < 30; ++k) EXPECT_EQ(1u, d.doesExist(k));
      return false;
    }
    return true;
  });
}

// The bucket count is 16-bit: the table grows to 65,535 buckets at most, which takes
// 49,151 entries at the 75 % load limit. The next add fails without touching the table,
// and so does sizing for more than that.
TEST(KoDictionaryLimit, SixteenBitBucketCountIsAHardLimit) {
  ScopedErrorList errors;
  int32_t live = koTestLiveAllocations();
  {
    KoDictionary d;
    const uint32_t most = 65535u * 75 / 100;
    for (uint32_t k = 0; k < most; ++k) ASSERT_EQ(KoStatusOk, d.addAssoc(k, k ^ 0x5A5A5A5Au)) << k;
    EXPECT_EQ(65535u, d.getBucketCount());
    EXPECT_EQ(KoStatusFailed, d.addAssoc(most, 1u));
    EXPECT_TRUE(errors.takeMemoryError());
    EXPECT_EQ(most, d.getEntryCount());
    EXPECT_EQ(0u, d.doesExist(most));
    for (uint32_t k = 0; k < most; k += 97) ASSERT_EQ(k ^ 0x5A5A5A5Au, d.getIntForKey(k));
    KoDictionary e;
    EXPECT_EQ(KoStatusFailed, e.initialize(most + 1));
    EXPECT_TRUE(errors.takeMemoryError());
    EXPECT_EQ(0u, e.getBucketCount());
    ASSERT_EQ(KoStatusOk, e.initialize(most));
    EXPECT_EQ(65535u, e.getBucketCount());
  }
  EXPECT_EQ(live, koTestLiveAllocations());
}

}  // namespace
