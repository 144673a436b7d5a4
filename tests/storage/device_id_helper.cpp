// Test helper: waits for one line on its standard input, then asks for the device identity
// once and prints it on one line, or "error:" and the failure sentence.
#include <iostream>
#include <string>

#include "platform/app_paths.h"
#include "storage/device_identity.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: device_id_helper APPLICATION_ID\n";
        return 2;
    }
    std::string go;
    std::getline(std::cin, go);
    const auto paths = kelo::platform::system_app_paths(argv[1]);
    const auto identity = kelo::storage::load_or_create_device_id(*paths);
    std::cout << (identity ? *identity : "error:" + identity.error()) << '\n';
    return identity ? 0 : 1;
}
