#pragma once

#include <zyk/scene/internal/render/rak_renderer/backend_context.hpp>

#include <memory>

namespace rak {
struct fx_resources;
}

namespace zyk {

class rak_resources_manager;
class render_commands_encoders_aggregate;

// The parts every back end has; the back ends differ only in the shader
// header generator and processor, the vertex-attribute cast and the morph
// settings, which the constructor picks by type.
class common_backend_context : public backend_context {
public:
    ~common_backend_context() override;

    parameters_builder& get_parameters_builder() override;
    mesh_builder& get_mesh_builder() override;
    shader_builder& get_shader_builder() override;
    textures_builder& get_textures_builder() override;
    passes_builder& get_passes_builder() override;
    render_commands_encoder& get_commands_encoder() override;
    morph_builder& get_morph_builder() override;
    face_builder& get_face_builder() override;
    shader_processor& get_shader_processor() override;
    backend_context_type get_type() const override { return m_type; }

protected:
    common_backend_context(backend_context_type type, ::rak::fx_resources& resources, rak_resources_manager& manager);

private:
    backend_context_type m_type;
    // Made in this order and destroyed in the reverse one.
    std::unique_ptr<mesh_builder> m_mesh_builder;
    std::unique_ptr<textures_builder> m_textures_builder;
    std::unique_ptr<parameters_builder> m_parameters_builder;
    std::unique_ptr<shader_builder> m_shader_builder;
    std::unique_ptr<shader_processor> m_shader_processor;
    std::unique_ptr<passes_builder> m_passes_builder;
    std::unique_ptr<morph_builder> m_morph_builder;
    std::unique_ptr<face_builder> m_face_builder;
    std::unique_ptr<render_commands_encoders_aggregate> m_encoder;
};

// OpenGL: GLSL 4.1 headers, multisampled morphs resolved by a blit.
class gl_backend_context : public common_backend_context {
public:
    gl_backend_context(::rak::fx_resources& resources, rak_resources_manager& manager);
};

// WebGL 1: GLSL ES 1.00 headers, loose uniforms, single-sampled morphs.
class wgl1_backend_context : public common_backend_context {
public:
    wgl1_backend_context(::rak::fx_resources& resources, rak_resources_manager& manager);
};

// WebGPU: GLSL 4.5 compiled to SPIR-V, multisampled morphs without a blit.
class wgpu_backend_context : public common_backend_context {
public:
    wgpu_backend_context(::rak::fx_resources& resources, rak_resources_manager& manager);
};

} // namespace zyk
