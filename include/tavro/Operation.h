#ifndef TAVRO_OPERATION_H
#define TAVRO_OPERATION_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pelko/ArrayRef.h"
#include "pelko/StringRef.h"
#include "tavro/Export.h"
#include "tavro/Location.h"

namespace tavro {

class Block;
class Operation;
class Region;
class Value;

/// One attribute of an operation. Both views stay valid as long as the operation's tree.
struct NamedAttribute {
  pelko::StringRef key;
  pelko::StringRef value;
};

namespace detail {
class TreeStorage;

/// A list of pointers kept in a tree's arena, its items right after this header.
template <typename T>
struct alignas(void*) PointerList {
  uint32_t size;
  uint32_t capacity;
  T* const* items() const { return reinterpret_cast<T* const*>(this + 1); }
  T** items() { return reinterpret_cast<T**>(this + 1); }
  pelko::ArrayRef<T*> view() const { return pelko::ArrayRef<T*>(items(), size); }
  /// The list that every new region, block and operation starts with. Having no room, it is
  /// never written: the first item moves the owner to a list of its own.
  static PointerList none;
};
template <typename T>
PointerList<T> PointerList<T>::none{0, 0};

/// An operation's name and attributes. The operations of a tree that read the same (such as
/// every "arith.const(value = 0)") share one; the builder gives an operation one of its own
/// when it changes an attribute.
struct OperationInfo {
  pelko::StringRef name;
  NamedAttribute* attrs;
  uint32_t numAttrs;
  uint32_t capacity;  // 0 for a shared one, which never changes
  size_t hash;
};

/// A value's name and type, stored once per tree for all the values that have both the same,
/// and numbered in the tree.
struct ValueName {
  pelko::StringRef name;
  pelko::StringRef type;
  size_t hash;
  uint32_t number;
};
}  // namespace detail

/// The most results, operands, successors or block arguments one operation or block may have,
/// in text and through the builder alike.
constexpr size_t kMaxIRValues = 1024;

/// The longest name of a value or label of a block, in bytes, without its '%' or '^'.
constexpr size_t kMaxIRNameSize = 1024;

/// One use of a value: by an operation, either as one of its operands or as an argument that
/// one of its successors passes to its block. A use lives, and stays at its address, as long as
/// its tree.
class TAVRO_API Use {
 public:
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

  /// The value used.
  Value* get() const { return value_; }
  /// The operation that uses it.
  Operation* getUser() const;
  /// Whether the use is an argument of a successor rather than an operand.
  bool isSuccessorArgument() const { return (place_ & kSuccessorBit) != 0; }
  /// Which of the user's successors passes it, from 0; 0 for an operand.
  unsigned getSuccessorIndex() const { return (place_ >> 16) & 0x7fff; }
  /// Its place among the user's operands, or among that successor's arguments, from 0.
  unsigned getPosition() const { return place_ & 0xffff; }
  /// The next use of the same value in text order, or null after the last.
  const Use* getNextUse() const;

 private:
  friend class UseRange;
  friend class Value;
  friend class detail::TreeStorage;
  Use() = default;
  static constexpr uint32_t kSuccessorBit = uint32_t(1) << 31;

  Value* value_;
  Use* next_;       // the value's next use; the last one's points back to the first
  uint32_t index_;  // among all the user's uses: operands, then successors' arguments
  uint32_t place_;  // kSuccessorBit, the successor's index and the position
};

/// Walks values in order, yielding each as a pointer: from a run of uses or a run of values.
template <typename Item>
class ValueIterator {
 public:
  explicit ValueIterator(Item* at) : at_(at) {}
  Value* operator*() const;
  ValueIterator& operator++() {
    ++at_;
    return *this;
  }
  bool operator==(const ValueIterator& other) const { return at_ == other.at_; }
  bool operator!=(const ValueIterator& other) const { return at_ != other.at_; }

 private:
  Item* at_;
};

/// The values of a run of uses, in order: an operation's operands or a successor's arguments.
/// A view into the tree, valid as long as the tree.
class ValueRange {
 public:
  using iterator = ValueIterator<const Use>;

  ValueRange() = default;
  ValueRange(const Use* uses, size_t size) : uses_(uses), size_(size) {}
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Value* operator[](size_t index) const { return uses_[index].get(); }
  iterator begin() const { return iterator(uses_); }
  iterator end() const { return iterator(uses_ + size_); }
  /// The uses themselves, in the same order, to ask what each records.
  const Use& getUse(size_t index) const { return uses_[index]; }

