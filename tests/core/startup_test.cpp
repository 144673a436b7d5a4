// The client's start-up failures, run as the real program: with no usable display, or with no
// local data directory, it writes the start-up failure sentence and the reason to standard
// error, nothing to standard output, makes none of its directories and ends with a failure
// status.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace {

std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ClientStartup, FailsWithTheStartupSentenceAndTheReason) {
    struct Case {
        const char* name;
        // `env` arguments put before the client, on top of the temporary home.
        const char* environment;
        const char* stderr_text;
    };
    const Case cases[] = {
        {"no display", "-u DISPLAY -u WAYLAND_DISPLAY", "Kelo Windows 客户端启动失败：无法连接图形显示。\n"},
        {"a display nobody serves", "-u WAYLAND_DISPLAY DISPLAY=:64999",
         "Kelo Windows 客户端启动失败：无法连接图形显示。\n"},
        {"no local data directory", "-u DISPLAY -u WAYLAND_DISPLAY -u XDG_STATE_HOME -u HOME",
         "Kelo Windows 客户端启动失败：无法定位本地数据目录。\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelo::test::TempHome home;
        const auto outside = home.root().parent_path() / (home.root().filename().string() + "-out");
        std::filesystem::create_directories(outside);
        const auto out = outside / "stdout.txt";
        const auto err = outside / "stderr.txt";
        const auto status = outside / "status.txt";
        const std::string command = std::string("env ") + c.environment + " " + shell_quoted(KELO_CLIENT) + " > " +
                                    shell_quoted(out.string()) + " 2> " + shell_quoted(err.string()) +
                                    "; echo $? > " + shell_quoted(status.string());
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string exit_status = read_text(status);
        EXPECT_NE(exit_status, "0\n");
        EXPECT_NE(exit_status, "") << "the client's exit status was not recorded";
        EXPECT_EQ(read_text(err), c.stderr_text);
        EXPECT_EQ(read_text(out), "");
        EXPECT_FALSE(std::filesystem::exists(home.app_data_dir("com.kelo.client")));
        EXPECT_FALSE(std::filesystem::exists(home.local_data_dir("com.kelo.client")));
        std::filesystem::remove_all(outside);
    }
}

}  // namespace
