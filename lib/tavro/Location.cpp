/*
 * Builds source locations as small values that point to immutable storage interned per kind, so
 * asking twice for the same location yields the same storage. The get functions turn their input
 * into a byte key, look it up in the kind's mutex-guarded table and build the storage on a miss;
 * the unknown location has one static instance instead. Accessors cast the storage back to its
 * kind after asserting the type ID. Name and fused locations hold other locations, which makes a
 * location a tree that walk visits and findIn searches.
 */
#include "tavro/Location.h"

#include <cassert>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavro {

// The storage of each kind. The class names double as the kinds' identities.
class UnknownLocKind : public detail::LocationStorage {
 public:
  UnknownLocKind() : LocationStorage{detail::TypeIDResolver<UnknownLocKind>::id} {}
};

// Holds the name alone: line and column travel in the FileLineColLoc handle, so 10:2 and 11:5 of
// one file share a single entry.
class FileLineColRange : public detail::LocationStorage {
 public:
  explicit FileLineColRange(std::string file)
      : LocationStorage{detail::TypeIDResolver<FileLineColRange>::id}, filename(std::move(file)) {}
  std::string filename;
};

class NameLocKind : public detail::LocationStorage {
 public:
  NameLocKind(pelko::StringRef locName, Location childLoc)
      : LocationStorage{detail::TypeIDResolver<NameLocKind>::id},
        name(locName.str()),
        child(childLoc) {}
  std::string name;
  Location child;
};

class FusedLocKind : public detail::LocationStorage {
 public:
  explicit FusedLocKind(pelko::ArrayRef<Location> parts)
      : LocationStorage{detail::TypeIDResolver<FusedLocKind>::id}, locations(parts.vec()) {}
  std::vector<Location> locations;
};

namespace detail {
namespace {
// The type IDs are built from the addresses of these characters, which differ because each is an
// object of its own.
char unknownTag, fileLineColTag, nameTag, fusedTag;
}  // namespace
template <>
const TypeID TypeIDResolver<UnknownLocKind>::id = TypeID::fromTag(&unknownTag);
template <>
const TypeID TypeIDResolver<FileLineColRange>::id = TypeID::fromTag(&fileLineColTag);
template <>
const TypeID TypeIDResolver<NameLocKind>::id = TypeID::fromTag(&nameTag);
template <>
const TypeID TypeIDResolver<FusedLocKind>::id = TypeID::fromTag(&fusedTag);
}  // namespace detail

