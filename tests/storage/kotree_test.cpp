/*
 * Tests KoTree, a B-tree that stores fixed-length triads in nodes kept in a KoTmpFile node store.
 * Each triad holds a child address, a key, data and, when deletion is allowed, a mark byte. Layout
 * tests check the triad size, the order and the node size derived from the key and data lengths,
 * and read node counts and children straight from the store. Lookups, walks with and without an
 * iterator, duplicates (newest first), deletes that leave marked triads, key and data changes, and
 * the comparison hooks are checked directly. Random operations are checked against a
 * std::multimap, and node-store and memory failure walks finish the tests.
 */
#include "ko/kotree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ko/bos.h"
#include "ko/koerror.h"
#include "ko/kostr.h"
#include "support/errorlist.h"
#include "support/expectok.h"
#include "support/faultwalk.h"
#include "storage/treefaults.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies instead of casting because key bytes in a buffer need not be 4-byte aligned.
uint32_t u32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A key of any length whose byte order is the order of n (big-endian first four bytes).
Bytes keyOf(uint32_t n, uint16_t length, bool bytewise) {
  // The bytes after the first four also depend on n, so equal numbers give identical keys and
  // different numbers differ throughout.
  Bytes k(length);
  for (uint16_t i = 0; i < length; ++i) k[i] = static_cast<unsigned char>(n * 7 + i);
  if (bytewise) {
    // Big-endian bytes make a byte comparison match numeric order. For example, 256 becomes 00 00
    // 01 00 and sorts after 255 (00 00 00 FF).
    for (int i = 0; i < 4 && i < length; ++i) k[i] = static_cast<unsigned char>(n >> (24 - 8 * i));
  } else {
    // Native byte order is used for keys read with treeU32Compare.
    std::memcpy(k.data(), &n, 4);
  }
  return k;
}

Bytes dataOf(uint32_t id, uint16_t length) {
  Bytes d(length);
  for (uint16_t i = 0; i < length; ++i) d[i] = static_cast<unsigned char>(id * 13 + i * 3 + (id >> 8));
  // The id sits in the first 4 bytes, so data of different ids always differ and a delete by data
  // matches exactly one copy.
  if (length >= 4) std::memcpy(d.data(), &id, 4);
  return d;
}

// Counts of the node at address, read straight from the node store.
uint16_t countAt(KoTree& tree, uint32_t address) {
  uint16_t count = 0;
  // The first 2 bytes of a node hold its count, which is one more than its number of keys. For
  // example, a root holding 48 keys reads 49.
  EXPECT_EQ(KoStatusOk, tree.getNodeStore().tmpRead(address, &count, 2));
  return count;
}

uint32_t childAt(KoTree& tree, uint32_t address, uint32_t index) {
  uint32_t child = 0;
  // Triads start after an 8-byte header, and each begins with its 4-byte child address.
  EXPECT_EQ(KoStatusOk, tree.getNodeStore().tmpRead(address + 8 + index * tree.getTriadSize(), &child, 4));
  return child;
}

struct SizeCase {
  uint16_t key, data;
  uint32_t allowDelete;
  uint16_t triad, order, node;
};

TEST(KoTreeLayoutTest, TriadOrderAndNodeSize) {
  const SizeCase cases[] = {
      {4, 4, 0, 12, 49, 588},     // 2036 / 12 + 1 = 170, capped
      {4, 4, 1, 16, 49, 780},     // the mark byte rounds the triad up
      {500, 496, 0, 1000, 3, 2012},
      {1014, 0, 0, 1020, 2, 1032},  // beyond the documented limit: still one page
      {100, 300, 1, 408, 5, 1644},
  };
  // The cases follow three rules. The triad is 4 + key + data, plus 1 with deletion, rounded up to
  // 4. The order is min(49, 2036 / triad + 1). The node is 8 + (order - 1) * triad + 4. For
  // example, 100 + 300 + 4 + 1 = 405 rounds to 408, 2036 / 408 + 1 = 5, and 8 + 4 * 408 + 4 =
  // 1644.
  for (const SizeCase& c : cases) {
    KoTree tree(c.key, c.data, nullptr, c.allowDelete, 0, 1);
    EXPECT_EQ(c.triad, tree.getTriadSize()) << c.key << "+" << c.data;
    EXPECT_EQ(c.order, tree.getOrder()) << c.key << "+" << c.data;
    EXPECT_EQ(c.node, tree.getNodeSize()) << c.key << "+" << c.data;
    EXPECT_LE(tree.getNodeSize(), 2048);
  }
}

