#pragma once

// The largest uniform block the OpenGL back end binds (WebGPU's is a figure
// of the memory table, memory_bounds.hpp). All the parameters of an effect
// reach its shaders in one block, so what an effect adds to its parameters
// is held to it.

#include <cstdint>

namespace zyk::renderer_common {

// The largest uniform block (GL_MAX_UNIFORM_BLOCK_SIZE) of the OpenGL
// context current on the calling thread; 0 when no OpenGL entry points are
// loaded or the context answers none.
[[nodiscard]] std::uint32_t gl_largest_uniform_block();

} // namespace zyk::renderer_common
