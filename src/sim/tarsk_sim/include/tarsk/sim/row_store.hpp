#pragma once
// Where a recording keeps one agent's rows (record_columns.hpp): blocks of
// rows in memory of their own, growing fourfold from 32 KiB to 2 MiB, kept
// across clear.

#include <cstddef>
#include <vector>

#include <tarsk/sim/record_columns.hpp>

namespace tarsk::sim {

// Rows in memory of their own, faulted in when the block is made, so
// recording takes no page fault per page and never copies rows to grow. On
// Linux a block of 2 MiB or more is aligned to 2 MiB and asks for huge
// pages: one fault and one page-table entry per 2 MiB instead of 512.
class RowBlock {
 public:
  // Throws std::bad_alloc when the memory cannot be had.
  explicit RowBlock(std::size_t capacity);
  RowBlock(RowBlock&& o) noexcept;
  RowBlock& operator=(RowBlock&&) = delete;
  RowBlock(const RowBlock&) = delete;
  RowBlock& operator=(const RowBlock&) = delete;
  ~RowBlock();

  bool full() const { return used_ == capacity_; }
  std::size_t capacity() const { return capacity_; }
  std::size_t used() const { return used_; }
  Row& append() { return rows_[used_++]; }
  void pop() { --used_; }
  void clear() { used_ = 0; }
  const Row& operator[](std::size_t r) const { return rows_[r]; }

 private:
  std::size_t bytes() const { return capacity_ * sizeof(Row); }

  Row* rows_ = nullptr;
  std::size_t capacity_;
  std::size_t used_ = 0;
};

class RowStore {
 public:
  std::size_t size() const { return size_; }

  // A new row at the end. Strong: when a new block cannot be had, nothing
  // changes (std::bad_alloc).
  Row& append();
  // Drops the last row, if any.
  void pop();
  // The last row, or null.
  const Row* last() const;
  // Drops every row; the blocks stay for the next rows.
  void clear();
  // Room for `rows` rows in all, so appending them allocates nothing.
  void reserve(std::size_t rows);

  // Calls fn(row) for every row in order.
  template <class Fn>
  void each(Fn&& fn) const {
    for (const RowBlock& b : blocks_) {
      for (std::size_t r = 0; r < b.used(); ++r) fn(b[r]);
    }
  }

 private:
  static constexpr std::size_t kFirstBlock = 64;     // rows: 32 KiB
  static constexpr std::size_t kLargestBlock = 4096;  // rows: 2 MiB

  std::vector<RowBlock> blocks_;
  std::size_t current_ = 0;
  std::size_t size_ = 0;
};

}  // namespace tarsk::sim
