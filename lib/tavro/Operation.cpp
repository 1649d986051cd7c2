/*
 * Keeps a whole operation tree in arenas owned by one TreeStorage, which the root operation owns
 * in turn through its tagged parent pointer. Operations, blocks, regions and their lists are
 * carved from chunks and go away together when the root is destroyed. Names, operation infos and
 * value names are interned in open-addressing hash tables, so equal text can be compared by
 * address; strings must therefore be interned before the records built from them. Interned infos
 * are shared between operations, and setAttr first gives an operation a copy of its own. The
 * public methods at the end find their TreeStorage through the root or the enclosing block and
 * delegate to it.
 */
#include "tavro/Operation.h"

#include <sys/mman.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

#include "TreeStorage.h"

namespace tavro {
namespace detail {

// --- Arena ---------------------------------------------------------------------------------

namespace {
// Chunks start small (Arena::firstChunk_), so that the many tiny trees of tests and hosts stay
// tiny, and double up to a size at which a tree of a million operations takes a few dozen of
// them.
constexpr size_t kLargestChunk = size_t(8) << 20;
// Must stay a power of two, since newChunk rounds with masks built from it.
constexpr size_t kHugePage = size_t(2) << 20;
}  // namespace

// Returns the chunks as raw memory and runs no destructors for the objects inside, so what is
// placed in an arena must not own anything that needs one.
Arena::~Arena() {
  for (const Chunk& chunk : chunks_) {
    if (chunk.mapped)
      ::munmap(chunk.memory, chunk.size);
    else
      std::free(chunk.memory);
  }
}

// Large chunks are mapped on huge-page boundaries and marked for huge pages, so that filling
// them takes one page fault per 2 MB instead of one per 4 KB, and dropping them frees few pages.
void* Arena::newChunk(size_t size) {
  if (size < kHugePage) {
    void* memory = std::malloc(size);
    if (!memory) throw std::bad_alloc();
    chunks_.push_back(Chunk{memory, size, false});
    return memory;
  }
  // Rounds up to whole huge pages, 3 MB to 4 MB. The rounded size is the one recorded, since
  // munmap needs it later and allocateInNewChunk uses all of it.
  size = (size + kHugePage - 1) & ~(kHugePage - 1);
  void* mapped =
      ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  auto start = reinterpret_cast<uintptr_t>(mapped);
  // One spare huge page was mapped so that an aligned start must lie inside. For 4 MB mapped at
  // address 5 MB, the mapping runs to 11 MB and the chunk starts at 6 MB; the pieces from 5 to 6
  // and from 10 to 11 are given back.
  uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t(kHugePage) - 1);
  if (aligned > start) ::munmap(mapped, aligned - start);
  if (aligned + size < start + size + kHugePage)
    ::munmap(reinterpret_cast<void*>(aligned + size), start + kHugePage - aligned);
  void* memory = reinterpret_cast<void*>(aligned);
  ::madvise(memory, size, MADV_HUGEPAGE);  // only a hint: without it, small pages serve
  chunks_.push_back(Chunk{memory, size, true});
  return memory;
}

void* Arena::allocateInNewChunk(size_t size, size_t align) {
  // reserved_ sums all chunks so far, so after a first chunk of 4 KB the next ones would be 8, 24
  // and 72 KB, until the limit applies.
  size_t chunk = chunks_.empty() ? firstChunk_ : std::min(2 * reserved_, kLargestChunk);
  // An oversized request gets a chunk of its own size, beyond the limit if need be. Adding align
  // leaves room for the padding, which is at most align - 1 bytes.
  if (chunk < size + align) chunk = size + align;
  // What was left of the previous chunk is given up: allocation continues in the new one.
  next_ = static_cast<char*>(newChunk(chunk));
  reserved_ += chunks_.back().size;
  end_ = next_ + chunks_.back().size;
  uintptr_t at = (reinterpret_cast<uintptr_t>(next_) + align - 1) & ~(uintptr_t(align) - 1);
  next_ = reinterpret_cast<char*>(at + size);
  return reinterpret_cast<void*>(at);
}

// The copy has no terminating zero, unlike the strings of intern, and empty text takes no memory.
pelko::StringRef Arena::copy(pelko::StringRef text) {
  if (text.empty()) return pelko::StringRef();
  char* bytes = static_cast<char*>(allocate(text.size(), 1));
  std::memcpy(bytes, text.data(), text.size());
  return pelko::StringRef(bytes, text.size());
}

// --- TreeStorage ---------------------------------------------------------------------------

namespace {

// The name and keys must be interned, as they are compared by address; values are not interned, so
// their bytes are compared. Attribute order counts.
bool sameInfo(const OperationInfo& info, pelko::StringRef name,
              pelko::ArrayRef<NamedAttribute> attrs) {
  if (info.name.data() != name.data() || info.numAttrs != attrs.size()) return false;
  for (size_t i = 0; i < attrs.size(); ++i)
    if (info.attrs[i].key.data() != attrs[i].key.data() ||
        info.attrs[i].value.size() != attrs[i].value.size() ||
        !sameBytes(info.attrs[i].value.data(), attrs[i].value.data(), attrs[i].value.size()))
      return false;
  return true;
}

}  // namespace

std::unique_ptr<Operation> TreeStorage::createRoot(std::unique_ptr<TreeStorage> storage,
                                                   const OperationInfo* info, Location loc,
                                                   const OperationParts& parts) {
  // From here the root owns the storage: its address travels in the root's parent word, with
  // kRootTag set in a bit that the pointer's alignment leaves free.
  TreeStorage* tree = storage.release();
  uintptr_t tagged = reinterpret_cast<uintptr_t>(tree) | Operation::kRootTag;
  return std::unique_ptr<Operation>(tree->makeOperation(info, loc, tagged, parts));
}

// Packs the index into the low 16 bits and the count above it. The owner is placed right behind
// the last value, so value i lies count - i values before it: of three results, number 1 holds 3
// << 16 | 1 and its operation starts two values further on.
void TreeStorage::makeValues(char* at, pelko::ArrayRef<const ValueName*> names, bool arguments) {
  auto count = static_cast<uint32_t>(names.size());
  uint32_t kind = arguments ? Value::kArgumentBit : 0;
  for (uint32_t i = 0; i < count; ++i)
    new (at + i * sizeof(Value)) Value(names[i]->number, kind | count << 16 | i);
}

// Places everything in one block of memory: successors, results, the operation, then the uses of
// operands and of successor arguments. With 2 operands and one successor taking 2 arguments, uses
// 0 and 1 are the operands and 2 and 3 the arguments. The parent word is either the tagged storage
// or the enclosing block.
Operation* TreeStorage::makeOperation(const OperationInfo* info, Location loc, uintptr_t parent,
                                      const OperationParts& parts) {
  size_t numUses = parts.operands.size();
  for (const SuccessorDef& successor : parts.successors) numUses += successor.arguments.size();
  size_t before =
      sizeof(Successor) * parts.successors.size() + sizeof(Value) * parts.results.size();
  char* memory = static_cast<char*>(
      arena_.allocate(before + sizeof(Operation) + sizeof(Use) * numUses, alignof(Operation)));
  makeValues(memory + sizeof(Successor) * parts.successors.size(), parts.results, false);
  auto* op = new (memory + before) Operation(info, loc, parent);
  // The counts are stored in 16 bits, so an operation may have at most 65535 of each.
  op->numResults_ = static_cast<uint16_t>(parts.results.size());
  op->numOperands_ = static_cast<uint16_t>(parts.operands.size());
  op->numSuccessors_ = static_cast<uint16_t>(parts.successors.size());
  auto* uses = reinterpret_cast<Use*>(op + 1);
  uint32_t index = 0;
  // Each use joins the end of its value's uses, a ring whose last use leads back to the first.
  auto addUse = [&](Value* value, uint32_t place) {
    Use& use = *new (uses + index) Use();
    use.value_ = value;
    use.index_ = index++;
    use.place_ = place;
    // lastUse_ gives both ends of the ring, so appending needs no walk. With uses A, B and B last,
    // a new C takes over B's link to A, B links to C, and C becomes the last.
    if (Use* last = value->lastUse_) {
      use.next_ = last->next_;
      last->next_ = &use;
    } else {
      use.next_ = &use;
    }
    value->lastUse_ = &use;
  };
  for (size_t i = 0; i < parts.operands.size(); ++i)
    addUse(parts.operands[i], static_cast<uint32_t>(i));
  auto* successors = reinterpret_cast<Successor*>(memory);
  for (size_t s = 0; s < parts.successors.size(); ++s) {
    const SuccessorDef& def = parts.successors[s];
    Successor& successor = *new (successors + s) Successor();
    successor.block_ = def.block;
    // Taken before addUse advances index, so it points at this successor's first argument.
    successor.arguments_ = uses + index;
    successor.numArguments_ = static_cast<uint32_t>(def.arguments.size());
    for (size_t i = 0; i < def.arguments.size(); ++i)
      addUse(def.arguments[i],
             Use::kSuccessorBit | static_cast<uint32_t>(s) << 16 | static_cast<uint32_t>(i));
  }
  return op;
}

pelko::StringRef TreeStorage::intern(pelko::StringRef text) {
  // Comes before the probe because the mask and slot depend on the table's size. The probe also
  // needs a free slot to end at.
  makeRoom(stringSlots_, stringCount_);
  size_t hash = static_cast<size_t>(hashBytes(text));
  size_t mask = stringSlots_.size() - 1;
  size_t slot = hash & mask;
  for (; stringSlots_[slot].taken(); slot = (slot + 1) & mask) {
    const StringSlot& entry = stringSlots_[slot];
    if (entry.hash == hash && entry.size == text.size() &&
        sameBytes(entry.data, text.data(), text.size()))
      return pelko::StringRef(entry.data, entry.size);
  }
  // Never empty, so that a slot's data pointer tells whether it is taken.
  char* stored = static_cast<char*>(shared_.allocate(text.size() + 1, 1));
  std::memcpy(stored, text.data(), text.size());
  stored[text.size()] = '\0';
  stringSlots_[slot] = StringSlot{stored, text.size(), hash};
  ++stringCount_;
  return pelko::StringRef(stored, text.size());
}

// The caller passes an interned name and interned keys. Values are copied on a miss alone, so a
// hit allocates nothing for the record.
const OperationInfo* TreeStorage::internInfo(pelko::StringRef name,
                                             pelko::ArrayRef<NamedAttribute> attrs) {
  makeRoom(infoSlots_, infoCount_);
  auto hash = static_cast<size_t>(infoHash(name, attrs));
  size_t mask = infoSlots_.size() - 1;
  size_t slot = hash & mask;
  // The hash sits in the slot, so that probing past other infos never touches them.
  for (; infoSlots_[slot].taken(); slot = (slot + 1) & mask)
    if (infoSlots_[slot].hash == hash && sameInfo(*infoSlots_[slot].record, name, attrs))
      return infoSlots_[slot].record;
  auto* stored = static_cast<NamedAttribute*>(
      shared_.allocate(sizeof(NamedAttribute) * attrs.size(), alignof(NamedAttribute)));
  for (size_t i = 0; i < attrs.size(); ++i)
    stored[i] = NamedAttribute{attrs[i].key, shared_.copy(attrs[i].value)};
  // Capacity 0 marks the info as shared: ownInfo then never takes it for one that may be written.
  const OperationInfo* info = shared_.make<OperationInfo>(
      OperationInfo{name, stored, static_cast<uint32_t>(attrs.size()), 0, hash});
  infoSlots_[slot] = RecordSlot<OperationInfo>{hash, info};
  ++infoCount_;
  return info;
}

const ValueName* TreeStorage::internValueName(pelko::StringRef name, pelko::StringRef type) {
  makeRoom(nameSlots_, nameCount_);
  // Both are interned, so their addresses stand for their text.
  auto hash = static_cast<size_t>(
      mix(reinterpret_cast<uintptr_t>(name.data()), reinterpret_cast<uintptr_t>(type.data())));
  size_t mask = nameSlots_.size() - 1;
  size_t slot = hash & mask;
  for (; nameSlots_[slot].taken(); slot = (slot + 1) & mask) {
    const ValueName& entry = *nameSlots_[slot].record;
    if (nameSlots_[slot].hash == hash && entry.name.data() == name.data() &&
        entry.type.data() == type.data())
      return &entry;
  }
  // The number is the record's position in valueNames_, which the push_back below makes true.
  // Values store this number instead of a pointer.
  const ValueName* stored = shared_.make<ValueName>(
      ValueName{name, type, hash, static_cast<uint32_t>(valueNames_.size())});
  valueNames_.push_back(stored);
  nameSlots_[slot] = RecordSlot<ValueName>{hash, stored};
  ++nameCount_;
  return stored;
}

// Returns an info that belongs to this operation alone and has room for at least one more
// attribute. A shared info with 3 attributes is copied into one with capacity 6; once 6 are in
// use, the next call copies again, to 12. The replaced copy stays in the arena.
OperationInfo& TreeStorage::ownInfo(Operation& op) {
  const OperationInfo& info = *op.info_;
  if (info.capacity > info.numAttrs) return const_cast<OperationInfo&>(info);
  uint32_t capacity = info.numAttrs < 2 ? 2 : 2 * info.numAttrs;
  auto* attrs = static_cast<NamedAttribute*>(
      arena_.allocate(sizeof(NamedAttribute) * capacity, alignof(NamedAttribute)));
  for (uint32_t i = 0; i < info.numAttrs; ++i) attrs[i] = info.attrs[i];
  // The hash is left at 0 because this info is not entered in infoSlots_ and its attributes may
  // change.
  OperationInfo* own =
      arena_.make<OperationInfo>(OperationInfo{info.name, attrs, info.numAttrs, capacity, 0});
  op.info_ = own;
  return *own;
}

// Grows through capacities 1, 2, 4, 8 by copying into a new list, and so takes the pointer by
// reference. The old list stays in the arena unchanged: a pointer to it kept across an append may
// miss the new item.
template <typename T>
void TreeStorage::append(PointerList<T>*& list, T* item) {
  if (list->size == list->capacity) {
    uint32_t capacity = list->capacity ? 2 * list->capacity : 1;
    auto* grown = static_cast<PointerList<T>*>(
        arena_.allocate(sizeof(PointerList<T>) + sizeof(T*) * capacity, alignof(PointerList<T>)));
    grown->size = list->size;
    grown->capacity = capacity;
    std::memcpy(grown->items(), list->items(), sizeof(T*) * list->size);
    list = grown;
  }
  list->items()[list->size++] = item;
}

Region& TreeStorage::addRegion(Operation& op) {
  Region* region = new (arena_.allocate(sizeof(Region), alignof(Region))) Region(&op);
  append(op.regions_, region);
  return *region;
}

// The arguments lie directly before the block, as results do before their operation, so makeValues
// serves both.
Block& TreeStorage::addBlock(Region& region, pelko::StringRef label,
                             pelko::ArrayRef<const ValueName*> arguments) {
  size_t before = sizeof(Value) * arguments.size();
  char* memory = static_cast<char*>(arena_.allocate(before + sizeof(Block), alignof(Block)));
  makeValues(memory, arguments, true);
  Block* block = new (memory + before) Block(&region, this);
  block->label_ = label;
  block->numArguments_ = static_cast<uint32_t>(arguments.size());
  append(region.blocks_, block);
  return *block;
}

void TreeStorage::appendOperation(Block& block, Operation* op) { append(block.operations_, op); }

// Fills an empty block in one step with a list of exactly the right size, avoiding the repeated
// growth of append. It copies pointers and leaves each operation's parent as it is.
void TreeStorage::setOperations(Block& block, pelko::ArrayRef<Operation*> ops) {
  assert(block.empty() && "the block already holds operations");
  if (ops.empty()) return;
  auto size = static_cast<uint32_t>(ops.size());
  auto* list = static_cast<PointerList<Operation>*>(arena_.allocate(
      sizeof(PointerList<Operation>) + sizeof(Operation*) * size, alignof(PointerList<Operation>)));
  list->size = size;
  list->capacity = size;
  std::memcpy(list->items(), ops.data(), sizeof(Operation*) * size);
  block.operations_ = list;
}

}  // namespace detail