 private:
  const Use* uses_ = nullptr;
  size_t size_ = 0;
};

/// The uses of one value in text order, walked through their links.
class UseRange {
 public:
  // Knows the last use itself, so that a step reads nothing but the use it leaves.
  class iterator {
   public:
    iterator(const Use* at, const Use* last) : at_(at), last_(last) {}
    const Use& operator*() const { return *at_; }
    const Use* operator->() const { return at_; }
    iterator& operator++();
    bool operator==(const iterator& other) const { return at_ == other.at_; }
    bool operator!=(const iterator& other) const { return at_ != other.at_; }

   private:
    const Use* at_;
    const Use* last_;
  };

  explicit UseRange(const Use* last) : last_(last) {}
  iterator begin() const;
  iterator end() const { return iterator(nullptr, last_); }
  bool empty() const { return last_ == nullptr; }

 private:
  const Use* last_;
};

/// A value of the IR: a result of an operation (its operation and index) or an argument of a
/// block (its block and index). It has the name it was written with, a type (empty when none)
/// and its uses in text order. A value is made with its operation or block, in the tree's arena,
/// and lives, at its address, as long as its tree; values are compared by address.
class TAVRO_API Value {
 public:
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  bool isBlockArgument() const { return (packed_ & kArgumentBit) != 0; }
  /// The operation whose result this is, or null for a block argument.
  Operation* getDefiningOp() const;
  /// The block whose argument this is, or null for a result.
  Block* getOwnerBlock() const;
  /// The block in which the value is defined: its own for an argument, its operation's for a
  /// result (null for a result of a top-level operation).
  Block* getParentBlock() const;
  /// Its place among its operation's results or its block's arguments, from 0.
  unsigned getIndex() const { return packed_ & 0xffff; }

  /// The name as written, without its '%': "sum" for %sum, "0" for %0.
  pelko::StringRef getName() const;
  /// The type as written, such as "i32" or "mem.ref"; empty when none was given.
  pelko::StringRef getType() const;

  /// Every use in text order: the order in which the users' operands and successor arguments
  /// are written (for a tree built through the builder, the order in which they were made).
  UseRange getUses() const { return UseRange(lastUse_); }
  const Use* getFirstUse() const { return lastUse_ ? lastUse_->next_ : nullptr; }
  /// The number of uses, counted through them.
  unsigned getNumUses() const;
  bool use_empty() const { return lastUse_ == nullptr; }
  bool hasOneUse() const { return lastUse_ && lastUse_->next_ == lastUse_; }

 private:
  friend class Use;
  friend class detail::TreeStorage;
  Value(uint32_t name, uint32_t packed) : name_(name), packed_(packed) {}
  static constexpr uint32_t kArgumentBit = uint32_t(1) << 31;
  // The values of an operation or a block lie in order right before it in the arena, so that
  // the owner is found from the index and the count.
  const void* owner() const { return this + (((packed_ >> 16) & 0x7fff) - getIndex()); }
  const detail::ValueName& names() const;

  // Two words, since a tree holds about as many values as operations.
  Use* lastUse_ = nullptr;
  uint32_t name_;    // the number of its name and type among the tree's (detail::ValueName)
  uint32_t packed_;  // kArgumentBit, the owner's number of values and the index
};

/// Values in order, as an operation's results or a block's arguments lie in the tree.
class ValueList {
 public:
  using iterator = ValueIterator<Value>;

  ValueList() = default;
  ValueList(Value* first, size_t size) : first_(first), size_(size) {}
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Value* operator[](size_t index) const { return first_ + index; }
  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(first_ + size_); }

 private:
  Value* first_ = nullptr;
  size_t size_ = 0;
};

/// A successor of an operation: a block of the operation's own region that control may go to,
/// and the values passed to that block's arguments, one per argument. Lives as long as its tree.
class TAVRO_API Successor {
 public:
  Successor(const Successor&) = delete;
  Successor& operator=(const Successor&) = delete;

  Block* getBlock() const { return block_; }
  /// The values passed, in order; each is a use of its value by the branching operation.
  ValueRange getArguments() const { return ValueRange(arguments_, numArguments_); }

 private:
  friend class detail::TreeStorage;
  Successor() = default;
  Block* block_;
  const Use* arguments_;
  uint32_t numArguments_;
};

/// A result or block argument to make through the builder: its name without '%' (a word, or
/// digits) and its type (a dotted name), empty for none.
struct ValueDef {
  pelko::StringRef name;
  pelko::StringRef type;
};

/// A successor to give a new operation: a labelled block of the operation's region and the
/// values to pass to its arguments.
struct SuccessorDef {
  Block* block;
  pelko::ArrayRef<Value*> arguments;
};

