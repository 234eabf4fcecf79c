#include <tarsk/race/worker_pool.hpp>

#include <tarsk/sim/fp_env.hpp>

namespace tarsk::race {

namespace {

// Checks done() until it holds (true) or kSpin has passed (false),
// yielding the processor in between: on a machine with more threads than
// processors, the thread waited for may be waiting for this one's.
template <class Done>
bool spin_until(Done done) {
  const auto until = std::chrono::steady_clock::now() + WorkerPool::kSpin;
  for (;;) {
    if (done()) return true;
    std::this_thread::yield();
    if (std::chrono::steady_clock::now() > until) return done();
  }
}

}  // namespace

std::size_t hardware_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

WorkerPool::WorkerPool(std::size_t threads) {
  const std::size_t n = threads < 1 ? 1 : threads;
  workers_.reserve(n - 1);
  for (std::size_t part = 1; part < n; ++part) workers_.emplace_back([this, part] { work(part); });
}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true, std::memory_order_release);
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void WorkerPool::run(Job job, void* context) {
  if (workers_.empty()) {
    job(context, 0);
    return;
  }
  // The workers are waiting for a new generation: none reads these now.
  job_ = job;
  context_ = context;
  pending_.store(workers_.size(), std::memory_order_relaxed);
  {
    // Under the lock, so that a worker about to sleep sees the new
    // generation or is woken by the notification.
    const std::lock_guard<std::mutex> lock(mutex_);
    generation_.fetch_add(1, std::memory_order_release);
  }
  start_.notify_all();
  job(context, 0);
  const auto finished = [this] { return pending_.load(std::memory_order_acquire) == 0; };
  if (spin_until(finished)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, finished);
}

void WorkerPool::work(std::size_t part) {
  std::uint64_t seen = 0;
  for (;;) {
    const auto started = [&] {
      return stopping_.load(std::memory_order_acquire) ||
             generation_.load(std::memory_order_acquire) != seen;
    };
    if (!spin_until(started)) {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, started);
    }
    if (stopping_.load(std::memory_order_acquire)) return;
    seen = generation_.load(std::memory_order_acquire);
    {
      const sim::CanonicalFpEnv fp_env;
      job_(context_, part);
    }
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // The last one: the caller may be asleep. Taking the lock orders this
      // after its check of pending_, so the notification is not lost.
      const std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_one();
    }
  }
}

}  // namespace tarsk::race
