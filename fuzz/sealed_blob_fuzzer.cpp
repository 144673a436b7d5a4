// The sealed-file blob reader: any bytes. Bytes that were not sealed here never open, and a
// stored session file holding them is reported with the sealing failure, never read. Bytes
// sealed here open to themselves, and any one byte of the blob changed makes it fail to open.
#include "fuzz/fuzz_client.h"

namespace {

const std::string unseal_failed = "Windows 安全存储操作失败";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kelo::fuzz::FuzzClient client;
    const std::span<const std::uint8_t> bytes(data, size);

    const auto opened = kelo::storage::unprotect(bytes);
    KELO_FUZZ_CHECK(!opened && opened.error() == unseal_failed, "bytes not sealed here do not open");

    auto file = kelo::storage::store_file_path(*client.paths, kelo::storage::session_file_name);
    KELO_FUZZ_CHECK(file && kelo::storage::replace_file(*file, bytes), "the session file can be written");
    const auto stored = kelo::storage::load_stored_session(*client.paths);
    KELO_FUZZ_CHECK(!stored && stored.error() == unseal_failed, "a session file not sealed here is not read");

    const auto sealed = kelo::storage::protect(bytes);
    KELO_FUZZ_CHECK(sealed.has_value(), "any bytes can be sealed");
    const auto again = kelo::storage::unprotect(*sealed);
    KELO_FUZZ_CHECK(again && std::equal(again->begin(), again->end(), bytes.begin(), bytes.end()),
                    "sealed bytes open to themselves");
    if (size > 0) {
        std::vector<std::uint8_t> altered = *sealed;
        altered[data[0] % altered.size()] ^= static_cast<std::uint8_t>(1u << (data[size - 1] % 8));
        KELO_FUZZ_CHECK(!kelo::storage::unprotect(altered), "an altered blob does not open");
    }
    return 0;
}
