#ifndef TAVRO_OPERATION_H
#define TAVRO_OPERATION_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "pelko/ArrayRef.h"
#include "pelko/StringRef.h"
#include "tavro/Export.h"
#include "tavro/Location.h"

namespace tavro {

class Block;
class Operation;
class Region;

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
}  // namespace detail

/// An IR operation: a dotted name such as "arith.add", named string attributes, a location and
/// an ordered list of regions, each an ordered list of blocks of operations.
///
/// Every part of a tree (operations, regions, blocks, attributes) lives in one arena that the
/// tree's root owns, with the tree's names and attribute keys stored once each. Only a root is
/// ever destroyed, by the `std::unique_ptr` that `create` (or the reader) gives: that releases
/// the whole tree at once, however large or deep, without visiting it. Pointers to parts of a
/// tree stay valid until then. Operations are not copied or moved: the tree links them by
/// address. A tree is built by one thread at a time; once built, any number may read it.
class TAVRO_API Operation {
 public:
  /// The root of a new tree, with nothing in it yet.
  static std::unique_ptr<Operation> create(pelko::StringRef name, Location loc = Location());
  ~Operation();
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

 private:
  friend class Block;
  friend class Region;
  friend class detail::TreeStorage;
  Operation(const detail::OperationInfo* info, Location loc, uintptr_t parent)
      : info_(info), loc_(loc), parent_(parent) {}

  // A root keeps its tree's storage where other operations keep their block, marked by the
  // lowest bit, which no block address has.
  static constexpr uintptr_t kRootTag = 1;
  bool isRoot() const { return (parent_ & kRootTag) != 0; }
  Block* getBlock() const;
  detail::TreeStorage& getTree() const;

  const detail::OperationInfo* info_;
  Location loc_;
  uintptr_t parent_;
  detail::PointerList<Region>* regions_ = &detail::PointerList<Region>::none;
};

/// An ordered list of operations inside a region.
class TAVRO_API Block {
 public:
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  Region* getParent() const { return parent_; }
  Operation* getParentOp() const;
  pelko::ArrayRef<Operation*> getOperations() const { return operations_->view(); }
  bool empty() const { return operations_->size == 0; }

  /// Makes a new operation at the end of the block and returns it.
  Operation* append(pelko::StringRef name, Location loc = Location());

 private:
  friend class Operation;
  friend class detail::TreeStorage;
  Block(Region* parent, detail::TreeStorage* tree) : parent_(parent), tree_(tree) {}

  Region* parent_;
  detail::TreeStorage* tree_;
  detail::PointerList<Operation>* operations_ = &detail::PointerList<Operation>::none;
};

/// An ordered list of blocks inside an operation.
class TAVRO_API Region {
 public:
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;

  Operation* getParentOp() const { return parent_; }
  pelko::ArrayRef<Block*> getBlocks() const { return blocks_->view(); }
  bool empty() const { return blocks_->size == 0; }
  /// Appends a new, empty block.
  Block& addBlock();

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

}  // namespace tavro

#endif  // TAVRO_OPERATION_H
