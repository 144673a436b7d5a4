// Worker threads are detached and share the pool's state through a shared pointer, so a pool
// destroyed while tasks still run leaves them to finish on their own without a dangling pointer.
#include "base/task_pool.h"

#include <thread>

namespace kelo::core {

struct TaskPool::Shared {
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable all_done;
    std::deque<std::function<void()>> queue;
    std::size_t idle = 0;
    std::size_t unfinished = 0;
    bool stopping = false;
    std::chrono::milliseconds idle_limit;
};

namespace {

void worker_loop(std::shared_ptr<TaskPool::Shared> shared);

}  // namespace

TaskPool::TaskPool(std::chrono::milliseconds idle_limit) : shared_(std::make_shared<Shared>()) {
    shared_->idle_limit = idle_limit;
}

TaskPool::~TaskPool() {
    {
        std::lock_guard<std::mutex> hold(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->work_ready.notify_all();
}

void TaskPool::post(std::function<void()> task) {
    std::lock_guard<std::mutex> hold(shared_->mutex);
    shared_->queue.push_back(std::move(task));
    ++shared_->unfinished;
    if (shared_->idle >= shared_->queue.size()) {
        shared_->work_ready.notify_one();
        return;
    }
    // The worker is started under the lock (it waits for it before looking at the queue), so
    // when no thread can be started the task is still the last one queued and is taken back:
    // the caller learns of the failure and no one waits for a task that never runs.
    try {
        std::thread(worker_loop, shared_).detach();
    } catch (...) {
        shared_->queue.pop_back();
        --shared_->unfinished;
        throw;
    }
}

void TaskPool::wait_idle() {
    std::unique_lock<std::mutex> hold(shared_->mutex);
    shared_->all_done.wait(hold, [&] { return shared_->unfinished == 0; });
}

namespace {

void worker_loop(std::shared_ptr<TaskPool::Shared> shared) {
    std::unique_lock<std::mutex> hold(shared->mutex);
    for (;;) {
        if (shared->queue.empty()) {
            if (shared->stopping) {
                return;
            }
            ++shared->idle;
            const bool woke = shared->work_ready.wait_for(
                hold, shared->idle_limit, [&] { return !shared->queue.empty() || shared->stopping; });
            --shared->idle;
            if (!woke || shared->queue.empty()) {
                return;
            }
        }
        auto task = std::move(shared->queue.front());
        shared->queue.pop_front();
        hold.unlock();
        task();
        task = nullptr;
        hold.lock();
        if (--shared->unfinished == 0) {
            shared->all_done.notify_all();
        }
    }
}

}  // namespace

}  // namespace kelo::core