/// The values of a new operation that the builder makes: its results, its operands and its
/// successors. Each view needs to live only for the call that takes it.
struct OperationValues {
  pelko::ArrayRef<ValueDef> results;
  pelko::ArrayRef<Value*> operands;
  pelko::ArrayRef<SuccessorDef> successors;
};

/// An IR operation: a dotted name such as "arith.add", named string attributes, a location, its
/// results, operands and successors, and an ordered list of regions, each an ordered list of
/// blocks of operations.
///
/// Every part of a tree (operations, values and their uses, regions, blocks, attributes) lives
/// in one arena that the tree's root owns, with the tree's names, attribute keys, value names,
/// types and labels stored once each. Only a root is
/// ever destroyed, by the `std::unique_ptr` that `create` (or the reader) gives: that releases
/// the whole tree at once, however large or deep, without visiting it. Pointers to parts of a
/// tree stay valid until then. Operations are not copied or moved: the tree links them by
/// address. A tree is built by one thread at a time; once built, any number may read it.
class TAVRO_API Operation {
 public:
  /// The root of a new tree, with nothing in it yet.
  static std::unique_ptr<Operation> create(pelko::StringRef name, Location loc = Location());
  ~Operation();
  // Operations live in their tree's arena, the root too: deleting the root releases the arena
  // in the destructor, and nothing is left to free.
  static void operator delete(void*) {}
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  pelko::StringRef getName() const { return info_->name; }
  const Location& getLoc() const { return loc_; }

  /// The value of attribute `name`, if the operation has one.
  std::optional<pelko::StringRef> getAttr(pelko::StringRef name) const;
  /// Sets attribute `name` to a copy of `value`, replacing an earlier value; attributes keep
  /// their first order.
  void setAttr(pelko::StringRef name, pelko::StringRef value);
  pelko::ArrayRef<NamedAttribute> getAttrs() const {
    return pelko::ArrayRef<NamedAttribute>(info_->attrs, info_->numAttrs);
  }

  unsigned getNumRegions() const { return regions_->size; }
  Region& getRegion(unsigned index) { return *regions_->items()[index]; }
  pelko::ArrayRef<Region*> getRegions() const { return regions_->view(); }
  /// Appends a new, empty region.
  Region& addRegion();

  /// The operation whose region holds this operation's block, or null for a root.
  Operation* getParentOp() const;
  /// The block that holds this operation, or null for a root.
  Block* getBlock() const;

  /// The values the operation defines, in order.
  ValueList getResults() const {
    return ValueList(reinterpret_cast<Value*>(const_cast<Operation*>(this)) - numResults_,
                     numResults_);
  }
  unsigned getNumResults() const { return numResults_; }
  /// The values written before the successors, in order; a successor's arguments are not
  /// among them.
  ValueRange getOperands() const { return ValueRange(uses(), numOperands_); }
  unsigned getNumOperands() const { return numOperands_; }
  /// The blocks control may go to from here, in order, each with the values it passes.
  pelko::ArrayRef<Successor> getSuccessors() const {
    const auto* end =
        reinterpret_cast<const Successor*>(reinterpret_cast<const Value*>(this) - numResults_);
    return pelko::ArrayRef<Successor>(end - numSuccessors_, numSuccessors_);
  }

 private:
  friend class Block;
  friend class Region;
  friend class Use;
  friend class Value;
  friend class detail::TreeStorage;
  Operation(const detail::OperationInfo* info, Location loc, uintptr_t parent)
      : info_(info), loc_(loc), parent_(parent) {}
  // The uses lie right after the operation: its operands, then its successors' arguments.
  const Use* uses() const { return reinterpret_cast<const Use*>(this + 1); }

  // A root keeps its tree's storage where other operations keep their block, marked by the
  // lowest bit, which no block address has.
  static constexpr uintptr_t kRootTag = 1;
  bool isRoot() const { return (parent_ & kRootTag) != 0; }
  detail::TreeStorage& getTree() const;

  const detail::OperationInfo* info_;
  Location loc_;
  uintptr_t parent_;
  detail::PointerList<Region>* regions_ = &detail::PointerList<Region>::none;
  // In the arena, the successors and then the results lie right before the operation.
  uint16_t numResults_ = 0;
  uint16_t numOperands_ = 0;
  uint16_t numSuccessors_ = 0;
};

