#ifndef QUERY_SHELL_IRFILES_H
#define QUERY_SHELL_IRFILES_H

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelko/FunctionRef.h"
#include "pelko/raw_ostream.h"
#include "tavro/Operation.h"
#include "tavro/query/QuerySession.h"

namespace tavro::query::shell {

/// The IR files of a shell session, in the order they were loaded, each with its tree and the
/// text it was read from. Memory is the sum of the trees and texts held.
class IRFiles {
 public:
  /// The most files a session holds at once.
  static constexpr size_t kMaxFiles = 64;
  /// The path that names standard input, and the name its text is shown under.
  static constexpr const char* kStandardInput = "-";
  static constexpr const char* kStandardInputName = "<stdin>";

  /// What tells whether a file changed on disk: a rewrite changes its change time whatever
  /// is done to its size and modification time.
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified = {};
    timespec changed = {};
    bool operator==(const Stamp& other) const;
  };

  struct File {
    std::string path;  // as the user gave it; "<stdin>" for standard input
    std::unique_ptr<tavro::query::QuerySession> session;
    std::unique_ptr<tavro::Operation> root;
    double readSeconds = 0;
    std::optional<Stamp> stamp;  // none for standard input, which is read once

    /// The operations of the tree, counted the first time they are asked for: a session that
    /// only matches never walks the tree for them.
    size_t operationCount() const;

   private:
    mutable std::optional<size_t> operations_;
  };

  /// Why the files at `paths` cannot be loaded now, one after the other: one is loaded already
  /// (or named twice), or the session would hold more files than it may. Nothing when they can.
  std::optional<std::string> refusal(const std::vector<std::string>& paths);
  /// Reads the file at `path` ("-": standard input) on up to `threads` threads and appends it.
  /// On failure writes the reader's error, with its source line, to `errors` and returns false.
  bool load(const std::string& path, unsigned threads, pelko::raw_ostream& errors);
  /// Reads the files at `paths`, as many at once as `threads`, each on its share of them (one
  /// file on all), and appends those that read in the order given, each one's errors written to
  /// `errors` in that order too, and `outOfMemory` called there for one that could not be read
  /// for want of memory. False when any did not read.
  bool loadAll(const std::vector<std::string>& paths, unsigned threads, pelko::raw_ostream& errors,
               pelko::function_ref<void(const std::string& path)> outOfMemory);
  /// Drops the file loaded as `path` ("-" or "<stdin>": standard input); false when there is
  /// none.
  bool unload(const std::string& path);

  enum class Reloaded { Unchanged, Read, Kept };
  /// Reads `file` again when it changed on disk since it was read. When the new text does not
  /// read, writes why to `errors` and keeps the tree read before (Kept); the next reload tries
  /// again. The file is read on up to `threads` threads.
  Reloaded reload(File& file, unsigned threads, pelko::raw_ostream& errors);

  const std::vector<File>& files() const { return files_; }
  std::vector<File>& files() { return files_; }

 private:
  std::optional<File> read(const std::string& path, unsigned threads,
                           pelko::raw_ostream& errors) const;
  std::vector<File>::iterator find(const std::string& path);

  std::vector<File> files_;
};

}  // namespace tavro::query::shell

#endif  // QUERY_SHELL_IRFILES_H