TEST(KoTreeLayoutTest, ATriadWiderThanAPageIsRefusedAtTheFirstAdd) {
  ScopedErrorList errors;
  const SizeCase cases[] = {
      {2031, 0, 0, 2036, 2, 2048},  // the widest triad that fits: one entry per node
      {2032, 0, 0, 2036, 2, 2048},  // rounds to the same triad
      {2033, 0, 0, 2040, 1, 12},    // no room for an entry
      {1000, 1000, 1, 2008, 2, 2020},
      {1020, 1020, 0, 2044, 1, 12},
  };
  for (const SizeCase& c : cases) {
    // The data buffer is one byte longer than the data, so it is never empty when the data length
    // is 0.
    std::vector<unsigned char> key(c.key, 'k'), data(c.data + 1, 'd');
    KoTree tree(c.key, c.data, nullptr, c.allowDelete, 0, 1);
    EXPECT_EQ(c.order, tree.getOrder()) << c.key << "+" << c.data;
    int32_t live = koTestLiveAllocations();
    KoStatus added = tree.add(key.data(), data.data());
    // An order below 2 leaves no room for even one key in a node. The first add is refused before
    // anything is stored.
    if (c.order < 2) {
      EXPECT_EQ(KoStatusFailed, added) << c.key << "+" << c.data;
      EXPECT_EQ(kMsgInvalidParameter, errors.lastNumber());
      EXPECT_EQ(0u, tree.getEntryCount());
      errors.clear();  // the record is the only thing the refusal leaves
      EXPECT_EQ(live, koTestLiveAllocations());
    } else {
      ASSERT_EQ(KoStatusOk, added) << c.key << "+" << c.data;
      uint32_t found = 0;
      std::vector<unsigned char> out(c.data + 1, 0);
      ASSERT_EQ(KoStatusOk, tree.getData(key.data(), out.data(), &found));
      EXPECT_EQ(1u, found);
      EXPECT_TRUE(std::equal(data.begin(), data.begin() + c.data, out.begin()));
      // A second entry splits the single-entry root.
      key[0] = 'l';
      ASSERT_EQ(KoStatusOk, tree.add(key.data(), data.data()));
      EXPECT_EQ(2u, tree.getEntryCount());
    }
    errors.clear();
  }
}

// With 4-byte keys and data the order is 49, so one node holds at most 48 keys.
TEST(KoTreeLayoutTest, TheFortyNinthEntrySplitsTheRootTwentyFourAndTwentyFour) {
  KoTree tree(4, 4, treeU32Compare, 0, 0, 1);
  for (uint32_t k = 0; k < 48; ++k) ASSERT_EQ(KoStatusOk, tree.add(&k, &k));
  EXPECT_EQ(1, tree.getNodesCreated());
  EXPECT_EQ(49, countAt(tree, tree.getRoot()));
  uint32_t k = 48;
  // The 49th key splits the full root: 24 keys go to each child and the median, 24, moves up into
  // a new root. That makes 3 nodes in all.
  ASSERT_EQ(KoStatusOk, tree.add(&k, &k));
  EXPECT_EQ(3, tree.getNodesCreated());
  uint32_t root = tree.getRoot();
  EXPECT_EQ(2, countAt(tree, root));
  EXPECT_EQ(25, countAt(tree, childAt(tree, root, 0)));
  EXPECT_EQ(25, countAt(tree, childAt(tree, root, 1)));
  uint32_t median = 0;
  // The first key of the root sits after the 8-byte header and the first triad's 4-byte child, at
  // offset 12.
  ASSERT_EQ(KoStatusOk, tree.getNodeStore().tmpRead(root + 12, &median, 4));
  EXPECT_EQ(24u, median);
  // Statistics: the depth of the last search and the greatest depth a search found its key.
  uint32_t found, data;
  ASSERT_EQ(KoStatusOk, tree.getData(&median, &data, &found));
  EXPECT_EQ(1, tree.getLastDepth());
  EXPECT_EQ(1, tree.getFoundDepth());
  uint32_t absent = 1000;
  // A miss descends to a leaf, so the last depth becomes 2, while the found depth keeps its
  // earlier 1.
  ASSERT_EQ(KoStatusOk, tree.doesExist(&absent, &found));
  EXPECT_EQ(0u, found);
  EXPECT_EQ(2, tree.getLastDepth());
  EXPECT_EQ(1, tree.getFoundDepth());
  ASSERT_EQ(KoStatusOk, tree.doesExist(&k, &found));
  EXPECT_EQ(1u, found);
  EXPECT_EQ(2, tree.getFoundDepth());
  // Nodes sit at 4-aligned addresses inside one page; address 0 is never a node.
  EXPECT_NE(0u, root);
  EXPECT_EQ(0u, root % 4);
  EXPECT_LE(root % 2048 + tree.getNodeSize(), 2048u);
}

TEST(KoTreeBasicTest, AnExistingKeyIsNotAddedAgainWithoutDuplicates) {
  // Duplicates are off, so the second add only reports the key as present and leaves the first
  // data in place.
  KoTree tree(4, 4, treeU32Compare, 1, 0, 1);
  uint32_t key = 7, d1 = 100, d2 = 200, found = 9;
  ASSERT_EQ(KoStatusOk, tree.add(&key, &d1, &found));
  EXPECT_EQ(0u, found);
  ASSERT_EQ(KoStatusOk, tree.add(&key, &d2, &found));
  EXPECT_EQ(1u, found);
  uint32_t out = 0;
  ASSERT_EQ(KoStatusOk, tree.getData(&key, &out, &found));
  EXPECT_EQ(1u, found);
  EXPECT_EQ(100u, out);
  EXPECT_EQ(1u, tree.getEntryCount());
}

