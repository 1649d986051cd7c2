#ifndef TAVRO_TREESTORAGE_H
#define TAVRO_TREESTORAGE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "AddressMap.h"
#include "pelko/ArrayRef.h"
#include "pelko/StringRef.h"
#include "tavro/Operation.h"

namespace tavro::detail {

/// What an operation is made with beyond its name and attributes: the names of its results,
/// its operands, and its successors, whose blocks may still be null.
struct OperationParts {
  pelko::ArrayRef<const ValueName*> results;
  pelko::ArrayRef<Value*> operands;
  pelko::ArrayRef<SuccessorDef> successors;
};

// Mixes `word` into `hash` so that every bit of it reaches the low bits, which pick the slot.
inline uint64_t mix(uint64_t hash, uint64_t word) {
  hash = (hash ^ word) * 0x9e3779b97f4a7c15ULL;
  return hash ^ (hash >> 29);
}

template <typename Word>
inline uint64_t load(const char* at) {
  Word word;
  std::memcpy(&word, at, sizeof(word));
  return word;
}

// Reads the text in whole words only, the last one overlapping the one before: a tail gathered
// byte by byte would stall on reading back what it just stored.
inline uint64_t hashBytes(pelko::StringRef text) {
  const char* at = text.data();
  size_t size = text.size();
  uint64_t hash = size;
  if (size >= 8) {
    for (size_t i = 0; i + 8 <= size; i += 8) hash = mix(hash, load<uint64_t>(at + i));
    if (size % 8) hash = mix(hash, load<uint64_t>(at + size - 8));
  } else if (size >= 4) {
    hash = mix(hash, load<uint32_t>(at) | load<uint32_t>(at + size - 4) << 32);
  } else if (size > 0) {
    auto byte = [at](size_t i) { return uint64_t(static_cast<unsigned char>(at[i])); };
    hash = mix(hash, byte(0) | byte(size / 2) << 8 | byte(size - 1) << 16);
  }
  return hash;
}

// Whether `a` and `b`, of `size` bytes each, are equal: short texts (names, keys and most
// values) in a few word compares instead of a call.
inline bool sameBytes(const char* a, const char* b, size_t size) {
  if (size > 16) return std::memcmp(a, b, size) == 0;
  if (size >= 8)
    return load<uint64_t>(a) == load<uint64_t>(b) &&
           load<uint64_t>(a + size - 8) == load<uint64_t>(b + size - 8);
  if (size >= 4)
    return load<uint32_t>(a) == load<uint32_t>(b) &&
           load<uint32_t>(a + size - 4) == load<uint32_t>(b + size - 4);
  // The first, middle and last bytes are all the bytes of a text of three or fewer.
  return size == 0 || (a[0] == b[0] && a[size / 2] == b[size / 2] && a[size - 1] == b[size - 1]);
}

// The hash of an info of `name` and `attrs`, both interned: their addresses stand for their text.
inline uint64_t infoHash(pelko::StringRef name, pelko::ArrayRef<NamedAttribute> attrs) {
  uint64_t hash = mix(attrs.size(), reinterpret_cast<uintptr_t>(name.data()));
  for (const NamedAttribute& attr : attrs)
    hash = mix(mix(hash, reinterpret_cast<uintptr_t>(attr.key.data())), hashBytes(attr.value));
  return hash;
}

// Makes room in `slots` for one more entry, so that it stays at most half full: doubles it (to
// at least 64) and puts every taken slot back at its hash.
template <typename Slot>
inline void makeRoom(std::vector<Slot>& slots, size_t count) {
  if ((count + 1) * 2 <= slots.size()) return;
  std::vector<Slot> old(slots.empty() ? 64 : 2 * slots.size());
  old.swap(slots);
  size_t mask = slots.size() - 1;
  for (const Slot& entry : old) {
    if (!entry.taken()) continue;
    size_t slot = entry.hash & mask;
    while (slots[slot].taken()) slot = (slot + 1) & mask;
    slots[slot] = entry;
  }
}

/// Memory handed out in order from a few large chunks and released all at once. Nothing put
/// here is ever destroyed, so only objects that need no destructor may live in it.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // Inline, since reading calls it for every operation: only a full chunk takes a call.
  void* allocate(size_t size, size_t align) {
    uintptr_t at = (reinterpret_cast<uintptr_t>(next_) + align - 1) & ~(uintptr_t(align) - 1);
    if (!next_ || at + size > reinterpret_cast<uintptr_t>(end_))
      return allocateInNewChunk(size, align);
    next_ = reinterpret_cast<char*>(at + size);
    return reinterpret_cast<void*>(at);
  }
  template <typename T, typename... Args>
  T* make(Args&&... args) {
    return new (allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
  }
  /// A copy of `text` in the arena.
  pelko::StringRef copy(pelko::StringRef text);
  /// Takes over `other`'s memory, which is then freed with this arena's.
  void adopt(Arena& other);
  /// Makes the first chunk a large one, for an arena known to fill several megabytes: its
  /// pages are then made a huge page at a time from the start.
  void startLarge() { firstChunk_ = kLargeChunk; }

 private:
  struct Chunk {
    void* memory;
    size_t size;
    bool mapped;  // mapped by the arena itself, else from malloc
  };
  void* allocateInNewChunk(size_t size, size_t align);
  void* newChunk(size_t size);

  std::vector<Chunk> chunks_;
  static constexpr size_t kLargeChunk = size_t(2) << 20;
  char* next_ = nullptr;
  char* end_ = nullptr;
  size_t reserved_ = 0;
  size_t firstChunk_ = 4096;
};

/// Everything one tree is made of: its arena, its names and attribute keys stored once each,
/// and its operation infos shared by the operations that read the same. The root owns it.
class TreeStorage {
 public:
  TreeStorage() = default;
  TreeStorage(const TreeStorage&) = delete;
  TreeStorage& operator=(const TreeStorage&) = delete;

