// Test case names: a text quoted with its control bytes escaped, long texts cut short.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace msgbase::testing {

inline std::string shown_text(const std::string& text) {
    constexpr std::size_t longest = 40;
    if (text.size() <= longest) {
        return ::testing::PrintToString(text);
    }
    return ::testing::PrintToString(text.substr(0, longest)) + "... (" +
           std::to_string(text.size()) + " bytes)";
}

}  // namespace msgbase::testing
