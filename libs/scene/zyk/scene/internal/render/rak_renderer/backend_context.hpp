#pragma once

#include <cstdint>

namespace zyk {

class parameters_builder;
class mesh_builder;
class shader_builder;
class textures_builder;
class passes_builder;
class render_commands_encoder;
class morph_builder;
class face_builder;
class shader_processor;

// The GPU back end a backend context builds for; the numbers are kept (they
// are stored). The render engine converts it to the host's numbering
// (interfaces::render_backend_type) and to the GPU device's type in one
// place (rak_render_engine.cpp); WebGL 1 has no device.
enum class backend_context_type : std::uint32_t {
    gl = 0,
    wgl1 = 1,
    // Shaders are compiled to SPIR-V.
    wgpu = 2,
};

// How a backend context wants its morphs drawn.
struct morph_settings {
    // Sample count of the morph draw pass.
    std::uint32_t draw_samples = 1;
    // Draws per morph, also handed to the beauty and mesh morph builders.
    std::uint32_t morph_draw_count = 0;
    // True: the multisampled draw pass is resolved into a blit pass's
    // texture; false: the draw pass writes its own colour texture.
    bool resolve_blit = false;
    // The same as morph_draw_count.
    std::uint32_t size = 0;
};

// One builder of every kind of GPU resource for one back end, the shader
// processor and the render-command encoders. The context owns them all and
// outlives them; the builders reach their siblings through it.
class backend_context {
public:
    virtual ~backend_context() = default;

    [[nodiscard]] virtual parameters_builder& get_parameters_builder() = 0;
    [[nodiscard]] virtual mesh_builder& get_mesh_builder() = 0;
    [[nodiscard]] virtual shader_builder& get_shader_builder() = 0;
    [[nodiscard]] virtual textures_builder& get_textures_builder() = 0;
    [[nodiscard]] virtual passes_builder& get_passes_builder() = 0;
    [[nodiscard]] virtual render_commands_encoder& get_commands_encoder() = 0;
    [[nodiscard]] virtual morph_builder& get_morph_builder() = 0;
    [[nodiscard]] virtual face_builder& get_face_builder() = 0;
    [[nodiscard]] virtual shader_processor& get_shader_processor() = 0;
    [[nodiscard]] virtual backend_context_type get_type() const = 0;
};

} // namespace zyk
