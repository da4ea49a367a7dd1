#pragma once

// What the devices' update and draw operations do with an index that names
// none of their resources: they refuse it rather than read or write past
// their lists.

#include <zyk/utils/error.hpp>

#include <cstddef>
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

} // namespace zyk::rak::internal
