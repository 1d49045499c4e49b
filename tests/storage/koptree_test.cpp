/*
 * Tests KoPTree, a tree whose keys are positions: addAtPos opens a position by moving later
 * records up one, addHoleAtPos moves them up without storing anything, and deleteKeyAtPos closes a
 * position by moving later records down. Small fixed cases check each kind of shift, and random
 * workloads replay the same operations on a vector model through root splits. Walks use getFirst,
 * getNext, getLast and getPrevious, some through a shared KoTreeIterator. Failure tests run a
 * positional workload under injected node-store and memory faults. Record bytes are derived from
 * an id, so a record at the wrong position shows up as a data mismatch.
 */
#include "ko/koptree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "support/expectok.h"
#include "support/faultwalk.h"
#include "storage/treefaults.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Fills byte i with the low byte of id * 29 + i, then overwrites the first four bytes with the id
// in native order. A record of length 4 is therefore exactly the id, which walk() relies on.
Bytes record(uint32_t id, uint16_t length) {
  Bytes d(length);
  for (uint16_t i = 0; i < length; ++i) d[i] = static_cast<unsigned char>(id * 29 + i);
  if (length >= 4) std::memcpy(d.data(), &id, 4);
  return d;
}

// (position, record id) pairs in walking order; data of 4 bytes holds the id.
std::vector<std::pair<uint32_t, uint32_t>> walk(KoPTree& tree) {
  // Reads each record's data straight into a uint32_t, so this only suits trees with a data length
  // of 4.
  std::vector<std::pair<uint32_t, uint32_t>> out;
  uint32_t position = 0, id = 0, found = 0;
  EXPECT_EQ(KoStatusOk, tree.getFirst(&position, &id, &found));
  while (found) {
    out.emplace_back(position, id);
    EXPECT_EQ(KoStatusOk, tree.getNext(&position, &id, &found));
  }
  return out;
}

using Walk = std::vector<std::pair<uint32_t, uint32_t>>;

TEST(KoPTreeTest, OpeningAPositionMovesTheLaterRecordsUp) {
  KoPTree tree(4);
  // Each record stores its starting position as its data, so ids name where records began.
  for (uint32_t p : {0u, 1u, 2u}) ASSERT_EQ(KoStatusOk, tree.addAtPos(p, &p));
  uint32_t fresh = 100;
  ASSERT_EQ(KoStatusOk, tree.addAtPos(1, &fresh));
  // Opening position 1 moves the records that were at 1 and 2 up to 2 and 3.
  EXPECT_EQ((Walk{{0, 0}, {1, 100}, {2, 1}, {3, 2}}), walk(tree));
  EXPECT_EQ(4u, tree.getEntryCount());
}

TEST(KoPTreeTest, AHoleAtZeroMovesEverythingUp) {
  KoPTree tree(4);
  for (uint32_t p : {0u, 1u, 2u}) ASSERT_EQ(KoStatusOk, tree.addAtPos(p, &p));
  // After this every record sits one position higher, and position 0 holds nothing.
  ASSERT_EQ(KoStatusOk, tree.addHoleAtPos(0));
  uint32_t position = 9, id, found;
  ASSERT_EQ(KoStatusOk, tree.getFirst(&position, &id, &found));
  // getFirst skips the hole and reports the first real record, at position 1.
  EXPECT_EQ(1u, position);
  EXPECT_EQ((Walk{{1, 0}, {2, 1}, {3, 2}}), walk(tree));
  uint32_t key = 0;
  ASSERT_EQ(KoStatusOk, tree.doesExist(&key, &found));
  EXPECT_EQ(0u, found);
}

TEST(KoPTreeTest, ClosingAHoleOrARecordMovesTheLaterRecordsDown) {
  KoPTree tree(4);
  for (uint32_t p : {0u, 1u, 2u, 3u}) ASSERT_EQ(KoStatusOk, tree.addAtPos(p, &p));
  uint32_t found = 9;
  // found is 1 because a record stood at position 1, and the records at 2 and 3 move down.
  ASSERT_EQ(KoStatusOk, tree.deleteKeyAtPos(1, &found));
  EXPECT_EQ(1u, found);
  EXPECT_EQ((Walk{{0, 0}, {1, 2}, {2, 3}}), walk(tree));
  ASSERT_EQ(KoStatusOk, tree.addHoleAtPos(1));
  // Closing a hole still shifts the later records down, but reports found 0 and leaves the entry
  // count alone.
  ASSERT_EQ(KoStatusOk, tree.deleteKeyAtPos(1, &found));
  EXPECT_EQ(0u, found);
  EXPECT_EQ((Walk{{0, 0}, {1, 2}, {2, 3}}), walk(tree));
  EXPECT_EQ(3u, tree.getEntryCount());
}

