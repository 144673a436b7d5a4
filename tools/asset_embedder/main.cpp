// kelo-embed PAGE_DIR OUTPUT_CPP [SIZE_REPORT]: writes the compiled-in page table of the built
// page directory, and optionally the compressed sizes of its files. The output is rewritten
// only when it changes, so an unchanged page does not recompile the client.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/asset_embedder/asset_embedder.h"

namespace {

bool write_if_changed(const std::filesystem::path& file, const std::string& content) {
    {
        std::ifstream in(file, std::ios::binary);
        if (in && std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) == content) {
            return true;
        }
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fputs("usage: kelo-embed PAGE_DIR OUTPUT_CPP [SIZE_REPORT]\n", stderr);
        return 2;
    }
    const auto site = kelo::tools::collect_site(argv[1]);
    if (!site) {
        std::fprintf(stderr, "kelo-embed: %s\n", site.error().c_str());
        return 1;
    }
    if (!write_if_changed(argv[2], kelo::tools::generate_source(*site))) {
        std::fprintf(stderr, "kelo-embed: cannot write %s\n", argv[2]);
        return 1;
    }
    if (argc == 4 && !write_if_changed(argv[3], kelo::tools::size_report(*site))) {
        std::fprintf(stderr, "kelo-embed: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
