// Command answers reach WebKit only on the thread that runs the event loop: queued to it from
// a worker, at once on the loop's own thread, and still queued, never run on the worker, when
// no loop runs at that moment (as after the window has closed).
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "platform/linux/webkitgtk_shell.h"

namespace kelo::platform::webkitgtk {
namespace {

using namespace std::chrono_literals;

// Where a piece of work ran, once it has.
struct Ran {
    std::mutex mutex;
    std::optional<std::thread::id> thread;

    void record() {
        std::lock_guard<std::mutex> hold(mutex);
        thread = std::this_thread::get_id();
    }
    std::optional<std::thread::id> where() {
        std::lock_guard<std::mutex> hold(mutex);
        return thread;
    }
};

void drain_default_context() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TEST(MainThreadReply, WorkFromAWorkerRunsOnTheLoopThread) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    Ran ran;
    std::thread worker([&] {
        // Wait until the loop really runs on the test thread.
        while (!g_main_loop_is_running(loop)) {
            std::this_thread::sleep_for(1ms);
        }
        run_on_main_thread([&] {
            ran.record();
            g_main_loop_quit(loop);
        });
    });
    g_main_loop_run(loop);
    worker.join();
    g_main_loop_unref(loop);
    EXPECT_EQ(ran.where(), std::this_thread::get_id());
}

TEST(MainThreadReply, WorkOnTheLoopThreadRunsAtOnce) {
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    Ran ran;
    run_on_main_thread([&] { ran.record(); });
    EXPECT_EQ(ran.where(), std::this_thread::get_id()) << "ran before returning";
    g_main_context_release(nullptr);
}

TEST(MainThreadReply, WorkQueuedWhileNoLoopRunsNeverRunsOnTheWorker) {
    Ran ran;
    std::thread worker([&] { run_on_main_thread([&] { ran.record(); }); });
    const std::thread::id worker_id = worker.get_id();
    worker.join();
    EXPECT_NE(ran.where(), worker_id);
    EXPECT_FALSE(ran.where().has_value()) << "nothing ran it yet";
    drain_default_context();
    EXPECT_EQ(ran.where(), std::this_thread::get_id());
}

}  // namespace
}  // namespace kelo::platform::webkitgtk
