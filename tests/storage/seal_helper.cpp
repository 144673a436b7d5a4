// Test helper: sealing calls in a process of its own, so that each run starts without a key in
// memory.
//   seal_helper seal FILE TEXT [FILE TEXT]...   seals each TEXT into its FILE, prints "sealed"
//   seal_helper unseal FILE                     prints what FILE opens to
//   seal_helper steps STEP...                   runs the steps in turn in this one process and
//                                               prints a line for each:
//     seal=FILE=TEXT     seals TEXT into FILE ("sealed")
//     unseal=FILE        prints what FILE opens to
//     link=TARGET=LINK   makes LINK a symbolic link to TARGET ("linked")
//     sleep=MS           waits MS milliseconds ("slept")
// A failed seal or unseal prints "error:" and the failure sentence; in the first two forms it
// also ends the helper with status 1.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/seal.h"

namespace {

bool seal_into(const std::string& file, const std::string& text) {
    const auto blob = kelo::platform::seal(std::vector<std::uint8_t>(text.begin(), text.end()));
    if (!blob) {
        std::cout << "error:" << blob.error() << '\n';
        return false;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(blob->data()), static_cast<std::streamsize>(blob->size()));
    out.close();
    if (!out) {
        std::cout << "error:cannot write " << file << '\n';
        return false;
    }
    return true;
}

bool print_unsealed(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> blob{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto plain = kelo::platform::unseal(blob);
    if (!plain) {
        std::cout << "error:" << plain.error() << '\n';
        return false;
    }
    std::cout << std::string(plain->begin(), plain->end()) << '\n';
    return true;
}

// The fields of a step, split at '='.
std::vector<std::string> fields_of(const std::string& step) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t at = step.find('='); at != std::string::npos; at = step.find('=', start)) {
        fields.push_back(step.substr(start, at - start));
        start = at + 1;
    }
    fields.push_back(step.substr(start));
    return fields;
}

bool run_step(const std::string& step) {
    const auto fields = fields_of(step);
    if (fields[0] == "seal" && fields.size() == 3) {
        if (seal_into(fields[1], fields[2])) {
            std::cout << "sealed\n";
        }
    } else if (fields[0] == "unseal" && fields.size() == 2) {
        print_unsealed(fields[1]);
    } else if (fields[0] == "link" && fields.size() == 3) {
        std::error_code error;
        std::filesystem::create_symlink(fields[1], fields[2], error);
        std::cout << (error ? "error:cannot link " + fields[2] : std::string("linked")) << '\n';
    } else if (fields[0] == "sleep" && fields.size() == 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(fields[1])));
        std::cout << "slept\n";
    } else {
        std::cerr << "unknown step: " << step << '\n';
        return false;
    }
    std::cout.flush();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc >= 3 ? argv[1] : "";
    if (command == "steps") {
        for (int i = 2; i < argc; ++i) {
            if (!run_step(argv[i])) {
                return 2;
            }
        }
        return 0;
    }
    if (!((command == "seal" && argc % 2 == 0) || (command == "unseal" && argc == 3))) {
        std::cerr << "usage: seal_helper seal FILE TEXT [FILE TEXT]... | seal_helper unseal FILE | "
                     "seal_helper steps STEP...\n";
        return 2;
    }
    if (command == "seal") {
        for (int i = 2; i + 1 < argc; i += 2) {
            if (!seal_into(argv[i], argv[i + 1])) {
                return 1;
            }
        }
        std::cout << "sealed\n";
        return 0;
    }
    return print_unsealed(argv[2]) ? 0 : 1;
}