TEST(KoPTreeTest, PositionsSurviveSeveralRootSplits) {
  KoPTree tree(400);  // order 5
  std::vector<uint32_t> model;
  std::mt19937 rng(5);
  for (uint32_t id = 0; id < 2000; ++id) {
    uint32_t p = static_cast<uint32_t>(rng() % (model.size() + 1));
    // The model mirrors each insertion, so model[p] is the id expected at position p.
    ASSERT_EQ(KoStatusOk, tree.addAtPos(p, record(id, 400).data()));
    model.insert(model.begin() + p, id);
  }
  EXPECT_GE(tree.getNodesCreated(), 500);
  Bytes out(400);
  KoTreeIterator it;
  ASSERT_EQ(KoStatusOk, it.initialize(&tree));
  for (uint32_t p = 0; p < model.size(); ++p) {
    uint32_t found = 0;
    ASSERT_EQ(KoStatusOk, tree.getData(&p, out.data(), &found, &it));
    ASSERT_EQ(1u, found) << p;
    ASSERT_EQ(record(model[p], 400), out) << p;
  }
  uint32_t position = 0, found = 0, expect = 0;
  // With no holes, a full walk must report positions 0, 1, 2 and so on without gaps.
  for (expectOk(tree.getFirst(&position, out.data(), &found)); found;
       expectOk(tree.getNext(&position, out.data(), &found)), ++expect) {
    ASSERT_EQ(expect, position);
    ASSERT_EQ(record(model[expect], 400), out);
  }
  EXPECT_EQ(model.size(), expect);
}

// Closing position 0 again and again lowers the separators of the left edge below their
// node's base. Every record must stay where it belongs after each close.
TEST(KoPTreeTest, ClosingPositionZeroInADeepTreeKeepsEveryRecord) {
  // Runs with two data lengths, which give the tree different node orders.
  for (uint16_t length : {uint16_t{4}, uint16_t{400}}) {
    KoPTree tree(length);
    std::vector<uint32_t> model;
    for (uint32_t id = 0; id < 1500; ++id) {
      ASSERT_EQ(KoStatusOk, tree.addAtPos(id, record(id, length).data()));
      model.push_back(id);
    }
    std::mt19937 rng(length);
    while (!model.empty()) {
      // Mostly position 0, now and then a low one or a new record in front.
      uint32_t p = rng() % 4 ? 0 : static_cast<uint32_t>(rng() % std::min<size_t>(model.size(), 3));
      // One time in ten a fresh record is opened at p and then closed straight away, which adds a
      // shift up before the shift down. Its id only needs to differ from the survivors.
      if (rng() % 10 == 0) {
        uint32_t id = 5000 + static_cast<uint32_t>(model.size());
        ASSERT_EQ(KoStatusOk, tree.addAtPos(p, record(id, length).data()));
        model.insert(model.begin() + p, id);
      }
      uint32_t found = 0;
      ASSERT_EQ(KoStatusOk, tree.deleteKeyAtPos(p, &found));
      ASSERT_EQ(1u, found) << "length " << length << ", " << model.size() << " left";
      model.erase(model.begin() + p);
      Bytes out(length);
      // Probes the first, second, middle and last positions. When the model is empty, size - 1
      // wraps to UINT32_MAX and the next check skips it.
      for (uint32_t q : {0u, 1u, static_cast<uint32_t>(model.size() / 2), static_cast<uint32_t>(model.size()) - 1}) {
        if (q >= model.size()) continue;
        ASSERT_EQ(KoStatusOk, tree.getData(&q, out.data(), &found));
        ASSERT_EQ(1u, found) << "position " << q << " of " << model.size() << ", length " << length;
        ASSERT_EQ(record(model[q], length), out) << "position " << q;
      }
      ASSERT_EQ(model.size(), tree.getEntryCount());
    }
    // The emptied tree must report nothing and must still accept a new record, which becomes both
    // first and last at position 0.
    uint32_t position, found = 9;
    ASSERT_EQ(KoStatusOk, tree.getFirst(&position, nullptr, &found));
    EXPECT_EQ(0u, found);
    ASSERT_EQ(KoStatusOk, tree.addAtPos(0, record(1, length).data()));
    ASSERT_EQ(KoStatusOk, tree.getLast(&position, nullptr, &found));
    EXPECT_EQ(1u, found);
    EXPECT_EQ(0u, position);
  }
}

// Random opening, closing, holes, changes and walks checked step by step against a vector
// of records (nullopt: a hole), closing low positions often.
struct ModelCase {
  const char* name;
  uint16_t dataLength;
  uint32_t operations;
};

// Uses the case's name as the suffix of the generated test name.
std::string caseName(const ::testing::TestParamInfo<ModelCase>& info) { return info.param.name; }

