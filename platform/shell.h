// The desktop shell: one window with an embedded web view showing the page served under the
// application's own scheme, and the command seam through which the page calls native
// commands. The platform adapter behind this header owns the window system and the engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::platform {

struct ShellWindow {
    std::string label;
    std::string title;
    int width = 0;
    int height = 0;
    // Resizing never makes the window's content smaller than this.
    int min_width = 0;
    int min_height = 0;
};

struct ShellResponse {
    int status = 200;
    std::string mime_type;
    std::vector<std::uint8_t> body;
    std::string content_security_policy;
};

// Answers one page command: the result as JSON text, or the error sentence with which the
// page's call is rejected. Callable once, from any thread: the shell moves the answer to its
// main thread before the page sees it.
using ShellReply = std::function<void(std::expected<std::string, std::string>)>;

struct ShellConfig {
    // The product's name and version, as the window system and automation see them.
    std::string application_name;
    // The reverse-domain identifier that names the application to the desktop: the window's
    // class and application id, and the one running instance per user session that a second
    // launch hands over to.
    std::string application_id;
    std::string program_name;
    int version_major = 0;
    int version_minor = 0;
    int version_micro = 0;

    ShellWindow window;
    // The window's icon as PNG bytes; none when empty.
    std::string_view icon_png;

    // Pages are served as "<scheme>://<host><path>"; the window opens `entry_path` there.
    std::string scheme;
    std::string host;
    std::string entry_path;
    std::function<ShellResponse(std::string_view path)> serve;
    // When set, the window opens this address instead of the served pages (development only).
    std::optional<std::string> development_url;

    // Called on the main thread with the page's message, a JSON object {"name", "args"}.
    std::function<void(std::string message_json, ShellReply reply)> on_command;

    // Called once on the main thread of the instance that shows the window, before its page is
    // first loaded: the place for what the page needs from its first request on. Its failure
    // sentence is shown in the window, with a button that calls it again. None when empty.
    std::function<std::expected<void, std::string>()> prepare_page;

    // Called once on the main thread when the window is up and its page has been asked for,
    // before the event loop runs: the place for work that must not slow the window's own start
    // but should be done by the time the page first needs it. None when empty.
    std::function<void()> on_window_shown;

    // Where the web view keeps its local storage and caches across restarts.
    std::filesystem::path website_data_dir;

    // The languages the page is shown in, most preferred first: they decide what the page reads
    // as the user's language and how it formats dates and numbers by default, whatever the
    // process's own locale.
    std::vector<std::string> page_languages;

    // Accept being driven by WebDriver (development and test builds only).
    bool automation = false;
    // Whether a second launch in the same user session hands over to this instance. Without it
    // every launch runs a window of its own, as a client driven by WebDriver must: the driver
    // waits for the window of the very process it started.
    bool single_instance = true;
};

// The failure sentence is the reason the shell could not start.
inline constexpr const char* shell_no_display_message = "无法连接图形显示。";
inline constexpr const char* shell_not_registered_message = "无法登记客户端实例。";

// When the page's process ends, the page is loaded again; when that keeps happening, the
// window says so instead, with a button that loads it again.
inline constexpr const char* shell_page_ended_message = "页面在一分钟内多次意外结束，已停止自动重新加载。";
inline constexpr const char* shell_reload_label = "重新加载";
// How many endings within how long stop the automatic reloading.
inline constexpr int shell_page_endings_limit = 3;
inline constexpr int shell_page_endings_window_seconds = 60;

// Counts the page's endings and says when they came too close together to load it again.
class PageEndings {
public:
    // Notes an ending at `now`; true when it is the limit's worth within the window, counting
    // it, in which case the count starts afresh.
    bool too_many(std::chrono::steady_clock::time_point now) {
        const auto window = std::chrono::seconds(shell_page_endings_window_seconds);
        while (!endings_.empty() && now - endings_.front() >= window) {
            endings_.pop_front();
        }
        endings_.push_back(now);
        if (static_cast<int>(endings_.size()) < shell_page_endings_limit) {
            return false;
        }
        endings_.clear();
        return true;
    }

private:
    std::deque<std::chrono::steady_clock::time_point> endings_;
};

// Opens the window and runs the event loop until the window is closed. Where another instance
// of the application already runs for this user session, raises its window instead and returns
// at once. Fails without showing anything when the shell cannot start.
std::expected<void, std::string> run_shell(const ShellConfig& config);

}  // namespace kelo::platform
