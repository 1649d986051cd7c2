#ifndef TAVRO_OPERATION_H
#define TAVRO_OPERATION_H

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pelko/StringRef.h"
#include "tavro/Export.h"
#include "tavro/Location.h"

namespace tavro {

class Block;
class Region;

/// An IR operation: a dotted name such as "arith.add", named string attributes, a location and
/// an ordered list of regions. An operation owns its regions, which own their blocks, which own
/// their operations; destroying an operation frees its whole tree, however deep, without
/// recursion. Operations are not copied or moved once made: the tree links them by address.
/// A tree may be read and walked by several threads at once while nobody changes it.
class TAVRO_API Operation {
 public:
  /// A new operation that nothing holds yet; insert it into a block or keep it as a root.
  static std::unique_ptr<Operation> create(pelko::StringRef name, Location loc = Location());
  ~Operation();
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  pelko::StringRef getName() const { return name_; }
  const Location& getLoc() const { return loc_; }

  /// The value of attribute `name`, if the operation has one.
  std::optional<pelko::StringRef> getAttr(pelko::StringRef name) const;
  /// Sets attribute `name`, replacing an earlier value; attributes keep their first order.
  void setAttr(pelko::StringRef name, pelko::StringRef value);
  const std::vector<std::pair<std::string, std::string>>& getAttrs() const { return attrs_; }

  unsigned getNumRegions() const { return static_cast<unsigned>(regions_.size()); }
  Region& getRegion(unsigned index) { return *regions_[index]; }
  const std::vector<std::unique_ptr<Region>>& getRegions() const { return regions_; }
  /// Appends a new, empty region.
  Region& addRegion();

  /// The operation whose region holds this operation's block, or null for a root.
  Operation* getParentOp() const;

 private:
  friend class Block;
  explicit Operation(pelko::StringRef name, Location loc);

  std::string name_;
  Location loc_;
  std::vector<std::pair<std::string, std::string>> attrs_;
  std::vector<std::unique_ptr<Region>> regions_;
  Block* block_ = nullptr;
};

/// An ordered list of operations inside a region.
class TAVRO_API Block {
 public:
  explicit Block(Region* parent) : parent_(parent) {}
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  Region* getParent() const { return parent_; }
  Operation* getParentOp() const;
  const std::vector<std::unique_ptr<Operation>>& getOperations() const { return operations_; }
  bool empty() const { return operations_.empty(); }

  /// Takes `op` over at the end of the block and returns it.
  Operation* push_back(std::unique_ptr<Operation> op);
  /// Makes a new operation at the end of the block and returns it.
  Operation* append(pelko::StringRef name, Location loc = Location()) {
    return push_back(Operation::create(name, std::move(loc)));
  }

 private:
  friend class Operation;
  Region* parent_;
  std::vector<std::unique_ptr<Operation>> operations_;
};

/// An ordered list of blocks inside an operation.
class TAVRO_API Region {
 public:
  explicit Region(Operation* parent) : parent_(parent) {}
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;

  Operation* getParentOp() const { return parent_; }
  const std::vector<std::unique_ptr<Block>>& getBlocks() const { return blocks_; }
  bool empty() const { return blocks_.empty(); }
  /// Appends a new, empty block.
  Block& addBlock();

 private:
  friend class Operation;
  Operation* parent_;
  std::vector<std::unique_ptr<Block>> blocks_;
};

}  // namespace tavro

#endif  // TAVRO_OPERATION_H
