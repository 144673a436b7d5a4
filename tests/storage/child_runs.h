// Running real child programs from the storage tests: all of them are started before any is
// given its input, so that their work overlaps as closely as the system allows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.h"

namespace kelo::storage::testing {

// Starts one child per spec, then writes `input` to each and closes its input, then reads each
// one's whole output. A child that cannot be started fails the test.
inline std::vector<std::string> run_children_together(const std::vector<platform::ChildSpec>& specs,
                                                      const std::string& input) {
    std::vector<platform::StartedChild> children;
    for (const auto& spec : specs) {
        auto started = platform::start_child(spec);
        if (!started) {
            ADD_FAILURE() << "cannot start " << spec.program;
            return {};
        }
        children.push_back(std::move(*started));
    }
    const std::vector<std::uint8_t> bytes(input.begin(), input.end());
    for (auto& child : children) {
        EXPECT_TRUE(child.input->write_all(bytes));
        child.input.reset();
    }
    std::vector<std::string> outputs;
    for (auto& child : children) {
        std::string output;
        std::uint8_t buffer[4096];
        while (const auto got = child.output->read_some(buffer)) {
            if (*got == 0) {
                break;
            }
            output.append(reinterpret_cast<const char*>(buffer), *got);
        }
        outputs.push_back(std::move(output));
    }
    return outputs;
}

}  // namespace kelo::storage::testing
