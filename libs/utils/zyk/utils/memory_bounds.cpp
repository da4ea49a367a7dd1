#include <zyk/utils/memory_bounds.hpp>

namespace zyk::memory_bounds {

program_weights program_weights_of(back_end kind) noexcept
{
    if (kind == back_end::webgpu) {
        // The SPIR-V of both stages, kept in the description, and the
        // pipeline of the first pass and geometry it is drawn with.
        return {std::size_t{28} << 10, 20, 1, 400};
    }
    // llvmpipe compiles the program at link, its fragment shader for the
    // first draw included, and keeps every stage's IR and the uniform
    // records of each member of the parameter block.
    return {std::size_t{120} << 10, 430, 3, 3584};
}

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
