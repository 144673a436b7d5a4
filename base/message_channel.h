// An unbounded channel with one sending and one receiving end. Each end closes its side when
// it is destroyed: the sender then learns that nobody will take its items, and the receiver
// learns, once the queued items are taken, that nothing more will come.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kelo::core {

namespace channel_detail {

template <class T>
struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    bool sender_gone = false;
    bool receiver_gone = false;
};

}  // namespace channel_detail

template <class T>
class ChannelSender {
public:
    explicit ChannelSender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
    ChannelSender(ChannelSender&&) noexcept = default;
    ChannelSender& operator=(ChannelSender&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    ChannelSender(const ChannelSender&) = delete;
    ChannelSender& operator=(const ChannelSender&) = delete;
    ~ChannelSender() { close(); }

    // Queues an item; false once the receiving end is gone (the item is dropped).
    bool send(T item) {
        {
            std::lock_guard<std::mutex> hold(shared_->mutex);
            if (shared_->receiver_gone) {
                return false;
            }
            shared_->queue.push_back(std::move(item));
        }
        shared_->ready.notify_one();
        return true;
    }

private:
    void close() {
        if (!shared_) {
            return;
        }
        {
            std::lock_guard<std::mutex> hold(shared_->mutex);
            shared_->sender_gone = true;
        }
        shared_->ready.notify_all();
        shared_.reset();
    }

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class ChannelReceiver {
public:
    enum class Receive { item, timed_out, closed };

    explicit ChannelReceiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    ChannelReceiver(const ChannelReceiver&) = delete;
    ChannelReceiver& operator=(const ChannelReceiver&) = delete;
    ~ChannelReceiver() { close(); }

    // Waits up to `limit` for the next item. Queued items are taken before a closed sender is
    // reported, so nothing sent before the close is lost.
    Receive receive(std::chrono::milliseconds limit, std::optional<T>& out) {
        std::unique_lock<std::mutex> hold(shared_->mutex);
        if (!shared_->ready.wait_for(hold, limit, [&] { return !shared_->queue.empty() || shared_->sender_gone; })) {
            return Receive::timed_out;
        }
        if (shared_->queue.empty()) {
            return Receive::closed;
        }
        out.emplace(std::move(shared_->queue.front()));
        shared_->queue.pop_front();
        return Receive::item;
    }

private:
    void close() {
        if (!shared_) {
            return;
        }
        std::deque<T> dropped;
        {
            std::lock_guard<std::mutex> hold(shared_->mutex);
            shared_->receiver_gone = true;
            dropped.swap(shared_->queue);
        }
        shared_.reset();
    }

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

// A new channel: both ends share one queue.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
    auto shared = std::make_shared<channel_detail::Shared<T>>();
    return {ChannelSender<T>(shared), ChannelReceiver<T>(shared)};
}

}  // namespace kelo::core
