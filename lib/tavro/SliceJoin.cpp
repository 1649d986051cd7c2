// Joining slices of a text read apart into the tree of the whole text. Each slice was read into
// a storage of its own, with its own interned strings, infos and value names; joined, the tree
// must hold each of those once, as a reading in one pass makes it.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "Slicing.h"
#include "TreeStorage.h"
#include "tavro/Location.h"

namespace tavro::detail {

namespace {
pelko::StringRef mapped(const AddressMap<char>& strings, pelko::StringRef text) {
  return pelko::StringRef(strings[text.data()], text.size());
}

// An info of a slice, with its hash in the tree (of the tree's name and keys), and the tree's
// info of the same name and attributes once found or made.
struct PendingInfo {
  const OperationInfo* info;
  uint64_t hash;
  const OperationInfo* found;
};

void mapAttrs(const OperationInfo& info, const AddressMap<char>& strings,
              std::vector<NamedAttribute>& attrs) {
  attrs.clear();
  for (uint32_t i = 0; i < info.numAttrs; ++i)
    attrs.push_back(NamedAttribute{mapped(strings, info.attrs[i].key), info.attrs[i].value});
}

// Whether the tree's `stored` has the name and attributes of a slice's `info`.
bool sameInfo(const OperationInfo& stored, const OperationInfo& info,
              const AddressMap<char>& strings) {
  if (stored.name.data() != strings[info.name.data()] || stored.numAttrs != info.numAttrs)
    return false;
  for (uint32_t i = 0; i < info.numAttrs; ++i) {
    const NamedAttribute& a = stored.attrs[i];
    const NamedAttribute& b = info.attrs[i];
    if (a.key.data() != strings[b.key.data()] || a.value.size() != b.value.size() ||
        !sameBytes(a.value.data(), b.value.data(), b.value.size()))
      return false;
  }
  return true;
}

// The tree's copy of a slice's `info`, in `arena`.
const OperationInfo* copyInfo(const OperationInfo& info, const AddressMap<char>& strings,
                              uint64_t hash, Arena& arena) {
  auto* attrs = static_cast<NamedAttribute*>(
      arena.allocate(sizeof(NamedAttribute) * info.numAttrs, alignof(NamedAttribute)));
  for (uint32_t i = 0; i < info.numAttrs; ++i)
    attrs[i] = NamedAttribute{mapped(strings, info.attrs[i].key), arena.copy(info.attrs[i].value)};
  return arena.make<OperationInfo>(OperationInfo{mapped(strings, info.name), attrs, info.numAttrs,
                                                 0, static_cast<size_t>(hash)});
}

}  // namespace

std::vector<TreeStorage::SliceRecords> TreeStorage::adoptRecords(
    pelko::ArrayRef<const TreeStorage*> slices, unsigned threads) {
  std::vector<SliceRecords> records(slices.size());
  // A slice holds few strings (names, keys, types, labels, value names), so they are taken
  // here, and its value names after its infos, in the order they must be numbered.
  for (size_t s = 0; s < slices.size(); ++s) {
    records[s].strings.reserve(slices[s]->stringCount_);
    for (const StringSlot& entry : slices[s]->stringSlots_)
      if (entry.taken())
        records[s].strings.add(entry.data, intern(pelko::StringRef(entry.data, entry.size)).data());
  }
  adoptInfos(slices, threads, records);
  for (size_t s = 0; s < slices.size(); ++s) {
    records[s].valueNames.reserve(slices[s]->valueNames_.size());
    for (const ValueName* name : slices[s]->valueNames_)
      records[s].valueNames.push_back(internValueName(mapped(records[s].strings, name->name),
                                                      mapped(records[s].strings, name->type))
                                          ->number);
  }
  return records;
}

// Each slice holds its own copy of most of the tree's infos (tens of thousands in a large
// file), too many to take one by one on one thread: the infos are split by hash into parts,
// each of which one thread takes, slice after slice, into a table of its own that starts with
// the tree's, making in an arena of its own each info the tree lacks. The tree then takes the
// infos made, and their memory.
void TreeStorage::adoptInfos(pelko::ArrayRef<const TreeStorage*> slices, unsigned threads,
                             std::vector<SliceRecords>& records) {
  std::vector<std::vector<PendingInfo>> pending(slices.size());
  runInParallel(slices.size(), threads, [&](size_t s) {
    std::vector<NamedAttribute> attrs;
    pending[s].reserve(slices[s]->infoCount_);
    for (const RecordSlot<OperationInfo>& entry : slices[s]->infoSlots_) {
      if (!entry.taken()) continue;
      mapAttrs(*entry.record, records[s].strings, attrs);
      uint64_t hash = infoHash(mapped(records[s].strings, entry.record->name), attrs);
      pending[s].push_back(PendingInfo{entry.record, hash, nullptr});
    }
  });
  size_t parts = std::max<unsigned>(threads, 1);
  auto partOf = [parts](uint64_t hash) { return static_cast<size_t>(hash >> 40) % parts; };
  std::vector<Arena> arenas(parts);
  std::vector<std::vector<RecordSlot<OperationInfo>>> made(parts);
  runInParallel(parts, threads, [&](size_t part) {
    std::vector<RecordSlot<OperationInfo>> table;
    size_t count = 0;
    auto add = [&](const RecordSlot<OperationInfo>& entry) {
      makeRoom(table, count++);
      size_t mask = table.size() - 1;
      size_t slot = entry.hash & mask;
      while (table[slot].taken()) slot = (slot + 1) & mask;
      table[slot] = entry;
    };
    for (const RecordSlot<OperationInfo>& entry : infoSlots_)
      if (entry.taken() && partOf(entry.hash) == part) add(entry);
    for (size_t s = 0; s < slices.size(); ++s)
      for (PendingInfo& info : pending[s]) {
        if (partOf(info.hash) != part) continue;
        size_t mask = table.empty() ? 0 : table.size() - 1;
        for (size_t slot = info.hash & mask; !table.empty() && table[slot].taken();
             slot = (slot + 1) & mask)
          if (table[slot].hash == info.hash &&
              sameInfo(*table[slot].record, *info.info, records[s].strings)) {
            info.found = table[slot].record;
            break;
          }
        if (info.found) continue;
        info.found = copyInfo(*info.info, records[s].strings, info.hash, arenas[part]);
        RecordSlot<OperationInfo> entry{static_cast<size_t>(info.hash), info.found};
        add(entry);
        made[part].push_back(entry);
      }
  });
  for (size_t part = 0; part < parts; ++part) {
    for (const RecordSlot<OperationInfo>& entry : made[part]) {
      makeRoom(infoSlots_, infoCount_++);
      size_t mask = infoSlots_.size() - 1;
      size_t slot = entry.hash & mask;
      while (infoSlots_[slot].taken()) slot = (slot + 1) & mask;
      infoSlots_[slot] = entry;
    }
    shared_.adopt(arenas[part]);
  }
  runInParallel(slices.size(), threads, [&](size_t s) {
    records[s].infos.reserve(pending[s].size());
    for (const PendingInfo& info : pending[s]) records[s].infos.add(info.info, info.found);
  });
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

void TreeStorage::adoptOperations(TreeStorage& slice) { arena_.adopt(slice.arena_); }

void Arena::adopt(Arena& other) {
  chunks_.insert(chunks_.end(), other.chunks_.begin(), other.chunks_.end());
  other.chunks_.clear();
  other.next_ = other.end_ = nullptr;
}

}  // namespace tavro::detail
