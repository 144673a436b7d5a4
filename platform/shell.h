// The desktop shell: one window with an embedded web view showing the page served under the
// application's own scheme, and the command seam through which the page calls native
// commands. The platform adapter behind this header owns the window system and the engine.
#pragma once

#include <cstdint>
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

    // Called once on the main thread when the window is up and its page has been asked for,
    // before the event loop runs: the place for work that must not slow the window's own start
    // but should be done by the time the page first needs it. None when empty.
    std::function<void()> on_window_shown;

    // Where the web view keeps its local storage and caches across restarts.
    std::filesystem::path website_data_dir;

    // Accept being driven by WebDriver (development and test builds only).
    bool automation = false;
};

// The failure sentence is the reason the shell could not start.
inline constexpr const char* shell_no_display_message = "无法连接图形显示。";

// Opens the window and runs the event loop until the window is closed. Fails without showing
// anything when the shell cannot start.
std::expected<void, std::string> run_shell(const ShellConfig& config);

}  // namespace kelo::platform