TEST(KoTreeBasicTest, DuplicatesIterateNewestFirstAndDeleteByData) {
  KoTree tree(4, 4, treeU32Compare, 1, 1, 1);
  uint32_t key = 5, found = 9;
  for (uint32_t d : {1u, 2u, 3u}) {
    ASSERT_EQ(KoStatusOk, tree.add(&key, &d, &found));
    EXPECT_EQ(0u, found);
  }
  std::vector<uint32_t> seen;
  uint32_t k, d;
  for (expectOk(tree.getFirst(&k, &d, &found)); found; expectOk(tree.getNext(&k, &d, &found))) seen.push_back(d);
  EXPECT_EQ((std::vector<uint32_t>{3, 2, 1}), seen);
  ASSERT_EQ(KoStatusOk, tree.getData(&key, &d, &found));
  EXPECT_EQ(3u, d);
  uint32_t two = 2, four = 4;
  // deleteKeyAndData removes the copy whose data matches. Data of 4 matches no copy of the key, so
  // nothing is deleted.
  ASSERT_EQ(KoStatusOk, tree.deleteKeyAndData(&key, &two, &found));
  EXPECT_EQ(1u, found);
  ASSERT_EQ(KoStatusOk, tree.deleteKeyAndData(&key, &four, &found));
  EXPECT_EQ(0u, found);
  seen.clear();
  for (expectOk(tree.getFirst(&k, &d, &found)); found; expectOk(tree.getNext(&k, &d, &found))) seen.push_back(d);
  EXPECT_EQ((std::vector<uint32_t>{3, 1}), seen);
  EXPECT_EQ(2u, tree.getEntryCount());
}

// The keys are 0, 4, ..., 396. A miss leaves the iterator invalid but placed between neighbours.
// For example, probe 47 steps forward to 48 and backward to 44.
TEST(KoTreeBasicTest, AFailedLookupLeavesTheIteratorInTheGap) {
  KoTree tree(4, 4, treeU32Compare, 1, 0, 1);
  for (uint32_t k = 0; k < 400; k += 4) ASSERT_EQ(KoStatusOk, tree.add(&k, &k));
  KoTreeIterator it;
  ASSERT_EQ(KoStatusOk, it.initialize(&tree));
  for (uint32_t probe : {1u, 47u, 202u, 395u}) {
    uint32_t key = 0, data = 0, found = 9;
    ASSERT_EQ(KoStatusOk, tree.getData(&probe, &data, &found, &it));
    EXPECT_EQ(0u, found);
    EXPECT_FALSE(it.isValid());
    ASSERT_EQ(KoStatusOk, tree.getNext(&key, &data, &found, &it));
    EXPECT_EQ(1u, found);
    EXPECT_EQ((probe / 4 + 1) * 4, key) << probe;
    ASSERT_EQ(KoStatusOk, tree.getData(&probe, &data, &found, &it));
    ASSERT_EQ(KoStatusOk, tree.getPrevious(&key, &data, &found, &it));
    EXPECT_EQ(1u, found);
    EXPECT_EQ(probe / 4 * 4, key) << probe;
  }
  uint32_t beyond = 1000, key, data, found;
  // Past the last key, there is nothing after the gap and 396 before it.
  ASSERT_EQ(KoStatusOk, tree.getData(&beyond, &data, &found, &it));
  ASSERT_EQ(KoStatusOk, tree.getNext(&key, &data, &found, &it));
  EXPECT_EQ(0u, found);
  ASSERT_EQ(KoStatusOk, tree.getData(&beyond, &data, &found, &it));
  ASSERT_EQ(KoStatusOk, tree.getPrevious(&key, &data, &found, &it));
  EXPECT_EQ(1u, found);
  EXPECT_EQ(396u, key);
}

TEST(KoTreeBasicTest, WalksStopAtBothEndsAndComeBack) {
  KoTree tree(4, 4, treeU32Compare, 0, 0, 1);
  for (uint32_t k = 10; k < 210; ++k) ASSERT_EQ(KoStatusOk, tree.add(&k, &k));
  KoTreeIterator it;
  ASSERT_EQ(KoStatusOk, it.initialize(&tree));
  uint32_t key, data, found;
  ASSERT_EQ(KoStatusOk, tree.getFirst(&key, &data, &found, &it));
  EXPECT_EQ(10u, key);
  // Stepping off either end keeps answering not found, however many times. The next step back in
  // the other direction returns the end entry again.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(KoStatusOk, tree.getPrevious(&key, &data, &found, &it));
    EXPECT_EQ(0u, found);
  }
  ASSERT_EQ(KoStatusOk, tree.getNext(&key, &data, &found, &it));
  EXPECT_EQ(1u, found);
  EXPECT_EQ(10u, key);
  ASSERT_EQ(KoStatusOk, tree.getLast(&key, &data, &found, &it));
  EXPECT_EQ(209u, key);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(KoStatusOk, tree.getNext(&key, &data, &found, &it));
    EXPECT_EQ(0u, found);
  }
  ASSERT_EQ(KoStatusOk, tree.getPrevious(&key, &data, &found, &it));
  EXPECT_EQ(1u, found);
  EXPECT_EQ(209u, key);
  // The tree's own iterator has no position after an add: stepping it finds nothing.
  uint32_t more = 500;
  // An add leaves the tree's own iterator without a position, so both directions report nothing
  // until a walk restarts it.
  ASSERT_EQ(KoStatusOk, tree.add(&more, &more));
  for (auto step : {&KoTree::getNext, &KoTree::getPrevious}) {
    found = 9;
    ASSERT_EQ(KoStatusOk, (tree.*step)(&key, &data, &found, nullptr));
    EXPECT_EQ(0u, found);
  }
  ASSERT_EQ(KoStatusOk, tree.getLast(&key, &data, &found, &it));
  EXPECT_EQ(500u, key);
  // From 500, the previous entry is 209. The loop checks keys and data down to 10, and its final
  // decrement leaves 9.
  ASSERT_EQ(KoStatusOk, tree.getPrevious(&key, &data, &found, &it));
  // Backwards over every entry, with the data.
  uint32_t expect = 209;
  for (; found; expectOk(tree.getPrevious(&key, &data, &found, &it)), --expect) {
    ASSERT_EQ(expect, key);
    ASSERT_EQ(expect, data);
  }
  EXPECT_EQ(9u, expect);
}

