#pragma once

#include <zyk/scene/internal/types.hpp>

#include <cstdint>
#include <string>

namespace zyk {

// Turns the finished text of one shader stage into the binary the GPU layer
// takes on a back end that does not compile GLSL itself.
class shader_compiler {
public:
    virtual ~shader_compiler() = default;

    // Stage 0 is the vertex stage, 1 the fragment stage. `out` is replaced
    // by the binary; on failure it is left as it was and the error names
    // the shader.
    virtual void compile(std::string& out, const shader_description& description, const std::string& text,
        std::uint32_t stage) = 0;
};

} // namespace zyk
