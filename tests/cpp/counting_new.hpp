#pragma once
// Replaces the global allocation functions of one test executable: include
// it from exactly one source file. Every allocation is counted, and the
// allocator can be armed to fail, which proves that a step allocates nothing
// and that an operation rolls back when an allocation throws.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace test_heap {

inline std::atomic<long> allocations{0};
// When armed with k >= 0, the (k+1)-th allocation from then on throws
// std::bad_alloc and disarms.
inline std::atomic<long> fail_countdown{-1};

}  // namespace test_heap

void* operator new(std::size_t n) {
  test_heap::allocations.fetch_add(1, std::memory_order_relaxed);
  long c = test_heap::fail_countdown.load();
  while (c >= 0) {
    if (c == 0) {
      test_heap::fail_countdown.store(-1);
      throw std::bad_alloc();
    }
    if (test_heap::fail_countdown.compare_exchange_weak(c, c - 1)) break;
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
// The replacement above allocates with malloc, so free is the matching
// release; the warning only knows the default pairing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
