// B-tree of fixed-length keys, each carrying a fixed-length data record, whose nodes live in
// temporary-file space rather than in memory. Entries are looked up, walked both ways in key
// order with a KoTreeIterator, changed and deleted; duplicates and deletion are options.
//
// Limits the tree is built on:
// - A node is one block of a single page of the space (KoTmpFile::kPageSize, 2,048 bytes):
//   a 12-byte header and up to order - 1 triads, a triad being the key, the data, a deleted
//   mark byte when deletion is allowed and a 4-byte child address, rounded up to 4 bytes.
//   The order is what fits in the page, at most kMaxOrder. A triad must fit in a page on
//   its own (key + data + mark + 4 <= 2,036 bytes); a tree whose triad does not fails its
//   first add with kMsgInvalidParameter (1517).
// - Nodes are never freed or merged and an inner node keeps its entries (a deleted one only
//   gets its mark), so every level has at least twice the nodes of the level above. The
//   space cannot hold a tree deeper than 24 levels, within the iterator's path of
//   KoTreeIterator::kMaxDepth (32) nodes, which is not checked as it is walked.
// - Node addresses are 32-bit offsets into the space, which holds at most 128 MB; address 0
//   is never a node.
// - A positional tree (KoPTree) keeps 4-byte positions as its keys.
//
// Threads: a tree and its iterators, with the KoTmpFile they live in, belong to one thread
// at a time.
#ifndef KO_KOTREE_H
#define KO_KOTREE_H

#include "ko/koarray.h"
#include "ko/kotmpfil.h"

// Orders a search key against a stored key of the given length: negative, 0 or positive.
typedef int16_t (*KoTreeCompare)(const void* searchKey, const void* storedKey, uint32_t length);
typedef int16_t (*KoTreeContextCompare)(void* context, const void* searchKey, const void* storedKey);

// Keys that are unsigned 32-bit integers; the length is ignored.
KO_API int16_t treeU32Compare(const void* searchKey, const void* storedKey, uint32_t length);

class KoTree;

// A cursor into a tree: the path of node addresses and entry indexes from the root down.
// Valid means it stands on a live entry; invalid with a path means a gap in front of the
// entry at the last index.
class KO_API KoTreeIterator : public KoObject {
 public:
  static constexpr uint32_t kMaxDepth = 32;
  static constexpr uint16_t kBeforeFirst = 65535;

  KoTreeIterator() = default;
  ~KoTreeIterator() override;
  KoTreeIterator(const KoTreeIterator&) = delete;
  KoTreeIterator& operator=(const KoTreeIterator&) = delete;

  // Must precede any use with a tree. The first call makes room for the path.
  KoStatus initialize(KoTree* tree);

  KoTree* getTree() const { return tree_; }
  bool isValid() const { return (flags_ & kValid) != 0; }
  uint32_t getDepth() const { return depth_; }
  // In a positional tree: the base position of the node at the end of the path.
  uint32_t getAccumulator() const { return accumulator_; }

 private:
  friend class KoTree;
  friend class KoPTree;
  static constexpr uint32_t kValid = 1;

  void clear() { depth_ = 0; }
  void setValid(bool valid) { flags_ = valid ? (flags_ | kValid) : (flags_ & ~kValid); }
  void push(uint32_t node, uint16_t index) {
    nodes_.setAt(depth_, node);
    indexes_.setAt(depth_, index);
    ++depth_;
  }
  void pop() { --depth_; }
  uint32_t lastNode() const { return nodes_.getAt(depth_ - 1); }
  uint16_t lastIndex() const { return static_cast<uint16_t>(indexes_.getAt(depth_ - 1)); }
  void setLastIndex(uint16_t index) { indexes_.setAt(depth_ - 1, index); }
  uint32_t nodeAt(uint32_t level) const { return nodes_.getAt(level); }
  uint16_t indexAt(uint32_t level) const { return static_cast<uint16_t>(indexes_.getAt(level)); }

