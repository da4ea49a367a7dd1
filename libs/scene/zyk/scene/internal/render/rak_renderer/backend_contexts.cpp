/*
 * Assembles the full set of builders, the shader processor and the encoders for one back end, all
 * working on the same resources and manager that the caller owns. The base constructor does the
 * whole assembly and picks the few parts that differ by type; the derived classes only supply that
 * type. Many parts receive the context itself and find their siblings through its getters, so the
 * order in which they are made and destroyed matters.
 */
#include <zyk/scene/internal/render/rak_renderer/backend_contexts.hpp>

#include <zyk/scene/internal/render/rak_renderer/builders/face_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/mesh_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/morph_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/parameters_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/passes/passes_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/shader_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/shaders/glslang_shader_compiler.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/shaders/shader_header_generator.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/shaders/shader_processor.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/textures_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/encoders/face_and_morph_encoders.hpp>
#include <zyk/scene/internal/render/rak_renderer/encoders/main_render_commands_encoder.hpp>
#include <zyk/scene/internal/render/rak_renderer/misc/rak_enums_cast.hpp>

namespace zyk {

// The resources and the manager are only referred to and must outlive the context. While this
// runs, a getter whose part is not made yet would dereference a null pointer, so the constructors
// of parts that receive *this must not call such getters.
common_backend_context::common_backend_context(
    backend_context_type type, ::rak::fx_resources& resources, rak_resources_manager& manager)
    : m_type(type)
{
    m_mesh_builder = std::make_unique<mesh_builder>(resources, manager);
    m_textures_builder = std::make_unique<textures_builder>(resources);
    m_parameters_builder = std::make_unique<parameters_builder>(resources, manager);
    m_shader_builder = std::make_unique<shader_builder>(resources, *this);
    std::unique_ptr<shader_header_generator> generator;
    // Only WebGPU gets the processor that owns a glslang compiler; both OpenGL kinds use the plain
    // one.
    if (type == backend_context_type::wgpu) {
        m_shader_processor = std::make_unique<spirv_shader_processor>(std::make_unique<glslang_shader_compiler>());
    } else {
        m_shader_processor = std::make_unique<shader_processor>();
    }
    m_passes_builder = std::make_unique<passes_builder>(resources, manager, *this);
    m_morph_builder = std::make_unique<morph_builder>(resources, manager, *this, default_morph_settings(type));
    m_face_builder = std::make_unique<face_builder>(resources, manager, *this);
    m_encoder = std::make_unique<render_commands_encoders_aggregate>(&manager);
    // WebGL 1 has a generator of its own; OpenGL and WebGPU share the other one, which also takes
    // the context. It is made only now, when every sibling it could ask for exists.
    if (type == backend_context_type::wgl1) {
        generator = std::make_unique<glsl1_shader_header_generator>(resources, manager);
    } else {
        generator = std::make_unique<glsl3_shader_header_generator>(resources, manager, *this);
    }
    // The processor takes over the generator, and the local pointer is empty afterwards.
    m_shader_processor->set_header_generator(std::move(generator));
    // A plain function pointer, so nothing has to be kept alive for it. WebGPU uses the same cast
    // as OpenGL.
    m_mesh_builder->set_attribute_conversion(
        type == backend_context_type::wgl1 ? &w1_scene_attrib_type_cast : &gl_scene_attrib_type_cast);
    // The encoders are added last, when every getter of the context already returns a live part.
    m_encoder->add_encoder(std::make_unique<face_commands_encoder>(&manager, *this));
    m_encoder->add_encoder(std::make_unique<morph_draw_commands_encoder>(&manager, *this));
    m_encoder->add_encoder(std::make_unique<main_render_commands_encoder>(&manager, resources, *this));
}

// Parts go in the reverse of the order they were made, so a part is destroyed while those made
// before it still exist. A new part needs its place both here and in the constructor.
common_backend_context::~common_backend_context()
{
    m_encoder.reset();
    m_face_builder.reset();
    m_morph_builder.reset();
    m_passes_builder.reset();
    m_shader_processor.reset();
    m_shader_builder.reset();
    m_parameters_builder.reset();
    m_textures_builder.reset();
    m_mesh_builder.reset();
}

// The getters return references into parts the context owns. They end with the context, which the
// assets builder replaces when its backend type changes, so they should not be kept across such a
// change.
parameters_builder& common_backend_context::get_parameters_builder() { return *m_parameters_builder; }
mesh_builder& common_backend_context::get_mesh_builder() { return *m_mesh_builder; }
shader_builder& common_backend_context::get_shader_builder() { return *m_shader_builder; }
textures_builder& common_backend_context::get_textures_builder() { return *m_textures_builder; }
passes_builder& common_backend_context::get_passes_builder() { return *m_passes_builder; }
render_commands_encoder& common_backend_context::get_commands_encoder() { return *m_encoder; }
morph_builder& common_backend_context::get_morph_builder() { return *m_morph_builder; }
face_builder& common_backend_context::get_face_builder() { return *m_face_builder; }
shader_processor& common_backend_context::get_shader_processor() { return *m_shader_processor; }

gl_backend_context::gl_backend_context(::rak::fx_resources& resources, rak_resources_manager& manager)
    : common_backend_context(backend_context_type::gl, resources, manager)
{
}

wgl1_backend_context::wgl1_backend_context(::rak::fx_resources& resources, rak_resources_manager& manager)
    : common_backend_context(backend_context_type::wgl1, resources, manager)
{
}

wgpu_backend_context::wgpu_backend_context(::rak::fx_resources& resources, rak_resources_manager& manager)
    : common_backend_context(backend_context_type::wgpu, resources, manager)
{
}

} // namespace zyk
