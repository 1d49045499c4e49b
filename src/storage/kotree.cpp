// The B-tree over temporary-file space. A node is one block of the space, never straddling a
// page, so every node access is one pointer into the store's page cache. Deleted entries
// keep their triad (with a mark) unless they can leave a leaf; nodes never merge.
#include "ko/kotree.h"

#include <cstring>

#include "ko/koerror.h"
#include "ko/kostr.h"
#include "ko/ram.h"

namespace {

// A page less the node header: what the triads of one node may fill.
constexpr uint32_t kTriadRoom = KoTmpFile::kPageSize - 12;

}  // namespace

// Compares the first four bytes of each key as unsigned 32-bit values and ignores the length
// argument. memcpy lets the keys sit at any alignment inside a triad.
int16_t treeU32Compare(const void* searchKey, const void* storedKey, uint32_t) {
  uint32_t a, b;
  std::memcpy(&a, searchKey, 4);
  std::memcpy(&b, storedKey, 4);
  if (a < b) return -1;
  return a > b ? 1 : 0;
}

KoTreeIterator::~KoTreeIterator() = default;

KoStatus KoTreeIterator::initialize(KoTree* tree) {
  // The path stacks get kMaxDepth slots only on the first call. A later call on the same iterator
  // keeps its capacity and only resets the position, the accumulator and the valid flag.
  if (!nodes_.getCapacity() && nodes_.setInitialSize(kMaxDepth)) return KoStatusFailed;
  if (!indexes_.getCapacity() && indexes_.setInitialSize(kMaxDepth)) return KoStatusFailed;
  accumulator_ = 0;
  setValid(false);
  tree_ = tree;
  return KoStatusOk;
}

KoTree::KoTree(uint16_t keyLength, uint16_t dataLength, KoTreeCompare compare, uint32_t allowDelete,
               uint32_t allowDuplicates, uint32_t noLocking, uint32_t cacheSize)
    : keyLength_(keyLength), dataLength_(dataLength), compare_(compare), store_(cacheSize, noLocking) {
  if (allowDelete & 1) flags_ |= FlagAllowDelete;
  if (allowDuplicates & 1) flags_ |= FlagAllowDuplicates;
  markLength_ = allowDelete ? 1 : 0;
  // Triad width is key, data, the 4-byte child address and one mark byte when deletion is on,
  // rounded up to a multiple of 4. For example, key 6, data 0 and no deletion gives 6+0+4+0+3 =
  // 13, which masks down to 12.
  uint32_t triad = (static_cast<uint32_t>(keyLength) + dataLength + 4 + (allowDelete & 1) + 3) & ~3u;
  // order_ counts child slots per node, so a node holds order_ - 1 triads: as many whole triads as
  // fit in kTriadRoom.
  uint32_t order = kTriadRoom / triad + 1;
  if (order > kMaxOrder) order = kMaxOrder;
  triadSize_ = static_cast<uint16_t>(triad);
  order_ = static_cast<uint16_t>(order);
  // Node size is the header plus the order_ - 1 triads; child 0 sits in the header's last four
  // bytes.
  nodeSize_ = static_cast<uint16_t>((order - 1) * triad + kHeaderBytes);
  // Address 0 means "no node": the first byte of the space is never handed out.
  store_.getContiguousSpace(1);
}

// keyBuffer1_ is the start of the single block that addFirst allocates for all four key and data
// buffers, so one free releases them all.
KoTree::~KoTree() { ramFree(keyBuffer1_); }

