/*
 * Keeps a list of parsed IR files, where each entry owns its session, its tree and a stamp of the
 * file on disk. `read` builds one entry without touching the list; `load`, `loadAll` and `reload`
 * call it and store the entry only when it succeeded. `refusal` is the only check for duplicates
 * and for the size limit, so a caller asks it before loading. Names are compared in their loaded
 * form, in which "-" has become "<stdin>".
 */
#include "IRFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "tavro/IRReader.h"
#include "tavro/Walk.h"

namespace tavro::query::shell {
namespace {

std::optional<IRFiles::Stamp> stampOf(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return IRFiles::Stamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

// Nanoseconds count too, so two writes within one second still differ.
bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

size_t countOperations(tavro::Operation* root) {
  size_t count = 0;
  tavro::detail::walk<tavro::ForwardIterator>(
      root, [&count](tavro::Operation*) { ++count; }, tavro::WalkOrder::PreOrder);
  return count;
}

}  // namespace

// Device and inode catch a file replaced by renaming another over it, even one of the same size.
bool IRFiles::Stamp::operator==(const Stamp& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

namespace {

// The name a file is loaded under.
std::string loadedName(const std::string& path) {
  return path == IRFiles::kStandardInput ? IRFiles::kStandardInputName : path;
}

}  // namespace

// Changes no member and gives each file a session of its own, which lets `loadAll` run it on
// several threads at once.
std::optional<IRFiles::File> IRFiles::read(const std::string& path, unsigned threads,
                                           pelko::raw_ostream& errors) const {
  bool standardInput = path == kStandardInput;
  File file;
  file.path = loadedName(path);
  // Taken before reading, so that a write during the read shows as a change next time.
  if (!standardInput) file.stamp = stampOf(path);
  file.session = std::make_unique<tavro::query::QuerySession>();
  auto start = std::chrono::steady_clock::now();
  file.root = standardInput ? tavro::readIRFile("/dev/stdin", kStandardInputName, *file.session,
                                                errors, threads)
                            : tavro::readIRFile(path, *file.session, errors, threads);
  if (!file.root) return std::nullopt;
  file.readSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return file;
}

// The count is stored with the tree it belongs to, so a reload that replaces the `File` drops it
// as well.
size_t IRFiles::File::operationCount() const {
  if (!operations_) operations_ = countOperations(root.get());
  return *operations_;
}

std::vector<IRFiles::File>::iterator IRFiles::find(const std::string& path) {
  std::string name = loadedName(path);
  return std::find_if(files_.begin(), files_.end(),
                      [&](const File& file) { return file.path == name; });
}

std::optional<std::string> IRFiles::refusal(const std::vector<std::string>& paths) {
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string name = loadedName(paths[i]);
    bool before = std::any_of(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(i),
                              [&](const std::string& other) { return loadedName(other) == name; });
    if (before || find(paths[i]) != files_.end())
      return "'" + name + "' is loaded already; 'reload' reads it again when it has changed";
    // Counts the paths before this one as if loaded: with 62 files held and three new paths, the
    // third (i = 2) is refused. The caller learns this before anything is read.
    if (files_.size() + i == kMaxFiles)
      return "a session holds at most " + std::to_string(kMaxFiles) +
             " files; 'unload' one to load another";
  }
  return std::nullopt;
}

bool IRFiles::load(const std::string& path, unsigned threads, pelko::raw_ostream& errors) {
  std::optional<File> file = read(path, threads, errors);
  if (!file) return false;
  files_.push_back(std::move(*file));
  return true;
}

bool IRFiles::loadAll(const std::vector<std::string>& paths, unsigned threads,
                      pelko::raw_ostream& errors,
                      pelko::function_ref<void(const std::string&)> outOfMemory) {
  std::vector<std::optional<File>> read(paths.size());
  std::vector<std::string> readErrors(paths.size());
  std::vector<std::exception_ptr> failures(paths.size());
  // One char per file, since the packed bits of a `std::vector<bool>` could not be written from
  // several threads at once.
  std::vector<char> ranOut(paths.size(), 0);
  std::atomic<size_t> next{0};
  // Each file read at once reads on its share of the threads: one large file on all of them.
  unsigned threadsPerFile =
      std::max(1u, threads / static_cast<unsigned>(std::max<size_t>(paths.size(), 1)));
  auto readNext = [&] {
    // `fetch_add` hands each index to one thread, so every slot has a single writer and needs no
    // lock.
    for (size_t i; (i = next.fetch_add(1)) < paths.size();) {
      // An exception leaving a helper thread would end the process, so it is parked in the file's
      // slot until the helpers are joined.
      try {
        pelko::raw_string_ostream errorStream(readErrors[i]);
        read[i] = this->read(paths[i], threadsPerFile, errorStream);
      } catch (const std::bad_alloc&) {
        ranOut[i] = 1;
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  size_t helpersWanted = std::min<size_t>(threads, paths.size());
  // Starts at 1 because the calling thread reads too.
  for (size_t i = 1; i < helpersWanted; ++i) {
    try {
      helpers.emplace_back(readNext);
    } catch (const std::system_error&) {
      break;  // the threads started, and this one, read the rest
    }
  }
  readNext();
  for (std::thread& helper : helpers) helper.join();
  // Rethrown only after all joins and before any append, so such a failure leaves the list as it
  // was.
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  bool all = true;
  for (size_t i = 0; i < paths.size(); ++i) {
    errors << readErrors[i];
    if (ranOut[i]) outOfMemory(paths[i]);
    if (read[i])
      files_.push_back(std::move(*read[i]));
    else
      all = false;
  }
  return all;
}

bool IRFiles::unload(const std::string& path) {
  auto found = find(path);
  if (found == files_.end()) return false;
  files_.erase(found);
  return true;
}

IRFiles::Reloaded IRFiles::reload(File& file, unsigned threads, pelko::raw_ostream& errors) {
  if (!file.stamp) return Reloaded::Unchanged;
  std::optional<Stamp> now = stampOf(file.path);
  // A file that can no longer be examined counts as changed, so that the read reports why.
  if (now && *now == *file.stamp) return Reloaded::Unchanged;
  std::optional<File> fresh = read(file.path, threads, errors);
  if (!fresh) return Reloaded::Kept;
  // Replaces the entry in place: its position in the list stays, but pointers into the old tree
  // are dead from here on.
  file = std::move(*fresh);
  return Reloaded::Read;
}

}  // namespace tavro::query::shell
