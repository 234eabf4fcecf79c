#pragma once
// A fixed set of threads that run one job in parts: the caller runs part 0
// and the workers the others, and run() returns when every part is done.
// Parts are independent, so the result never depends on which thread runs
// which part, nor on how many threads there are. Each part runs in the
// canonical floating-point environment. run() allocates nothing and
// throws nothing; the job must not throw.
//
// Waiting threads spin for a short while (kSpin) before they sleep, so
// that jobs run back to back (an environment stepped in a loop) start and
// finish without a wake-up through the kernel.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tarsk::race {

class WorkerPool {
 public:
  static constexpr std::chrono::microseconds kSpin{50};

  // threads >= 1: the caller and threads - 1 workers.
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t size() const { return workers_.size() + 1; }

  // Calls job(context, part) for every part in [0, size()).
  using Job = void (*)(void* context, std::size_t part);
  void run(Job job, void* context);

 private:
  void work(std::size_t part);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  Job job_ = nullptr;
  void* context_ = nullptr;
  // Published with release by run (job_ and context_ written before) and
  // by the destructor; read with acquire by the workers.
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::size_t> pending_{0};  // workers yet to finish the current job
  std::atomic<bool> stopping_{false};
};

// The machine's hardware threads (at least 1).
std::size_t hardware_threads();

}  // namespace tarsk::race
