// What a test needs to know of the platform it runs on, and how a test that does not hold
// there says so: it ends as skipped with its reason, which the test output lists.
#pragma once

#include <gtest/gtest.h>

namespace kelo::test {

#ifdef _WIN32
inline constexpr bool on_windows = true;
#else
inline constexpr bool on_windows = false;
#endif

// The null device's name, and how programs end a line of text on standard output.
inline constexpr const char* null_device = on_windows ? "NUL" : "/dev/null";
inline constexpr const char* line_end = on_windows ? "\r\n" : "\n";

}  // namespace kelo::test

// For a test of the Linux stand-ins (the XDG variables, the sealing key file, POSIX file
// modes and links): Windows has no counterpart to test.
#define KELO_LINUX_ONLY(reason)                               \
    if constexpr (::kelo::test::on_windows) {                 \
        GTEST_SKIP() << "not on Windows: " << (reason);       \
    }

// For a test that holds on Windows but not under Wine, which the Windows tests run under.
#define KELO_NOT_UNDER_WINE(reason)                           \
    if constexpr (::kelo::test::on_windows) {                 \
        GTEST_SKIP() << "does not hold under Wine: " << (reason); \
    }