uint32_t KoTree::load32(const void* p) {
  uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

void KoTree::store32(void* p, uint32_t value) { std::memcpy(p, &value, 4); }

// The stored count is the number of child slots, one more than the number of entries: a node with
// one entry has count 2. Bytes 4..7 hold the node's own address, written by makeNode.
uint16_t KoTree::nodeCount(const unsigned char* node) {
  uint16_t count;
  std::memcpy(&count, node, 2);
  return count;
}

void KoTree::setNodeCount(unsigned char* node, uint16_t count) { std::memcpy(node, &count, 2); }

uint16_t KoTree::nodePending(const unsigned char* node) {
  uint16_t pending;
  std::memcpy(&pending, node + 2, 2);
  return pending;
}

void KoTree::setNodePending(unsigned char* node, uint16_t pending) { std::memcpy(node + 2, &pending, 2); }

// Child index runs from 0 to count - 1. Child i + 1 lives in the last four bytes of triad i, which
// is where insertInNode writes it, so each triad carries its right child.
uint32_t KoTree::child(const unsigned char* node, uint32_t index) const { return load32(node + 8 + index * triadSize_); }

void KoTree::setChild(unsigned char* node, uint32_t index, uint32_t address) const {
  store32(node + 8 + index * triadSize_, address);
}

KoStatus KoTree::nodePointer(uint32_t address, bool forWrite, unsigned char** node) {
  void* p;
  if (store_.tmpBlockPointer(address, nodeSize_, &p, forWrite ? 1 : 0)) return KoStatusFailed;
  *node = static_cast<unsigned char*>(p);
  return KoStatusOk;
}

int16_t KoTree::compareKeys(const void* a, const void* b) {
  // Order of precedence: the plain compare callback, then the context callback with context_, then
  // BUTMMCMP over keyLength_ bytes.
  if (compare_) return compare_(a, b, keyLength_);
  if (contextCompare_) return contextCompare_(context_, a, b);
  return BUTMMCMP(a, b, keyLength_);
}

// The binary search stops on a live equal entry; a deleted equal entry sorts as greater, so
// that without a live match the index is the first entry not less than the key.
uint16_t KoTree::nodeSearch(const unsigned char* node, const void* key, uint32_t& found) {
  int32_t low = 0;
  // high starts at the last entry index: count - 1 entries means indexes 0..count-2.
  int32_t high = nodeCount(node) - 2;
  found = 0;
  while (low <= high) {
    int32_t middle = (low + high) >> 1;
    int16_t order = compareKeys(key, triad(node, middle));
    if (order > 0) {
      low = middle + 1;
    } else if (order < 0 || isDeleted(node, middle)) {
      high = middle - 1;
    } else {
      found = 1;
      // Equal entries can straddle the probe point, so the walk moves left within this node to the
      // leftmost equal one. That entry may be a deleted one, and settleOnLive deals with that
      // case.
      if (allowDuplicates())
        while (middle > 0 && compareKeys(triad(node, middle - 1), key) == 0) --middle;
      return static_cast<uint16_t>(middle);
    }
  }
  // The result names the child to descend into. For example, with keys 10, 20, 30 (count 4) and
  // search key 25: low 0, high 2. The probe at 1 (20) gives low 2; the probe at 2 (30) gives high
  // 1. The result is 2, the child between 20 and 30.
  return static_cast<uint16_t>(low);
}

KoStatus KoTree::treeSearch(const void* key, uint32_t& node, uint16_t& index, uint32_t& found,
                            KoTreeIterator* iterator, uint32_t descend) {
  KoTreeIterator* it = iterator ? iterator : &own_;
  it->clear();
  it->setValid(false);
  found = 0;
  node = 0;
  index = 0;
  uint16_t depth = 0;
  // Each level is pushed onto the iterator, so after the loop it holds the whole root-to-stop
  // path. insertWithSplit and the step functions rely on that path.
  for (uint32_t address = root_; address;) {
    ++depth;
    unsigned char* p;
    if (nodePointer(address, false, &p)) return KoStatusFailed;
    uint32_t hit;
    uint16_t at = nodeSearch(p, key, hit);
    it->push(address, at);
    node = address;
    index = at;
    // With descend set, an equal entry does not stop the walk. The search then always ends in a
    // leaf, at the child left of the leftmost equal entry on each level.
    if (hit && !descend) {
      found = 1;
      it->setValid(true);
      // foundDepth_ keeps the deepest level at which any search has hit; lastDepth_ is the depth
      // of the latest search.
      if (depth > foundDepth_) foundDepth_ = depth;
      break;
    }
    address = child(p, at);
  }
  lastDepth_ = depth;
  if (descend || !allowDelete() || !allowDuplicates() || !root_) return KoStatusOk;
  return settleOnLive(key, node, index, found, it);
}

// With duplicates and deletion a node may hold deleted and live entries of one key side by
// side, and live ones may sit in the subtrees between them, where the binary search does not
// look. The search ends at or in front of the first entry not less than the key in key order;
// the first live entry from there decides.
KoStatus KoTree::settleOnLive(const void* key, uint32_t& node, uint16_t& index, uint32_t& found,
                              KoTreeIterator* it) {
  unsigned char* p;
  if (nodePointer(node, false, &p)) return KoStatusFailed;
  // A live hit needs no walk. Otherwise, stepping forward from the stopping point, whether a gap
  // or a deleted entry, reaches the first live entry not less than the key.
  if (found && !isDeleted(p, index)) return KoStatusOk;
  uint32_t live;
  if (stepForward(it, &live)) return KoStatusFailed;
  bool equal = false;
  // The key is compared only when stepForward landed on a live entry; running off the end leaves
  // equal false.
  if (live && currentEquals(it, key, &equal)) return KoStatusFailed;
  found = equal ? 1 : 0;
  // Not found: the iterator stands in the gap in front of the next greater entry.
  it->setValid(equal);
  node = it->lastNode();
  index = it->lastIndex();
  return KoStatusOk;
}

KoStatus KoTree::currentEquals(KoTreeIterator* it, const void* key, bool* equal) {
  unsigned char* p;
  if (nodePointer(it->lastNode(), false, &p)) return KoStatusFailed;
  *equal = compareKeys(triad(p, it->lastIndex()), key) == 0;
  return KoStatusOk;
}

KoStatus KoTree::makeNode(uint32_t* address, const void* key, const void* data) {
  ++nodesCreated_;
  // The node's bytes come from contiguous space; address 0 stays reserved, so every returned
  // address is nonzero.
  uint32_t at = store_.getContiguousSpace(nodeSize_);
  unsigned char* p;
  if (nodePointer(at, true, &p)) return KoStatusFailed;
  // Zeroing makes every child address 0, so a new node is a leaf with count 0 until a key or a
  // split fills it.
  std::memset(p, 0, nodeSize_);
  store32(p + 4, at);
  if (key) {
    unsigned char* t = triad(p, 0);
    std::memcpy(t, key, keyLength_);
    if (dataLength_) std::memcpy(t + keyLength_, data, dataLength_);
    setNodeCount(p, 2);
  }
  *address = at;
  return KoStatusOk;
}

void KoTree::insertInNode(unsigned char* node, uint16_t index, const void* key, const void* data, uint32_t child,
                          bool copyMark) {
  uint16_t count = nodeCount(node);
  unsigned char* t = triad(node, index);
  // The shift moves the triads from index to the last, each with its right child. The left child
  // of the insertion point stays in place, and the new triad's right child is child. The node must
  // have a free slot, i.e. count < order_.
  std::memmove(t + triadSize_, t, static_cast<size_t>(count - 1 - index) * triadSize_);
  std::memcpy(t, key, keyLength_);
  if (dataLength_) std::memcpy(t + keyLength_, data, dataLength_);
  store32(t + triadSize_ - 4, child);
  if (allowDelete()) {
    // With copyMark, the mark is read from the byte just after the data in the source buffer. Only
    // the internal buffers, which carry that extra byte, are passed with copyMark set.
    bool mark = copyMark && static_cast<const unsigned char*>(data)[dataLength_] == 1;
    t[keyLength_ + dataLength_] = mark ? 1 : 0;
  }
  setNodeCount(node, static_cast<uint16_t>(count + 1));
}

void KoTree::copyTriads(unsigned char* destination, const unsigned char* source, uint16_t first) {
  uint16_t n = static_cast<uint16_t>(order_ - first - 1);
  // Copying starts four bytes before triad first, so destination child 0 receives source child
  // first, and n triads follow with their left children. Only the final right child, child order_
  // - 1, is set separately.
  std::memcpy(destination + 8, source + 8 + static_cast<size_t>(first) * triadSize_,
              static_cast<size_t>(n) * triadSize_);
  setChild(destination, n, child(source, order_ - 1u));
  setNodeCount(destination, static_cast<uint16_t>(n + 1));
}

// The median goes to the second buffers with its mark; the pending entry is in the first.
KoStatus KoTree::split(uint32_t node, uint16_t index, uint32_t pendingChild, uint32_t newNode) {
  unsigned char* old;
  unsigned char* fresh;
  if (nodePointer(node, true, &old) || nodePointer(newNode, true, &fresh)) return KoStatusFailed;
  // A full node holds order_ - 1 entries, plus the pending one, to share out. For example, with
  // order_ 5 (half 2), entries a0..a3 and pending P at index 3, old keeps a0 and a1, a2 is the
  // median, and fresh gets a3 with P inserted in front of it.
  uint16_t half = order_ / 2;
  // pairBytes spans key, data and mark. Each pair of buffers is contiguous (dataBuffer2_ follows
  // keyBuffer2_), so one copy moves the whole entry.
  uint32_t pairBytes = keyLength_ + dataLength_ + (allowDelete() ? 1u : 0u);
  if (index > half) {
    // Fresh starts at child half + 1, which is the median's right child.
    copyTriads(fresh, old, static_cast<uint16_t>(half + 1));
    setNodeCount(old, static_cast<uint16_t>(half + 1));
    std::memcpy(keyBuffer2_, triad(old, half), pairBytes);
    insertInNode(fresh, static_cast<uint16_t>(index - half - 1), keyBuffer1_, dataBuffer1_, pendingChild, true);
  } else if (index < half) {
    // The median is entry half - 1, and its right child, child half, becomes fresh's child 0.
    copyTriads(fresh, old, half);
    setNodeCount(old, half);
    std::memcpy(keyBuffer2_, triad(old, half - 1u), pairBytes);
    insertInNode(old, index, keyBuffer1_, dataBuffer1_, pendingChild, true);
  } else {
    // The pending entry is itself the median. Old keeps child half as the median's left child, and
    // pendingChild replaces fresh's child 0 as its right child.
    copyTriads(fresh, old, half);
    setNodeCount(old, static_cast<uint16_t>(half + 1));
    setChild(fresh, 0, pendingChild);
    std::memcpy(keyBuffer2_, keyBuffer1_, pairBytes);
  }
  return KoStatusOk;
}

// Does nothing and always succeeds, so the relative-key paths that call it make no further change.
KoStatus KoTree::doDecKeys(uint32_t, uint32_t) { return KoStatusOk; }

// Splits full nodes from the leaf upwards; only a full root makes the tree a level deeper.
// The pending entry and its right child climb with each split.
KoStatus KoTree::insertWithSplit(uint32_t node, uint16_t index, const void* key, const void* data) {
  // memmove, because changeKey passes dataBuffer1_ itself as the data, making source and
  // destination the same bytes.
  std::memmove(keyBuffer1_, key, keyLength_);
  if (dataLength_) std::memmove(dataBuffer1_, data, dataLength_);
  if (markLength_) dataBuffer1_[dataLength_] = 0;
  uint32_t pendingChild = 0;
  // level indexes own_'s path from the root (0) to the leaf. add's search must have filled own_
  // just before this call.
  uint32_t level = own_.getDepth() - 1;
  for (;;) {
    unsigned char* p;
    if (nodePointer(node, true, &p)) return KoStatusFailed;
    if (nodeCount(p) < order_) {
      unsigned char relative[4];
      const void* stored = keyBuffer1_;
      if (relativeKeys()) {
        // With relativeKeys(), the stored key is the key minus own_.accumulator_, the sum of
        // parent entry keys gathered along the path.
        store32(relative, load32(keyBuffer1_) - own_.accumulator_);
        stored = relative;
      }
      insertInNode(p, index, stored, dataBuffer1_, pendingChild, true);
      return relativeKeys() ? doDecKeys(pendingChild, load32(keyBuffer1_)) : KoStatusOk;
    }
    uint32_t fresh;
    if (makeNode(&fresh, nullptr, nullptr) || split(node, index, pendingChild, fresh)) return KoStatusFailed;
    // Only a full root adds a level. The new root holds the median, with the old root and fresh as
    // its two children.
    if (level == 0) {
      uint32_t newRoot;
      if (makeNode(&newRoot, keyBuffer2_, dataBuffer2_) || nodePointer(newRoot, true, &p)) return KoStatusFailed;
      setChild(p, 0, node);
      setChild(p, 1, fresh);
      // makeNode zeroed the mark, so the median's own mark is copied in after it.
      if (allowDelete()) triad(p, 0)[keyLength_ + dataLength_] = dataBuffer2_[dataLength_];
      root_ = newRoot;
      return relativeKeys() ? doDecKeys(fresh, load32(keyBuffer2_)) : KoStatusOk;
    }
    // The median, with its mark, becomes the pending entry for the parent, and fresh becomes its
    // right child.
    std::memcpy(keyBuffer1_, keyBuffer2_, keyLength_);
    std::memcpy(dataBuffer1_, dataBuffer2_, dataLength_ + markLength_);
    pendingChild = fresh;
    --level;
    node = own_.nodeAt(level);
    // The parent's index is the child slot the path came down through. That slot is also where the
    // median belongs, between child index and child index + 1.
    index = own_.indexAt(level);
    if (relativeKeys() && index) {
      if (nodePointer(node, false, &p)) return KoStatusFailed;
      // Going up one level removes the stored key of the parent entry to the left of this slot
      // from the accumulator, mirroring what the walks add on the way down.
      own_.accumulator_ -= load32(triad(p, index - 1u));
    }
  }
}

KoStatus KoTree::addFirst(const void* key, const void* data) {
  // A triad wider than a page leaves no room for even one entry in a node.
  if (order_ < 2) {
    errAddError(kMsgInvalidParameter);
    return KoStatusFailed;
  }
  // Allocated once, at the first add after construction, as one block laid out as key1, data1 +
  // mark, key2, data2 + mark. reset keeps it.
  if (!keyBuffer1_) {
    uint32_t dataBytes = dataLength_ + markLength_;
    unsigned char* block = static_cast<unsigned char*>(ramAlloc(2u * keyLength_ + 2u * dataBytes));
    if (!block) return KoStatusFailed;
    keyBuffer1_ = block;
    dataBuffer1_ = keyBuffer1_ + keyLength_;
    keyBuffer2_ = dataBuffer1_ + dataBytes;
    dataBuffer2_ = keyBuffer2_ + keyLength_;
  }
  if (own_.initialize(this)) return KoStatusFailed;
  uint32_t address;
  if (makeNode(&address, key, data)) return KoStatusFailed;
  root_ = address;
  ++entryCount_;
  return KoStatusOk;
}

KoStatus KoTree::add(const void* key, const void* data, uint32_t* found) {
  if (found) *found = 0;
  if (!root_) return addFirst(key, data);
  uint32_t node, hit;
  uint16_t index;
  // With duplicates, the search descends to a leaf even past equal keys. Without them, a hit
  // returns below, so past that point node is always a leaf.
  if (treeSearch(key, node, index, hit, &own_, allowDuplicates() ? 1 : 0)) return KoStatusFailed;
  if (found) *found = hit;
  // An existing key without duplicates leaves the tree unchanged; the caller learns of it only
  // through found.
  if (hit && !allowDuplicates()) return KoStatusOk;
  unsigned char relative[4];
  const void* stored = key;
  if (relativeKeys()) {
    store32(relative, load32(key) - own_.accumulator_);
    stored = relative;
  }
  ++entryCount_;
  unsigned char* p;
  if (nodePointer(node, true, &p)) return KoStatusFailed;
  KoStatus status = KoStatusOk;
  // A deleted entry at the insertion point is reused in place. Its neighbours are less than the
  // key on the left and not less on the right, and a leaf has no children to reorder, so order
  // holds.
  if (allowDelete() && index < nodeCount(p) - 1 && isDeleted(p, index)) {
    unsigned char* t = triad(p, index);
    std::memcpy(t, stored, keyLength_);
    if (dataLength_) std::memcpy(t + keyLength_, data, dataLength_);
    t[keyLength_ + dataLength_] = 0;
  } else if (nodeCount(p) < order_) {
    // copyMark is false because the caller's data has no mark byte; the new entry is always live.
    insertInNode(p, index, stored, data, 0, false);
  } else {
    // The unadjusted key is passed on, since insertWithSplit makes its own relative key.
    status = insertWithSplit(node, index, key, data);
  }
  // Clearing own_ leaves it without a position, so getNext on the tree's own iterator after an add
  // finds nothing.
  own_.clear();
  return status;
}

KoStatus KoTree::copyOut(KoTreeIterator* it, void* key, void* data) {
  // When nothing is requested, the node is not even touched.
  if (!key && (!data || !dataLength_)) return KoStatusOk;
  unsigned char* p;
  if (nodePointer(it->lastNode(), false, &p)) return KoStatusFailed;
  const unsigned char* t = triad(p, it->lastIndex());
  if (key) std::memcpy(key, t, keyLength_);
  if (data && dataLength_) std::memcpy(data, t + keyLength_, dataLength_);
  return KoStatusOk;
}

KoStatus KoTree::positionFirstOrLast(KoTreeIterator* it, bool first, uint32_t* found) {
  *found = 0;
  it->clear();
  it->setValid(false);
  it->accumulator_ = 0;
  if (!root_) return KoStatusOk;
  unsigned char* p;
  for (uint32_t address = root_;;) {
    if (nodePointer(address, false, &p)) return KoStatusFailed;
    uint16_t count = nodeCount(p);
    uint32_t next = child(p, first ? 0u : count - 1u);
    if (!next) {
      // At the leaf, the index names the first or the last entry.
      it->push(address, first ? 0 : static_cast<uint16_t>(count - 2));
      break;
    }
    // On inner levels going right, the index is the last child slot, past the node's entries, so
    // climbing back later finds no entry there.
    it->push(address, first ? 0 : static_cast<uint16_t>(count - 1));
    if (!first && relativeKeys()) it->accumulator_ += load32(triad(p, count - 2u));
    address = next;
  }
  it->setValid(true);
  // p still points at the leaf. If the end entry is deleted, the position steps from it toward the
  // middle.
  if (!isDeleted(p, it->lastIndex())) {
    *found = 1;
    return KoStatusOk;
  }
  return first ? stepForward(it, found) : stepBackward(it, found);
}

// Pops levels until a parent whose index names an entry: the next in key order. again: that
// entry is deleted and the walk goes on from it.
KoStatus KoTree::climbForward(KoTreeIterator* it, uint32_t* found, bool* again) {
  *again = false;
  while (it->getDepth() > 1) {
    it->pop();
    unsigned char* p;
    if (nodePointer(it->lastNode(), false, &p)) return KoStatusFailed;
    uint16_t index = it->lastIndex();
    if (relativeKeys() && index) it->accumulator_ -= load32(triad(p, index - 1u));
    // The parent entry right after the child slot just left is the next entry in key order; past
    // the last slot, the climb continues.
    if (index < nodeCount(p) - 1) {
      it->setValid(true);
      if (isDeleted(p, index)) {
        *again = true;
        return KoStatusOk;
      }
      *found = 1;
      return KoStatusOk;
    }
  }
  // Past the end: the root's index stays past its last entry.
  it->setValid(false);
  return KoStatusOk;
}

// An iterator with no position (never placed, or the tree's own after an add) finds nothing.
KoStatus KoTree::stepForward(KoTreeIterator* it, uint32_t* found) {
  *found = 0;
  if (!root_ || !it->getDepth()) {
    it->clear();
    it->setValid(false);
    return KoStatusOk;
  }
  // An invalid iterator stands in a gap in front of entry index, for example after a failed search
  // or a leaf removal. That entry comes next rather than the one after it.
  bool fromGap = !it->isValid();
  for (;;) {
    uint16_t index = it->lastIndex();
    if (index == KoTreeIterator::kBeforeFirst) return positionFirstOrLast(it, true, found);
    unsigned char* p;
    if (nodePointer(it->lastNode(), false, &p)) return KoStatusFailed;
    uint16_t count = nodeCount(p);
    if (fromGap) {
      fromGap = false;
      // A gap past the root's last entry means the iterator is at the end.
      if (it->getDepth() == 1 && index >= count - 1) return KoStatusOk;
      if (index < count - 1 && !isDeleted(p, index)) {
        it->setValid(true);
        *found = 1;
        return KoStatusOk;
      }
    }
    // Moving to child slot index + 1 selects the right subtree of the current entry. In a leaf, it
    // selects the next entry.
    if (index < count - 1) it->setLastIndex(++index);
    it->setValid(true);
    uint32_t down = child(p, index);
    if (!down) {
      if (index < count - 1) {
        if (isDeleted(p, index)) continue;
        *found = 1;
        return KoStatusOk;
      }
      bool again;
      if (climbForward(it, found, &again)) return KoStatusFailed;
      if (again) continue;
      return KoStatusOk;
    }
    // Going down through child slot index adds the key of the entry left of that slot.
    if (relativeKeys() && index) it->accumulator_ += load32(triad(p, index - 1u));
    for (;;) {
      // The successor is the first entry of the leftmost leaf of the right subtree.
      it->push(down, 0);
      if (nodePointer(down, false, &p)) return KoStatusFailed;
      uint32_t next = child(p, 0);
      if (!next) break;
      down = next;
    }
    if (isDeleted(p, 0)) continue;
    *found = 1;
    return KoStatusOk;
  }
}

// Down the last children of the subtree at address to its last entry.
KoStatus KoTree::descendRightmost(KoTreeIterator* it, uint32_t address) {
  for (;;) {
    unsigned char* p;
    if (nodePointer(address, false, &p)) return KoStatusFailed;
    uint16_t count = nodeCount(p);
    uint32_t next = child(p, count - 1u);
    if (!next) {
      it->push(address, static_cast<uint16_t>(count - 2));
      return KoStatusOk;
    }
    it->push(address, static_cast<uint16_t>(count - 1));
    if (relativeKeys()) it->accumulator_ += load32(triad(p, count - 2u));
    address = next;
  }
}

KoStatus KoTree::climbBackward(KoTreeIterator* it, uint32_t* found, bool* again) {
  *again = false;
  while (it->getDepth() > 1) {
    it->pop();
    unsigned char* p;
    if (nodePointer(it->lastNode(), false, &p)) return KoStatusFailed;
    uint16_t index = it->lastIndex();
    // A walk up out of child 0 has no entry to its left at that level, so it keeps climbing.
    if (!index) continue;
    if (relativeKeys()) it->accumulator_ -= load32(triad(p, index - 1u));
    it->setLastIndex(--index);
    it->setValid(true);
    if (isDeleted(p, index)) {
      *again = true;
      return KoStatusOk;
    }
    *found = 1;
    return KoStatusOk;
  }
  // The root gets the before-first marker. stepForward turns that marker into the first entry, and
  // stepBackward stays put on it.
  it->setLastIndex(KoTreeIterator::kBeforeFirst);
  it->setValid(false);
  return KoStatusOk;
}

KoStatus KoTree::stepBackward(KoTreeIterator* it, uint32_t* found) {
  *found = 0;
  if (!root_ || !it->getDepth()) {
    it->clear();
    it->setValid(false);
    return KoStatusOk;
  }
  uint16_t index = it->lastIndex();
  if (index == KoTreeIterator::kBeforeFirst) {
    it->setValid(false);
    return KoStatusOk;
  }
  unsigned char* p;
  if (nodePointer(it->lastNode(), false, &p)) return KoStatusFailed;
  // At the root past its last entry, for example after running off the end, stepping back yields
  // the last entry.
  if (it->getDepth() == 1 && index >= nodeCount(p) - 1) return positionFirstOrLast(it, false, found);
  for (;;) {
    index = it->lastIndex();
    if (nodePointer(it->lastNode(), false, &p)) return KoStatusFailed;
    // child index is the current entry's left subtree, whose rightmost entry is the predecessor.
    uint32_t down = child(p, index);
    if (down) {
      if (relativeKeys() && index) it->accumulator_ += load32(triad(p, index - 1u));
      if (descendRightmost(it, down)) return KoStatusFailed;
      if (nodePointer(it->lastNode(), false, &p)) return KoStatusFailed;
      index = it->lastIndex();
    } else if (index) {
      it->setLastIndex(--index);
    } else {
      bool again;
      if (climbBackward(it, found, &again)) return KoStatusFailed;
      if (again) continue;
      return KoStatusOk;
    }
    it->setValid(true);
    if (isDeleted(p, index)) continue;
    *found = 1;
    return KoStatusOk;
  }
}

KoStatus KoTree::getFirstOrLast(void* key, void* data, uint32_t* found, KoTreeIterator* iterator, uint32_t first) {
  KoTreeIterator* it = iterator ? iterator : &own_;
  uint32_t hit;
  if (positionFirstOrLast(it, first != 0, &hit)) return KoStatusFailed;
  if (found) *found = hit;
  return hit ? copyOut(it, key, data) : KoStatusOk;
}

KoStatus KoTree::getFirst(void* key, void* data, uint32_t* found, KoTreeIterator* iterator) {
  return getFirstOrLast(key, data, found, iterator, 1);
}

KoStatus KoTree::getLast(void* key, void* data, uint32_t* found, KoTreeIterator* iterator) {
  return getFirstOrLast(key, data, found, iterator, 0);
}

KoStatus KoTree::getNext(void* key, void* data, uint32_t* found, KoTreeIterator* iterator) {
  KoTreeIterator* it = iterator ? iterator : &own_;
  uint32_t hit;
  if (stepForward(it, &hit)) return KoStatusFailed;
  if (found) *found = hit;
  return hit ? copyOut(it, key, data) : KoStatusOk;
}

KoStatus KoTree::getPrevious(void* key, void* data, uint32_t* found, KoTreeIterator* iterator) {
  KoTreeIterator* it = iterator ? iterator : &own_;
  uint32_t hit;
  if (stepBackward(it, &hit)) return KoStatusFailed;
  if (found) *found = hit;
  return hit ? copyOut(it, key, data) : KoStatusOk;
}

// From an entry with the key to the first live entry with it in key order.
KoStatus KoTree::seekFirstEqual(KoTreeIterator* it, const void* key) {
  for (;;) {
    uint32_t hit;
    // Precondition: it stands on an entry with the key. It walks back while the previous live
    // entry is equal, then one step forward. For example, with live 5, 7, 7 and it on the second
    // 7, it goes back to 7, then 5 (unequal), then forward to the first 7. Running off the front
    // leaves the before-first marker, which stepForward turns into the first entry.
    if (stepBackward(it, &hit)) return KoStatusFailed;
    if (!hit) break;
    bool equal;
    if (currentEquals(it, key, &equal)) return KoStatusFailed;
    if (!equal) break;
  }
  uint32_t hit;
  return stepForward(it, &hit);
}

KoStatus KoTree::deleteCurrent(KoTreeIterator* iterator) {
  KoTreeIterator* it = iterator ? iterator : &own_;
  // Without allow-delete the mark would land on a child address.
  if (!allowDelete() || !it->getDepth()) return KoStatusOk;
  unsigned char* p;
  if (nodePointer(it->lastNode(), true, &p)) return KoStatusFailed;
  uint16_t count = nodeCount(p);
  uint16_t index = it->lastIndex();
  // Past the end, or already deleted: nothing changes and the count stays.
  if (index >= count - 1 || isDeleted(p, index)) return KoStatusOk;
  unsigned char* t = triad(p, index);
  t[keyLength_ + dataLength_] = 1;
  --entryCount_;
  // Inner nodes keep the marked triad, since removing it would orphan a child. A leaf with one
  // entry keeps it too, so no node ever becomes empty.
  if (child(p, 0) || count - 1 < 2) return KoStatusOk;
  // A leaf's child words are all zero, so shifting whole triads left loses nothing.
  std::memmove(t, t + triadSize_, static_cast<size_t>(count - 2 - index) * triadSize_);
  setNodeCount(p, static_cast<uint16_t>(count - 1));
  // The iterator now stands in the gap in front of the entry that moved into index, which
  // stepForward will return next.
  it->setValid(false);
  return KoStatusOk;
}

KoStatus KoTree::deleteKeyAndData(const void* key, const void* data, uint32_t* found) {
  if (found) *found = 0;
  if (!allowDelete()) return KoStatusOk;
  uint32_t node, hit;
  uint16_t index;
  if (treeSearch(key, node, index, hit, &own_, 0)) return KoStatusFailed;
  if (found) *found = hit;
  if (!hit) return KoStatusOk;
  // Without duplicates, the one live entry found is the one to delete; data is not compared.
  if (!allowDuplicates()) return deleteCurrent(&own_);
  if (seekFirstEqual(&own_, key)) return KoStatusFailed;
  // Among equal keys in order, the first whose data matches is deleted. With no data, the first
  // equal entry is deleted.
  for (uint32_t live = 1; live;) {
    unsigned char* p;
    if (nodePointer(own_.lastNode(), false, &p)) return KoStatusFailed;
    const unsigned char* t = triad(p, own_.lastIndex());
    if (compareKeys(t, key) != 0) break;
    if (!dataLength_ || std::memcmp(t + keyLength_, data, dataLength_) == 0) return deleteCurrent(&own_);
    if (stepForward(&own_, &live)) return KoStatusFailed;
  }
  // The key exists, but none of its entries had matching data.
  if (found) *found = 0;
  return KoStatusOk;
}

KoStatus KoTree::getData(const void* key, void* data, uint32_t* found, KoTreeIterator* iterator) {
  KoTreeIterator* it = iterator ? iterator : &own_;
  uint32_t node, hit;
  uint16_t index;
  if (found) *found = 0;
  if (treeSearch(key, node, index, hit, it, 0)) return KoStatusFailed;
  if (found) *found = hit;
  if (!hit) return KoStatusOk;
  // With duplicates, the data comes from the first live entry with the key.
  if (allowDuplicates() && seekFirstEqual(it, key)) return KoStatusFailed;
  return copyOut(it, nullptr, data);
}

KoStatus KoTree::changeCurrentData(const void* data, KoTreeIterator* iterator) {
  KoTreeIterator* it = iterator ? iterator : &own_;
  if (!it->getDepth() || !dataLength_) return KoStatusOk;
  unsigned char* p;
  if (nodePointer(it->lastNode(), true, &p)) return KoStatusFailed;
  // The data is overwritten in place at the iterator's entry; the key and mark are untouched.
  std::memcpy(triad(p, it->lastIndex()) + keyLength_, data, dataLength_);
  return KoStatusOk;
}

KoStatus KoTree::changeData(const void* key, const void* data) {
  uint32_t node, hit;
  uint16_t index;
  if (treeSearch(key, node, index, hit, &own_, 0)) return KoStatusFailed;
  return hit ? changeCurrentData(data, &own_) : KoStatusOk;
}

KoStatus KoTree::changeKey(const void* oldKey, const void* newKey) {
  // The old entry can only be retired by marking it, so without deletion nothing happens.
  if (!allowDelete()) return KoStatusOk;
  uint32_t node, hit;
  uint16_t index;
  if (treeSearch(oldKey, node, index, hit, &own_, 0)) return KoStatusFailed;
  if (!hit) return KoStatusOk;
  unsigned char* p;
  if (nodePointer(node, true, &p)) return KoStatusFailed;
  unsigned char* t = triad(p, index);
  // The mark is set in place, without removal from a leaf as deleteCurrent does, so the path in
  // own_ stays as the search left it.
  t[keyLength_ + dataLength_] = 1;
  --entryCount_;
  // A hit means the tree has a root, so addFirst has already allocated dataBuffer1_ to carry the
  // data into add.
  if (dataLength_) std::memcpy(dataBuffer1_, t + keyLength_, dataLength_);
  return add(newKey, dataBuffer1_, nullptr);
}

KoStatus KoTree::doesExist(const void* key, uint32_t* found) {
  uint32_t node;
  uint16_t index;
  // found is written directly, so the caller must pass storage for it.
  return treeSearch(key, node, index, *found, &own_, 0);
}

KoStatus KoTree::reset() {
  root_ = 0;
  entryCount_ = 0;
  nodesCreated_ = 0;
  foundDepth_ = 0;
  lastDepth_ = 0;
  own_.clear();
  own_.setValid(false);
  // Truncating drops all nodes. Byte 0 is reserved again as in the constructor, so no node ever
  // gets address 0. The key and data buffers stay allocated.
  store_.tmpTruncate(0);
  store_.getContiguousSpace(1);
  return KoStatusOk;
}