// --- The tree's public face ----------------------------------------------------------------

std::unique_ptr<Operation> Operation::create(pelko::StringRef name, Location loc) {
  auto storage = std::make_unique<detail::TreeStorage>();
  const detail::OperationInfo* info =
      storage->internInfo(storage->intern(name), pelko::ArrayRef<NamedAttribute>());
  return detail::TreeStorage::createRoot(std::move(storage), info, loc);
}

Operation::~Operation() {
  // Only roots are destroyed; everything else of the tree lives in the storage's arena.
  assert(isRoot() && "an operation inside a tree is never destroyed on its own");
  // This frees the arena that holds the operation itself, so no member may be used afterwards.
  if (isRoot()) delete &getTree();
}

// Takes constant time at any depth, since each block keeps a pointer to the storage and no climb
// to the root is needed.
detail::TreeStorage& Operation::getTree() const {
  if (isRoot()) return *reinterpret_cast<detail::TreeStorage*>(parent_ & ~kRootTag);
  return *getBlock()->tree_;
}

// Compares text, so the caller's name need not be interned. An attribute set to empty text is
// still found, unlike a missing one, which gives nullopt.
std::optional<pelko::StringRef> Operation::getAttr(pelko::StringRef name) const {
  for (const NamedAttribute& attr : getAttrs())
    if (attr.key == name) return attr.value;
  return std::nullopt;
}

