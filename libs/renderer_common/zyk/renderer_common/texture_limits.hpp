#pragma once

// The largest texture of the OpenGL back end, which the loads of pictures,
// videos and render surfaces are held to before anything is decoded or
// allocated (WebGPU's is a figure of the memory table, memory_bounds.hpp).

#include <cstdint>

namespace zyk::renderer_common {

// The largest side of a texture and of a render buffer of the OpenGL
// context current on the calling thread, the smaller of the two; 0 when no
// OpenGL entry points are loaded or the context answers none.
[[nodiscard]] std::uint32_t gl_largest_texture_side();

} // namespace zyk::renderer_common