TEST(KoTreeBasicTest, AnEmptyTreeAnswersEveryWalkWithNotFound) {
  KoTree tree(4, 4, treeU32Compare, 1, 1, 1);
  KoTreeIterator it;
  ASSERT_EQ(KoStatusOk, it.initialize(&tree));
  uint32_t key = 3, data, found = 9;
  // Every walk on an empty tree reports not found, both through an iterator and through the tree's
  // own.
  for (auto walk : {&KoTree::getFirst, &KoTree::getNext, &KoTree::getPrevious, &KoTree::getLast}) {
    found = 9;
    EXPECT_EQ(KoStatusOk, (tree.*walk)(&key, &data, &found, &it));
    EXPECT_EQ(0u, found);
    found = 9;
    EXPECT_EQ(KoStatusOk, (tree.*walk)(&key, &data, &found, nullptr));
    EXPECT_EQ(0u, found);
  }
  EXPECT_EQ(KoStatusOk, tree.getData(&key, &data, &found, &it));
  EXPECT_EQ(0u, found);
  EXPECT_EQ(KoStatusOk, tree.doesExist(&key, &found));
  EXPECT_EQ(0u, found);
  EXPECT_EQ(KoStatusOk, tree.deleteKeyAndData(&key, &data, &found));
  EXPECT_EQ(0u, found);
  // Changing a key or data that is absent is not an error.
  EXPECT_EQ(KoStatusOk, tree.changeKey(&key, &data));
  EXPECT_EQ(KoStatusOk, tree.changeData(&key, &data));
}

TEST(KoTreeBasicTest, TheOnlyEntryOfTheRootStaysAsADeletedTriadAndIsReused) {
  KoTree tree(4, 4, treeU32Compare, 1, 0, 1);
  uint32_t key = 8, data = 80, found;
  ASSERT_EQ(KoStatusOk, tree.add(&key, &data));
  // Deleting the root's only entry marks its triad instead of removing it. Walks and lookups skip
  // the marked triad, and the next add reuses it.
  ASSERT_EQ(KoStatusOk, tree.deleteKeyAndData(&key, nullptr, &found));
  EXPECT_EQ(1u, found);
  EXPECT_EQ(0u, tree.getEntryCount());
  EXPECT_EQ(2, countAt(tree, tree.getRoot())) << "the triad stays";
  uint32_t k, d;
  for (auto walk : {&KoTree::getFirst, &KoTree::getLast}) {
    ASSERT_EQ(KoStatusOk, (tree.*walk)(&k, &d, &found, nullptr));
    EXPECT_EQ(0u, found);
  }
  ASSERT_EQ(KoStatusOk, tree.doesExist(&key, &found));
  EXPECT_EQ(0u, found);
  key = 6;
  data = 60;
  ASSERT_EQ(KoStatusOk, tree.add(&key, &data, &found));
  EXPECT_EQ(0u, found);
  EXPECT_EQ(2, countAt(tree, tree.getRoot())) << "the deleted triad was reused";
  ASSERT_EQ(KoStatusOk, tree.getFirst(&k, &d, &found));
  EXPECT_EQ(1u, found);
  EXPECT_EQ(6u, k);
  EXPECT_EQ(60u, d);
}

TEST(KoTreeBasicTest, ChangeKeyMovesTheDataAndDropsTheOldKey) {
  KoTree tree(4, 4, treeU32Compare, 1, 0, 1);
  for (uint32_t k = 0; k < 10; ++k) {
    uint32_t d = k * 10;
    ASSERT_EQ(KoStatusOk, tree.add(&k, &d));
  }
  uint32_t from = 3, to = 30, out, found;
  ASSERT_EQ(KoStatusOk, tree.changeKey(&from, &to));
  ASSERT_EQ(KoStatusOk, tree.getData(&to, &out, &found));
  EXPECT_EQ(1u, found);
  EXPECT_EQ(30u, out);
  ASSERT_EQ(KoStatusOk, tree.doesExist(&from, &found));
  EXPECT_EQ(0u, found);
  // Onto a present key: the old entry goes, the present one stays as it was.
  from = 4;
  to = 5;
  // Moving key 4 onto the present key 5 drops the entry of 4 and leaves 5's data, 50, as it was.
  // The count falls from 10 to 9.
  ASSERT_EQ(KoStatusOk, tree.changeKey(&from, &to));
  ASSERT_EQ(KoStatusOk, tree.getData(&to, &out, &found));
  EXPECT_EQ(50u, out);
  EXPECT_EQ(9u, tree.getEntryCount());
  uint32_t changed = 555;
  ASSERT_EQ(KoStatusOk, tree.changeData(&to, &changed));
  ASSERT_EQ(KoStatusOk, tree.getData(&to, &out, &found));
  EXPECT_EQ(555u, out);
}

struct Reverse : public KoTree {
  Reverse() : KoTree(2, 0, nullptr, 0, 0, 1) {
    // The context hook replaces byte comparison. Negating the 2-byte comparison reverses the
    // order, and each call increments the counter through context_.
    contextCompare_ = [](void* context, const void* a, const void* b) -> int16_t {
      ++*static_cast<int*>(context);
      return static_cast<int16_t>(-BUTMMCMP(a, b, 2));
    };
    context_ = &calls;
  }
  int calls = 0;
};

