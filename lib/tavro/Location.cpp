#include "tavro/Location.h"

#include <cassert>

namespace tavro {

// The storage of each kind. The class names double as the kinds' identities.
class UnknownLocKind : public detail::LocationStorage {
 public:
  UnknownLocKind() : LocationStorage(detail::TypeIDResolver<UnknownLocKind>::id) {}
};

class FileLineColRange : public detail::LocationStorage {
 public:
  FileLineColRange(std::shared_ptr<const std::string> file, unsigned startLine,
                   unsigned startColumn)
      : LocationStorage(detail::TypeIDResolver<FileLineColRange>::id),
        filename(std::move(file)),
        line(startLine),
        column(startColumn) {}
  std::shared_ptr<const std::string> filename;
  unsigned line;
  unsigned column;
};

class NameLocKind : public detail::LocationStorage {
 public:
  NameLocKind(pelko::StringRef locName, Location childLoc)
      : LocationStorage(detail::TypeIDResolver<NameLocKind>::id),
        name(locName.str()),
        child(std::move(childLoc)) {}
  std::string name;
  Location child;
};

class FusedLocKind : public detail::LocationStorage {
 public:
  explicit FusedLocKind(pelko::ArrayRef<Location> parts)
      : LocationStorage(detail::TypeIDResolver<FusedLocKind>::id), locations(parts.vec()) {}
  std::vector<Location> locations;
};

namespace detail {
namespace {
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

LocationStorage::~LocationStorage() = default;
}  // namespace detail

namespace {
template <typename Kind>
const Kind& storageOf(const LocationAttr& attr, const detail::LocationStorage* storage) {
  assert(attr.getTypeID() == detail::TypeIDResolver<Kind>::id && "location of another kind");
  (void)attr;
  return *static_cast<const Kind*>(storage);
}
}  // namespace

WalkResult LocationAttr::walk(pelko::function_ref<WalkResult(Location)> callback) const {
  // An explicit stack: a host may nest locations as deeply as it likes.
  std::vector<Location> pending{Location(*this)};
  while (!pending.empty()) {
    Location loc = std::move(pending.back());
    pending.pop_back();
    if (callback(loc).wasInterrupted()) return WalkResult::interrupt();
    if (loc.isa<NameLoc>()) {
      pending.push_back(NameLoc::cast(loc).getChildLoc());
    } else if (loc.isa<FusedLoc>()) {
      pelko::ArrayRef<Location> parts = FusedLoc::cast(loc).getLocations();
      for (size_t i = parts.size(); i > 0; --i) pending.push_back(parts[i - 1]);
    }
  }
  return WalkResult::advance();
}

Location::Location() : attr_(UnknownLoc::get()) {}

UnknownLoc UnknownLoc::get() {
  // One shared storage serves every unknown location.
  static const auto storage = std::make_shared<const UnknownLocKind>();
  return UnknownLoc(storage);
}

FileLineColLoc FileLineColLoc::get(pelko::StringRef filename, unsigned line, unsigned column) {
  return get(std::make_shared<const std::string>(filename.str()), line, column);
}
FileLineColLoc FileLineColLoc::get(std::shared_ptr<const std::string> filename, unsigned line,
                                   unsigned column) {
  return FileLineColLoc(
      std::make_shared<const FileLineColRange>(std::move(filename), line, column));
}
FileLineColLoc FileLineColLoc::cast(Location loc) {
  return FileLineColLoc(sharedStorage(loc.getAttr()));
}
pelko::StringRef FileLineColLoc::getFilename() const {
  return *storageOf<FileLineColRange>(*this, getStorage()).filename;
}
unsigned FileLineColLoc::getLine() const {
  return storageOf<FileLineColRange>(*this, getStorage()).line;
}
unsigned FileLineColLoc::getColumn() const {
  return storageOf<FileLineColRange>(*this, getStorage()).column;
}

NameLoc NameLoc::get(pelko::StringRef name, Location child) {
  return NameLoc(std::make_shared<const NameLocKind>(name, std::move(child)));
}
NameLoc NameLoc::cast(Location loc) { return NameLoc(sharedStorage(loc.getAttr())); }
pelko::StringRef NameLoc::getName() const {
  return storageOf<NameLocKind>(*this, getStorage()).name;
}
Location NameLoc::getChildLoc() const { return storageOf<NameLocKind>(*this, getStorage()).child; }

FusedLoc FusedLoc::get(pelko::ArrayRef<Location> locations) {
  return FusedLoc(std::make_shared<const FusedLocKind>(locations));
}
FusedLoc FusedLoc::cast(Location loc) { return FusedLoc(sharedStorage(loc.getAttr())); }
pelko::ArrayRef<Location> FusedLoc::getLocations() const {
  return storageOf<FusedLocKind>(*this, getStorage()).locations;
}

}  // namespace tavro