  /// A new tree's root, in the storage's arena; the root owns the storage from then on.
  static std::unique_ptr<Operation> createRoot(std::unique_ptr<TreeStorage> storage,
                                               const OperationInfo* info, Location loc,
                                               const OperationParts& parts = OperationParts());

  Arena& getArena() { return arena_; }
  /// The tree's one copy of `text`, for names and attribute keys.
  pelko::StringRef intern(pelko::StringRef text);
  /// The shared info for `name` (interned) and `attrs` (keys interned). A new info keeps copies
  /// of the values: each distinct one is stored once, close to the infos that compare with it.
  const OperationInfo* internInfo(pelko::StringRef name, pelko::ArrayRef<NamedAttribute> attrs);
  /// An info of `op`'s own with room for one more attribute, made on the first change.
  OperationInfo& ownInfo(Operation& op);
  /// The tree's one record of a value name with a type, both already interned.
  const ValueName* internValueName(pelko::StringRef name, pelko::StringRef type);
  const ValueName& valueName(uint32_t number) const { return *valueNames_[number]; }

  /// A new operation in `block`, not yet in its list of operations, with its values in the same
  /// piece of the arena. Each use joins its value's uses at their end.
  Operation* createOperation(const OperationInfo* info, Location loc, Block& block,
                             const OperationParts& parts = OperationParts()) {
    return makeOperation(info, loc, reinterpret_cast<uintptr_t>(&block), parts);
  }
  /// Points successor `index` of `op`, made without its block, at `block`.
  static void setSuccessorBlock(Operation& op, unsigned index, Block& block) {
    const_cast<Successor&>(op.getSuccessors()[index]).block_ = &block;
  }
  /// The builder's index of the tree's values, by interned name and the region in whose blocks
  /// they are defined (null for the root's results): no two share both, since one would see the
  /// other. Filled from the whole tree on the builder's first question, and kept from then on.
  struct NameKey {
    const char* name;
    const Region* region;
    bool operator==(const NameKey& other) const {
      return name == other.name && region == other.region;
    }
  };
  struct NameKeyHash {
    size_t operator()(const NameKey& key) const {
      return static_cast<size_t>(
          mix(reinterpret_cast<uintptr_t>(key.name), reinterpret_cast<uintptr_t>(key.region)));
    }
  };
  using ValuesByName = std::unordered_map<NameKey, Value*, NameKeyHash>;
  ValuesByName& valuesByName() { return valuesByName_; }
  bool& valuesIndexed() { return valuesIndexed_; }

