// When the shell stops loading the page again after its process ended: at the third ending
// within a minute, counting only the endings of the last minute, and afresh after it stopped.
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "platform/shell.h"

namespace {

using std::chrono::seconds;

TEST(PageEndings, StopsAtTheThirdEndingWithinAMinute) {
    struct Case {
        const char* name;
        // Seconds since the first ending, one per ending, and what each answers.
        std::vector<int> at;
        std::vector<bool> too_many;
    };
    const Case cases[] = {
        {"one ending", {0}, {false}},
        {"two within a minute", {0, 5}, {false, false}},
        {"three within a minute", {0, 5, 10}, {false, false, true}},
        {"three within just under a minute", {0, 30, 59}, {false, false, true}},
        {"the first is a minute old at the third", {0, 30, 60}, {false, false, false}},
        {"spread out, never three within a minute", {0, 40, 80, 120, 160}, {false, false, false, false, false}},
        {"counting starts afresh after stopping", {0, 1, 2, 3, 4, 5}, {false, false, true, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelo::platform::PageEndings endings;
        const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        std::vector<bool> answers;
        for (const int offset : c.at) {
            answers.push_back(endings.too_many(start + seconds(offset)));
        }
        EXPECT_EQ(answers, c.too_many);
    }
}

}  // namespace
