// Positional tree: fixed-length records addressed by an unsigned 32-bit position. Opening or
// closing a position moves every later record by one while touching only the nodes of one
// root-to-leaf path, because each node stores its positions relative to its own base.
//
// Threads: a KoPTree, with the KoTmpFile it lives in, belongs to one thread at a time.
#ifndef KO_KOPTREE_H
#define KO_KOPTREE_H

#include "ko/kotree.h"

class KO_API KoPTree : public KoTree {
 public:
  explicit KoPTree(uint16_t dataLength, uint32_t cacheSize = kDefaultCacheSize);
  ~KoPTree() override;

  // Records at or after position move up by one; the record goes in at position.
  KoStatus addAtPos(uint32_t position, const void* data);
  // The same without a record: position becomes a hole.
  KoStatus addHoleAtPos(uint32_t position);
  // Removes the record at position, if any (found), and moves every later one down by one.
  KoStatus deleteKeyAtPos(uint32_t position, uint32_t* found = nullptr);

  // The walks of KoTree; position (4 bytes, required) receives the absolute position.
  KoStatus getFirst(void* position, void* data, uint32_t* found, KoTreeIterator* iterator = nullptr) override;
  KoStatus getNext(void* position, void* data, uint32_t* found, KoTreeIterator* iterator = nullptr) override;
  KoStatus getPrevious(void* position, void* data, uint32_t* found, KoTreeIterator* iterator = nullptr) override;
  KoStatus getLast(void* position, void* data, uint32_t* found, KoTreeIterator* iterator = nullptr) override;

 private:
  KoStatus treeSearch(const void* key, uint32_t& node, uint16_t& index, uint32_t& found, KoTreeIterator* iterator,
                      uint32_t descend) override;
  KoStatus split(uint32_t node, uint16_t index, uint32_t child, uint32_t newNode) override;
  KoStatus doDecKeys(uint32_t node, uint32_t amount) override;
  void shiftKeys(unsigned char* node, uint16_t from, uint32_t amount);
  KoStatus absolute(void* position, uint32_t* found, KoTreeIterator* iterator);

  uint32_t inserting_ = 0;
  uint32_t deleting_ = 0;
};

#endif
