#pragma once

#include <cstdint>

namespace rak {

// The index value that names nothing.
inline constexpr std::uint32_t no_index = 0xFFFFFFFFu;

enum class command_type : std::int32_t {
    begin_pass = 0,
    draw = 1,
    blit = 2,
};

// One step of a frame. The scene renderer appends these each frame; the GPU
// device executes them in order.
struct render_command {
    // Runs only when this mask and the device's mask share a set bit.
    std::uint64_t condition_mask = 0;
    // Values other than the three command types are skipped.
    command_type type = command_type::begin_pass;
    // draw: index into fx_resources::shaders_; 0 otherwise.
    std::uint32_t shader_idx = 0;
    // begin_pass: the pass to begin; draw: the drawable; blit: the
    // destination pass.
    std::uint32_t target_idx = 0;
    // draw: the per-draw number ("rak_DrawID"); no_index otherwise.
    std::uint32_t draw_id = no_index;
};

static_assert(sizeof(render_command) == 24);

// Whether a command runs under the device mask.
[[nodiscard]] constexpr bool runs_under(const render_command& command, std::uint64_t mask) noexcept
{
    return (command.condition_mask & mask) != 0;
}

} // namespace rak
