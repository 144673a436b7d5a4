// Lock states of the client state: a blocking lock becomes unusable for good when its holder
// fails while holding it, the trading lock never does, and the three locks never wait on one
// another.
#include "base/client_state.h"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kelo::core {
namespace {

using namespace std::chrono_literals;

// A type of its own, so the catch clauses below take only the failure a test throws itself and let
// anything unexpected reach the test framework.
struct Failure : std::runtime_error {
    Failure() : std::runtime_error("holder failed") {}
};

TEST(PoisonableMutex, FreshLockIsUsableAndKeepsItsValue) {
    PoisonableMutex<int> lock(7);
    {
        // The first dereference reaches the guard, the second the value. The inner scope ends the
        // guard before the second lock(), which would otherwise wait on this same thread.
        auto guard = lock.lock();
        ASSERT_TRUE(guard.has_value());
        EXPECT_EQ(**guard, 7);
        **guard = 8;
    }
    auto again = lock.lock();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(**again, 8);
}

// Ways a holder can end: which of them leave the lock unusable.
struct HolderEnding {
    const char* name;
    // A plain function pointer, which the lambdas below convert to because they capture nothing;
    // each gets the lock as its argument.
    void (*hold)(PoisonableMutex<int>&);
    bool unusable_after;
};

const HolderEnding holder_endings[] = {
    {"returns normally", [](PoisonableMutex<int>& m) { **m.lock() = 1; }, false},
    {"throws while holding",
     [](PoisonableMutex<int>& m) {
         try {
             // Declared inside the try, so unwinding destroys the guard before the handler is
             // entered: the lock is released while the exception is still in flight.
             auto guard = m.lock();
             **guard = 1;
             throw Failure();
         } catch (const Failure&) {
         }
     },
     true},
    {"throws and catches inside its own hold",
     [](PoisonableMutex<int>& m) {
         // Declared outside the try, so the guard outlives the exception and is released by an
         // ordinary return. A throw that the holder handles itself must not count as its failure.
         auto guard = m.lock();
         try {
             throw Failure();
         } catch (const Failure&) {
         }
         **guard = 1;
     },
     false},
    {"throws after releasing",
     [](PoisonableMutex<int>& m) {
         // The temporary guard dies at the end of its own statement, before the throw, so nothing
         // is held when the exception starts.
         try {
             { **m.lock() = 1; }
             throw Failure();
         } catch (const Failure&) {
         }
     },
     false},
    {"marks its own failure", [](PoisonableMutex<int>& m) { m.lock()->poison(); }, true},
    {"holds during another exception's unwinding and returns normally",
     [](PoisonableMutex<int>& m) {
         // The destructor takes and releases the lock while Failure is unwinding. An exception is
         // in flight both when the hold starts and when it ends, so its mere presence at release
         // must not make the lock unusable; only one that began during the hold may.
         struct Cleanup {
             PoisonableMutex<int>& lock;
             ~Cleanup() { **lock.lock() = 1; }
         };
         try {
             Cleanup cleanup{m};
             throw Failure();
         } catch (const Failure&) {
         }
     },
     false},
};

TEST(PoisonableMutex, HolderEndingDecidesWhetherTheLockStaysUsable) {
    for (const HolderEnding& ending : holder_endings) {
        SCOPED_TRACE(ending.name);
        // A new lock for each row, since an unusable one would stay so and spoil the rows after
        // it.
        PoisonableMutex<int> lock(0);
        ending.hold(lock);
        EXPECT_EQ(lock.poisoned(), ending.unusable_after);
        // Unusable means for good: no later attempt gets the value.
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Each guard is a temporary released at the end of the statement, so a usable lock is
            // free again for the next attempt.
            EXPECT_EQ(lock.lock().has_value(), !ending.unusable_after);
        }
    }
}

TEST(PoisonableMutex, WaiterOfAFailingHolderFindsTheLockUnusable) {
    PoisonableMutex<int> lock(0);
    std::promise<void> holding;
    std::promise<void> fail_now;
    std::thread holder([&] {
        try {
            auto guard = lock.lock();
            // Signalled only once the lock is held. The test waits for this before starting the
            // waiter, which could otherwise get the lock first and succeed.
            holding.set_value();
            fail_now.get_future().wait();
            throw Failure();
        } catch (const Failure&) {
        }
    });
    holding.get_future().wait();
    auto waiter = std::async(std::launch::async, [&] { return lock.lock().has_value(); });
    // A timeout means the waiter is still blocked. EXPECT rather than ASSERT, because an early
    // return would destroy the holder thread while joinable, which ends the program.
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout) << "the waiter must wait for the holder";
    fail_now.set_value();
    EXPECT_FALSE(waiter.get());
    holder.join();
}

