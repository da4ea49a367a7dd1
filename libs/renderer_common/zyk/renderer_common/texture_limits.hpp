#pragma once

// The largest texture each render back end makes, which the loads of
// pictures, videos and render surfaces are held to before anything is
// decoded or allocated.

#include <zyk/utils/memory_bounds.hpp>

#include <cstdint>

namespace zyk::renderer_common {

// WebGPU devices are requested without limits of their own, at the
// compatibility feature level: its default largest two-dimensional texture
// (memory_bounds.hpp).
inline constexpr std::uint32_t wgpu_largest_texture_side = memory_bounds::webgpu_largest_side;

// The largest side of a texture and of a render buffer of the OpenGL
// context current on the calling thread, the smaller of the two; 0 when no
// OpenGL entry points are loaded or the context answers none.
[[nodiscard]] std::uint32_t gl_largest_texture_side();

} // namespace zyk::renderer_common
