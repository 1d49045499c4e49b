// Circular singly linked list of KoNode objects addressed by its tail. The list never
// deletes its nodes except in deleteNodes; whoever unlinks a node owns it.
//
// Threads: a list and its nodes belong to one thread at a time; no list locks.
#ifndef KO_KOLIST_H
#define KO_KOLIST_H

#include "ko/koobject.h"

class KO_API KoNode : public KoObject {
 public:
  KoNode* getNext() const { return next_; }

 private:
  friend class KoList;
  KoNode* next_ = nullptr;
};

class KO_API KoList : public KoObject {
 public:
  KoList() = default;
  KoList(const KoList&) = delete;
  KoList& operator=(const KoList&) = delete;

  void insert(KoNode* node);
  void append(KoNode* node);
  void insertAtPos(KoNode* node, uint32_t pos);
  void unlink(KoNode* node);
  KoNode* removeFirstNode();
  KoNode* removeLastNode();
  void moveLastNodeToPos(uint32_t pos);
  KoNode* getFirstNode() const { return tail_ ? tail_->next_ : nullptr; }
  KoNode* getLastNode();
  KoNode* getNodeAtPos(uint32_t pos);
  void deleteNodes();

  uint32_t getCount() const { return count_; }
  KoNode* getCursor() const { return cursor_; }

 private:
  KoNode* tail_ = nullptr;
  uint32_t count_ = 0;
  KoNode* cursor_ = nullptr;
};

#endif