TEST(KoTreeCompareTest, BytesWithoutAFunctionAndTheContextHookOtherwise) {
  KoTree bytes(2, 0, nullptr, 0, 0, 1);
  // With no compare function, bytes compare unsigned, so \xff\x00 sorts last and a\xff sorts
  // before b\x01.
  const char* keys[] = {"b\x80", "a\xff", "b\x01", "\xff\x00"};
  for (const char* k : keys) ASSERT_EQ(KoStatusOk, bytes.add(k, nullptr));
  std::vector<std::string> order;
  char k[2];
  uint32_t found;
  for (expectOk(bytes.getFirst(k, nullptr, &found)); found; expectOk(bytes.getNext(k, nullptr, &found)))
    order.emplace_back(k, 2);
  EXPECT_EQ((std::vector<std::string>{std::string("a\xff", 2), std::string("b\x01", 2), std::string("b\x80", 2),
                                      std::string("\xff\x00", 2)}),
            order);

  Reverse reverse;
  for (const char* key : keys) ASSERT_EQ(KoStatusOk, reverse.add(key, nullptr));
  order.clear();
  for (expectOk(reverse.getFirst(k, nullptr, &found)); found; expectOk(reverse.getNext(k, nullptr, &found)))
    order.emplace_back(k, 2);
  EXPECT_EQ(std::string("\xff\x00", 2), order.front());
  EXPECT_EQ(std::string("a\xff", 2), order.back());
  // The counter shows the tree really called the hook.
  EXPECT_GT(reverse.calls, 0);
}

TEST(KoTreeCompareTest, TreeU32CompareOrdersUnsigned) {
  uint32_t a = 1, b = 0x80000000u, c = 1;
  // Unsigned comparison puts 0x80000000 above 1. The results are the same whatever the length
  // argument.
  EXPECT_EQ(-1, treeU32Compare(&a, &b, 99));
  EXPECT_EQ(1, treeU32Compare(&b, &a, 0));
  EXPECT_EQ(0, treeU32Compare(&a, &c, 4));
}

TEST(KoTreeBasicTest, ResetEmptiesTheTreeAndItsFiles) {
  // The triad is 100 + 900 + 4 + 1 = 1005, rounded to 1008, so the order is 3. Two hundred such
  // entries spill the node store to a file.
  KoTree tree(100, 900, nullptr, 1, 0, 1);
  for (uint32_t n = 0; n < 200; ++n) {
    Bytes k = keyOf(n, 100, true), d = dataOf(n, 900);
    ASSERT_EQ(KoStatusOk, tree.add(k.data(), d.data()));
  }
  ASSERT_NE(nullptr, tree.getNodeStore().getFirstFileName()) << "200 KB of nodes leave a 32 KB cache";
  std::string file = tree.getNodeStore().getFirstFileName();
  // reset deletes the node store's file and returns the root, the entry count and the node count
  // to zero. The tree then accepts new entries.
  ASSERT_EQ(KoStatusOk, tree.reset());
  EXPECT_EQ(0, bosexist(file.c_str()));
  EXPECT_EQ(0u, tree.getRoot());
  EXPECT_EQ(0u, tree.getEntryCount());
  EXPECT_EQ(0, tree.getNodesCreated());
  uint32_t found = 9;
  Bytes k = keyOf(5, 100, true), d = dataOf(5, 900), out(900);
  ASSERT_EQ(KoStatusOk, tree.getFirst(nullptr, nullptr, &found));
  EXPECT_EQ(0u, found);
  ASSERT_EQ(KoStatusOk, tree.add(k.data(), d.data()));
  ASSERT_EQ(KoStatusOk, tree.getData(k.data(), out.data(), &found));
  EXPECT_EQ(1u, found);
  EXPECT_EQ(d, out);
}

// The host may give the node store a larger cache; one larger than a chunk can describe
// comes from the huge buffers and goes back to them.
TEST(KoTreeBasicTest, ACacheThatHoldsEveryNodeKeepsTheTreeOffTheDisk) {
  // Only the default cache is small enough to spill 300 nodes of this size to a file. The larger
  // caches keep every node in memory.
  for (uint32_t cache : {KoTree::kDefaultCacheSize, uint32_t{1} << 20, uint32_t{24} << 20}) {
    int32_t before = koTestLiveAllocations();
    auto* tree = new KoTree(100, 900, nullptr, 0, 0, 1, cache);
    ASSERT_NE(nullptr, tree);
    for (uint32_t n = 0; n < 300; ++n) ASSERT_EQ(KoStatusOk, tree->add(keyOf(n, 100, true).data(), dataOf(n, 900).data()));
    EXPECT_EQ(cache == KoTree::kDefaultCacheSize, tree->getNodeStore().getFirstFileName() != nullptr) << cache;
    Bytes out(900);
    uint32_t found;
    for (uint32_t n = 0; n < 300; n += 11) {
      ASSERT_EQ(KoStatusOk, tree->getData(keyOf(n, 100, true).data(), out.data(), &found));
      ASSERT_EQ(dataOf(n, 900), out);
    }
    delete tree;
    // Deleting the tree must release its cache, whatever its size.
    EXPECT_EQ(before, koTestLiveAllocations()) << cache;
  }
}

