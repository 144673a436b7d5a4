// The settings fixed when the client is built: the product's identity, the window, the
// remote service, and what development builds may do that a release never does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/service_settings.h"

namespace kelo::startup {

struct ProductSettings {
    std::string_view product_name;
    std::string_view version;
    int version_major;
    int version_minor;
    int version_micro;
    std::string_view package_name;
    std::string_view description;
    std::string_view application_id;
    // The language of every text the page shows.
    std::string_view page_language;
};

struct WindowSettings {
    std::string_view label;
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
};

const ProductSettings& product_settings();
const WindowSettings& main_window_settings();

// The service base URL and the extra trusted certificates compiled into this build.
core::ServiceSettings service_settings();

// The window's icon: the bytes of icons/kelo.png, compiled in.
std::string_view window_icon_png();

// Whether this build starts the offline simulation's service installed beside it and speaks to
// that service instead of the service base URL.
bool local_simulation_built();

// Whether --automation lets WebDriver drive the client; never in a release build.
bool automation_allowed();

// The development page server the window opens instead of the embedded page, when this
// build was configured for it.
std::optional<std::string> development_page_url();

}  // namespace kelo::startup