class KoPTreeModelTest : public ::testing::TestWithParam<ModelCase> {
 protected:
  using Model = std::vector<std::optional<uint32_t>>;

  Bytes data(uint32_t id) const { return record(id, GetParam().dataLength); }

  // The first record at or after position p (model.size(): none).
  size_t nextRecord(size_t p) const {
    while (p < model_.size() && !model_[p]) ++p;
    return p;
  }
  // The last record before position p (SIZE_MAX: none).
  size_t previousRecord(size_t p) const {
    while (p > 0)
      if (model_[--p]) return p;
    return SIZE_MAX;
  }

  // A target of SIZE_MAX or past the end means the tree must report nothing. Otherwise found,
  // position and data must all match the model. A fatal assertion only leaves this helper, so
  // callers check HasFatalFailure.
  void expectAt(uint32_t found, uint32_t position, const Bytes& d, size_t at, const char* what) {
    if (at == SIZE_MAX || at >= model_.size()) {
      ASSERT_EQ(0u, found) << what << " step " << step_;
      return;
    }
    ASSERT_EQ(1u, found) << what << " step " << step_;
    ASSERT_EQ(at, position) << what << " step " << step_;
    ASSERT_EQ(data(*model_[at]), d) << what << " step " << step_;
  }

  void lookupAndWalk(uint32_t p, bool forward, uint32_t steps) {
    Bytes d(GetParam().dataLength);
    uint32_t found, position;
    // getData leaves it_ at position p whether or not a record is there, and the following steps
    // move from that point.
    ASSERT_EQ(KoStatusOk, tree_->getData(&p, d.data(), &found, &it_));
    bool present = p < model_.size() && model_[p];
    ASSERT_EQ(present ? 1u : 0u, found) << "getData " << p << " step " << step_;
    if (present) {
      ASSERT_EQ(data(*model_[p]), d) << "getData " << p << " step " << step_;
    }
    size_t at = p;
    for (uint32_t s = 0; s < steps; ++s) {
      if (forward) {
        // On the first step, a present record at p means the next record comes after p. An absent
        // one, whether a hole or past the end, means the first record at or after p. For example,
        // with model [A, hole, B] and p = 1, the first getNext expects B at 2.
        at = nextRecord(present || s > 0 ? at + 1 : at);
        ASSERT_EQ(KoStatusOk, tree_->getNext(&position, d.data(), &found, &it_));
        expectAt(found, position, d, at, "getNext");
        if (at >= model_.size()) return;
      } else {
        // The min clamps p when it lies past the end. For example, p = 7 with three entries looks
        // back from 3, finding the last record.
        at = previousRecord(std::min(at, model_.size()));
        ASSERT_EQ(KoStatusOk, tree_->getPrevious(&position, d.data(), &found, &it_));
        expectAt(found, position, d, at, "getPrevious");
        if (at == SIZE_MAX) return;
      }
    }
  }

  // Walks forward from getFirst and back from getLast. Each direction must visit exactly the
  // model's records and then report found 0.
  void walkAll() {
    Bytes d(GetParam().dataLength);
    uint32_t found, position;
    ASSERT_EQ(KoStatusOk, tree_->getFirst(&position, d.data(), &found, &it_));
    for (size_t at = nextRecord(0);; at = nextRecord(at + 1)) {
      expectAt(found, position, d, at, "forward walk");
      if (at >= model_.size()) break;
      ASSERT_EQ(KoStatusOk, tree_->getNext(&position, d.data(), &found, &it_));
    }
    ASSERT_EQ(KoStatusOk, tree_->getLast(&position, d.data(), &found, &it_));
    for (size_t at = previousRecord(model_.size());; at = previousRecord(at)) {
      expectAt(found, position, d, at, "backward walk");
      if (at == SIZE_MAX) break;
      ASSERT_EQ(KoStatusOk, tree_->getPrevious(&position, d.data(), &found, &it_));
    }
  }

  std::unique_ptr<KoPTree> tree_;
  // Bound to tree_ in the test body and shared by both walking helpers.
  KoTreeIterator it_;
  Model model_;
  uint32_t step_ = 0;
};

