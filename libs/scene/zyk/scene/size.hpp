#pragma once

#include <cstdint>

namespace zyk {

// A width and a height in pixels.
struct size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const size&, const size&) = default;
};

} // namespace zyk
