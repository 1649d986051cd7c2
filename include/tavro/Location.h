#ifndef TAVRO_LOCATION_H
#define TAVRO_LOCATION_H

#include <cstdint>
#include <optional>

#include "pelko/ArrayRef.h"
#include "pelko/FunctionRef.h"
#include "pelko/StringRef.h"
#include "tavro/Export.h"

namespace tavro {

/// The identity of a location kind: equal for two locations of the same kind.
class TypeID {
 public:
  bool operator==(TypeID other) const { return tag_ == other.tag_; }
  bool operator!=(TypeID other) const { return tag_ != other.tag_; }
  /// A fresh identity, unique to the address of `tag`.
  static constexpr TypeID fromTag(const void* tag) { return TypeID(tag); }

 private:
  constexpr explicit TypeID(const void* tag) : tag_(tag) {}
  const void* tag_;
};

/// The answer of a walk callback: go on, or stop the walk.
class WalkResult {
 public:
  static WalkResult advance() { return WalkResult(false); }
  static WalkResult interrupt() { return WalkResult(true); }
  bool wasInterrupted() const { return interrupted_; }

 private:
  explicit WalkResult(bool interrupted) : interrupted_(interrupted) {}
  bool interrupted_;
};

// The location kinds; each is the storage of one kind and names its identity.
class UnknownLocKind;
class FileLineColRange;
class NameLocKind;
class FusedLocKind;

namespace detail {
/// The identity of the location kind `Kind`.
template <typename Kind>
struct TypeIDResolver {
  static const TypeID id;
};
template <>
TAVRO_API const TypeID TypeIDResolver<UnknownLocKind>::id;
template <>
TAVRO_API const TypeID TypeIDResolver<FileLineColRange>::id;
template <>
TAVRO_API const TypeID TypeIDResolver<NameLocKind>::id;
template <>
TAVRO_API const TypeID TypeIDResolver<FusedLocKind>::id;

/// What every location kind stores: its identity. Storage is immutable and lives as long as the
/// process: each distinct location of a kind is stored once (a file-line-column location stores
/// only its file name there, and carries its line and column itself), so a location is a small
/// value that any number of operations and threads may copy freely.
struct TAVRO_API LocationStorage {
  TypeID kind;
};
}  // namespace detail

class Location;

/// An immutable source location of some kind: a pointer to its kind's shared storage and, for a
/// file-line-column location, its line and column. Copying one costs two words.
class TAVRO_API LocationAttr {
 public:
  TypeID getTypeID() const { return storage_->kind; }
  /// Visits this location and then, depth first and in order, the locations nested in it,
  /// until the callback answers interrupt; returns whether it did.
  WalkResult walk(pelko::function_ref<WalkResult(Location)> callback) const;

 protected:
  explicit LocationAttr(const detail::LocationStorage* storage, uint32_t line = 0,
                        uint32_t column = 0)
      : storage_(storage), line_(line), column_(column) {}
  const detail::LocationStorage* getStorage() const { return storage_; }
  uint32_t getStoredLine() const { return line_; }
  uint32_t getStoredColumn() const { return column_; }

 private:
  friend class Location;
  const detail::LocationStorage* storage_;
  uint32_t line_;
  uint32_t column_;
};

/// A location of any kind, as operations carry it. Default-made, it is the unknown location.
class TAVRO_API Location {
 public:
  Location();
  Location(const LocationAttr& attr) : attr_(attr) {}
  const LocationAttr* operator->() const { return &attr_; }
  const LocationAttr& getAttr() const { return attr_; }
  TypeID getTypeID() const { return attr_.getTypeID(); }
  /// Whether this location is of kind `Kind` (one of the handle classes below).
  template <typename Kind>
  bool isa() const {
    return getTypeID() == detail::TypeIDResolver<typename Kind::Storage>::id;
  }

 private:
  LocationAttr attr_;
};

/// No position at all.
class TAVRO_API UnknownLoc : public LocationAttr {
 public:
  using Storage = UnknownLocKind;
  static UnknownLoc get();

 private:
  using LocationAttr::LocationAttr;
};

/// A file name with a start line and column, counted from 1 (and an end, which nothing reads).
class TAVRO_API FileLineColLoc : public LocationAttr {
 public:
  using Storage = FileLineColRange;
  static FileLineColLoc get(pelko::StringRef filename, unsigned line, unsigned column);
  /// Another position in the file of `sameFile`, made without looking the file name up: the
  /// way to give every operation of a file its location.
  static FileLineColLoc get(FileLineColLoc sameFile, unsigned line, unsigned column);
  /// A view of `loc` as a file-line-column location; `loc` must be of that kind.
  static FileLineColLoc cast(Location loc);
  /// The first file-line-column location in `loc`: `loc` itself, or else the first nested in
  /// it, depth first; nothing when there is none. Where a host shows an operation's position.
  static std::optional<FileLineColLoc> findIn(Location loc);
  pelko::StringRef getFilename() const;
  unsigned getLine() const;
  unsigned getColumn() const;

 private:
  using LocationAttr::LocationAttr;
  explicit FileLineColLoc(const LocationAttr& ofThisKind) : LocationAttr(ofThisKind) {}
};

/// A name given to a nested location, such as the name of a value defined there.
class TAVRO_API NameLoc : public LocationAttr {
 public:
  using Storage = NameLocKind;
  static NameLoc get(pelko::StringRef name, Location child = Location());
  static NameLoc cast(Location loc);
  pelko::StringRef getName() const;
  Location getChildLoc() const;

 private:
  using LocationAttr::LocationAttr;
  explicit NameLoc(const LocationAttr& ofThisKind) : LocationAttr(ofThisKind) {}
};

/// Several locations that together make one, in order.
class TAVRO_API FusedLoc : public LocationAttr {
 public:
  using Storage = FusedLocKind;
  static FusedLoc get(pelko::ArrayRef<Location> locations);
  static FusedLoc cast(Location loc);
  pelko::ArrayRef<Location> getLocations() const;

 private:
  using LocationAttr::LocationAttr;
  explicit FusedLoc(const LocationAttr& ofThisKind) : LocationAttr(ofThisKind) {}
};

}  // namespace tavro

#endif  // TAVRO_LOCATION_H
