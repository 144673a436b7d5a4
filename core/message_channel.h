// An unbounded channel with one sending and one receiving side: the sender learns when the
// receiver has gone, and the receiver learns when the sender has closed and the queue is empty.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace kelo::core {

template <class T>
class MessageChannel {
public:
    enum class Receive { item, timed_out, closed };

    // Queues an item; false once the receiver has closed its side.
    bool send(T item) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (receiver_gone_) {
                return false;
            }
            queue_.push_back(std::move(item));
        }
        ready_.notify_one();
        return true;
    }

    void close_sender() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            sender_gone_ = true;
        }
        ready_.notify_all();
    }

    void close_receiver() {
        std::lock_guard<std::mutex> hold(mutex_);
        receiver_gone_ = true;
        queue_.clear();
    }

    // Waits up to `limit` for the next item; queued items are taken before a close is seen.
    Receive receive(std::chrono::milliseconds limit, std::optional<T>& out) {
        std::unique_lock<std::mutex> hold(mutex_);
        if (!ready_.wait_for(hold, limit, [&] { return !queue_.empty() || sender_gone_; })) {
            return Receive::timed_out;
        }
        if (queue_.empty()) {
            return Receive::closed;
        }
        out.emplace(std::move(queue_.front()));
        queue_.pop_front();
        return Receive::item;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> queue_;
    bool sender_gone_ = false;
    bool receiver_gone_ = false;
};

}  // namespace kelo::core
