/*
 * Rows live in RowBlocks, fixed-capacity arrays that are anonymous mappings faulted in up front on
 * Linux and plain malloc elsewhere. A RowStore chains blocks, each new one four times the last up
 * to kLargestBlock; current_ is the block being filled, size_ counts rows, and clear keeps the
 * blocks for reuse.
 */
#include <tarsk/sim/row_store.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tarsk::sim {

namespace {

#if defined(__linux__)
constexpr std::size_t kHuge = std::size_t{2} << 20;

void* map(std::size_t bytes) {
  constexpr int kProt = PROT_READ | PROT_WRITE;
  constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS;
  // A size that is not a whole number of 2 MiB pages is mapped directly and prefaulted by
  // MAP_POPULATE.
  if (bytes % kHuge != 0) {
    void* p = ::mmap(nullptr, bytes, kProt, kFlags | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
  }
  // One extra huge page leaves room for a 2 MiB-aligned start, and head and tail are then
  // unmapped: a start 1 MiB past a boundary loses 1 MiB at each end.
  const std::size_t span = bytes + kHuge;
  void* raw = ::mmap(nullptr, span, kProt, kFlags, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHuge - 1) & ~(std::uintptr_t{kHuge} - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t tail = aligned + bytes;
  if (start + span > tail) ::munmap(reinterpret_cast<void*>(tail), start + span - tail);
  void* p = reinterpret_cast<void*>(aligned);
  ::madvise(p, bytes, MADV_HUGEPAGE);  // advice only: ignored where unsupported
#if defined(MADV_POPULATE_WRITE)
  if (::madvise(p, bytes, MADV_POPULATE_WRITE) == 0) return p;
#endif
  // Older kernels: touch every page once.
  for (std::size_t off = 0; off < bytes; off += 4096) static_cast<volatile char*>(p)[off] = 0;
  return p;
}
#endif

}  // namespace

RowBlock::RowBlock(std::size_t capacity) : capacity_(capacity) {
#if defined(__linux__)
  // map throws bad_alloc on failure, as the malloc branch does.
  rows_ = static_cast<Row*>(map(bytes()));
#else
  rows_ = static_cast<Row*>(std::malloc(bytes()));
  if (rows_ == nullptr) throw std::bad_alloc();
#endif
}

RowBlock::RowBlock(RowBlock&& o) noexcept
    : rows_(o.rows_), capacity_(o.capacity_), used_(o.used_) {
  o.rows_ = nullptr;
}

RowBlock::~RowBlock() {
  if (rows_ == nullptr) return;
#if defined(__linux__)
  ::munmap(rows_, bytes());
#else
  std::free(rows_);
#endif
}

Row& RowStore::append() {
  // The block to write to is found first and taken only once it exists:
  // current_ never points past the blocks, so a failed growth leaves last
  // and pop working.
  std::size_t b = current_;
  while (b < blocks_.size() && blocks_[b].full()) ++b;
  if (b == blocks_.size()) {
    // Capacities run kFirstBlock, then 4 and 16 times that, and so on until capped at
    // kLargestBlock.
    const std::size_t next =
        blocks_.empty() ? kFirstBlock : std::min(blocks_.back().capacity() * 4, kLargestBlock);
    // The block list itself grows to 4, 12, then 28 entries.
    if (blocks_.size() == blocks_.capacity()) blocks_.reserve(blocks_.size() * 2 + 4);
    blocks_.emplace_back(next);
  }
  current_ = b;
  ++size_;
  return blocks_[b].append();
}

void RowStore::pop() {
  if (size_ == 0) return;
  while (blocks_[current_].used() == 0) --current_;
  blocks_[current_].pop();
  --size_;
}

const Row* RowStore::last() const {
  if (size_ == 0) return nullptr;
  std::size_t b = current_;
  while (blocks_[b].used() == 0) --b;
  return &blocks_[b][blocks_[b].used() - 1];
}

void RowStore::clear() {
  for (RowBlock& b : blocks_) b.clear();
  current_ = 0;
  size_ = 0;
}

void RowStore::reserve(std::size_t rows) {
  std::size_t room = 0;
  // room counts whole capacity, used rows included: blocks of 1024 and 4096 with rows 8192 add one
  // block of 3072.
  for (const RowBlock& b : blocks_) room += b.capacity();
  if (room >= rows) return;
  blocks_.reserve(blocks_.size() + 1);
  blocks_.emplace_back(rows - room);
}

}  // namespace tarsk::sim