// With deletion and duplicates, live entries of a key may sit beside, and in subtrees
// between, deleted entries of the same key. Deleting duplicates in any order must leave the
// others reachable by getData, doesExist and deleteKeyAndData.
TEST(KoTreeDuplicateDeleteTest, DeletingAnyDuplicateKeepsTheOthersReachable) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    // The triad is 8 + 200 + 4 + 1 = 213, rounded to 216, so the order is 2036 / 216 + 1 = 10.
    // Keys 10 and 900 bracket the run of copies of key 77.
    KoTree tree(8, 200, nullptr, 1, 1, 1);  // order 10: the run of one key fills several levels
    Bytes key = keyOf(77, 8, true), before = keyOf(10, 8, true), after = keyOf(900, 8, true);
    constexpr uint32_t kCopies = 300;
    ASSERT_EQ(KoStatusOk, tree.add(before.data(), dataOf(9999, 200).data()));
    ASSERT_EQ(KoStatusOk, tree.add(after.data(), dataOf(9998, 200).data()));
    for (uint32_t i = 0; i < kCopies; ++i) ASSERT_EQ(KoStatusOk, tree.add(key.data(), dataOf(i, 200).data()));
    ASSERT_GE(tree.getLastDepth(), 1);
    std::vector<uint32_t> live(kCopies);
    for (uint32_t i = 0; i < kCopies; ++i) live[i] = i;
    std::mt19937 rng(seed);
    while (!live.empty()) {
      size_t pick = rng() % live.size();
      uint32_t found = 0;
      // Copies are deleted by their data in random order, so live and deleted copies mix across
      // nodes and levels.
      ASSERT_EQ(KoStatusOk, tree.deleteKeyAndData(key.data(), dataOf(live[pick], 200).data(), &found));
      ASSERT_EQ(1u, found) << "copy " << live[pick] << " seed " << seed;
      live.erase(live.begin() + static_cast<long>(pick));
      Bytes out(200);
      ASSERT_EQ(KoStatusOk, tree.getData(key.data(), out.data(), &found));
      ASSERT_EQ(live.empty() ? 0u : 1u, found) << live.size() << " left, seed " << seed;
      if (!live.empty()) {
        // Copies were added with increasing ids and duplicates come newest first, so getData must
        // return the largest live id.
        uint32_t newest = *std::max_element(live.begin(), live.end());
        ASSERT_EQ(dataOf(newest, 200), out) << "the first in key order is the newest";
      }
      ASSERT_EQ(KoStatusOk, tree.doesExist(key.data(), &found));
      ASSERT_EQ(live.empty() ? 0u : 1u, found);
      // The two bracketing keys are always counted.
      ASSERT_EQ(live.size() + 2, tree.getEntryCount());
    }
    Bytes k(8), out(200);
    uint32_t found;
    ASSERT_EQ(KoStatusOk, tree.getFirst(k.data(), out.data(), &found));
    EXPECT_EQ(before, k);
    ASSERT_EQ(KoStatusOk, tree.getNext(k.data(), out.data(), &found));
    EXPECT_EQ(after, k);
  }
}

// Random operations checked step by step against std::multimap, whose insertion in front
// of equal keys matches the tree's order of duplicates (newest first).
struct ModelCase {
  // Used as the test's parameter name through caseName.
  const char* name;
  uint16_t keyLength, dataLength;
  // bytewise picks big-endian keys with byte comparison; otherwise native keys are compared with
  // treeU32Compare.
  bool bytewise, allowDelete, allowDuplicates;
  // operations is the number of random steps; each key number is drawn below keyRange.
  uint32_t operations, keyRange;
};

std::string caseName(const ::testing::TestParamInfo<ModelCase>& info) { return info.param.name; }

class KoTreeModelTest : public ::testing::TestWithParam<ModelCase> {
 protected:
  using Model = std::multimap<uint32_t, uint32_t>;  // key number -> data id

  void SetUp() override {
    const ModelCase& c = GetParam();
    tree_.reset(new KoTree(c.keyLength, c.dataLength, c.bytewise ? nullptr : treeU32Compare, c.allowDelete,
                           c.allowDuplicates, 0));
    ASSERT_NE(nullptr, tree_);
    ASSERT_EQ(KoStatusOk, it_.initialize(tree_.get()));
  }

  Bytes key(uint32_t n) const { return keyOf(n, GetParam().keyLength, GetParam().bytewise); }
  Bytes data(uint32_t id) const { return dataOf(id, GetParam().dataLength); }
  // Decodes the key number from whichever key layout keyOf produced.
  uint32_t keyNumber(const Bytes& k) const {
    if (!GetParam().bytewise) return u32(k.data());
    return static_cast<uint32_t>(k[0]) << 24 | static_cast<uint32_t>(k[1]) << 16 | static_cast<uint32_t>(k[2]) << 8 | k[3];
  }

  // The entry the iterator just returned must be the model's entry at pos.
  void expectEntry(uint32_t found, const Bytes& k, const Bytes& d, Model::const_iterator pos, const char* what) {
    // The model's end means the tree must report not found.
    if (pos == model_.end()) {
      ASSERT_EQ(0u, found) << what << " step " << step_;
      return;
    }
    ASSERT_EQ(1u, found) << what << " step " << step_;
    ASSERT_EQ(pos->first, keyNumber(k)) << what << " step " << step_;
    ASSERT_EQ(data(pos->second), d) << what << " step " << step_;
  }

