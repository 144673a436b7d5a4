// The local simulation bridge: started by the client with --simulation --run
// kelo_client_health, it answers one JSON request per input line until its input ends.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "bridge/bridge_protocol.h"
#include "bridge/runtime_archive.h"
#include "platform/app_paths.h"
#include "platform/standard_streams.h"

namespace {

constexpr int usage_status = 2;
constexpr int installation_status = 3;

constexpr const char* usage_text = "用法：Kelo-Bridge --simulation --run kelo_client_health\n";
constexpr const char* simulation_required_text = "Kelo 桥接程序只在模拟模式下运行（需要 --simulation）。\n";
constexpr const char* version_mismatch_text = "桥接运行库与桥接程序版本不符";

struct Options {
    bool simulation = false;
    std::string run;
};

bool parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--simulation") {
            options.simulation = true;
        } else if (argument == "--run" && i + 1 < argc) {
            options.run = argv[++i];
        } else {
            return false;
        }
    }
    return options.run == "kelo_client_health";
}

int fail(const std::string& text) {
    std::fputs((text + "\n").c_str(), stderr);
    return installation_status;
}

}  // namespace

int main(int argc, char** argv) {
    // The protocol's lines end in "\n" alone, on Windows too.
    kelo::platform::use_binary_standard_streams();
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::fputs(usage_text, stderr);
        return usage_status;
    }
    if (!options.simulation) {
        std::fputs(simulation_required_text, stderr);
        return usage_status;
    }

    // The resource directory of a program is its own directory, here the bridge's.
    const auto own_dir = kelo::platform::system_app_paths("com.kelo.bridge")->resource_dir();
    if (!own_dir) {
        return fail(kelo::bridge::archive_missing_message);
    }
    const auto archive = kelo::bridge::find_runtime_archive(*own_dir);
    if (!archive) {
        return fail(archive.error());
    }
    const auto manifest = kelo::bridge::read_runtime_manifest(*archive);
    if (!manifest) {
        return fail(manifest.error());
    }
    const auto version = manifest->find("version");
    if (version == manifest->end() || *version != kelo::bridge::bridge_version) {
        return fail(version_mismatch_text);
    }

    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::cout << kelo::bridge::answer_line(line) << '\n' << std::flush;
        if (!std::cout) {
            // Nobody reads the answers any more.
            return 0;
        }
    }
    return 0;
}
