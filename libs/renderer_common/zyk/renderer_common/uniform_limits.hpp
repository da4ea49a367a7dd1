#pragma once

// The largest uniform block each render back end binds. All the parameters
// of an effect reach its shaders in one block, so what an effect adds to
// its parameters is held to it.

#include <cstdint>

namespace zyk::renderer_common {

// WebGPU devices are requested without limits of their own, at the
// compatibility feature level: its default largest uniform buffer binding.
inline constexpr std::uint32_t wgpu_largest_uniform_block = 16384;

// The largest uniform block (GL_MAX_UNIFORM_BLOCK_SIZE) of the OpenGL
// context current on the calling thread; 0 when no OpenGL entry points are
// loaded or the context answers none.
[[nodiscard]] std::uint32_t gl_largest_uniform_block();

} // namespace zyk::renderer_common
