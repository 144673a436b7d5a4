// The system random service on Windows: ProcessPrng from bcryptprimitives.dll, looked up at
// run time from the system directory only, since it has no import library. Where the system
// does not export it (older systems, and Wine), BCryptGenRandom with the system's preferred
// generator gives the same kind of bytes; the choice is made once, on first use.
#include <windows.h>

#include <bcrypt.h>

#include "platform/random.h"

namespace kelo::platform {
namespace {

using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE data, SIZE_T size);

ProcessPrngFunction process_prng() {
    // Resolved once; the module stays loaded for the life of the process.
    static const ProcessPrngFunction function = [] {
        HMODULE module = LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module == nullptr) {
            return static_cast<ProcessPrngFunction>(nullptr);
        }
        return reinterpret_cast<ProcessPrngFunction>(reinterpret_cast<void*>(GetProcAddress(module, "ProcessPrng")));
    }();
    return function;
}

bool fill(std::array<std::uint8_t, 16>& bytes) {
    if (const ProcessPrngFunction prng = process_prng(); prng != nullptr) {
        // ProcessPrng is documented never to fail once loaded; its result is still checked.
        return prng(bytes.data(), bytes.size()) != FALSE;
    }
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace

std::expected<std::array<std::uint8_t, 16>, std::string> random_16_bytes() {
    std::array<std::uint8_t, 16> bytes{};
    if (!fill(bytes)) {
        return std::unexpected(std::string(random_unavailable_message));
    }
    return bytes;
}

}  // namespace kelo::platform
