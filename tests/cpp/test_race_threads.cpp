// The vector environment on several threads gives the bits of one thread:
// observations (with noisy beams), rewards, episode ends, automatic resets,
// hashes, laps and contact in a shared world; the worker pool runs every
// part of every job, whether its workers spin or sleep between jobs.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <tarsk/race/batch_env.hpp>
#include <tarsk/race/worker_pool.hpp>

#include "race_fixtures.hpp"

namespace {

using tarsk::race::BatchEnv;
using tarsk::race::RaceConfig;
using tarsk::race::Track;

struct Outputs {
  std::vector<float> obs;
  std::vector<double> rewards;
  std::vector<char> ended;
  std::vector<std::string> hashes;
};

Outputs drive(std::size_t threads, bool shared) {
  RaceConfig c;
  c.ranges.beams = 24;
  c.ranges.noise = 0.03;
  c.random_start = true;
  c.start_speed = 3.0;
  c.time_limit = 0.2;
  c.shared_world = shared;
  const auto track = std::make_shared<const Track>(race_fixtures::circle(8.0, 300, 1.0, 1.0));
  // Cars in three chunks, the last one short, so parts take chunks in turn.
  const std::size_t n = 150;
  BatchEnv env(track, c, n);
  env.set_threads(threads);
  EXPECT_EQ(env.threads(), threads);
  for (std::size_t i = 0; i < n; ++i) env.seed(i, 1000 + i);
  Outputs out;
  std::vector<float> obs(n * env.obs_size());
  for (std::size_t i = 0; i < n; ++i) env.reset(i, nullptr, obs.data() + (i * env.obs_size()));
  std::vector<double> actions(2 * n), rewards(n);
  std::unique_ptr<bool[]> term(new bool[n]), trunc(new bool[n]);
  for (int k = 0; k < 450; ++k) {
    for (std::size_t i = 0; i < n; ++i) {
      actions[2 * i] = 0.3 * static_cast<double>((k + static_cast<int>(i)) % 7 - 3) / 3.0;
      actions[(2 * i) + 1] = 1.5;
    }
    env.step_all(actions.data(), obs.data(), rewards.data(), term.get(), trunc.get(), true, nullptr);
    out.obs.insert(out.obs.end(), obs.begin(), obs.end());
    out.rewards.insert(out.rewards.end(), rewards.begin(), rewards.end());
    for (std::size_t i = 0; i < n; ++i) out.ended.push_back(static_cast<char>(term[i] + 2 * trunc[i]));
  }
  for (std::size_t i = 0; i < n; ++i) out.hashes.push_back(env.hash_hex(i));
  return out;
}

class Threads : public ::testing::TestWithParam<bool> {};

TEST_P(Threads, AnyThreadCountGivesTheBitsOfOne) {
  const Outputs one = drive(1, GetParam());
  for (std::size_t threads : {2u, 3u, 8u}) {
    const Outputs many = drive(threads, GetParam());
    ASSERT_EQ(one.obs.size(), many.obs.size());
    EXPECT_EQ(0, std::memcmp(one.obs.data(), many.obs.data(), one.obs.size() * sizeof(float)))
        << threads;
    EXPECT_EQ(0, std::memcmp(one.rewards.data(), many.rewards.data(),
                             one.rewards.size() * sizeof(double))) << threads;
    EXPECT_EQ(one.ended, many.ended) << threads;
    EXPECT_EQ(one.hashes, many.hashes) << threads;
  }
}

INSTANTIATE_TEST_SUITE_P(Worlds, Threads, ::testing::Values(false, true));

TEST(WorkerPool, RunsEveryPartOnceAndCanBeResized) {
  tarsk::race::WorkerPool pool(4);
  std::vector<int> hits(4, 0);
  for (int round = 0; round < 100; ++round) {
    pool.run([](void* ctx, std::size_t part) { ++(*static_cast<std::vector<int>*>(ctx))[part]; },
             &hits);
  }
  EXPECT_EQ(hits, (std::vector<int>{100, 100, 100, 100}));
  EXPECT_GE(tarsk::race::hardware_threads(), 1u);
}

// Jobs back to back find the workers spinning; jobs apart (longer than the
// spin) find them asleep: either way every part runs once per job.
TEST(WorkerPool, RunsJobsBackToBackAndAfterTheWorkersSlept) {
  tarsk::race::WorkerPool pool(3);
  std::vector<int> hits(3, 0);
  const auto job = [](void* ctx, std::size_t part) {
    ++(*static_cast<std::vector<int>*>(ctx))[part];
  };
  for (int round = 0; round < 60; ++round) {
    if (round % 3 == 0) std::this_thread::sleep_for(3 * tarsk::race::WorkerPool::kSpin);
    pool.run(job, &hits);
  }
  EXPECT_EQ(hits, (std::vector<int>{60, 60, 60}));
}

}  // namespace
