// The task pool: every task starts at once however many others are blocked, waiting for idle
// sees every task through, idle workers retire and are replaced, and tasks outlive the pool.
#include "base/task_pool.h"

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace kelo::core {
namespace {

using namespace std::chrono_literals;

TEST(TaskPool, RunsEveryTaskAndWaitIdleWaitsForThemAll) {
    TaskPool pool;
    std::atomic<int> done{0};
    for (int i = 0; i < 50; ++i) {
        pool.post([&done] {
            std::this_thread::sleep_for(1ms);
            ++done;
        });
    }
    pool.wait_idle();
    EXPECT_EQ(done.load(), 50);
}

TEST(TaskPool, WaitIdleOnAnUnusedPoolReturnsAtOnce) {
    TaskPool pool;
    auto waited = std::async(std::launch::async, [&pool] { pool.wait_idle(); });
    EXPECT_EQ(waited.wait_for(2s), std::future_status::ready);
}

TEST(TaskPool, BlockedTasksNeverDelayANewOne) {
    // Every task waits until all of them have started: a pool with any fixed number of
    // workers below the count would never get there.
    constexpr int count = 40;
    TaskPool pool;
    std::latch all_started(count);
    std::atomic<int> finished{0};
    for (int i = 0; i < count; ++i) {
        pool.post([&] {
            all_started.arrive_and_wait();
            ++finished;
        });
    }
    auto waited = std::async(std::launch::async, [&pool] { pool.wait_idle(); });
    ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(finished.load(), count);
}

TEST(TaskPool, ReusesIdleWorkersAndReplacesRetiredOnes) {
    TaskPool pool(20ms);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    const auto record = [&] {
        std::lock_guard<std::mutex> hold(mutex);
        threads.insert(std::this_thread::get_id());
    };
    // One at a time: the same idle worker takes each task.
    for (int i = 0; i < 5; ++i) {
        pool.post(record);
        pool.wait_idle();
    }
    EXPECT_EQ(threads.size(), 1u);
    // After the idle limit the worker has ended; a new task still runs.
    std::this_thread::sleep_for(100ms);
    std::promise<void> ran;
    pool.post([&ran] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
    pool.wait_idle();
}

TEST(TaskPool, TaskStillRunningWhenThePoolIsDestroyedFinishes) {
    auto release = std::make_shared<std::promise<void>>();
    auto finished = std::make_shared<std::promise<void>>();
    auto finished_future = finished->get_future();
    {
        TaskPool pool;
        std::shared_future<void> go = release->get_future().share();
        pool.post([go, finished] {
            go.wait();
            finished->set_value();
        });
    }
    release->set_value();
    EXPECT_EQ(finished_future.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace kelo::core
