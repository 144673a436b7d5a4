// PBKDF2 through OpenSSL; the comparison does not leak how many bytes matched.
#include "simservice/password_hash.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "simservice/secure_random.h"

namespace kelo::sim {

namespace {

// Turns a password into a 32-byte PBKDF2 key and stores it as text with the iteration count and
// salt that produced it. Verifying parses that text, repeats the derivation with the values found
// there and compares the two keys. A failed step shows up as an empty vector or a false result,
// which verify_password turns into a plain mismatch.
constexpr std::size_t hash_length = 32;

std::vector<std::uint8_t> derive(std::string_view password, const std::vector<std::uint8_t>& salt, int iterations) {
    std::vector<std::uint8_t> out(hash_length);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(out.size()),
                          out.data()) != 1)
        out.clear();
    return out;
}

// Reads two digits per byte in either letter case, so "0a" gives 10. On failure `out` may already
// hold the bytes before the bad pair.
bool hex_decode(std::string_view hex, std::vector<std::uint8_t>& out) {
    if (hex.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        std::uint8_t byte = 0;
        const auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
        // from_chars accepts "4g" as 4 and stops early; the end check refuses such a half-read
        // pair.
        if (error != std::errc{} || end != hex.data() + i + 2) return false;
        out.push_back(byte);
    }
    return true;
}

}  // namespace

std::string hash_password(std::string_view password, int iterations) {
    const auto salt = random_bytes(16);
    return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + hex_encode(salt) + "$" +
           hex_encode(derive(password, salt, iterations));
}

bool verify_password(std::string_view password, std::string_view stored) {
    constexpr std::string_view prefix = "pbkdf2-sha256$";
    if (!stored.starts_with(prefix)) return false;
    stored.remove_prefix(prefix.size());
    const auto first = stored.find('$');
    // A missing first separator carries npos into `second`, so one test covers both.
    const auto second = first == std::string_view::npos ? first : stored.find('$', first + 1);
    if (second == std::string_view::npos) return false;
    int iterations = 0;
    const auto count = stored.substr(0, first);
    const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), iterations);
    if (error != std::errc{} || end != count.data() + count.size() || iterations < 1 || iterations > 10'000'000)
        return false;
    std::vector<std::uint8_t> salt, expected;
    if (!hex_decode(stored.substr(first + 1, second - first - 1), salt) ||
        !hex_decode(stored.substr(second + 1), expected) || expected.size() != hash_length)
        return false;
    const auto actual = derive(password, salt, iterations);
    // The sizes are compared first because CRYPTO_memcmp reads the same length from both buffers,
    // and a failed derivation is empty.
    return actual.size() == expected.size() && CRYPTO_memcmp(actual.data(), expected.data(), actual.size()) == 0;
}

}  // namespace kelo::sim