TEST(PoisonableMutex, HoldersExcludeEachOther) {
    PoisonableMutex<int> lock(0);
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                auto guard = lock.lock();
                // fetch_add returns the count before the addition, so anything but 0 means another
                // thread is between its own add and subtract, both of which happen under the
                // guard.
                if (inside.fetch_add(1) != 0) {
                    overlapped = true;
                }
                // A plain int increment, protected by the lock alone. Overlapping holders could
                // lose updates, and the total would then fall short of 8 * 500 = 4000.
                ++**guard;
                inside.fetch_sub(1);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(**lock.lock(), 8 * 500);
}

TEST(ClientState, StartsEmptyWithEveryLockFree) {
    ClientState state;
    // Two levels are checked: the outer has_value() says the lock is usable, the inner one that
    // the value it guards is still empty.
    auto bridge = state.bridge.lock();
    ASSERT_TRUE(bridge.has_value());
    EXPECT_FALSE((*bridge)->has_value());
    auto pending = state.pending_session.lock();
    ASSERT_TRUE(pending.has_value());
    EXPECT_FALSE((*pending)->has_value());
    EXPECT_TRUE(state.trading_lock.try_lock());
    state.trading_lock.unlock();
}

TEST(ClientState, TradingLockIsReleasedByAHolderThatFails) {
    ClientState state;
    // The lock_guard is destroyed by unwinding before EXPECT_THROW catches the exception, so the
    // mutex is already free for try_lock below.
    EXPECT_THROW(
        {
            std::lock_guard<std::mutex> hold(state.trading_lock);
            throw Failure();
        },
        Failure);
    EXPECT_TRUE(state.trading_lock.try_lock());
    state.trading_lock.unlock();
}

TEST(ClientState, EachLockIsTakenWhileTheOthersAreHeldElsewhere) {
    ClientState state;
    enum Which { bridge, trading, pending };
    // Locks on a separate thread, because the test thread already holds one of the three and must
    // not lock a std::mutex it owns a second time.
    const auto take = [&state](Which which) {
        return std::async(std::launch::async, [&state, which] {
            switch (which) {
            case bridge:
                return state.bridge.lock().has_value();
            case trading: {
                std::lock_guard<std::mutex> hold(state.trading_lock);
                return true;
            }
            case pending:
                return state.pending_session.lock().has_value();
            }
            return false;
        });
    };
    const Which all[] = {bridge, trading, pending};
    for (const Which held : all) {
        SCOPED_TRACE(held);
        // Only the lock named by `held` is taken; the other guards are default-constructed or
        // deferred and hold nothing. All three live to the end of the iteration, so the lock stays
        // held during both attempts below.
        auto bridge_guard = held == bridge ? state.bridge.lock() : decltype(state.bridge.lock()){};
        auto pending_guard = held == pending ? state.pending_session.lock() : decltype(state.pending_session.lock()){};
        std::unique_lock<std::mutex> trading_guard(state.trading_lock, std::defer_lock);
        if (held == trading) {
            trading_guard.lock();
        }
        for (const Which other : all) {
            if (other == held) {
                continue;
            }
            auto taken = take(other);
            // Three held locks with two others each make six pairs. A lock that waited on the held
            // one would not be ready within the limit.
            ASSERT_EQ(taken.wait_for(2s), std::future_status::ready) << "lock " << other << " waited";
            EXPECT_TRUE(taken.get());
        }
    }
}

TEST(ClientState, AnUnusablePendingSessionLeavesTheBridgeLockUsable) {
    ClientState state;
    try {
        auto guard = state.pending_session.lock();
        **guard = nlohmann::json{{"token", "t"}};
        // Thrown after the value was stored, so the later lock() must refuse although a session is
        // present.
        throw Failure();
    } catch (const Failure&) {
    }
    // Same state object as the next check: the failure must stay with the one lock whose holder
    // threw.
    EXPECT_FALSE(state.pending_session.lock().has_value());
    EXPECT_TRUE(state.bridge.lock().has_value());
}

}  // namespace
}  // namespace kelo::core
