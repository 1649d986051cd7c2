#ifndef TAVRO_SLICING_H
#define TAVRO_SLICING_H

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pelko/FunctionRef.h"
#include "pelko/StringRef.h"
#include "tavro/Export.h"
#include "tavro/Operation.h"

namespace tavro {
struct IRError;

namespace detail {

/// A place where a large text may be cut, to read the pieces on several threads: the start of
/// a line that looks like one beginning an operation of the root's region.
struct Cut {
  size_t lineStart;
  size_t tokenAt;  // the first byte of the operation
};

/// Up to `pieces - 1` cuts, one near each of the offsets that part `text` into `pieces` of
/// equal size, in order. A line looks like the start of an operation of the root's region when
/// it is indented exactly as the first line after the first one that begins with a name, and a
/// name follows: so the printer, and every generator of large files, writes them. It is only a
/// guess, since the text is not read here: the reader checks each cut as it reads. The search
/// near an offset stops at the next one, so that the whole costs at most one look at each
/// line.
std::vector<Cut> findCuts(pelko::StringRef text, size_t pieces);

/// Threads that run one piece of work each, on stacks of `kStackBytes`: deep enough for the
/// reader's bounded nesting, and small beside the stacks that threads get by default, which
/// count, for a process of bounded address space, as memory taken. Those that cannot be
/// started are not: the caller does their share.
class Helpers {
 public:
  static constexpr size_t kStackBytes = size_t(1) << 20;
  Helpers() = default;
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;
  ~Helpers() { join(); }
  /// Starts up to `count` threads, each running `work`, which must outlive them and not throw.
  void start(size_t count, const std::function<void()>& work);
  /// Waits for every thread started.
  void join();

 private:
  static void* run(void* work);
  std::vector<pthread_t> threads_;
};

/// Runs `work(i)` for each `i` below `count` on up to `threads` threads, the calling one among
/// them, each `i` once; should fewer threads start, those that did do the work. `work` must
/// not throw.
void runInParallel(size_t count, unsigned threads, pelko::function_ref<void(size_t)> work);

/// `parseIR` on up to `threads` threads in pieces of about `sliceBytes`, however small the
/// text: what `parseIR` does for large texts only, for tests and fuzzers to compare with the
/// reading in one pass. `joined` is set to the number of slices read apart and joined into
/// the tree, 0 where the text was read in one pass.
TAVRO_API std::unique_ptr<Operation> parseIRInSlices(pelko::StringRef text,
                                                     pelko::StringRef filename, IRError& error,
                                                     unsigned threads, size_t sliceBytes,
                                                     size_t& joined);

/// `readIRFile` (its first form) as `parseIRInSlices` reads a text: the file mapped, in
/// slices of about `sliceBytes` however small it is.
TAVRO_API std::unique_ptr<Operation> readIRFileInSlices(const std::string& path, IRError& error,
                                                        unsigned threads, size_t sliceBytes,
                                                        size_t& joined);

}  // namespace detail
}  // namespace tavro

#endif  // TAVRO_SLICING_H
