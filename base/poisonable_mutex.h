// A blocking lock around a value that becomes unusable for good when a holder's work ends
// abnormally (an exception unwinds through the guard), so that state left half-changed by
// a failed holder is never seen by anyone else.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace kelo::core {

template <class T>
class PoisonableMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
              exceptions_at_entry_(other.exceptions_at_entry_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;

        ~Guard() {
            if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_) {
                owner_->poisoned_ = true;
            }
        }

        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

        // Marks the lock unusable on purpose, for a holder that detects its own abnormal end
        // without an exception.
        void poison() { owner_->poisoned_ = true; }

    private:
        friend class PoisonableMutex;
        explicit Guard(PoisonableMutex& owner)
            : owner_(&owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

        PoisonableMutex* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_entry_;
    };

    PoisonableMutex() = default;
    explicit PoisonableMutex(T value) : value_(std::move(value)) {}
    PoisonableMutex(const PoisonableMutex&) = delete;
    PoisonableMutex& operator=(const PoisonableMutex&) = delete;

    // Waits for the lock; empty when a former holder failed while holding it.
    std::optional<Guard> lock() {
        Guard guard(*this);
        if (poisoned_) {
            return std::nullopt;
        }
        return std::optional<Guard>(std::move(guard));
    }

    bool poisoned() {
        std::lock_guard<std::mutex> hold(mutex_);
        return poisoned_;
    }

private:
    std::mutex mutex_;
    T value_{};
    bool poisoned_ = false;
};

}  // namespace kelo::core