TEST_P(KoPTreeModelTest, RandomOperationsMatchAVector) {
  const ModelCase& c = GetParam();
  tree_.reset(new KoPTree(c.dataLength));
  ASSERT_NE(nullptr, tree_);
  ASSERT_EQ(KoStatusOk, it_.initialize(tree_.get()));
  std::mt19937 rng(c.dataLength + 17);
  uint32_t nextId = 1, records = 0, roots = 0, lastRoot = 0;
  for (step_ = 0; step_ < c.operations; ++step_) {
    // p can lie up to two past the end, and a quarter of the time it is 0, 1 or 2.
    uint32_t span = static_cast<uint32_t>(model_.size()) + 3;
    uint32_t p = rng() % 4 == 0 ? rng() % 3 : rng() % span;
    uint32_t op = rng() % 100;
    uint32_t found = 9;
    if (op < 45) {
      uint32_t id = nextId++;
      ASSERT_EQ(KoStatusOk, tree_->addAtPos(p, data(id).data()));
      // Opening past the end leaves holes in between. For example, with size 2 and p = 4, the
      // model becomes size 5 with holes at 2 and 3.
      if (p > model_.size()) model_.resize(p);
      model_.insert(model_.begin() + p, id);
      ++records;
    } else if (op < 50) {
      ASSERT_EQ(KoStatusOk, tree_->addHoleAtPos(p));
      // A hole opened past the end changes nothing, so the model only grows when p < size.
      if (p < model_.size()) model_.insert(model_.begin() + p, std::nullopt);
    } else if (op < 75) {
      ASSERT_EQ(KoStatusOk, tree_->deleteKeyAtPos(p, &found));
      bool present = p < model_.size() && model_[p];
      ASSERT_EQ(present ? 1u : 0u, found) << "deleteKeyAtPos " << p << " step " << step_;
      // The model loses an entry whether it was a record or a hole, but records counts only real
      // records, matching getEntryCount.
      if (p < model_.size()) model_.erase(model_.begin() + p);
      if (present) --records;
    } else if (op < 80) {
      uint32_t id = nextId++;
      ASSERT_EQ(KoStatusOk, tree_->changeData(&p, data(id).data()));
      // Changing a hole or a position past the end must leave the model unchanged. The id is used
      // up either way.
      if (p < model_.size() && model_[p]) model_[p] = id;
    } else {
      lookupAndWalk(p, rng() % 2 == 0, 1 + rng() % 6);
      if (HasFatalFailure()) return;
    }
    ASSERT_EQ(records, tree_->getEntryCount()) << "step " << step_;
    // Counts root changes; at least four are required at the end.
    if (tree_->getRoot() != lastRoot) {
      lastRoot = tree_->getRoot();
      ++roots;
    }
    // Runs the full two-way walk at about six evenly spaced steps. operations / 6 is nonzero for
    // every case below.
    if (step_ % (c.operations / 6) == 0) {
      walkAll();
      if (HasFatalFailure()) return;
    }
  }
  walkAll();
  EXPECT_GE(roots, 4u) << "the root should have split several times";
}

// Larger data lengths get fewer operations.
INSTANTIATE_TEST_SUITE_P(Trees, KoPTreeModelTest,
                         ::testing::Values(ModelCase{"order49", 4, 250000}, ModelCase{"order14", 120, 20000},
                                           ModelCase{"order5", 400, 8000}, ModelCase{"order3", 1000, 4000}),
                         caseName);

// Returns false on the first call whose status is nonzero. Inserts go to position 0 when i % 3 is
// 0 and to i / 2 otherwise, which is never past the end.
bool positionalWorkload(KoPTree& tree) {
  Bytes d = record(3, 900);
  for (uint32_t i = 0; i < 150; ++i) {
    if (tree.addAtPos(i % 3 ? i / 2 : 0, d.data())) return false;
  }
  if (tree.addHoleAtPos(10)) return false;
  uint32_t found;
  for (uint32_t p : {0u, 1u, 40u, 0u, 77u}) {
    if (tree.deleteKeyAtPos(p, &found)) return false;
  }
  uint32_t position;
  if (tree.getLast(&position, d.data(), &found)) return false;
  for (uint32_t i = 0; found && i < 200; ++i) {
    if (tree.getPrevious(&position, d.data(), &found)) return false;
  }
  return true;
}

TEST(KoPTreeFailureTest, NodeStoreFailuresReturnOne) {
  uint32_t position = 0;
  // The cast relies on the factory building a KoPTree every time.
  walkNodeStoreFailures([] { return new KoPTree(900); },
                        [](KoTree& tree) { return positionalWorkload(static_cast<KoPTree&>(tree)); }, &position);
}

TEST(KoPTreeFailureTest, MemoryFailures) {
  walkMemoryFaults([] {
    auto* tree = new KoPTree(4);
    if (!tree) return false;
    bool ok = true;
    // Position i / 3 never exceeds the current count, so every insert is within range. The test
    // passes only if all inserts succeed and the close at 0 finds a record.
    for (uint32_t i = 0; i < 200 && ok; ++i) ok = tree->addAtPos(i / 3, &i) == KoStatusOk;
    uint32_t found = 0;
    ok = ok && tree->deleteKeyAtPos(0, &found) == KoStatusOk && found;
    delete tree;
    return ok;
  });
}

}  // namespace
