// Helpers shared by the suite's own GoogleTest tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "runner/assertions.h"

namespace hook_chain::testing {

// The message of the runner::Failure that `step` raises; a test failure when it raises none.
template <class Step>
std::string failure_message(Step&& step) {
    try {
        step();
    } catch (const runner::Failure& failure) {
        return failure.message();
    }
    ADD_FAILURE() << "the step did not fail";
    return {};
}

inline std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace hook_chain::testing
