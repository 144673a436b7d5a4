// Device identity: read and open device.dpapi, or create it when it does not exist.
#include "storage/device_identity.h"

#include "base/bridge_utf8.h"
#include "platform/random.h"
#include "storage/protected_store.h"
#include "storage/uuid_text.h"

namespace kelo::storage {
namespace {

std::unexpected<std::string> fail(const char* message) { return std::unexpected(std::string(message)); }

// What reading the file gave: the identity or a failure sentence, or that there is no file.
struct ReadOutcome {
    bool missing = false;
    std::expected<std::string, std::string> identity = std::string();
};

ReadOutcome read_identity(const std::filesystem::path& path) {
    auto blob = read_file(path);
    if (!blob) {
        if (blob.error() == FileError::missing) {
            return {.missing = true};
        }
        return {.identity = fail(device_unreadable_message)};
    }
    auto plain = unprotect(*blob);
    if (!plain) {
        return {.identity = std::unexpected(plain.error())};
    }
    core::Utf8Check utf8;
    if (!utf8.feed(*plain) || !utf8.complete()) {
        return {.identity = fail(device_unreadable_message)};
    }
    // Any valid text is returned as stored: neither trimmed nor checked for the UUID form.
    return {.identity = std::string(plain->begin(), plain->end())};
}

}  // namespace

std::expected<std::string, std::string> load_or_create_device_id(const platform::AppPaths& paths) {
    const auto path = store_file_path(paths, device_file_name);
    if (!path) {
        return std::unexpected(path.error());
    }
    ReadOutcome existing = read_identity(*path);
    if (!existing.missing) {
        return existing.identity;
    }

    const auto random = platform::random_16_bytes();
    if (!random) {
        return fail(device_unsavable_message);
    }
    const std::string identity = format_uuid(as_random_uuid(*random));
    const auto blob =
        protect(std::span(reinterpret_cast<const std::uint8_t*>(identity.data()), identity.size()), *path);
    if (!blob) {
        return std::unexpected(blob.error());
    }
    switch (create_file(*path, *blob)) {
    case CreateOutcome::created:
        return identity;
    case CreateOutcome::failed:
        return fail(device_unsavable_message);
    case CreateOutcome::already_exists:
        break;
    }
    // Another caller created the identity first: everyone takes that one. If the name exists
    // but still reads as missing (a dangling link in its place), no identity can be kept.
    ReadOutcome winner = read_identity(*path);
    if (winner.missing) {
        return fail(device_unsavable_message);
    }
    return winner.identity;
}

}  // namespace kelo::storage