  // A full forward walk and a full backward walk, each compared entry by entry with the model and
  // ending in not found.
  void walkAll() {
    Bytes k(GetParam().keyLength), d(GetParam().dataLength);
    uint32_t found;
    auto pos = model_.cbegin();
    ASSERT_EQ(KoStatusOk, tree_->getFirst(k.data(), d.data(), &found, &it_));
    for (; pos != model_.cend(); ++pos) {
      expectEntry(found, k, d, pos, "forward walk");
      ASSERT_EQ(KoStatusOk, tree_->getNext(k.data(), d.data(), &found, &it_));
    }
    ASSERT_EQ(0u, found);
    ASSERT_EQ(KoStatusOk, tree_->getLast(k.data(), d.data(), &found, &it_));
    for (auto back = model_.crbegin(); back != model_.crend(); ++back) {
      expectEntry(found, k, d, std::prev(back.base()), "backward walk");
      ASSERT_EQ(KoStatusOk, tree_->getPrevious(k.data(), d.data(), &found, &it_));
    }
    ASSERT_EQ(0u, found);
  }

  // A lookup from which the iterator walks a few steps one way.
  void lookupAndWalk(uint32_t n, bool forward, uint32_t steps) {
    Bytes k = key(n), d(GetParam().dataLength), out(GetParam().keyLength);
    uint32_t found;
    ASSERT_EQ(KoStatusOk, tree_->getData(k.data(), d.data(), &found, &it_));
    // lower_bound is either the key's first (newest) entry or the first entry after the gap the
    // miss leaves.
    auto pos = model_.lower_bound(n);
    bool present = pos != model_.end() && pos->first == n;
    ASSERT_EQ(present ? 1u : 0u, found) << "getData " << n << " step " << step_;
    if (present) {
      ASSERT_EQ(data(pos->second), d) << "getData " << n << " step " << step_;
      ASSERT_TRUE(it_.isValid());
    }
    Model::const_iterator at = pos;
    for (uint32_t s = 0; s < steps; ++s) {
      if (forward) {
        // After a hit the iterator stands on that entry, so the first forward step moves past it.
        // After a miss it stands in the gap, so the first step returns lower_bound itself.
        if (present || s > 0) {
          if (at != model_.cend()) ++at;
        }
        ASSERT_EQ(KoStatusOk, tree_->getNext(out.data(), d.data(), &found, &it_));
        expectEntry(found, out, d, at, "getNext");
        if (at == model_.cend()) return;
      } else {
        // Backward steps from a hit and from a miss both reach the entry before lower_bound. At
        // the model's beginning there is nothing before it.
        if (at == model_.cbegin()) {
          ASSERT_EQ(KoStatusOk, tree_->getPrevious(out.data(), d.data(), &found, &it_));
          ASSERT_EQ(0u, found) << "getPrevious off the beginning, step " << step_;
          return;
        }
        --at;
        ASSERT_EQ(KoStatusOk, tree_->getPrevious(out.data(), d.data(), &found, &it_));
        expectEntry(found, out, d, at, "getPrevious");
      }
    }
  }

  std::unique_ptr<KoTree> tree_;
  KoTreeIterator it_;
  Model model_;
  uint32_t step_ = 0;
};

TEST_P(KoTreeModelTest, RandomOperationsMatchAMultimap) {
  const ModelCase& c = GetParam();
  // The seed depends on the case, so each case runs a different but repeatable sequence.
  std::mt19937 rng(c.operations + c.keyLength);
  uint32_t nextId = 1;
  uint32_t rootsSeen = 0, lastRoot = 0;
  for (step_ = 0; step_ < c.operations; ++step_) {
    uint32_t n = rng() % c.keyRange;
    uint32_t op = rng() % 100;
    Bytes k = key(n);
    uint32_t found = 9;
    // Without deletion, every step below 85 is an add.
    if (op < 45 || !c.allowDelete) {
      if (op >= 85) {
        lookupAndWalk(n, rng() % 2 == 0, 1 + rng() % 6);
        if (HasFatalFailure()) return;
        continue;
      }
      uint32_t id = nextId++;
      ASSERT_EQ(KoStatusOk, tree_->add(k.data(), data(id).data(), &found));
      bool present = model_.count(n) > 0;
      // Inserting at lower_bound places the new entry before equal keys, matching the tree's
      // newest-first order.
      if (c.allowDuplicates || !present) model_.emplace_hint(model_.lower_bound(n), n, id);
      // Only a tree without duplicates reports an existing key and declines to add it.
      ASSERT_EQ(!c.allowDuplicates && present ? 1u : 0u, found) << "add step " << step_;
    } else if (op < 65) {
      // Delete an entry: with duplicates any of the key's, not only the first.
      auto range = model_.equal_range(n);
      uint32_t copies = static_cast<uint32_t>(std::distance(range.first, range.second));
      auto victim = range.first;
      if (copies) std::advance(victim, rng() % copies);
      // When the key is absent, data(0) matches nothing and the tree must report not found.
      uint32_t id = copies ? victim->second : 0;
      ASSERT_EQ(KoStatusOk, tree_->deleteKeyAndData(k.data(), data(id).data(), &found));
      ASSERT_EQ(copies ? 1u : 0u, found) << "delete step " << step_;
      if (copies) model_.erase(victim);
    } else if (op < 72 && !c.allowDuplicates) {
      uint32_t to = rng() % c.keyRange;
      Bytes k2 = key(to);
      ASSERT_EQ(KoStatusOk, tree_->changeKey(k.data(), k2.data()));
      auto from = model_.find(n);
      if (from != model_.end()) {
        uint32_t id = from->second;
        model_.erase(from);
        // Changing onto a present key drops the moved entry and keeps the present one.
        if (!model_.count(to)) model_.emplace(to, id);
      }
    } else if (op < 78 && !c.allowDuplicates) {
      uint32_t id = nextId++;
      ASSERT_EQ(KoStatusOk, tree_->changeData(k.data(), data(id).data()));
      auto at = model_.find(n);
      if (at != model_.end()) at->second = id;
    } else if (op < 84) {
      // Delete through an iterator standing on the key's first entry.
      Bytes d(c.dataLength);
      ASSERT_EQ(KoStatusOk, tree_->getData(k.data(), d.data(), &found, &it_));
      auto at = model_.find(n);
      ASSERT_EQ(at != model_.end() ? 1u : 0u, found) << "getData step " << step_;
      if (found) {
        ASSERT_EQ(KoStatusOk, tree_->deleteCurrent(&it_));
        // getData stood on the key's newest entry, which is the multimap's lower_bound.
        model_.erase(model_.lower_bound(n));
      }
    } else {
      lookupAndWalk(n, rng() % 2 == 0, 1 + rng() % 6);
      if (HasFatalFailure()) return;
    }
    ASSERT_EQ(model_.size(), tree_->getEntryCount()) << "step " << step_;
    // Root changes are counted; root splits show up as changes of the root address.
    if (tree_->getRoot() != lastRoot) {
      lastRoot = tree_->getRoot();
      ++rootsSeen;
    }
    // A full walk every sixth of the run checks that the structure is still in order.
    if (step_ % (c.operations / 6) == 0) {
      walkAll();
      if (HasFatalFailure()) return;
    }
  }
  walkAll();
  EXPECT_GE(rootsSeen, 4u) << "the root should have split several times";
  EXPECT_NE(nullptr, tree_->getNodeStore().getFirstFileName()) << "nodes should have left the cache";
}