namespace {

template <typename Kind>
const Kind& storageOf(const LocationAttr& attr, const detail::LocationStorage* storage) {
  // With assertions off the cast is unchecked, so an accessor must be called on a location of its
  // own kind; walk tests isa before it casts.
  assert(attr.getTypeID() == detail::TypeIDResolver<Kind>::id && "location of another kind");
  (void)attr;
  return *static_cast<const Kind*>(storage);
}

// Every distinct stored location, made once and kept for the process: locations are copied by
// value into trees that are dropped without visiting them, so nothing may count references.
// The key of a stored location is its text and the bytes of the locations nested in it.
template <typename Kind>
class StorageTable {
 public:
  template <typename Make>
  const Kind* intern(std::string key, Make make) {
    // The lock is held while make runs, so make must not intern into the same table: std::mutex is
    // not recursive.
    std::lock_guard<std::mutex> lock(mutex_);
    // On a miss this inserts a null pointer, which make then fills; on a hit make is not called.
    auto [entry, inserted] = stored_.try_emplace(std::move(key));
    if (inserted) entry->second = make();
    return entry->second.get();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<const Kind>> stored_;
};

template <typename Kind>
StorageTable<Kind>& tableOf() {
  static StorageTable<Kind>* table = new StorageTable<Kind>();  // never destroyed: see above
  return *table;
}

// Copies the handle's raw bytes, so two nested locations match in a key only if they are bytewise
// equal.
void appendBytes(std::string& key, const Location& loc) {
  key.append(reinterpret_cast<const char*>(&loc), sizeof(loc));
}

}  // namespace

// Visits a location before those nested in it, and stops at the first interrupt. A location nested
// twice is visited twice.
WalkResult LocationAttr::walk(pelko::function_ref<WalkResult(Location)> callback) const {
  // An explicit stack: a host may nest locations as deeply as it likes.
  std::vector<Location> pending{Location(*this)};
  while (!pending.empty()) {
    Location loc = pending.back();
    pending.pop_back();
    if (callback(loc).wasInterrupted()) return WalkResult::interrupt();
    if (loc.isa<NameLoc>()) {
      pending.push_back(NameLoc::cast(loc).getChildLoc());
    } else if (loc.isa<FusedLoc>()) {
      pelko::ArrayRef<Location> parts = FusedLoc::cast(loc).getLocations();
      // Pushed last to first, because the stack pops the newest entry: parts A, B, C are visited
      // as A, B, C, each with its own nested locations before the next part.
      for (size_t i = parts.size(); i > 0; --i) pending.push_back(parts[i - 1]);
    }
  }
  return WalkResult::advance();
}

Location::Location() : attr_(UnknownLoc::get()) {}

UnknownLoc UnknownLoc::get() {
  static const UnknownLocKind storage;
  return UnknownLoc(&storage);
}

FileLineColLoc FileLineColLoc::get(pelko::StringRef filename, unsigned line, unsigned column) {
  const FileLineColRange* file = tableOf<FileLineColRange>().intern(
      filename.str(), [&] { return std::make_unique<const FileLineColRange>(filename.str()); });
  return FileLineColLoc(file, line, column);
}
// Reuses the storage of sameFile, which saves the key string, the lock and the table lookup.
FileLineColLoc FileLineColLoc::get(FileLineColLoc sameFile, unsigned line, unsigned column) {
  return FileLineColLoc(sameFile.getStorage(), line, column);
}
FileLineColLoc FileLineColLoc::cast(Location loc) { return FileLineColLoc(loc.getAttr()); }
// Gives the first file location in walk order, or nullopt if there is none. A name around the
// fused parts unknown, f:3:4 and g:5:6 gives f:3:4.
std::optional<FileLineColLoc> FileLineColLoc::findIn(Location loc) {
  std::optional<FileLineColLoc> found;
  loc->walk([&](Location nested) {
    if (!nested.isa<FileLineColLoc>()) return WalkResult::advance();
    found = cast(nested);
    return WalkResult::interrupt();
  });
  return found;
}
pelko::StringRef FileLineColLoc::getFilename() const {
  return storageOf<FileLineColRange>(*this, getStorage()).filename;
}
unsigned FileLineColLoc::getLine() const { return getStoredLine(); }
unsigned FileLineColLoc::getColumn() const { return getStoredColumn(); }

NameLoc NameLoc::get(pelko::StringRef name, Location child) {
  std::string key = name.str();
  // The child comes last and has a fixed size, so the end of the key is the child and the rest is
  // the name; no two pairs can share a key.
  appendBytes(key, child);
  return NameLoc(tableOf<NameLocKind>().intern(
      std::move(key), [&] { return std::make_unique<const NameLocKind>(name, child); }));
}
NameLoc NameLoc::cast(Location loc) { return NameLoc(loc.getAttr()); }
pelko::StringRef NameLoc::getName() const {
  return storageOf<NameLocKind>(*this, getStorage()).name;
}
Location NameLoc::getChildLoc() const { return storageOf<NameLocKind>(*this, getStorage()).child; }

FusedLoc FusedLoc::get(pelko::ArrayRef<Location> locations) {
  std::string key;
  // Order and repeats are part of the key: A, B and B, A are stored separately. An empty list
  // gives the empty key and so one shared entry.
  for (const Location& loc : locations) appendBytes(key, loc);
  return FusedLoc(tableOf<FusedLocKind>().intern(
      std::move(key), [&] { return std::make_unique<const FusedLocKind>(locations); }));
}
FusedLoc FusedLoc::cast(Location loc) { return FusedLoc(loc.getAttr()); }
pelko::ArrayRef<Location> FusedLoc::getLocations() const {
  return storageOf<FusedLocKind>(*this, getStorage()).locations;
}

}  // namespace tavro