  /// An operation of a slice of a text read apart from the rest, in no block until
  /// `placeSlice` puts it in one.
  Operation* createUnplacedOperation(const OperationInfo* info, Location loc,
                                     const OperationParts& parts) {
    return makeOperation(info, loc, 0, parts);
  }

  /// A slice's records as this tree knows them: each interned string, info and value name of
  /// the slice mapped to this tree's own.
  struct SliceRecords {
    AddressMap<char> strings;
    AddressMap<OperationInfo> infos;
    std::vector<uint32_t> valueNames;  // the tree's number of each of the slice's value names
  };
  /// Takes the strings, infos and value names of `slices`, in text order, into this tree, on up
  /// to `threads` threads, and returns how each slice's stand in it. Value names are taken
  /// slice after slice in the order each slice numbered them, so that they get the numbers that
  /// reading the whole text in one pass gives them.
  std::vector<SliceRecords> adoptRecords(pelko::ArrayRef<const TreeStorage*> slices,
                                         unsigned threads);
  /// Puts `ops`, the top-level operations of a slice whose records `records` maps, into
  /// `block` of this tree, and points them and everything under them at this tree's records,
  /// their lines moved down by `lineDelta`. Reads this tree only, so that threads may place
  /// several slices at once.
  void placeSlice(pelko::ArrayRef<Operation*> ops, Block& block, const SliceRecords& records,
                  unsigned lineDelta);
  /// Takes over the memory of `slice`'s operations once they are placed: the tree then frees
  /// it, and `slice` holds only its records.
  void adoptOperations(TreeStorage& slice);

  Region& addRegion(Operation& op);
  /// A new block at the end of `region`, its label interned, with an argument per name.
  Block& addBlock(Region& region, pelko::StringRef label = pelko::StringRef(),
                  pelko::ArrayRef<const ValueName*> arguments = {});
  void appendOperation(Block& block, Operation* op);
  /// Sets the operations of an empty block at once, in exactly the room they need.
  void setOperations(Block& block, pelko::ArrayRef<Operation*> ops);

 private:
  template <typename T>
  void append(PointerList<T>*& list, T* item);
  Operation* makeOperation(const OperationInfo* info, Location loc, uintptr_t parent,
                           const OperationParts& parts);
  // Makes one value per name at `at`, for the operation or block that follows them.
  static void makeValues(char* at, pelko::ArrayRef<const ValueName*> names, bool arguments);
  void placeOperation(Operation& op, const SliceRecords& records, unsigned lineDelta);
  void adoptInfos(pelko::ArrayRef<const TreeStorage*> slices, unsigned threads,
                  std::vector<SliceRecords>& records);

  // Open-addressed sets, each a power of two long and at most half full: reading asks them
  // once or twice per operation, so they must cost little more than the hash.
  struct StringSlot {
    const char* data = nullptr;
    size_t size = 0;
    size_t hash = 0;
    bool taken() const { return data != nullptr; }
  };
  Arena arena_;
  // Interned strings, infos and their attributes, apart from the operations: every operation
  // read compares with them, so they stay together in few cache lines.
  Arena shared_;
  std::vector<StringSlot> stringSlots_;
  size_t stringCount_ = 0;
  // A slot of a set of records, with the hash beside the record so that probing past other
  // records never touches them.
  template <typename Record>
  struct RecordSlot {
    size_t hash = 0;
    const Record* record = nullptr;
    bool taken() const { return record != nullptr; }
  };
  std::vector<RecordSlot<OperationInfo>> infoSlots_;
  size_t infoCount_ = 0;
  std::vector<RecordSlot<ValueName>> nameSlots_;
  size_t nameCount_ = 0;
  std::vector<const ValueName*> valueNames_;  // by number
  ValuesByName valuesByName_;
  bool valuesIndexed_ = false;
};

}  // namespace tavro::detail

#endif  // TAVRO_TREESTORAGE_H