// The named orders follow the layout rules. For example, 4 + 120 + 4 + 1 = 129 rounds to 132, and
// 2036 / 132 + 1 = 16. The key range of 0x40000000 makes repeats rare, so the order-49 tree grows
// deep.
INSTANTIATE_TEST_SUITE_P(
    Trees, KoTreeModelTest,
    ::testing::Values(ModelCase{"u32_unique_order16", 4, 120, false, true, false, 30000, 20000},
                      ModelCase{"u32_duplicates_order16", 4, 120, false, true, true, 30000, 3000},
                      ModelCase{"bytes_unique_order5", 100, 300, true, true, false, 6000, 3000},
                      ModelCase{"bytes_duplicates_order5", 100, 300, true, true, true, 6000, 400},
                      ModelCase{"bytes_order3", 200, 800, true, true, false, 3000, 2000},
                      ModelCase{"no_data_duplicates", 150, 0, true, true, true, 20000, 1500},
                      ModelCase{"add_only_duplicates", 4, 150, false, false, true, 20000, 3000},
                      ModelCase{"add_only_unique_order49", 4, 4, false, false, false, 80000, 0x40000000}),
    caseName);

// A workload of adds, lookups, deletions and a walk over a tree that spills to its files.
// Returns false at the first operation that fails.
bool treeWorkload(KoTree& tree) {
  for (uint32_t n = 0; n < 120; ++n) {
    // 120 adds over 50 keys, so keys below 20 get a second copy.
    if (tree.add(keyOf(n % 50, 100, true).data(), dataOf(n, 900).data())) return false;
  }
  Bytes out(900);
  uint32_t found;
  for (uint32_t n = 0; n < 50; n += 7) {
    if (tree.getData(keyOf(n, 100, true).data(), out.data(), &found)) return false;
  }
  for (uint32_t n = 0; n < 50; n += 5) {
    // dataOf(n) was the first copy added under key n, so every deletion here finds its entry.
    if (tree.deleteKeyAndData(keyOf(n, 100, true).data(), dataOf(n, 900).data(), &found)) return false;
  }
  // The walk goes backward through the tree's own iterator, ignoring keys, and stops at the first
  // not found or after 200 steps.
  if (tree.getLast(nullptr, out.data(), &found)) return false;
  for (uint32_t i = 0; found && i < 200; ++i) {
    if (tree.getPrevious(nullptr, out.data(), &found)) return false;
  }
  return true;
}

TEST(KoTreeFailureTest, NodeStoreFailuresReturnOne) {
  walkNodeStoreFailures([] { return new KoTree(100, 900, nullptr, 1, 1, 1); }, treeWorkload, nullptr);
}

TEST(KoTreeFailureTest, MemoryFailuresOfEveryOperation) {
  walkMemoryFaults([] {
    // The iterator is allocated with new as well, so allocation failures can hit it too. It is
    // deleted on every path.
    auto* tree = new KoTree(8, 8, nullptr, 1, 1, 0);
    if (!tree) return false;
    bool ok = true;
    for (uint32_t n = 0; n < 100 && ok; ++n) ok = tree->add(keyOf(n % 30, 8, true).data(), dataOf(n, 8).data()) == KoStatusOk;
    auto* it = new KoTreeIterator;
    ok = ok && it && it->initialize(tree) == KoStatusOk;
    uint32_t found = 0;
    Bytes out(8);
    ok = ok && tree->getData(keyOf(5, 8, true).data(), out.data(), &found, it) == KoStatusOk && found;
    ok = ok && tree->deleteCurrent(it) == KoStatusOk;
    delete it;
    delete tree;
    return ok;
  });
}

}  // namespace
