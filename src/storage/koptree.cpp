// The positional tree. A stored key is a position less the base of its node; the base of
// child i (i >= 1) is the node's base plus key i - 1, so changing one key moves the whole
// subtree to its right. Nodes made by a split hold absolute positions ("pending") until
// doDecKeys makes them relative to the base they end up with.
//
// Closing position 0 lowers the keys equal to their node's base below it: a deleted
// separator standing in front of everything. Keys are therefore compared as if one greater,
// so that 0xFFFFFFFF (one below 0) sorts first instead of last, where it would hide every
// record to its right.
#include "ko/koptree.h"

#include <cstring>

namespace {

int16_t positionCompare(const void* searchKey, const void* storedKey, uint32_t) {
  uint32_t a, b;
  std::memcpy(&a, searchKey, 4);
  std::memcpy(&b, storedKey, 4);
  a += 1;
  b += 1;
  if (a < b) return -1;
  return a > b ? 1 : 0;
}

}  // namespace

KoPTree::KoPTree(uint16_t dataLength, uint32_t cacheSize)
    : KoTree(4, dataLength, positionCompare, 1, 0, 0, cacheSize) {
  flags_ |= FlagRelativeKeys;
}

KoPTree::~KoPTree() = default;

void KoPTree::shiftKeys(unsigned char* node, uint16_t from, uint32_t amount) {
  for (uint32_t i = from; i + 1 < nodeCount(node); ++i) {
    unsigned char* t = triad(node, i);
    store32(t, load32(t) + amount);
  }
}

KoStatus KoPTree::treeSearch(const void* key, uint32_t& node, uint16_t& index, uint32_t& found,
                             KoTreeIterator* iterator, uint32_t descend) {
  KoTreeIterator* it = iterator ? iterator : &own_;
  it->clear();
  it->setValid(false);
  it->accumulator_ = 0;
  found = 0;
  node = 0;
  index = 0;
  unsigned char remaining[4];
  std::memcpy(remaining, key, 4);
  bool shifting = inserting_ || deleting_;
  uint16_t depth = 0;
  for (uint32_t address = root_; address;) {
    ++depth;
    unsigned char* p;
    if (nodePointer(address, shifting, &p)) return KoStatusFailed;
    uint32_t hit;
    uint16_t at = nodeSearch(p, remaining, hit);
    it->push(address, at);
    node = address;
    index = at;
    if (inserting_) shiftKeys(p, at, 1);
    if (deleting_) shiftKeys(p, at, 0xFFFFFFFFu);
    if (hit && !inserting_ && !descend) {
      found = 1;
      it->setValid(true);
      if (depth > foundDepth_) foundDepth_ = depth;
      break;
    }
    address = child(p, at);
    if (address && at) {
      uint32_t base = load32(triad(p, at - 1u));
      store32(remaining, load32(remaining) - base);
      it->accumulator_ += base;
    }
  }
  lastDepth_ = depth;
  return KoStatusOk;
}

// The base split, with the pending entry relative to the split node's base a; afterwards the
// new node and the median are made absolute, and a pending child that did not become the new
// node's child 0 is made relative to the pending entry.
KoStatus KoPTree::split(uint32_t node, uint16_t index, uint32_t pendingChild, uint32_t newNode) {
  uint32_t base = own_.accumulator_;
  uint32_t pendingKey = load32(keyBuffer1_);
  store32(keyBuffer1_, pendingKey - base);
  if (KoTree::split(node, index, pendingChild, newNode)) return KoStatusFailed;
  unsigned char* fresh;
  if (nodePointer(newNode, true, &fresh)) return KoStatusFailed;
  shiftKeys(fresh, 0, base);
  setNodePending(fresh, 1);
  store32(keyBuffer2_, load32(keyBuffer2_) + base);
  if (index == order_ / 2) return KoStatusOk;
  return doDecKeys(pendingChild, pendingKey);
}

KoStatus KoPTree::doDecKeys(uint32_t node, uint32_t amount) {
  while (node) {
    unsigned char* p;
    if (nodePointer(node, true, &p)) return KoStatusFailed;
    if (!nodePending(p)) return KoStatusOk;
    shiftKeys(p, 0, 0u - amount);
    setNodePending(p, 0);
    node = child(p, 0);
  }
  return KoStatusOk;
}

KoStatus KoPTree::addAtPos(uint32_t position, const void* data) {
  unsigned char key[4];
  store32(key, position);
  inserting_ = 1;
  KoStatus status = add(key, data, nullptr);
  inserting_ = 0;
  return status;
}

KoStatus KoPTree::addHoleAtPos(uint32_t position) {
  unsigned char key[4];
  store32(key, position);
  uint32_t node, found;
  uint16_t index;
  inserting_ = 1;
  KoStatus status = treeSearch(key, node, index, found, &own_, 0);
  inserting_ = 0;
  return status;
}

KoStatus KoPTree::deleteKeyAtPos(uint32_t position, uint32_t* found) {
  unsigned char key[4];
  store32(key, position);
  deleting_ = 1;
  KoStatus status = deleteKeyAndData(key, nullptr, found);
  deleting_ = 0;
  return status;
}

KoStatus KoPTree::absolute(void* position, uint32_t* found, KoTreeIterator* iterator) {
  if (*found) store32(position, load32(position) + (iterator ? iterator : &own_)->getAccumulator());
  return KoStatusOk;
}

KoStatus KoPTree::getFirst(void* position, void* data, uint32_t* found, KoTreeIterator* iterator) {
  uint32_t hit;
  if (KoTree::getFirst(position, data, &hit, iterator)) return KoStatusFailed;
  if (found) *found = hit;
  return absolute(position, &hit, iterator);
}

KoStatus KoPTree::getNext(void* position, void* data, uint32_t* found, KoTreeIterator* iterator) {
  uint32_t hit;
  if (KoTree::getNext(position, data, &hit, iterator)) return KoStatusFailed;
  if (found) *found = hit;
  return absolute(position, &hit, iterator);
}

KoStatus KoPTree::getPrevious(void* position, void* data, uint32_t* found, KoTreeIterator* iterator) {
  uint32_t hit;
  if (KoTree::getPrevious(position, data, &hit, iterator)) return KoStatusFailed;
  if (found) *found = hit;
  return absolute(position, &hit, iterator);
}

KoStatus KoPTree::getLast(void* position, void* data, uint32_t* found, KoTreeIterator* iterator) {
  uint32_t hit;
  if (KoTree::getLast(position, data, &hit, iterator)) return KoStatusFailed;
  if (found) *found = hit;
  return absolute(position, &hit, iterator);
}