/// An ordered list of operations inside a region, with the label it was written with and its
/// arguments.
class TAVRO_API Block {
 public:
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  /// The region that holds the block.
  Region* getParent() const { return parent_; }
  Operation* getParentOp() const;
  pelko::ArrayRef<Operation*> getOperations() const { return operations_->view(); }
  bool empty() const { return operations_->size == 0; }

  /// The label without its '^' ("entry" for ^entry), or empty for a block written without one.
  pelko::StringRef getLabel() const { return label_; }
  /// The values the block defines, in order.
  ValueList getArguments() const {
    return ValueList(reinterpret_cast<Value*>(const_cast<Block*>(this)) - numArguments_,
                     numArguments_);
  }

  /// Makes a new operation without values at the end of the block and returns it.
  Operation* append(pelko::StringRef name, Location loc = Location());
  /// Makes a new operation with `values` at the end of the block and returns it, or returns
  /// null and sets `error` to why not, refusing what the reader refuses (docs/ir-format.md):
  /// a name that is not a value name, a result whose name a value visible here has, types on
  /// some results only, an operand or successor argument that is not visible here (defined
  /// earlier in this block, in an earlier block of its region or of an enclosing region), a
  /// successor that is not a block of this block's region labelled with a label no other block
  /// of it has, a successor passing a number of values other than its block's arguments, and
  /// more than kMaxIRValues of any kind. Each use joins its value's uses at their end.
  Operation* append(pelko::StringRef name, const OperationValues& values, std::string& error,
                    Location loc = Location());

 private:
  friend class Operation;
  friend class Region;
  friend class Value;
  friend class detail::TreeStorage;
  Block(Region* parent, detail::TreeStorage* tree) : parent_(parent), tree_(tree) {}

  Region* parent_;
  detail::TreeStorage* tree_;
  detail::PointerList<Operation>* operations_ = &detail::PointerList<Operation>::none;
  pelko::StringRef label_;
  // The arguments lie right before the block in the arena.
  uint32_t numArguments_ = 0;
  // Whether a successor made by the builder names the block, so that its label must stay the
  // only one of its region.
  bool isTarget_ = false;
};

/// An ordered list of blocks inside an operation.
class TAVRO_API Region {
 public:
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;

  Operation* getParentOp() const { return parent_; }
  pelko::ArrayRef<Block*> getBlocks() const { return blocks_->view(); }
  bool empty() const { return blocks_->size == 0; }
  /// Appends a new, empty block without label or arguments.
  Block& addBlock();
  /// Appends a new, empty block labelled `label` (without '^'; empty for none) with the
  /// `arguments`, or returns null and sets `error` to why not, refusing what the reader refuses:
  /// a label or name that is not a word (or, for a value, digits), a label of at most
  /// kMaxIRNameSize bytes, an argument without a type, an argument whose name a value visible
  /// at the block's start has, and more than kMaxIRValues arguments.
  Block* addBlock(pelko::StringRef label, pelko::ArrayRef<ValueDef> arguments, std::string& error);

 private:
  friend class detail::TreeStorage;
  explicit Region(Operation* parent) : parent_(parent) {}

  Operation* parent_;
  detail::PointerList<Block>* blocks_ = &detail::PointerList<Block>::none;
};

inline Block* Operation::getBlock() const {
  return isRoot() ? nullptr : reinterpret_cast<Block*>(parent_);
}

inline Operation* Block::getParentOp() const { return parent_->getParentOp(); }

template <>
inline Value* ValueIterator<const Use>::operator*() const {
  return at_->get();
}
template <>
inline Value* ValueIterator<Value>::operator*() const {
  return at_;
}

inline Operation* Use::getUser() const {
  return const_cast<Operation*>(reinterpret_cast<const Operation*>(this - index_) - 1);
}

inline const Use* Use::getNextUse() const { return this == value_->lastUse_ ? nullptr : next_; }

inline UseRange::iterator& UseRange::iterator::operator++() {
  at_ = at_ == last_ ? nullptr : at_->next_;
  return *this;
}

inline UseRange::iterator UseRange::begin() const {
  return iterator(last_ ? last_->next_ : nullptr, last_);
}

inline Operation* Value::getDefiningOp() const {
  return isBlockArgument() ? nullptr : static_cast<Operation*>(const_cast<void*>(owner()));
}

inline Block* Value::getOwnerBlock() const {
  return isBlockArgument() ? static_cast<Block*>(const_cast<void*>(owner())) : nullptr;
}

inline Block* Value::getParentBlock() const {
  return isBlockArgument() ? getOwnerBlock() : getDefiningOp()->getBlock();
}

}  // namespace tavro

#endif  // TAVRO_OPERATION_H
