// A pool of worker threads that grows on demand: every posted task starts at once on an idle
// worker or on a new one, so a task that blocks (a network wait, a lock) never delays another.
// Idle workers end after a while; tasks still running at process exit are simply abandoned.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kelo::core {

class TaskPool {
public:
    explicit TaskPool(std::chrono::milliseconds idle_limit = std::chrono::seconds(30));
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;
    ~TaskPool();

    // Throws std::system_error, leaving nothing queued, when no thread can be started for it.
    void post(std::function<void()> task);

    // Waits until every posted task has finished.
    void wait_idle();

    // The state the detached workers share with the pool.
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace kelo::core
