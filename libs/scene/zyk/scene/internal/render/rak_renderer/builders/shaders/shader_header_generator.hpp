#pragma once

#include <zyk/renderer_common/shader_preprocessor.hpp>
#include <zyk/scene/internal/types.hpp>

#include <string>

namespace rak {
struct fx_resources;
}

namespace zyk {

class backend_context;
class rak_resources_manager;

// Writes the text that the renderer puts before every shader of an effect:
// the version line, the renderer's macros, precision lines, the draw-id
// uniform and a declaration of every shader parameter of the effect's
// params lists. Effect shaders use these names without declaring them. The
// header depends only on the params lists that exist when it is made, so
// both stages of a shader get the same text.
class shader_header_generator {
public:
    virtual ~shader_header_generator() = default;

    // The description and source are handed in for generators that need
    // them; the renderer's own do not.
    virtual void generate_header(std::string& out, const shader_description& description,
        const std::string& source) = 0;
    // The arguments the header is preprocessed with.
    virtual void get_preprocessor_args(renderer_common::preprocessor_args& out) = 0;
    // Runs the shader preprocessor over a header text.
    virtual void preprocess_header(std::string& out, const std::string& header,
        const renderer_common::preprocessor_args& args);

protected:
    // The arguments every generator starts from: no version line, includes
    // on, and the renderer's five macros.
    static renderer_common::preprocessor_args common_preprocessor_args();
};

// OpenGL ("410 core") and wgpu ("450"): one uniform block of every
// parameter.
class glsl3_shader_header_generator : public shader_header_generator {
public:
    glsl3_shader_header_generator(const ::rak::fx_resources& resources, const rak_resources_manager& manager,
        const backend_context& context);

    void generate_header(std::string& out, const shader_description& description, const std::string& source) override;
    // Any back end other than gl and wgpu raises std::runtime_error.
    void get_preprocessor_args(renderer_common::preprocessor_args& out) override;

private:
    const ::rak::fx_resources* m_resources;
    const rak_resources_manager* m_manager;
    const backend_context* m_context;
};

// WebGL 1 ("100"): loose uniforms, vec4 and mat4 only.
class glsl1_shader_header_generator : public shader_header_generator {
public:
    glsl1_shader_header_generator(const ::rak::fx_resources& resources, const rak_resources_manager& manager);

    // A parameter of another type raises std::runtime_error
    // "unsupported webgl1 uniform type.".
    void generate_header(std::string& out, const shader_description& description, const std::string& source) override;
    void get_preprocessor_args(renderer_common::preprocessor_args& out) override;

private:
    const ::rak::fx_resources* m_resources;
    const rak_resources_manager* m_manager;
};

} // namespace zyk
