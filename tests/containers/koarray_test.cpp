/*
 * Tests for KoArray, its typed variants KoArrayU32, KoArrayS32 and KoArrayPVoid, and KoList. Each
 * test checks its results through the array's own getters, and several also check
 * koTestLiveAllocations before and after to show that nothing leaks. koTestFailMemory and
 * walkMemoryFaults make allocations fail, so that failure paths run and can be checked for an
 * unchanged container. Elements are plain KoObjects, Tracked objects that count their
 * destructions, raw ram blocks or numbers, depending on what ownership rule is under test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ko/koarray.h"
#include "ko/koerror.h"
#include "ko/kolist.h"
#include "ko/ram.h"
#include "support/faultwalk.h"

namespace {

// An element that counts its destructions.
class Tracked : public KoObject {
 public:
  explicit Tracked(int* deaths) : deaths_(deaths) {}
  // Bumps the test's own counter, so deaths tells exactly how many elements an array deleted.
  ~Tracked() override { ++*deaths_; }

 private:
  int* deaths_;
};

// Reads only the first getCount() slots through getAt, so slots past the count never appear in the
// result.
std::vector<KoObject*> contents(const KoArray& a) {
  std::vector<KoObject*> v;
  for (uint32_t i = 0; i < a.getCount(); ++i) v.push_back(a.getAt(i));
  return v;
}

TEST(KoObjectBase, NewComesFromTheAllocatorAndFailsToNull) {
  // The live count before and after shows that KoObject's new goes through the allocator (ramSize
  // equals sizeof) and yields null rather than throwing while koTestFailMemory(1) is in force.
  int32_t live = koTestLiveAllocations();
  KoObject* o = new KoObject;
  ASSERT_NE(nullptr, o);
  EXPECT_EQ(sizeof(KoObject), ramSize(o));
  EXPECT_EQ(0, o->compare(o));
  EXPECT_EQ(live + 1, koTestLiveAllocations());
  delete o;
  koTestFailMemory(1);
  EXPECT_EQ(nullptr, new KoObject);
  koTestFailMemory(0);
  EXPECT_EQ(live, koTestLiveAllocations());
}

TEST(KoArrayGrowth, FixedStepKeepsElementsAndZeroesNewSlots) {
  KoArray a;
  EXPECT_EQ(0u, a.getCapacity());
  // The default step is 16: the first add allocates 16 slots and the 17th grows capacity to 32,
  // with every new slot null.
  EXPECT_EQ(16u, a.getGrowth());
  KoObject objs[17];
  ASSERT_EQ(KoStatusOk, a.add(&objs[0]));
  EXPECT_EQ(16u, a.getCapacity());
  for (uint32_t i = 1; i < 16; ++i) EXPECT_EQ(nullptr, a.getSlots()[i]);
  for (int i = 1; i < 17; ++i) ASSERT_EQ(KoStatusOk, a.add(&objs[i]));
  EXPECT_EQ(32u, a.getCapacity());
  for (uint32_t i = 0; i < 17; ++i) EXPECT_EQ(&objs[i], a.getAt(i));
  for (uint32_t i = 17; i < 32; ++i) EXPECT_EQ(nullptr, a.getSlots()[i]);
}

TEST(KoArrayGrowth, StepZeroDoubles) {
  KoArray a;
  // A step of 0 doubles: an empty array goes from 0 to 1 slot, and an array of 8 goes to 16 at the
  // ninth add.
  a.setGrowth(0);
  KoObject o;
  ASSERT_EQ(KoStatusOk, a.add(&o));  // doubling nothing still makes room
  EXPECT_EQ(1u, a.getCapacity());
  KoArray b;
  ASSERT_EQ(KoStatusOk, b.setInitialSize(8));
  b.setGrowth(0);
  for (int i = 0; i < 9; ++i) ASSERT_EQ(KoStatusOk, b.add(&o));
  EXPECT_EQ(16u, b.getCapacity());
}

TEST(KoArrayEdit, InsertRemoveDelete) {
  int deaths = 0;
  KoArray a;
  auto* x = new Tracked(&deaths);
  auto* y = new Tracked(&deaths);
  auto* z = new Tracked(&deaths);
  EXPECT_EQ(KoStatusOk, a.add(x));
  EXPECT_EQ(KoStatusOk, a.add(y));
  // Index 0 shifts x and y right, giving z, x, y.
  EXPECT_EQ(KoStatusOk, a.addAtIndex(z, 0));
  EXPECT_EQ((std::vector<KoObject*>{z, x, y}), contents(a));
  // Removing only detaches, so deaths stays 0.
  a.removeAtIndex(0);
  EXPECT_EQ((std::vector<KoObject*>{x, y}), contents(a));
  EXPECT_EQ(0, deaths);
  EXPECT_EQ(1, a.doesExist(y));
  EXPECT_EQ(0, a.doesExist(z));
  // Index 2 equals the count, so z is appended.
  EXPECT_EQ(KoStatusOk, a.addAtIndex(z, 2));
  // Index 1 of x, y, z is y: its destructor runs, and deaths becomes 1.
  a.deleteAtIndex(1);
  EXPECT_EQ(1, deaths);
  EXPECT_EQ((std::vector<KoObject*>{x, z}), contents(a));
  EXPECT_EQ(KoStatusOk, a.addAtIndex(nullptr, 1));
  a.deleteAtIndex(1);  // a null element is simply removed
  EXPECT_EQ(1, deaths);
  // Kills the remaining x and z, so deaths reaches 3.
  a.deleteContents();
  EXPECT_EQ(3, deaths);
  EXPECT_EQ(0u, a.getCount());
}

TEST(KoArrayEdit, ClearAllReachesSlotsBeyondTheCount) {
  int deaths = 0;
  KoArray a;
  EXPECT_EQ(KoStatusOk, a.add(new Tracked(&deaths)));
  EXPECT_EQ(KoStatusOk, a.add(new Tracked(&deaths)));
  KoObject* left = a.getAt(1);
  // removeAtIndex leaves the pointer behind the count; FlagClearAll makes deleteContents reach it,
  // so both elements die and the slot is nulled.
  a.removeAtIndex(1);  // still in slot 1, beyond the count
  EXPECT_EQ(left, a.getSlots()[1]);
  a.setFlags(KoArray::FlagClearAll);
  a.deleteContents();
  EXPECT_EQ(2, deaths);
  EXPECT_EQ(nullptr, a.getSlots()[1]);
}

TEST(KoArrayOwnership, FlagsDecideWhatTheDestructorFrees) {
  int32_t live = koTestLiveAllocations();
  int deaths = 0;
  {
    KoArray owning;
    // With FlagOwnsElements the destructor deletes both elements; the viewing array below leaves
    // kept alive.
    owning.setFlags(KoArray::FlagOwnsElements);
    EXPECT_EQ(KoStatusOk, owning.add(new Tracked(&deaths)));
    EXPECT_EQ(KoStatusOk, owning.add(new Tracked(&deaths)));
  }
  EXPECT_EQ(2, deaths);
  Tracked* kept = new Tracked(&deaths);
  {
    KoArray viewing;
    EXPECT_EQ(KoStatusOk, viewing.add(kept));
  }
  EXPECT_EQ(2, deaths);
  delete kept;
  {
    KoArrayPVoid blocks;
    // Owned raw blocks are freed: one by deleteAtIndex, the other by the destructor, as the live
    // count at the end confirms.
    blocks.setFlags(KoArray::FlagOwnsElements);
    EXPECT_EQ(KoStatusOk, blocks.add(ramAlloc(10)));
    EXPECT_EQ(KoStatusOk, blocks.add(ramAlloc(20)));
    blocks.deleteAtIndex(0);
    EXPECT_EQ(1u, blocks.getCount());
  }
  {
    KoArrayU32 numbers;
    EXPECT_EQ(KoStatusOk, numbers.add(7));
    EXPECT_EQ(KoStatusOk, numbers.add(0xFFFFFFFFu));
    EXPECT_EQ(0xFFFFFFFFu, numbers.getAt(1));
    KoArrayS32 signedNumbers;
    EXPECT_EQ(KoStatusOk, signedNumbers.add(-5));
    EXPECT_EQ(-5, signedNumbers.getAt(0));
  }
  EXPECT_EQ(live, koTestLiveAllocations());
}

TEST(KoArrayShrink, CutsAndFreesTheSlots) {
  int32_t live = koTestLiveAllocations();
  KoArrayU32 a;
  for (uint32_t i = 0; i < 20; ++i) ASSERT_EQ(KoStatusOk, a.add(i));
  // shrink(5) cuts count and capacity to 5 and reallocates exactly 5 words; shrink(0) frees the
  // slot array entirely.
  ASSERT_EQ(KoStatusOk, a.shrink(5));
  EXPECT_EQ(5u, a.getCount());
  EXPECT_EQ(5u, a.getCapacity());
  EXPECT_EQ(5 * kWord, ramSize(a.getSlots()));
  EXPECT_EQ(4u, a.getAt(4));
  ASSERT_EQ(KoStatusOk, a.shrink(0));
  EXPECT_EQ(nullptr, a.getSlots());
  EXPECT_EQ(live, koTestLiveAllocations());
  ASSERT_EQ(KoStatusOk, a.add(9));  // allocates again
  EXPECT_EQ(9u, a.getAt(0));
}

TEST(KoArrayFailure, GrowingFailsWithTheArrayUnchanged) {
  walkMemoryFaults([] {
    KoArray a;
    return a.setInitialSize(8) == KoStatusOk && a.getCapacity() == 8;
  });
  KoArrayU32 a;
  for (uint32_t i = 0; i < 16; ++i) ASSERT_EQ(KoStatusOk, a.add(i));
  void** slots = a.getSlots();
  // The array is full at 16, so inserting must grow it; after a failed insert, count, capacity,
  // slot pointer and elements must be unchanged, and after a successful one the element is removed
  // again so the next pass starts from the same 16.
  walkMemoryFaults([&] {
    if (a.addAtIndex(100, 0)) {
      EXPECT_EQ(16u, a.getCount());
      EXPECT_EQ(16u, a.getCapacity());
      EXPECT_EQ(slots, a.getSlots());
      for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(i, a.getAt(i));
      return false;
    }
    a.removeAtIndex(0);
    return true;
  });
}

TEST(KoArrayEdit, AddingPastTheCountFails) {
  KoErrorList errors(nullptr, 1);
  ASSERT_EQ(KoStatusOk, KoErrorKeeper::setErrorList(&errors));
  KoArrayU32 a;
  ASSERT_EQ(KoStatusOk, a.add(1));
  ASSERT_EQ(KoStatusOk, a.add(2));
  // Index 3 is past the count of 2: the call fails, leaves the array untouched and reports
  // kMsgInvalidParameter to the list set through KoErrorKeeper.
  EXPECT_EQ(KoStatusFailed, a.addAtIndex(9, 3));
  EXPECT_EQ(2u, a.getCount());
  EXPECT_EQ(1u, a.getAt(0));
  EXPECT_EQ(2u, a.getAt(1));
  ASSERT_NE(nullptr, errors.getLastError());
  EXPECT_EQ(kMsgInvalidParameter, errors.getLastError()->getNumber());
  EXPECT_STREQ("Invalid Parameter", errors.getLastError()->getErrorText());
  // A full array is not grown for a place it would refuse.
  KoArrayU32 full;
  ASSERT_EQ(KoStatusOk, full.setInitialSize(2));
  EXPECT_EQ(KoStatusOk, full.add(1));
  EXPECT_EQ(KoStatusOk, full.add(2));
  EXPECT_EQ(KoStatusFailed, full.addAtIndex(3, 5));
  EXPECT_EQ(2u, full.getCapacity());
  ASSERT_EQ(KoStatusOk, a.addAtIndex(3, 2));  // at the count: appended
  EXPECT_EQ(3u, a.getAt(2));
  // Only errors that are not static are deleted here, and the list is given up before errors is
  // destroyed at the end of the test.
  while (KoError* e = errors.removeFirstError())
    if (!e->isStatic()) delete e;
  KoErrorKeeper::giveUpErrorList();
}

// A long run of adds keeps the fixed step (capacity a multiple of 16, grown at every 17th
// add) and every element; the slot array grows by resizing.
TEST(KoArrayGrowth, LongRunsKeepTheStep) {
  KoArrayU32 a;
  for (uint32_t i = 0; i < 100000; ++i) {
    ASSERT_EQ(KoStatusOk, a.add(i));
    if (i % 997 == 0) {
      // At i = 997 the array holds 998 elements, so capacity is (62 + 1) * 16 = 1008.
      EXPECT_EQ((i / 16 + 1) * 16, a.getCapacity()) << i;
    }
  }
  // 100000 is 6250 * 16, so the last of these adds fills the array exactly.
  EXPECT_EQ(100000u, a.getCapacity());
  EXPECT_EQ(100000u * kWord, ramSize(a.getSlots()));
  for (uint32_t i = 0; i < 100000; ++i) {
    if (a.getAt(i) != i) FAIL() << i;
  }
  ASSERT_EQ(KoStatusOk, a.add(7));
  // The 100001st add grows the array by one step of 16.
  EXPECT_EQ(100016u, a.getCapacity());
  for (uint32_t i = 100001; i < 100016; ++i) EXPECT_EQ(0u, a.getAt(i)) << "new slots are zeroed";
}

// --- Lists ---

class Node : public KoNode {
 public:
  explicit Node(char name) : name(name) {}
  char name;
};

std::string names(KoList& list) {
  std::string s;
  // Walks the list by position and joins the one-letter names, so order can be compared as a
  // string.
  for (uint32_t i = 0; i < list.getCount(); ++i) s += static_cast<Node*>(list.getNodeAtPos(i))->name;
  return s;
}

TEST(KoListOps, InsertAppendPositionsAndMoves) {
  KoList list;
  Node a('a'), b('b'), c('c'), d('d');
  list.append(&b);
  list.insert(&a);
  list.append(&c);
  EXPECT_EQ("abc", names(list));
  EXPECT_EQ(&c, list.getNodeAtPos(2));
  EXPECT_EQ(nullptr, list.getNodeAtPos(3));
  // Moves the last node to the front: abc becomes cab.
  list.moveLastNodeToPos(0);
  EXPECT_EQ("cab", names(list));
  list.insertAtPos(&d, 1);
  EXPECT_EQ("cdab", names(list));
  EXPECT_EQ(&b, list.getLastNode());
  // After getLastNode the cursor rests on b; unlinking b clears both the cursor and b's next link.
  EXPECT_EQ(&b, list.getCursor());
  list.unlink(&b);
  EXPECT_EQ(nullptr, list.getCursor()) << "the cursor forgets an unlinked node";
  EXPECT_EQ(nullptr, b.getNext());
  EXPECT_EQ("cda", names(list));
  EXPECT_EQ(&c, list.removeFirstNode());
  EXPECT_EQ(&a, list.removeLastNode());
  EXPECT_EQ("d", names(list));
  list.unlink(&d);
  EXPECT_EQ(0u, list.getCount());
  EXPECT_EQ(nullptr, list.getFirstNode());
  // On an empty list, removal and getLastNode answer null.
  EXPECT_EQ(nullptr, list.removeFirstNode());
  EXPECT_EQ(nullptr, list.getLastNode());
}

TEST(KoListOps, DeleteNodesDeletesEachNode) {
  int32_t live = koTestLiveAllocations();
  KoList list;
  for (char ch : std::string("xyz")) list.append(new Node(ch));
  list.deleteNodes();
  EXPECT_EQ(0u, list.getCount());
  EXPECT_EQ(live, koTestLiveAllocations());
}

TEST(KoListOps, PositionsBeyond65535AreReachable) {
  KoList list;
  // 70000 nodes pass 65535, so positions must not be held in 16 bits.
  std::vector<Node> nodes(70000, Node('n'));
  for (Node& n : nodes) list.append(&n);
  EXPECT_EQ(&nodes[69999], list.getNodeAtPos(69999));
  // The vector owns the nodes, so the list is only emptied node by node and never deletes them.
  while (list.removeFirstNode()) {
  }
}

}  // namespace
