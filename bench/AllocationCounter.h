#ifndef BENCH_ALLOCATIONCOUNTER_H
#define BENCH_ALLOCATIONCOUNTER_H

// Replaces the global allocator with one that counts, for the benchmarks that report heap
// allocations. A replacement must be defined once per program, so include this from the one
// source of a benchmark program and from nowhere else.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace bench {
inline std::atomic<size_t> allocationCount{0};

/// Heap allocations made through operator new so far in this program.
inline size_t allocationsSoFar() { return allocationCount.load(std::memory_order_relaxed); }
}  // namespace bench

// Kept out of line: inlined, the compiler would pair a new-expression with the free() inside
// the replaced delete and warn of a mismatch.
[[gnu::noinline]] void* operator new(size_t size) {
  bench::allocationCount.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](size_t size) { return operator new(size); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, size_t) noexcept { std::free(p); }

#endif  // BENCH_ALLOCATIONCOUNTER_H
