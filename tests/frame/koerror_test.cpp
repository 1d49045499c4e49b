/*
 * Exercises the per-thread error list that KoErrorKeeper reaches through the PerThreadErrorList
 * slot. errAddError, addDatabaseError and errAppendText add or extend records, and operator<<
 * fills their %s and %n placeholders by index. A list made with collectAll 0 keeps warnings only
 * until the first error; later reports then get the list's static dummy, which never changes. With
 * collectAll 1 the list keeps everything. Memory failures raise a static memory record that stays
 * pending beside the chain rather than in it. Lists stack per thread: setErrorList pushes one and
 * giveUpErrorList pops it. The fault tests check, for each failing allocation, what text and
 * pending state are left.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ko/koerror.h"
#include "ko/mds.h"
#include "ko/ram.h"
#include "ko/corehooks.h"
#include "ko/testhooks.h"
#include "support/faultwalk.h"

namespace {

std::string textOf(KoError* e) { return e ? e->getErrorText() : "<none>"; }

// Deletes a record taken out of a list, as its new owner must.
void release(KoError* e) {
  // The memory and dummy records belong to their list and are marked static; only records
  // allocated for the chain may be deleted.
  if (e && !e->isStatic()) delete e;
}

// Installs a list on the calling thread for the test and takes it down again.
class ErrorListTest : public ::testing::Test {
 protected:
  // collectAll 0 gives first-error-wins behaviour and 1 keeps every record, as the two fixtures
  // below use them.
  void install(uint16_t collectAll) {
    mdsGetPerThreadData(PerThreadErrorList);  // the thread's record exists before anything is counted
    list_ = new KoErrorList(&owner_, collectAll);
    ASSERT_NE(nullptr, list_);
    // The list is pushed on this thread's stack; TearDown must pop it with giveUpErrorList before
    // deleting it, so the thread is left with no list installed.
    ASSERT_EQ(KoStatusOk, KoErrorKeeper::setErrorList(list_));
  }
  // Skipped when install never ran. The popped list must be the one installed, which shows that no
  // test left another list on top of it.
  void TearDown() override {
    if (!list_) return;
    EXPECT_EQ(list_, KoErrorKeeper::giveUpErrorList());
    delete list_;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    // Uses the list's own cursor: getFirstNode restarts it, and getNextNode advances it until
    // null. A pending memory error is visited after the chain, as MemoryErrorGoesOnTopOfTheRecords
    // shows.
    for (KoError* e = list_->getFirstNode(); e; e = list_->getNextNode()) out.push_back(e->getErrorText());
    return out;
  }

  // Only the address matters: getOwnerOfList hands it back.
  int owner_ = 0;
  KoErrorList* list_ = nullptr;
};

class FirstErrorWinsTest : public ErrorListTest {
 protected:
  void SetUp() override { install(0); }
};

class CollectAllTest : public ErrorListTest {
 protected:
  void SetUp() override { install(1); }
};

// Once a first-wins list holds an error, errAddError returns the list's dummy. Values streamed
// into it are discarded, the last error number stays that of the first error, and the chain still
// holds one record.
TEST_F(FirstErrorWinsTest, LaterReportsLandOnTheDummy) {
  KoError& first = errAddError(kMsgNotFound) << "a.txt";
  EXPECT_EQ("File not found 'a.txt'.", textOf(&first));
  KoError& second = errAddError(kMsgCannotOpen);
  EXPECT_TRUE(second.isDummy());
  EXPECT_EQ(list_->getDummyError(), &second);
  second << "b.txt" << 7;
  EXPECT_STREQ("", second.getErrorText()) << "the shared dummy is never filled";
  // A warning that arrives after the error is dropped the same way.
  EXPECT_TRUE(addDatabaseError(42, -1, "host", ErrTypeWarning).isDummy()) << "warnings after the error are dropped too";
  EXPECT_EQ(kMsgNotFound, KoErrorKeeper::getLastErrorNumber());
  EXPECT_EQ(std::vector<std::string>{"File not found 'a.txt'."}, texts());
}

// The mix moves from None to WarningsOnly to Both as w1, w2 and then e arrive. Warning w3 comes
// after the error and is dropped, so the last number and native error (3, 33) come from e.
TEST_F(FirstErrorWinsTest, WarningsBeforeTheErrorAccumulate) {
  EXPECT_EQ(ErrorsMixNone, list_->getErrorsMix());
  addDatabaseError(1, 11, "w1", ErrTypeWarning);
  addDatabaseError(2, 22, "w2", ErrTypeWarning);
  EXPECT_EQ(ErrorsMixWarningsOnly, list_->getErrorsMix());
  addDatabaseError(3, 33, "e", ErrTypeError);
  EXPECT_EQ(ErrorsMixBoth, list_->getErrorsMix());
  addDatabaseError(4, 44, "w3", ErrTypeWarning);
  EXPECT_EQ((std::vector<std::string>{"w1", "w2", "e"}), texts());
  EXPECT_EQ(3, KoErrorKeeper::getLastErrorNumber());
  EXPECT_EQ(33, KoErrorKeeper::getLastNativeError());
}

TEST_F(CollectAllTest, EveryRecordIsKeptInOrder) {
  errAddError(kMsgNotFound) << "a.txt";
  addDatabaseError(7, 0, "warned", ErrTypeWarning);
  errAddError(kMsgCannotRename) << "x" << "y";
  EXPECT_EQ((std::vector<std::string>{"File not found 'a.txt'.", "warned", "Cannot rename 'x' to 'y'."}), texts());
  EXPECT_EQ(ErrorsMixBoth, list_->getErrorsMix());
}

// addMemoryError deletes the error record in progress (a.txt) and leaves the earlier warning. The
// count and mix therefore show one warning only, because the pending memory error is not counted.
// clearLastError then clears the static memory error first and frees nothing, which exposes the
// warning again.
TEST_F(FirstErrorWinsTest, MemoryErrorReplacesTheErrorInProgress) {
  addDatabaseError(1, 0, "warning", ErrTypeWarning);
  errAddError(kMsgNotFound) << "a.txt";
  int32_t live = koTestLiveAllocations();
  KoErrorKeeper::addMemoryError();
  EXPECT_LT(koTestLiveAllocations(), live) << "the error in progress is deleted";
  EXPECT_EQ(kMsgOutOfMemory, KoErrorKeeper::getLastErrorNumber());
  EXPECT_EQ("Out Of Memory", textOf(KoErrorKeeper::getLastError()));
  EXPECT_EQ(1u, list_->getErrorCount());
  EXPECT_EQ(ErrorsMixWarningsOnly, list_->getErrorsMix()) << "the pending memory error is not counted";

  live = koTestLiveAllocations();
  KoErrorKeeper::clearLastError();
  EXPECT_EQ(live, koTestLiveAllocations()) << "clearing the memory error deletes nothing";
  EXPECT_FALSE(list_->isMemoryErrorPending());
  EXPECT_EQ("warning", textOf(KoErrorKeeper::getLastError()));
}

// A failing ramAlloc raises the memory error itself. In collect-all mode both walking and
// concatErrors place it after the real records.
TEST_F(CollectAllTest, MemoryErrorGoesOnTopOfTheRecords) {
  errAddError(kMsgNotFound) << "a.txt";
  koTestFailMemory(1);
  EXPECT_EQ(nullptr, ramAlloc(16)) << "the allocator raises the memory error itself";
  koTestFailMemory(0);
  EXPECT_TRUE(list_->isMemoryErrorPending());
  EXPECT_EQ((std::vector<std::string>{"File not found 'a.txt'.", "Out Of Memory"}), texts())
      << "walking shows the memory error last";
  KoString out;
  // The separator goes between texts, never after the last one.
  ASSERT_EQ(KoStatusOk, list_->concatErrors(&out, '|'));
  EXPECT_STREQ("File not found 'a.txt'.|Out Of Memory", out.getText());
}

// Whichever end is asked for, removal hands out the pending memory error before any chain record;
// it is static and must not be deleted. After that, records come off in order, and null is
// returned once the list is empty.
TEST_F(CollectAllTest, RemovingTakesThePendingMemoryErrorFirst) {
  errAddError(kMsgNotFound) << "a";
  errAddError(kMsgNotFound) << "b";
  // Pointers to the two member functions let the same checks run for both ends.
  for (auto remove : {&KoErrorList::removeFirstError, &KoErrorList::removeLastError}) {
    KoErrorKeeper::addMemoryError();
    KoError* e = (list_->*remove)();
    EXPECT_EQ(list_->getMemoryError(), e);
    EXPECT_TRUE(e->isStatic());
    EXPECT_FALSE(list_->isMemoryErrorPending());
  }
  KoError* first = list_->removeFirstError();
  EXPECT_EQ("File not found 'a'.", textOf(first));
  release(first);
  KoError* last = list_->removeLastError();
  EXPECT_EQ("File not found 'b'.", textOf(last));
  release(last);
  EXPECT_EQ(nullptr, list_->removeFirstError());
  EXPECT_EQ(nullptr, list_->removeLastError());
}

TEST_F(FirstErrorWinsTest, CatalogueTextsAndTheirValues) {
  // Each case names itself, the message id, a filler and the expected text. Values fill
  // placeholders by their index, not by where they appear: in 2705 the first value, 17, fills %n1
  // even though %s2 comes first in the text, and "query" fills %s2.
  struct Case {
    const char* name;
    uint16_t id;
    std::function<void(KoError&)> fill;
    const char* expected;
  } cases[] = {
      {"2705: the number comes first", kMsgParseErrorNamed, [](KoError& e) { e << 17 << "query"; },
       "Error parsing query at offset 17."},
      {"appended message fills from %s1 again", kMsgParseError,
       [](KoError& e) {
         // 5u fills %n1 of 2704. The appended 2706 text starts numbering again, so "DSN" fills its
         // own %s1. The trailing space of 2704 plus the leading space of 2706 give the two blanks.
         e << 5u;
         errAppendText(kMsgSpecifiedTwice) << "DSN";
       },
       "Error parsing connect string at offset 5.  Attribute 'DSN' specified more than once."},
      {"appended text after a filled %s1", kMsgNotFound,
       [](KoError& e) {
         // An inserted value is not scanned for placeholders again: the literal "%s1" inside
         // "a%s1.txt" survives, while the appended text's %s1 and %s2 take "b" and "c".
         e << "a%s1.txt";
         KoErrorKeeper::appendTextToLastError(" See '%s1' and '%s2'.") << "b" << "c";
       },
       "File not found 'a%s1.txt'. See 'b' and 'c'."},
      {"an id without a string", 1505, [](KoError&) {}, ""},
      {"blanks kept to the byte", kMsgShareBuffersExceeded, [](KoError&) {},
       "Lock failed!  SHARE buffers have been exceeded."},
  };
  // clearLastError after each case empties the list (mix None). That lets the next errAddError on
  // this first-wins list make a real record instead of the dummy; ids without a string, such as
  // 1505, still give a real record with empty text.
  for (const Case& c : cases) {
    KoError& e = errAddError(c.id);
    ASSERT_FALSE(e.isDummy()) << c.name;
    c.fill(e);
    EXPECT_EQ(c.expected, textOf(KoErrorKeeper::getLastError())) << c.name;
    EXPECT_EQ(c.id, KoErrorKeeper::getLastErrorNumber()) << c.name;
    EXPECT_EQ(ErrTypeError, e.getType()) << c.name;
    KoErrorKeeper::clearLastError();
    EXPECT_EQ(ErrorsMixNone, list_->getErrorsMix()) << c.name;
  }
}

// concatErrors on an empty list returns Ok and leaves out as it was. With text already in out, the
// records are appended after it, and warnings are included: "> " + "one\ntwo\nthree".
TEST_F(CollectAllTest, ConcatenatesTextsWithSeparators) {
  KoString out;
  ASSERT_EQ(KoStatusOk, list_->concatErrors(&out, '\n'));
  EXPECT_EQ(0u, out.getLength()) << "an empty list leaves out unchanged";
  addDatabaseError(1, 0, "one", ErrTypeError);
  addDatabaseError(2, 0, "two", ErrTypeWarning);
  addDatabaseError(3, 0, "three", ErrTypeError);
  ASSERT_EQ(KoStatusOk, out.initialize("> "));
  ASSERT_EQ(KoStatusOk, list_->concatErrors(&out, '\n'));
  EXPECT_STREQ("> one\ntwo\nthree", out.getText());
}

// Positions are zero-based: moving the last record to 1 takes "d" from index 3 to index 1.
// Position 4 in a four-record list is past the end and changes nothing. setWarningAfterPos(1)
// marks indices 2 and 3, and appendTextStartingAtPos("+", 2) extends indices 2 and 3.
TEST_F(CollectAllTest, PositionalOperations) {
  for (const char* t : {"a", "b", "c", "d"}) addDatabaseError(1, 0, t, ErrTypeError);
  list_->moveLastErrorToPos(1);
  EXPECT_EQ((std::vector<std::string>{"a", "d", "b", "c"}), texts());
  list_->moveLastErrorToPos(4);  // past the end: nothing
  list_->setWarningAfterPos(1);
  list_->appendTextStartingAtPos("+", 2);
  list_->appendTextStartingAtPos("!", 4);  // past the end: nothing
  EXPECT_EQ((std::vector<std::string>{"a", "d", "b+", "c+"}), texts());
  EXPECT_FALSE(list_->getNodeAtPos(1)->isWarning());
  EXPECT_TRUE(list_->getNodeAtPos(2)->isWarning());
  // getNodeAtPos also moves the cursor, so getNextNode continues with the record after index 2.
  EXPECT_EQ("c+", textOf(list_->getNextNode())) << "the cursor stands behind the position read";
  EXPECT_EQ(nullptr, list_->getNextNode());
  EXPECT_EQ(nullptr, list_->getNodeAtPos(4));
  list_->setWarningAfterPos(0xFFFFFFFFu);
  EXPECT_FALSE(list_->getNodeAtPos(0)->isWarning());

  // setLastErrorType retypes the last record in either direction.
  KoErrorKeeper::setLastErrorType(ErrTypeError);
  EXPECT_EQ(ErrTypeError, list_->getLastError()->getType());
  KoErrorKeeper::setLastErrorType(ErrTypeWarning);
  EXPECT_EQ(ErrTypeWarning, list_->getLastError()->getType());
}

// addDatabaseError keeps the host's number and native error as given, sets code 0, and sets only
// the warning flag for a warning.
TEST_F(CollectAllTest, DatabaseErrorKeepsTheHostsFields) {
  KoError& e = addDatabaseError(208, -1017, "Invalid object name.", ErrTypeWarning);
  EXPECT_EQ(208, e.getNumber());
  EXPECT_EQ(-1017, e.getNativeError());
  EXPECT_EQ(0, e.getCode());
  EXPECT_TRUE(e.isWarning());
  EXPECT_EQ(uint32_t{KoError::FlagWarning}, e.getFlags());
  EXPECT_EQ(&owner_, KoErrorKeeper::getOwnerOfList());
}

// Every list carries its static memory and dummy records, even one never installed with a null
// owner. Streaming into the memory record, appending to it or retyping it leaves its text, type
// and parameters as they were, yet appendText still reports Ok.
TEST(StaticErrorRecords, MemoryAndDummy) {
  KoErrorList list(nullptr, 0);
  KoError* memory = list.getMemoryError();
  EXPECT_EQ(kMsgOutOfMemory, memory->getNumber());
  EXPECT_EQ(uint32_t{KoError::FlagStatic | KoError::FlagMemory}, memory->getFlags());
  EXPECT_STREQ("Out Of Memory", memory->getErrorText());
  KoError* dummy = list.getDummyError();
  EXPECT_EQ(0, dummy->getNumber());
  EXPECT_EQ(uint32_t{KoError::FlagStatic | KoError::FlagDummy}, dummy->getFlags());
  EXPECT_STREQ("", dummy->getErrorText());
  // Neither changes, whatever callers do with them.
  *memory << "x";
  EXPECT_EQ(KoStatusOk, memory->appendText("more"));
  memory->setType(ErrTypeWarning);
  EXPECT_STREQ("Out Of Memory", memory->getErrorText());
  EXPECT_FALSE(memory->isWarning());
  EXPECT_EQ(0, memory->getText().getParamCount());
}

// With no list on the thread, every kind of report returns the dummy, and memory errors (raised
// directly or by a failing ramAlloc) are dropped. Queries give null or 0, setLastErrorType and
// clearLastError do nothing, and giveUpErrorList returns null. A record handed to addError comes
// back as the dummy.
TEST(ErrorKeeper, WithoutAListReportsAreIgnored) {
  ASSERT_EQ(nullptr, KoErrorKeeper::getCurrentList());
  int32_t live = koTestLiveAllocations();
  EXPECT_TRUE((errAddError(kMsgNotFound) << "a.txt").isDummy());
  EXPECT_TRUE(addDatabaseError(1, 2, "x", ErrTypeError).isDummy());
  EXPECT_TRUE(errAppendText(kMsgSpecifiedTwice).isDummy());
  KoErrorKeeper::addMemoryError();
  koTestFailMemory(1);
  EXPECT_EQ(nullptr, ramAlloc(8));
  koTestFailMemory(0);
  EXPECT_EQ(nullptr, KoErrorKeeper::getLastError());
  EXPECT_EQ(0, KoErrorKeeper::getLastErrorNumber());
  EXPECT_EQ(0, KoErrorKeeper::getLastNativeError());
  EXPECT_EQ(nullptr, KoErrorKeeper::getOwnerOfList());
  KoErrorKeeper::setLastErrorType(ErrTypeWarning);
  KoErrorKeeper::clearLastError();
  EXPECT_EQ(nullptr, KoErrorKeeper::giveUpErrorList());
  EXPECT_TRUE(KoErrorKeeper::addError(new KoError(1, "dropped")).isDummy());
  EXPECT_EQ(live, koTestLiveAllocations()) << "dropped reports leave nothing behind";
}

// setErrorList refuses a list already anywhere on the thread's stack, and refuses null. The inner
// list records the outer one as previous, plus the address of the thread's slot. Popping it clears
// that address and reinstates the outer list, while each list keeps only the reports made while it
// was on top.
TEST(ErrorKeeper, ListsStackPerThread) {
  int outerOwner = 1, innerOwner = 2;
  KoErrorList outer(&outerOwner, 1), inner(&innerOwner, 1);
  ASSERT_EQ(KoStatusOk, KoErrorKeeper::setErrorList(&outer));
  errAddError(kMsgBadHandle);
  ASSERT_EQ(KoStatusOk, KoErrorKeeper::setErrorList(&inner));
  EXPECT_EQ(KoStatusFailed, KoErrorKeeper::setErrorList(&inner)) << "installed already";
  EXPECT_EQ(KoStatusFailed, KoErrorKeeper::setErrorList(&outer)) << "installed already, further down";
  EXPECT_EQ(KoStatusFailed, KoErrorKeeper::setErrorList(nullptr));
  EXPECT_EQ(&outer, inner.getPreviousList());
  EXPECT_EQ(reinterpret_cast<KoErrorList**>(mdsGetPerThreadDataAddress(PerThreadErrorList)), inner.getSlotAddress());
  EXPECT_EQ(&innerOwner, KoErrorKeeper::getOwnerOfList());
  errAddError(kMsgDiskFull);
  EXPECT_EQ(&inner, KoErrorKeeper::giveUpErrorList());
  EXPECT_EQ(nullptr, inner.getSlotAddress());
  EXPECT_EQ(&outerOwner, KoErrorKeeper::getOwnerOfList());
  EXPECT_EQ(kMsgBadHandle, KoErrorKeeper::getLastErrorNumber());
  EXPECT_EQ(kMsgDiskFull, inner.getLastError()->getNumber());
  EXPECT_EQ(1u, outer.getErrorCount());
  EXPECT_EQ(&outer, KoErrorKeeper::giveUpErrorList());
  EXPECT_EQ(nullptr, KoErrorKeeper::getCurrentList());
}

// A host's own records and special records, made through the list's virtual operations.
class HostError : public KoError {
 public:
  // Passes code 0 to the base record, and the host's native error.
  HostError(uint16_t number, const char* text, ErrorType type, int32_t native)
      : KoError(number, text, type, 0, native) {}
};

// Overrides the list's virtual record factory and special records, so the keeper uses the host's
// own types throughout.
class HostList : public KoErrorList {
 public:
  HostList() : KoErrorList(nullptr, 0) {}
  KoError* getDummyError() override { return &dummy; }
  KoError* getMemoryError() override { return &memory; }
  KoError* allocError(uint16_t number, const char* text, ErrorType type, uint16_t, int32_t native) override {
    ++made;
    HostError* e = new HostError(number, text, type, native);
    // A record whose construction failed is deleted, and null is returned, the same result as a
    // failed allocation.
    if (e && e->hasFailed()) {
      delete e;
      return nullptr;
    }
    return e;
  }
  // These constructors make the special static records the list hands out.
  KoError dummy{ErrSpecialDummy};
  KoError memory{ErrSpecialMemory};
  int made = 0;
};

// The second report is dropped by first-wins before allocError is called, so made stays at 1. A
// later memory error is the host's own memory record.
TEST(ErrorKeeper, DerivedListMakesTheRecords) {
  HostList list;
  ASSERT_EQ(KoStatusOk, KoErrorKeeper::setErrorList(&list));
  KoError& e = errAddError(kMsgNotFound) << "a.txt";
  EXPECT_NE(nullptr, dynamic_cast<HostError*>(&e));
  EXPECT_EQ(&list.dummy, &errAddError(kMsgPathNotFound)) << "dropped reports get the host's dummy";
  EXPECT_EQ(1, list.made) << "a report that is dropped anyway is not made";
  KoErrorKeeper::addMemoryError();
  EXPECT_EQ(&list.memory, KoErrorKeeper::getLastError());
  EXPECT_EQ(&list, KoErrorKeeper::giveUpErrorList());
}

// Two threads each install their own collect-all list and wait until both lists are live. Each
// then adds kRounds errors and kRounds warnings tagged with its own file name. Every record must
// carry its thread's name, and every query must see its own owner.
TEST(ErrorKeeper, ThreadsNeverSeeEachOthersRecords) {
  constexpr int kRounds = 200;
  std::atomic<int> installed{0};
  struct Result {
    int foreign = 0;
    uint32_t count = 0;
    bool sawOwnList = true;
  } results[2];
  auto worker = [&](int index) {
    int owner = index;
    KoErrorList list(&owner, 1);
    if (KoErrorKeeper::setErrorList(&list)) return;
    installed.fetch_add(1);
    while (installed.load() < 2) std::this_thread::yield();  // both lists live at once
    const char* name = index ? "thread-b.txt" : "thread-a.txt";
    for (int i = 0; i < kRounds; ++i) {
      errAddError(index ? kMsgCannotOpen : kMsgNotFound) << name;
      // Number 100 + index tells the threads apart; the round number goes in as the native error.
      addDatabaseError(static_cast<uint16_t>(100 + index), i, name, ErrTypeWarning);
      if (KoErrorKeeper::getOwnerOfList() != &owner) results[index].sawOwnList = false;
    }
    for (KoError* e = list.getFirstNode(); e; e = list.getNextNode())
      if (std::string(e->getErrorText()).find(name) == std::string::npos) ++results[index].foreign;
    results[index].count = list.getErrorCount();
    KoErrorKeeper::giveUpErrorList();
  };
  std::thread a(worker, 0), b(worker, 1);
  a.join();
  b.join();
  for (const Result& r : results) {
    EXPECT_EQ(0, r.foreign);
    // 2 × 200 = 400: collect-all keeps both the error and the warning of every round.
    EXPECT_EQ(2u * kRounds, r.count);
    EXPECT_TRUE(r.sawOwnList);
  }
  EXPECT_EQ(nullptr, KoErrorKeeper::getCurrentList()) << "the test thread never had a list";
}

TEST(ErrorKeeper, ThreadWithoutARecordReportsNothing) {
  // A thread whose very first library call fails to allocate: the memory error has no list
  // to go to, and the allocator must not try to make the thread's record while it reports.
  bool refused = false, listClean = false;
  std::thread t([&] {
    koTestFailMemory(1);
    refused = ramAlloc(32) == nullptr;
    koTestFailMemory(0);
    KoErrorList list(nullptr, 0);
    // After the failed first call, the thread can still install a list, and that list starts with
    // no pending memory error, so the earlier failure was dropped rather than held back.
    listClean = KoErrorKeeper::setErrorList(&list) == KoStatusOk && !list.isMemoryErrorPending();
    KoErrorKeeper::giveUpErrorList();
  });
  t.join();
  EXPECT_TRUE(refused);
  EXPECT_TRUE(listClean);
}

// --- Allocation failures ---

class ErrorFaultTest : public ::testing::TestWithParam<uint16_t> {
 protected:
  // Makes the thread's record before the walk, so its allocation is not among the allocations the
  // walk fails.
  void SetUp() override { mdsGetPerThreadData(PerThreadErrorList); }
};

// The parameter is the list's collectAll value, and it also names the instantiation.
INSTANTIATE_TEST_SUITE_P(CollectAll, ErrorFaultTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                           return info.param ? std::string("collectAll") : std::string("firstWins");
                         });

// Empties a list between runs of a walk, the way a host clears it.
void clearList() {
  while (KoErrorKeeper::getLastError()) KoErrorKeeper::clearLastError();
}

// The report needs allocations both for the record and to grow its text. On success the text is
// complete and nothing is pending. On failure the rest of the chain lands on the dummy and the
// memory error is pending. A record made before the failure keeps its text as far as it was
// filled: neither value, or only %s1.
TEST_P(ErrorFaultTest, ReportChainOutOfMemory) {
  KoErrorList list(nullptr, GetParam());
  ASSERT_EQ(KoStatusOk, KoErrorKeeper::setErrorList(&list));
  const std::string full = "Unable to load DLL kocore.dll because of a reason long enough to grow the text.";
  walkMemoryFaults([&] {
    KoError& e = errAddError(kMsgCannotLoadDll) << "kocore.dll" << "a reason long enough to grow the text";
    bool ok = !e.isDummy();
    if (ok) {
      EXPECT_EQ(full, textOf(KoErrorKeeper::getLastError()));
      EXPECT_FALSE(list.isMemoryErrorPending());
    } else {
      EXPECT_EQ(list.getDummyError(), &e) << "the rest of the chain went to the dummy";
      EXPECT_TRUE(list.isMemoryErrorPending());
      EXPECT_EQ(kMsgOutOfMemory, KoErrorKeeper::getLastErrorNumber());
      // Either the record was never made, or it keeps the text as far as it was filled.
      if (list.getErrorCount()) {
        std::string kept = list.getNodeAtPos(0)->getErrorText();
        EXPECT_TRUE(kept == "Unable to load DLL %s1 because of %s2." ||
                    kept == "Unable to load DLL kocore.dll because of %s2.")
            << kept;
      }
    }
    if (ok) clearList();  // a failed run's records are the walk's to check
    return ok;
  });
  EXPECT_EQ(&list, KoErrorKeeper::giveUpErrorList());
}

// 12u fills %n1, and the appended 2707 text takes "DSN" and "DATABASE". Any failure along the way
// must leave the memory error pending.
TEST_P(ErrorFaultTest, AppendedMessageOutOfMemory) {
  KoErrorList list(nullptr, GetParam());
  ASSERT_EQ(KoStatusOk, KoErrorKeeper::setErrorList(&list));
  walkMemoryFaults([&] {
    errAddError(kMsgParseError) << 12u;
    bool ok = !(errAppendText(kMsgTwoKeywords) << "DSN" << "DATABASE").isDummy();
    std::string text = textOf(KoErrorKeeper::getLastError());
    if (ok) {
      EXPECT_EQ("Error parsing connect string at offset 12.  Attribute specified twice using keywords 'DSN' and "
                "'DATABASE'.",
                text);
    } else {
      EXPECT_TRUE(list.isMemoryErrorPending()) << text;
    }
    if (ok) clearList();  // a failed run's records are the walk's to check
    return ok;
  });
  EXPECT_EQ(&list, KoErrorKeeper::giveUpErrorList());
}

// The source list is filled under collect-all and then popped, so concatErrors's own failures are
// reported to the installed reports list, never into the list being read.
TEST(ErrorFaults, ConcatenationOutOfMemoryKeepsWhatItGathered) {
  mdsGetPerThreadData(PerThreadErrorList);
  KoErrorList reports(nullptr, 0), source(nullptr, 1);
  ASSERT_EQ(KoStatusOk, KoErrorKeeper::setErrorList(&source));
  for (const char* t : {"first text", "second text", "third text"}) addDatabaseError(1, 0, t, ErrTypeError);
  KoErrorKeeper::giveUpErrorList();
  ASSERT_EQ(KoStatusOk, KoErrorKeeper::setErrorList(&reports));
  const std::string all = "first text;second text;third text";
  walkMemoryFaults([&] {
    KoString out;
    bool ok = source.concatErrors(&out, ';') == KoStatusOk;
    std::string got = out.getText();
    // Whatever was gathered is always a prefix of the full join.
    EXPECT_EQ(all.substr(0, got.size()), got);
    if (ok) {
      EXPECT_EQ(all, got);
    }
    // A separator is only written together with the text that follows it.
    EXPECT_TRUE(got.empty() || got.back() != ';') << "no separator without its text";
    // The memory error is pending exactly when the concatenation failed.
    EXPECT_EQ(!ok, reports.isMemoryErrorPending());
    return ok;
  });
  EXPECT_EQ(&reports, KoErrorKeeper::giveUpErrorList());
}

}  // namespace
