// Sealing bytes to the current user of this machine (the Data Protection API on Windows, a
// key in the desktop keyring on Linux).
// A sealed blob is the bare output of the sealing service, with nothing added around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kelo::platform {

inline constexpr const char* seal_failed_message = "Windows 安全存储操作失败";

std::expected<std::vector<std::uint8_t>, std::string> seal(std::span<const std::uint8_t> plain);
// As seal, for a blob that is to be kept with `companions`, the blobs already in its store.
// Windows seals everything of a user with one key and ignores them. On Linux a companion
// sealed under the desktop keyring binds the store to the keyring: the new blob is then
// sealed under the keyring's key or not at all, never with the key file.
std::expected<std::vector<std::uint8_t>, std::string> seal(std::span<const std::uint8_t> plain,
                                                           std::span<const std::vector<std::uint8_t>> companions);
std::expected<std::vector<std::uint8_t>, std::string> unseal(std::span<const std::uint8_t> sealed);

// Overwrites memory that held a secret (plain bytes of a sealed file) before it is given
// back, in a way the compiler does not leave out.
void wipe(void* data, std::size_t size);

}  // namespace kelo::platform
