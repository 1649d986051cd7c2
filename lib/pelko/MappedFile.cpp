#include "pelko/MappedFile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <utility>

namespace pelko {
namespace {

// The guard's table: the address range of each mapping, read by the SIGBUS handler, which may
// run on any thread at any moment and so reads it without locks.
struct Guard {
  std::atomic<bool> taken{false};
  std::atomic<uintptr_t> start{0};  // 0 while the slot guards nothing
  std::atomic<uintptr_t> end{0};    // the end of the mapping's last page
  std::atomic<bool> cut{false};
};
static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the SIGBUS handler reads the guards");

Guard guards[MappedFile::kMaxMappings];
struct sigaction previousAction;
uintptr_t pageSize = 4096;

// Puts zero pages in place of the mapping that holds `address` from its page to the mapping's
// end, as if the file still reached that far and held zeros; false when no mapping holds it.
// The fault's instruction then runs again and reads them.
bool zeroCutPages(uintptr_t address) {
  for (Guard& guard : guards) {
    uintptr_t start = guard.start.load(std::memory_order_acquire);
    if (start == 0 || address < start) continue;
    uintptr_t end = guard.end.load(std::memory_order_relaxed);
    if (address >= end) continue;
    uintptr_t page = address & ~(pageSize - 1);
    void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros == MAP_FAILED) return false;
    guard.cut.store(true, std::memory_order_relaxed);
    return true;
  }
  return false;
}

// A SIGBUS that no mapping explains goes where it would have gone without the guard.
void passOn(int signal, siginfo_t* info, void* context) {
  if (previousAction.sa_flags & SA_SIGINFO) {
    previousAction.sa_sigaction(signal, info, context);
    return;
  }
  if (previousAction.sa_handler == SIG_IGN) return;
  if (previousAction.sa_handler != SIG_DFL) {
    previousAction.sa_handler(signal);
    return;
  }
  // The default action ends the process: restored and raised again, it does once this returns
  // (a fault would also come back when its instruction runs again).
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

void onBusError(int signal, siginfo_t* info, void* context) {
  int savedErrno = errno;
  // Only the system's own faults are for the guard (si_code > 0); a SIGBUS that a process sent
  // says nothing of a mapping.
  bool cut = info && info->si_code > 0 && zeroCutPages(reinterpret_cast<uintptr_t>(info->si_addr));
  errno = savedErrno;
  if (!cut) passOn(signal, info, context);
}

bool guardInstalled() {
  static const bool installed = [] {
    pageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &previousAction) == 0;
  }();
  return installed;
}

// A free slot of the table, now taken, or kMaxMappings when all are taken.
size_t takeGuard() {
  for (size_t i = 0; i < MappedFile::kMaxMappings; ++i) {
    bool expected = false;
    if (guards[i].taken.compare_exchange_strong(expected, true, std::memory_order_acquire))
      return i;
  }
  return MappedFile::kMaxMappings;
}

}  // namespace

std::optional<MappedFile> MappedFile::map(int fd, size_t size) {
  if (size == 0 || !guardInstalled()) return std::nullopt;
  size_t slot = takeGuard();
  if (slot == kMaxMappings) return std::nullopt;
  Guard& guard = guards[slot];
  void* memory = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (memory == MAP_FAILED) {
    guard.taken.store(false, std::memory_order_release);
    return std::nullopt;
  }
  // The whole file is about to be read: what is not cached yet is asked for at once.
  ::madvise(memory, size, MADV_WILLNEED);
  auto start = reinterpret_cast<uintptr_t>(memory);
  guard.end.store((start + size + pageSize - 1) & ~(pageSize - 1), std::memory_order_relaxed);
  guard.cut.store(false, std::memory_order_relaxed);
  guard.start.store(start, std::memory_order_release);
  return MappedFile(static_cast<const char*>(memory), size, slot);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      guard_(std::exchange(other.guard_, kMaxMappings)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    guard_ = std::exchange(other.guard_, kMaxMappings);
  }
  return *this;
}

MappedFile::~MappedFile() { release(); }

void MappedFile::release() {
  if (!data_) return;
  Guard& guard = guards[guard_];
  guard.start.store(0, std::memory_order_release);
  ::munmap(const_cast<char*>(data_), size_);
  guard.taken.store(false, std::memory_order_release);
  data_ = nullptr;
}

void MappedFile::dropPagesBetween(size_t begin, size_t end) const {
  auto page = static_cast<size_t>(pageSize);
  size_t first = (begin + page - 1) & ~(page - 1);
  size_t last = std::min(end, size_) & ~(page - 1);
  if (first < last) ::madvise(const_cast<char*>(data_) + first, last - first, MADV_DONTNEED);
}

bool MappedFile::wasCut() const {
  return data_ && guards[guard_].cut.load(std::memory_order_relaxed);
}

}  // namespace pelko
