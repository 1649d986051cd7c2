// Joining slices of a text read apart into the tree of the whole text. Each slice was read into
// a storage of its own, with its own interned strings, infos and value names; joined, the tree
// must hold each of those once, as a reading in one pass makes it.
#include <cstdint>
#include <vector>

#include "TreeStorage.h"
#include "tavro/Location.h"

namespace tavro::detail {

namespace {
pelko::StringRef mapped(const AddressMap<char>& strings, pelko::StringRef text) {
  return pelko::StringRef(strings[text.data()], text.size());
}
}  // namespace

TreeStorage::SliceRecords TreeStorage::adoptRecords(const TreeStorage& slice) {
  SliceRecords records;
  records.strings.reserve(slice.stringCount_);
  for (const StringSlot& entry : slice.stringSlots_)
    if (entry.taken())
      records.strings.add(entry.data, intern(pelko::StringRef(entry.data, entry.size)).data());
  records.infos.reserve(slice.infoCount_);
  std::vector<NamedAttribute> attrs;
  for (const RecordSlot<OperationInfo>& entry : slice.infoSlots_) {
    if (!entry.taken()) continue;
    const OperationInfo& info = *entry.record;
    attrs.clear();
    for (uint32_t i = 0; i < info.numAttrs; ++i)
      attrs.push_back(
          NamedAttribute{mapped(records.strings, info.attrs[i].key), info.attrs[i].value});
    records.infos.add(&info, internInfo(mapped(records.strings, info.name), attrs));
  }
  records.valueNames.reserve(slice.valueNames_.size());
  for (const ValueName* name : slice.valueNames_)
    records.valueNames.push_back(
        internValueName(mapped(records.strings, name->name), mapped(records.strings, name->type))
            ->number);
  return records;
}

void TreeStorage::placeSlice(pelko::ArrayRef<Operation*> ops, Block& block,
                             const SliceRecords& records, unsigned lineDelta) {
  for (Operation* op : ops) {
    op->parent_ = reinterpret_cast<uintptr_t>(&block);
    placeOperation(*op, records, lineDelta);
  }
}

// Recursion is bounded by the reader's nesting bound, as the reading of the slice was.
void TreeStorage::placeOperation(Operation& op, const SliceRecords& records, unsigned lineDelta) {
  op.info_ = records.infos[op.info_];
  FileLineColLoc loc = FileLineColLoc::cast(op.loc_);
  op.loc_ = FileLineColLoc::get(loc, loc.getLine() + lineDelta, loc.getColumn());
  for (Value* result : op.getResults()) result->name_ = records.valueNames[result->name_];
  for (Region* region : op.getRegions())
    for (Block* block : region->getBlocks()) {
      block->tree_ = this;
      block->label_ = mapped(records.strings, block->label_);
      for (Value* argument : block->getArguments())
        argument->name_ = records.valueNames[argument->name_];
      for (Operation* nested : block->getOperations()) placeOperation(*nested, records, lineDelta);
    }
}

void TreeStorage::adoptOperations(TreeStorage& slice) {
  std::vector<Arena::Chunk>& chunks = slice.arena_.chunks_;
  arena_.chunks_.insert(arena_.chunks_.end(), chunks.begin(), chunks.end());
  chunks.clear();
  slice.arena_.next_ = slice.arena_.end_ = nullptr;
}

}  // namespace tavro::detail
