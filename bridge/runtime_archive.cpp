// A reader for the small zip archives the build makes: one disk, no zip64, entries stored or
// deflated. Every offset is checked against the archive's size before it is used.
#include "bridge/runtime_archive.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>

#include <zlib.h>

namespace kelo::bridge {
namespace {

constexpr std::uint32_t end_record_signature = 0x06054b50;
constexpr std::uint32_t central_entry_signature = 0x02014b50;
constexpr std::uint32_t local_header_signature = 0x04034b50;
constexpr std::size_t end_record_size = 22;
constexpr std::size_t central_entry_size = 46;
constexpr std::size_t local_header_size = 30;
constexpr std::size_t largest_entry = 1 << 20;

class Bytes {
public:
    explicit Bytes(std::string_view data) : data_(data) {}

    std::optional<std::uint32_t> u16(std::size_t at) const { return little_endian(at, 2); }
    std::optional<std::uint32_t> u32(std::size_t at) const { return little_endian(at, 4); }
    std::optional<std::string_view> slice(std::size_t at, std::size_t length) const {
        if (at > data_.size() || length > data_.size() - at) {
            return std::nullopt;
        }
        return data_.substr(at, length);
    }
    std::size_t size() const { return data_.size(); }

private:
    std::optional<std::uint32_t> little_endian(std::size_t at, std::size_t width) const {
        if (at > data_.size() || width > data_.size() - at) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (std::size_t i = width; i-- > 0;) {
            value = (value << 8) | static_cast<unsigned char>(data_[at + i]);
        }
        return value;
    }

    std::string_view data_;
};

std::unexpected<std::string> damaged() { return std::unexpected(std::string(archive_damaged_message)); }

std::optional<std::size_t> find_end_record(const Bytes& archive) {
    if (archive.size() < end_record_size) {
        return std::nullopt;
    }
    // The record sits at the end, followed only by a comment of at most 65,535 bytes.
    const std::size_t lowest = archive.size() > end_record_size + 0xFFFF ? archive.size() - end_record_size - 0xFFFF : 0;
    for (std::size_t at = archive.size() - end_record_size + 1; at-- > lowest;) {
        if (archive.u32(at) == end_record_signature) {
            return at;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<unsigned char>> inflate_raw(std::string_view compressed, std::size_t size) {
    std::vector<unsigned char> plain(size);
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return std::nullopt;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = plain.data();
    stream.avail_out = static_cast<uInt>(plain.size());
    const int status = inflate(&stream, Z_FINISH);
    const bool whole = status == Z_STREAM_END && stream.total_out == size;
    inflateEnd(&stream);
    if (!whole) {
        return std::nullopt;
    }
    return plain;
}

}  // namespace

std::expected<std::filesystem::path, std::string> find_runtime_archive(const std::filesystem::path& bridge_dir) {
    for (const auto& candidate : {bridge_dir / "base_library.zip", bridge_dir / "_internal" / "base_library.zip"}) {
        std::error_code error;
        if (std::filesystem::is_regular_file(std::filesystem::status(candidate, error))) {
            return candidate;
        }
    }
    return std::unexpected(std::string(archive_missing_message));
}

std::expected<std::vector<unsigned char>, std::string> read_archive_entry(std::string_view data, std::string_view name) {
    const Bytes archive(data);
    const std::optional<std::size_t> end = find_end_record(archive);
    if (!end) {
        return damaged();
    }
    const auto entries = archive.u16(*end + 10);
    const auto directory_offset = archive.u32(*end + 16);
    if (!entries || !directory_offset) {
        return damaged();
    }
    std::size_t at = *directory_offset;
    for (std::uint32_t index = 0; index < *entries; ++index) {
        const auto signature = archive.u32(at);
        const auto method = archive.u16(at + 10);
        const auto crc = archive.u32(at + 16);
        const auto compressed_size = archive.u32(at + 20);
        const auto size = archive.u32(at + 24);
        const auto name_length = archive.u16(at + 28);
        const auto extra_length = archive.u16(at + 30);
        const auto comment_length = archive.u16(at + 32);
        const auto local_offset = archive.u32(at + 42);
        if (signature != central_entry_signature || !method || !crc || !compressed_size || !size || !name_length ||
            !extra_length || !comment_length || !local_offset) {
            return damaged();
        }
        const auto entry_name = archive.slice(at + central_entry_size, *name_length);
        if (!entry_name) {
            return damaged();
        }
        at += central_entry_size + *name_length + *extra_length + *comment_length;
        if (*entry_name != name) {
            continue;
        }

        if (archive.u32(*local_offset) != local_header_signature || *size > largest_entry) {
            return damaged();
        }
        const auto local_name_length = archive.u16(*local_offset + 26);
        const auto local_extra_length = archive.u16(*local_offset + 28);
        if (!local_name_length || !local_extra_length) {
            return damaged();
        }
        const auto stored = archive.slice(*local_offset + local_header_size + *local_name_length + *local_extra_length,
                                          *compressed_size);
        if (!stored) {
            return damaged();
        }
        std::optional<std::vector<unsigned char>> plain;
        if (*method == 0 && *compressed_size == *size) {
            plain.emplace(stored->begin(), stored->end());
        } else if (*method == 8) {
            plain = inflate_raw(*stored, *size);
        }
        if (!plain || crc32(0L, plain->data(), static_cast<uInt>(plain->size())) != *crc) {
            return damaged();
        }
        return std::move(*plain);
    }
    return damaged();
}

std::expected<nlohmann::json, std::string> read_runtime_manifest(const std::filesystem::path& archive_path) {
    std::ifstream file(archive_path, std::ios::binary);
    if (!file) {
        return std::unexpected(std::string(archive_missing_message));
    }
    const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        return damaged();
    }
    auto bytes = read_archive_entry(data, "manifest.json");
    if (!bytes) {
        return std::unexpected(std::move(bytes.error()));
    }
    nlohmann::json manifest = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, /*allow_exceptions=*/false);
    if (!manifest.is_object()) {
        return damaged();
    }
    return manifest;
}

}  // namespace kelo::bridge
