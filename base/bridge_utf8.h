// An incremental UTF-8 check for the bridge's output: bytes are fed as they arrive, in pieces
// of any size, so a line can be checked without keeping all of it.
#pragma once

#include <cstdint>
#include <span>

namespace kelo::core {

class Utf8Check {
public:
    // Feeds more bytes; false as soon as they cannot continue valid UTF-8 (stray continuation
    // bytes, overlong forms, surrogates, values above U+10FFFF). Once false, stays false.
    bool feed(std::span<const std::uint8_t> bytes) {
        for (const std::uint8_t byte : bytes) {
            if (!feed_byte(byte)) {
                failed_ = true;
                return false;
            }
        }
        return !failed_;
    }

    // True when everything fed so far is valid and no character is left unfinished.
    bool complete() const { return !failed_ && pending_ == 0; }

private:
    bool feed_byte(std::uint8_t byte) {
        if (failed_) {
            return false;
        }
        if (pending_ > 0) {
            if (byte < low_ || byte > high_) {
                return false;
            }
            --pending_;
            low_ = 0x80;
            high_ = 0xBF;
            return true;
        }
        low_ = 0x80;
        high_ = 0xBF;
        if (byte <= 0x7F) {
            return true;
        }
        if (byte >= 0xC2 && byte <= 0xDF) {
            pending_ = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            pending_ = 2;
            // E0 needs A0..BF next (no overlong forms); ED needs 80..9F (no surrogates).
            if (byte == 0xE0) {
                low_ = 0xA0;
            } else if (byte == 0xED) {
                high_ = 0x9F;
            }
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            pending_ = 3;
            // F0 needs 90..BF next (no overlong forms); F4 needs 80..8F (nothing past U+10FFFF).
            if (byte == 0xF0) {
                low_ = 0x90;
            } else if (byte == 0xF4) {
                high_ = 0x8F;
            }
        } else {
            return false;
        }
        return true;
    }

    int pending_ = 0;
    std::uint8_t low_ = 0x80;
    std::uint8_t high_ = 0xBF;
    bool failed_ = false;
};

}  // namespace kelo::core
