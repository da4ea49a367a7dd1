#pragma once

#include <zyk/scene/internal/render/rak_renderer/builders/shaders/shader_compiler.hpp>
#include <zyk/utils/logging.hpp>

namespace zyk {

// Compiles GLSL for Vulkan 1.0 to SPIR-V 1.0 with glslang. The output is the
// SPIR-V words, 4 bytes each in memory order.
//
// Include directives still left in the text are resolved beside the file
// that holds them (the stage's file name of the description for the shader
// itself), then through the resource manager's base URLs ("zyk_shaders/"
// first for names in angle brackets); never against the process's working
// folder.
class glslang_shader_compiler : public shader_compiler, public logged_object {
public:
    glslang_shader_compiler();

    void compile(std::string& out, const shader_description& description, const std::string& text,
        std::uint32_t stage) override;
};

} // namespace zyk
