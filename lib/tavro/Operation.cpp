#include "tavro/Operation.h"

namespace tavro {

std::unique_ptr<Operation> Operation::create(pelko::StringRef name, Location loc) {
  return std::unique_ptr<Operation>(new Operation(name, std::move(loc)));
}

Operation::Operation(pelko::StringRef name, Location loc)
    : name_(name.str()), loc_(std::move(loc)) {}

Operation::~Operation() {
  // Take every nested operation out of its block before it dies, so that no destructor ever
  // finds a nested operation left: each frees its own level, and a million-deep tree frees in a
  // loop instead of a million nested calls.
  std::vector<std::unique_ptr<Operation>> pending;
  auto detachChildren = [&pending](Operation& op) {
    for (auto& region : op.regions_)
      for (auto& block : region->blocks_) {
        for (auto& child : block->operations_) pending.push_back(std::move(child));
        block->operations_.clear();
      }
  };
  detachChildren(*this);
  while (!pending.empty()) {
    std::unique_ptr<Operation> op = std::move(pending.back());
    pending.pop_back();
    detachChildren(*op);
  }
}

std::optional<pelko::StringRef> Operation::getAttr(pelko::StringRef name) const {
  for (const auto& [key, value] : attrs_)
    if (pelko::StringRef(key) == name) return pelko::StringRef(value);
  return std::nullopt;
}

void Operation::setAttr(pelko::StringRef name, pelko::StringRef value) {
  for (auto& [key, existing] : attrs_)
    if (pelko::StringRef(key) == name) {
      existing = value.str();
      return;
    }
  attrs_.emplace_back(name.str(), value.str());
}

Region& Operation::addRegion() {
  regions_.push_back(std::make_unique<Region>(this));
  return *regions_.back();
}

Operation* Operation::getParentOp() const { return block_ ? block_->getParentOp() : nullptr; }

Operation* Block::getParentOp() const { return parent_ ? parent_->getParentOp() : nullptr; }

Operation* Block::push_back(std::unique_ptr<Operation> op) {
  op->block_ = this;
  operations_.push_back(std::move(op));
  return operations_.back().get();
}

Block& Region::addBlock() {
  blocks_.push_back(std::make_unique<Block>(this));
  return *blocks_.back();
}

}  // namespace tavro
