// The sealing master key in the desktop keyring (the Secret Service, reached through
// libsecret). Only the Linux sealing service uses this; nothing here keeps state, caching the
// key is the caller's business.
#pragma once

#include <cstddef>
#include <span>

namespace kelo::platform::linux_keyring {

inline constexpr std::size_t master_key_size = 32;

// Said once on standard error by a process that cannot use the keyring and so seals with the
// key file; the key file's path follows it on the same line.
inline constexpr const char* keyring_fallback_notice =
    "Kelo Windows 客户端：桌面密钥环（Secret Service）不可用，本机安全存储改用密钥文件 ";

enum class KeyringOutcome {
    // The key was found or made; it is in the caller's buffer.
    found,
    // The keyring answers and is unlocked, but holds no key yet.
    absent,
    // No Secret Service answers, or it would need a prompt (a locked keyring, no default
    // keyring yet) before it takes a secret. Nothing was shown to the user.
    unreachable,
    // The keyring holds the key but keeps it locked: it would need a prompt to give it.
    // Nothing was shown to the user.
    locked,
    // The keyring holds something under the key's name that is not a key of the right size.
    damaged,
};

// Looks the master key up without ever prompting and without creating anything.
KeyringOutcome find_master_key(std::span<unsigned char, master_key_size> key);

// Stores `fresh` as the master key in the default keyring, then looks the key up again, so
// that racing first users (other processes) all settle on the same one: the earliest item
// wins, for them and for every later lookup. Returns `found` with the key that won in `key`,
// or why there is none.
KeyringOutcome create_master_key(std::span<const unsigned char, master_key_size> fresh,
                                 std::span<unsigned char, master_key_size> key);

}  // namespace kelo::platform::linux_keyring
