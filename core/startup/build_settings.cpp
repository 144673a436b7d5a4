// The build's settings, from the generated configuration header and the embedded extra CA.
#include "core/startup/build_settings.h"

#include "kelo_build_config.h"

namespace kelo::startup {

// Defined in the source generated from KELO_EXTRA_CA_FILE (empty in a release build).
extern const std::string_view extra_ca_pem;
// Defined in the source generated from icons/kelo.png.
extern const std::string_view window_icon_png_bytes;

#define KELO_STRINGIFY_VALUE(x) #x
#define KELO_STRINGIFY(x) KELO_STRINGIFY_VALUE(x)

const ProductSettings& product_settings() {
    static const ProductSettings settings{
        "Kelo",
        KELO_STRINGIFY(KELO_CONFIG_VERSION_MAJOR) "." KELO_STRINGIFY(KELO_CONFIG_VERSION_MINOR) "." KELO_STRINGIFY(
            KELO_CONFIG_VERSION_MICRO),
        KELO_CONFIG_VERSION_MAJOR,
        KELO_CONFIG_VERSION_MINOR,
        KELO_CONFIG_VERSION_MICRO,
        "kelo-client",
        "Kelo V2.0.0 Windows simulation client",
        KELO_CONFIG_APPLICATION_ID,
        "zh-CN",
    };
    return settings;
}

const WindowSettings& main_window_settings() {
    static const WindowSettings settings{"main", "Kelo · 交易工作台", 1440, 940, 980, 680};
    return settings;
}

core::ServiceSettings service_settings() {
    return core::ServiceSettings{KELO_CONFIG_SERVICE_BASE_URL, std::string(extra_ca_pem)};
}

std::string_view window_icon_png() { return window_icon_png_bytes; }

bool local_simulation_built() { return KELO_CONFIG_LOCAL_SIMULATION; }

bool automation_allowed() { return !KELO_CONFIG_RELEASE_BUILD; }

std::optional<std::string> development_page_url() {
    if (KELO_CONFIG_DEV_SERVER && !KELO_CONFIG_RELEASE_BUILD) {
        return std::string("http://127.0.0.1:18202/");
    }
    return std::nullopt;
}

}  // namespace kelo::startup
