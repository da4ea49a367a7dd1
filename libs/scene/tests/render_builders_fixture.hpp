#pragma once

// Every builder of one back end wired together as a backend context does,
// over the shader pipeline of shader_pipeline_fixture.hpp (the real header
// generator, processor and, on wgpu, the compiler).

#include "shader_pipeline_fixture.hpp"

#include <zyk/scene/internal/render/rak_renderer/builders/face_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/mesh_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/morph_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/passes/passes_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/shader_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/textures_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/misc/rak_enums_cast.hpp>

#include <memory>
#include <stdexcept>

namespace zyk::testing {

class render_builders : public backend_context {
public:
    explicit render_builders(backend_context_type type, bool capture_log = true)
        : pipeline(type, capture_log)
        , processor(pipeline.make_processor())
        , textures(pipeline.fx)
        , meshes(pipeline.fx, pipeline.manager)
        , passes(pipeline.fx, pipeline.manager, *this)
        , shaders(pipeline.fx, *this)
        , faces(pipeline.fx, pipeline.manager, *this)
        , morphs(pipeline.fx, pipeline.manager, *this, default_morph_settings(type))
    {
        meshes.set_attribute_conversion(
            type == backend_context_type::wgl1 ? &w1_scene_attrib_type_cast : &gl_scene_attrib_type_cast);
        pipeline.add_scene_lists();
    }

    parameters_builder& get_parameters_builder() override { throw std::logic_error("not in this test"); }
    mesh_builder& get_mesh_builder() override { return meshes; }
    shader_builder& get_shader_builder() override { return shaders; }
    textures_builder& get_textures_builder() override { return textures; }
    passes_builder& get_passes_builder() override { return passes; }
    render_commands_encoder& get_commands_encoder() override { throw std::logic_error("not in this test"); }
    morph_builder& get_morph_builder() override { return morphs; }
    face_builder& get_face_builder() override { return faces; }
    shader_processor& get_shader_processor() override { return *processor; }
    backend_context_type get_type() const override { return pipeline.context.get_type(); }

    // The weight uniform "<morph>_weight" of a mesh morph in a params list
    // of its own; returns the list's id.
    std::uint32_t add_morph_weight(const std::string& morph_name)
    {
        pipeline.add_list(morph_name + "_weight", {{morph_name + "_weight", 0}});
        return static_cast<std::uint32_t>(pipeline.manager.get_params_lists().size() - 1);
    }

    // Two faces, a beauty morph and a mesh morph: every shader of the
    // renderer's own.
    void build_every_shader()
    {
        faces.build({0, invalid_id});
        faces.build({1, invalid_id});
        morphs.build({"beauty", interfaces::morphing_type::beauty, 0, invalid_id});
        morphs.build({"smile", interfaces::morphing_type::mesh, 0, add_morph_weight("smile")});
    }

    ::rak::fx_resources& fx() { return pipeline.fx; }
    rak_resources_manager& manager() { return pipeline.manager; }

    shader_pipeline pipeline;
    std::unique_ptr<shader_processor> processor;
    textures_builder textures;
    mesh_builder meshes;
    passes_builder passes;
    shader_builder shaders;
    face_builder faces;
    morph_builder morphs;
};

} // namespace zyk::testing