  KoTree* tree_ = nullptr;
  KoArrayU32 nodes_;
  KoArrayU32 indexes_;
  uint32_t accumulator_ = 0;
  uint32_t flags_ = 0;
  uint32_t depth_ = 0;
};

class KO_API KoTree : public KoObject {
 public:
  // The node store's page cache. A host with memory to spare may give a tree a larger
  // one: a tree whose nodes all fit in the cache never touches the disk.
  static constexpr uint32_t kDefaultCacheSize = 32768;
  static constexpr uint16_t kMaxOrder = 49;

  // compare may be null: bytes are then compared unsigned. allowDelete and allowDuplicates
  // count by their lowest bit; noLocking nonzero: the node store takes no lock.
  KoTree(uint16_t keyLength, uint16_t dataLength, KoTreeCompare compare, uint32_t allowDelete,
         uint32_t allowDuplicates, uint32_t noLocking, uint32_t cacheSize = kDefaultCacheSize);
  ~KoTree() override;
  KoTree(const KoTree&) = delete;
  KoTree& operator=(const KoTree&) = delete;

  // Without duplicates an existing live key is left as it is and found is 1; with them the
  // pair always goes in, in front of the equal keys already there.
  KoStatus add(const void* key, const void* data, uint32_t* found = nullptr);
  // Deletes one entry with the key; with duplicates the first in key order whose data
  // bytes equal data. found: whether something was deleted. Needs allow-delete.
  KoStatus deleteKeyAndData(const void* key, const void* data, uint32_t* found = nullptr);
  // Deletes the entry the iterator stands on. Needs allow-delete.
  KoStatus deleteCurrent(KoTreeIterator* iterator);
  // Copies out the data of the key (with duplicates the first in key order) and leaves the
  // iterator on it; when the key is absent, in front of the next greater key.
  KoStatus getData(const void* key, void* data, uint32_t* found = nullptr, KoTreeIterator* iterator = nullptr);
  KoStatus changeData(const void* key, const void* data);
  // Moves an entry to a new key with its data. Needs allow-delete.
  KoStatus changeKey(const void* oldKey, const void* newKey);
  KoStatus doesExist(const void* key, uint32_t* found);
  // Empties the tree and drops the node store's files and cache.
  KoStatus reset();

  // Walks; key and data out may be null. found 0 at either end.
  virtual KoStatus getFirst(void* key, void* data, uint32_t* found, KoTreeIterator* iterator = nullptr);
  virtual KoStatus getNext(void* key, void* data, uint32_t* found, KoTreeIterator* iterator = nullptr);
  virtual KoStatus getPrevious(void* key, void* data, uint32_t* found, KoTreeIterator* iterator = nullptr);
  virtual KoStatus getLast(void* key, void* data, uint32_t* found, KoTreeIterator* iterator = nullptr);

  uint16_t getKeyLength() const { return keyLength_; }
  uint16_t getDataLength() const { return dataLength_; }
  uint16_t getOrder() const { return order_; }
  uint16_t getTriadSize() const { return triadSize_; }
  uint16_t getNodeSize() const { return nodeSize_; }
  uint32_t getEntryCount() const { return entryCount_; }
  uint32_t getRoot() const { return root_; }
  uint16_t getNodesCreated() const { return nodesCreated_; }
  uint16_t getFoundDepth() const { return foundDepth_; }
  uint16_t getLastDepth() const { return lastDepth_; }
  KoTmpFile& getNodeStore() { return store_; }

 protected:
  enum : uint32_t { FlagAllowDelete = 1, FlagAllowDuplicates = 2, FlagRelativeKeys = 4 };
  static constexpr uint32_t kHeaderBytes = 12;  // count, pending mark, own address, child 0

