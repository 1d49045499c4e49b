/*
 * Keeps nodes in a ring reached through tail_, whose next node is the first, so either end is
 * spliced in one step, while unlinking walks the ring to find the node before. The position calls
 * count from the first node, and cursor_ records the node last fetched.
 */
#include "ko/kolist.h"

void KoList::insert(KoNode* node) {
  if (!tail_) {
    tail_ = node;
    node->next_ = node;
  } else {
    node->next_ = tail_->next_;
    tail_->next_ = node;
  }
  ++count_;
}

void KoList::append(KoNode* node) {
  insert(node);
  tail_ = node;
}

void KoList::insertAtPos(KoNode* node, uint32_t pos) {
  if (pos == 0) return insert(node);
  if (pos >= count_) return append(node);
  KoNode* before = tail_->next_;
  // Stops on the node at pos - 1: pos 2 of 4 walks one step from the first node, and the new node
  // goes after the second.
  for (uint32_t i = 1; i < pos; ++i) before = before->next_;
  node->next_ = before->next_;
  before->next_ = node;
  ++count_;
}

void KoList::unlink(KoNode* node) {
  // The node must be in the ring, since the walk stops only on reaching its predecessor.
  KoNode* prev = tail_;
  while (prev->next_ != node) prev = prev->next_;
  if (prev == node) {
    tail_ = nullptr;  // the only node
  } else {
    prev->next_ = node->next_;
    if (tail_ == node) tail_ = prev;
  }
  node->next_ = nullptr;
  --count_;
  if (cursor_ == node) cursor_ = nullptr;
}

KoNode* KoList::removeFirstNode() {
  KoNode* first = getFirstNode();
  if (first) unlink(first);
  return first;
}

KoNode* KoList::removeLastNode() {
  KoNode* last = tail_;
  if (last) unlink(last);
  return last;
}

void KoList::moveLastNodeToPos(uint32_t pos) {
  if (KoNode* last = removeLastNode()) insertAtPos(last, pos);
}

KoNode* KoList::getLastNode() {
  cursor_ = tail_;
  return tail_;
}

KoNode* KoList::getNodeAtPos(uint32_t pos) {
  cursor_ = getFirstNode();
  if (pos >= count_) return nullptr;
  for (uint32_t i = 0; i < pos; ++i) cursor_ = cursor_->next_;
  return cursor_;
}

void KoList::deleteNodes() {
  while (KoNode* node = removeFirstNode()) delete node;
}
