#ifndef QUERY_SHELL_IRFILES_H
#define QUERY_SHELL_IRFILES_H

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    size_t operations = 0;
    double readSeconds = 0;
    std::optional<Stamp> stamp;  // none for standard input, which is read once
  };

  /// Why `path` cannot be loaded now: it is loaded already, or the session holds the most
  /// files it may. Nothing when it can.
  std::optional<std::string> refusal(const std::string& path);
  /// Reads the file at `path` ("-": standard input) and appends it. On failure writes the
  /// reader's error, with its source line, to `errors` and returns false.
  bool load(const std::string& path, pelko::raw_ostream& errors);
  /// Drops the file loaded as `path` ("-" or "<stdin>": standard input); false when there is
  /// none.
  bool unload(const std::string& path);

  enum class Reloaded { Unchanged, Read, Kept };
  /// Reads `file` again when it changed on disk since it was read. When the new text does not
  /// read, writes why to `errors` and keeps the tree read before (Kept); the next reload tries
  /// again.
  Reloaded reload(File& file, pelko::raw_ostream& errors);

  const std::vector<File>& files() const { return files_; }
  std::vector<File>& files() { return files_; }

 private:
  std::optional<File> read(const std::string& path, pelko::raw_ostream& errors) const;
  std::vector<File>::iterator find(const std::string& path);

  std::vector<File> files_;
};

}  // namespace tavro::query::shell

#endif  // QUERY_SHELL_IRFILES_H