void Operation::setAttr(pelko::StringRef name, pelko::StringRef value) {
  detail::TreeStorage& tree = getTree();
  pelko::StringRef stored = tree.getArena().copy(value);
  // Must come before any write, since other operations may share the info. After create, the first
  // call makes a private info of capacity 2, the second fills it, and the third moves to capacity
  // 4.
  detail::OperationInfo& info = tree.ownInfo(*this);
  for (uint32_t i = 0; i < info.numAttrs; ++i)
    if (info.attrs[i].key == name) {
      info.attrs[i].value = stored;
      return;
    }
  // ownInfo has guaranteed the free place. The key is interned to keep keys comparable by address.
  info.attrs[info.numAttrs++] = NamedAttribute{tree.intern(name), stored};
}

Region& Operation::addRegion() { return getTree().addRegion(*this); }

Operation* Operation::getParentOp() const {
  Block* block = getBlock();
  return block ? block->getParentOp() : nullptr;
}

Operation* Block::append(pelko::StringRef name, Location loc) {
  // Operations appended with the same name share one info until setAttr is called on them.
  const detail::OperationInfo* info =
      tree_->internInfo(tree_->intern(name), pelko::ArrayRef<NamedAttribute>());
  Operation* op = tree_->createOperation(info, loc, *this);
  tree_->appendOperation(*this, op);
  return op;
}

Block& Region::addBlock() { return parent_->getTree().addBlock(*this); }

static_assert(sizeof(Value) == 16, "a tree holds about as many values as operations");

// A value holds just a number, so its names are reached through its owner: a block knows the
// storage directly, an operation asks getTree.
const detail::ValueName& Value::names() const {
  const detail::TreeStorage& tree = isBlockArgument()
                                        ? *static_cast<const Block*>(owner())->tree_
                                        : static_cast<const Operation*>(owner())->getTree();
  return tree.valueName(name_);
}

pelko::StringRef Value::getName() const { return names().name; }
pelko::StringRef Value::getType() const { return names().type; }

// Walks the uses each time, so the cost grows with their number.
unsigned Value::getNumUses() const {
  unsigned count = 0;
  for (const Use* use = getFirstUse(); use; use = use->getNextUse()) ++count;
  return count;
}

}  // namespace tavro
