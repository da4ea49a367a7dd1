/*
 * Words the refusal of an oversized picture; the verdict is left to sides_fit, so a limit of 0
 * refuses nothing and yields an empty string.
 */
#include <zyk/utils/memory_bounds.hpp>

namespace zyk::memory_bounds {

std::string sides_refusal(std::uint32_t width, std::uint32_t height, std::uint32_t largest, const std::string& subject,
    const std::string& by)
{
    if (sides_fit(width, height, largest)) {
        return {};
    }
    return subject + " " + std::to_string(width) + "x" + std::to_string(height) + " pixels, larger than " + by +
        ": at most " + std::to_string(largest) + " pixels a side";
}

} // namespace zyk::memory_bounds
