#ifndef PELKO_MAPPEDFILE_H
#define PELKO_MAPPEDFILE_H

#include <cstddef>
#include <optional>

#include "pelko/Export.h"
#include "pelko/StringRef.h"

namespace pelko {

/// The bytes of a regular file, mapped read-only into memory instead of copied: reading a large
/// file this way touches no fresh memory, since its pages are those the system already caches.
///
/// A mapping stays safe to read whatever becomes of the file. Should the file shrink while it is
/// mapped, reading a page past its new end would stop the process (SIGBUS); instead, that page
/// and the rest of the mapping read as zero bytes from then on, and `wasCut()` says so. Bytes
/// changed in place by another process show through, as they would in the file. The first
/// mapping installs a SIGBUS handler for this; a fault anywhere else, or a SIGBUS sent by a
/// process, goes on to the handler that was there before (or to the default action, which ends
/// the process). A host that installs a SIGBUS handler of its own after the first mapping takes
/// this guard away from every mapping.
///
/// Movable, not copyable; the text is unmapped when the mapping is destroyed, and its view stays
/// valid, at the same address, until then. Any number of threads may read one mapping at once.
class PELKO_API MappedFile {
 public:
  /// The most mappings the process holds at once; past it, `map` gives nothing and the caller
  /// reads the file instead.
  static constexpr size_t kMaxMappings = 256;

  /// The first `size` bytes of the file open (for reading) at `fd`, or nothing when `size` is 0,
  /// when the file cannot be mapped (a pipe, a terminal, a file system without mappings), or when
  /// `kMaxMappings` are held already. The descriptor may be closed as soon as this returns.
  static std::optional<MappedFile> map(int fd, size_t size);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  StringRef text() const { return StringRef(data_, size_); }
  /// Gives the process's hold on the pages before `offset` back to the system, for a reader that
  /// has read past them: they stay in the system's cache of the file, out of the process's
  /// resident memory, and are read from the file again when next read.
  void dropPagesBefore(size_t offset) const { dropPagesBetween(0, offset); }
  /// As above, for the whole pages from `begin` to `end`: a reader of one piece of the text
  /// leaves the pages of the others alone.
  void dropPagesBetween(size_t begin, size_t end) const;
  /// Whether the file shrank under the mapping and a page read since reads as zero bytes.
  bool wasCut() const;

 private:
  MappedFile(const char* data, size_t size, size_t guard)
      : data_(data), size_(size), guard_(guard) {}
  void release();

  const char* data_ = nullptr;
  size_t size_ = 0;
  size_t guard_ = kMaxMappings;  // the slot of the guard's table that covers the mapping
};

}  // namespace pelko

#endif  // PELKO_MAPPEDFILE_H
