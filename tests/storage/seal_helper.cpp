// Test helper: one sealing call per process, so that each run starts without a key in memory.
//   seal_helper seal FILE TEXT [FILE TEXT]...   seals each TEXT into its FILE, prints "sealed"
//   seal_helper unseal FILE                     prints what FILE opens to
// A failure prints "error:" and the failure sentence and exits with 1.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/seal.h"

int main(int argc, char** argv) {
    const std::string command = argc >= 3 ? argv[1] : "";
    if (!((command == "seal" && argc % 2 == 0) || (command == "unseal" && argc == 3))) {
        std::cerr << "usage: seal_helper seal FILE TEXT [FILE TEXT]... | seal_helper unseal FILE\n";
        return 2;
    }
    if (command == "seal") {
        for (int i = 2; i + 1 < argc; i += 2) {
            const std::string text = argv[i + 1];
            const auto blob = kelo::platform::seal(std::vector<std::uint8_t>(text.begin(), text.end()));
            if (!blob) {
                std::cout << "error:" << blob.error() << '\n';
                return 1;
            }
            std::ofstream out(argv[i], std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(blob->data()), static_cast<std::streamsize>(blob->size()));
            out.close();
            if (!out) {
                std::cout << "error:cannot write " << argv[i] << '\n';
                return 1;
            }
        }
        std::cout << "sealed\n";
        return 0;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<std::uint8_t> blob{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto plain = kelo::platform::unseal(blob);
    if (!plain) {
        std::cout << "error:" << plain.error() << '\n';
        return 1;
    }
    std::cout << std::string(plain->begin(), plain->end()) << '\n';
    return 0;
}
