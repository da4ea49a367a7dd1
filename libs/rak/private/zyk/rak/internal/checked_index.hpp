#pragma once

// What the devices do with an index that names none of their resources, and
// with a texture larger than they can hold: they refuse it rather than read
// or write past their lists, or leave a texture that fails every frame.

#include <zyk/utils/error.hpp>
#include <zyk/utils/memory_bounds.hpp>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace zyk::rak::internal {

// Raises std::out_of_range "<what> <index> is not one of the device's
// <count>" when index >= count; `what` names the list ("texture").
inline void check_index(std::size_t index, std::size_t count, const char* what)
{
    if (index >= count) {
        ZYK_THROW(std::out_of_range, what << " " << index << " is not one of the device's " << count);
    }
}

// Raises std::runtime_error "<what> of <width> x <height> is larger than the
// device holds: at most <max_side> pixels a side" when a side is larger.
inline void check_texture_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side, const char* what)
{
    if (!zyk::memory_bounds::sides_fit(width, height, max_side)) {
        ZYK_THROW(std::runtime_error, what << " of " << width << " x " << height
                                           << " is larger than the device holds: at most " << max_side
                                           << " pixels a side");
    }
}

} // namespace zyk::rak::internal
