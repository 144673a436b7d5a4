// What the fuzz targets of the client share: one temporary home for the whole run with an
// application handle on it, a check that stops the run with a message when a property fails,
// and helpers that seal bytes into the session file and split an input into fields.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "platform/app_paths.h"
#include "storage/protected_store.h"
#include "storage/session_store.h"
#include "tests/support/temp_home.h"

namespace kelo::fuzz {

inline constexpr const char* application_id = "com.kelo.client";

// A property the target checks failed: the input is kept by libFuzzer as a crash.
#define KELO_FUZZ_CHECK(condition, what)                                                     \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (false)

// The client as the shell sets it up, in a home of its own that lasts for the whole run.
struct FuzzClient {
    explicit FuzzClient(std::string base_url = "https://127.0.0.1:9/api/v2", std::string extra_ca = {})
        : paths(platform::system_app_paths(application_id)),
          service{std::move(base_url), std::move(extra_ca)},
          app{*paths, state, service, workers, blocking} {}

    std::filesystem::path app_data_dir() const { return home.app_data_dir(application_id); }

    // Puts `bytes` sealed into session.dpapi, as if the store had written them.
    void store_session_text(std::string_view bytes) const {
        auto file = storage::store_file_path(*paths, storage::session_file_name);
        KELO_FUZZ_CHECK(file.has_value(), "the store directory can be made");
        auto sealed = storage::protect(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        KELO_FUZZ_CHECK(sealed.has_value(), "sealing works");
        KELO_FUZZ_CHECK(storage::replace_file(*file, *sealed), "the session file can be written");
    }

    test::TempHome home;
    std::unique_ptr<platform::AppPaths> paths;
    core::ClientState state;
    core::ServiceSettings service;
    core::TaskPool workers;
    core::TaskPool blocking;
    core::AppHandle app;
};

// Reads an input as consecutive fields: single bytes, and texts each ending at a given byte
// (or at the end of the input).
class FieldReader {
public:
    FieldReader(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

    std::uint8_t byte() {
        if (rest_.empty()) {
            return 0;
        }
        const auto value = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return value;
    }

    std::string_view until(char end) {
        const std::size_t found = rest_.find(end);
        const std::string_view field = rest_.substr(0, found);
        rest_.remove_prefix(found == std::string_view::npos ? rest_.size() : found + 1);
        return field;
    }

    std::string_view rest() {
        const std::string_view all = rest_;
        rest_ = {};
        return all;
    }

private:
    std::string_view rest_;
};

}  // namespace kelo::fuzz