  KoStatus changeCurrentData(const void* data, KoTreeIterator* iterator);
  KoStatus getFirstOrLast(void* key, void* data, uint32_t* found, KoTreeIterator* iterator, uint32_t first);
  virtual KoStatus treeSearch(const void* key, uint32_t& node, uint16_t& index, uint32_t& found,
                              KoTreeIterator* iterator, uint32_t descend);
  virtual KoStatus split(uint32_t node, uint16_t index, uint32_t child, uint32_t newNode);
  virtual KoStatus doDecKeys(uint32_t node, uint32_t amount);
  KoStatus insertWithSplit(uint32_t node, uint16_t index, const void* key, const void* data);
  void insertInNode(unsigned char* node, uint16_t index, const void* key, const void* data, uint32_t child,
                    bool copyMark);
  void copyTriads(unsigned char* destination, const unsigned char* source, uint16_t first);
  KoStatus makeNode(uint32_t* address, const void* key, const void* data);
  uint16_t nodeSearch(const unsigned char* node, const void* key, uint32_t& found);

  // Node access. A pointer stays valid until the next node request that may evict it.
  KoStatus nodePointer(uint32_t address, bool forWrite, unsigned char** node);
  static uint16_t nodeCount(const unsigned char* node);
  static void setNodeCount(unsigned char* node, uint16_t count);
  static uint16_t nodePending(const unsigned char* node);
  static void setNodePending(unsigned char* node, uint16_t pending);
  unsigned char* triad(unsigned char* node, uint32_t index) const { return node + kHeaderBytes + index * triadSize_; }
  const unsigned char* triad(const unsigned char* node, uint32_t index) const {
    return node + kHeaderBytes + index * triadSize_;
  }
  uint32_t child(const unsigned char* node, uint32_t index) const;
  void setChild(unsigned char* node, uint32_t index, uint32_t address) const;
  bool isDeleted(const unsigned char* node, uint32_t index) const {
    return (flags_ & FlagAllowDelete) && triad(node, index)[keyLength_ + dataLength_] == 1;
  }
  static uint32_t load32(const void* p);
  static void store32(void* p, uint32_t value);
  int16_t compareKeys(const void* a, const void* b);
  bool allowDelete() const { return (flags_ & FlagAllowDelete) != 0; }
  bool allowDuplicates() const { return (flags_ & FlagAllowDuplicates) != 0; }
  bool relativeKeys() const { return (flags_ & FlagRelativeKeys) != 0; }

  uint16_t keyLength_;
  uint16_t dataLength_;
  KoTreeCompare compare_;
  // Consulted only without a compare function; a derived tree may set it.
  KoTreeContextCompare contextCompare_ = nullptr;
  void* context_ = nullptr;
  uint32_t flags_ = 0;
  uint16_t order_;
  uint16_t triadSize_;
  uint16_t nodeSize_;
  uint16_t markLength_;
  uint32_t root_ = 0;
  KoTmpFile store_;
  KoTreeIterator own_;
  unsigned char* keyBuffer1_ = nullptr;
  unsigned char* dataBuffer1_ = nullptr;
  unsigned char* keyBuffer2_ = nullptr;
  unsigned char* dataBuffer2_ = nullptr;
  uint32_t entryCount_ = 0;
  uint16_t nodesCreated_ = 0;
  uint16_t foundDepth_ = 0;
  uint16_t lastDepth_ = 0;

 private:
  KoStatus addFirst(const void* key, const void* data);
  KoStatus stepForward(KoTreeIterator* it, uint32_t* found);
  KoStatus stepBackward(KoTreeIterator* it, uint32_t* found);
  KoStatus climbForward(KoTreeIterator* it, uint32_t* found, bool* again);
  KoStatus climbBackward(KoTreeIterator* it, uint32_t* found, bool* again);
  KoStatus descendRightmost(KoTreeIterator* it, uint32_t address);
  KoStatus positionFirstOrLast(KoTreeIterator* it, bool first, uint32_t* found);
  KoStatus copyOut(KoTreeIterator* it, void* key, void* data);
  KoStatus seekFirstEqual(KoTreeIterator* it, const void* key);
  KoStatus settleOnLive(const void* key, uint32_t& node, uint16_t& index, uint32_t& found, KoTreeIterator* it);
  KoStatus currentEquals(KoTreeIterator* it, const void* key, bool* equal);
};

#endif
