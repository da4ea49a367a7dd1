#pragma once

// The shader pipeline of one effect outside a renderer: the repository's
// SDK resource folder (the shader include files) as the resource manager's
// only base URL, a GPU resource description with params lists like a
// scene's, and the header generator and processor of each back end.

#include "backend_context_stub.hpp"

#include <zyk/rak/fx_resources.hpp>
#include <zyk/renderer_common/shader_preprocessor.hpp>
#include <zyk/scene/internal/asset_manager.hpp>
#include <zyk/scene/internal/assets/material.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/parameters_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/rak_resources_manager.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/shaders/glslang_shader_compiler.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/shaders/shader_header_generator.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/shaders/shader_processor.hpp>
#include <zyk/testing/log_capture.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zyk::testing {

struct builtin_material {
    const char* name;
    void (*make)(assets::material&);
};

inline const builtin_material builtin_materials[] = {
    {"camera", &asset_manager::make_camera_material},
    {"copy_pixels", &asset_manager::make_copy_pixels_material},
    {"retouch", &asset_manager::make_retouch_material},
};

// One program a built-in material builds: a material with a variant define
// builds two, without and with it.
struct builtin_program {
    const builtin_material* material;
    bool with_variant;

    [[nodiscard]] std::string name() const
    {
        return std::string(material->name) + (with_variant ? " (variant)" : "");
    }
};

inline std::vector<builtin_program> builtin_programs()
{
    std::vector<builtin_program> programs;
    for (const auto& builtin : builtin_materials) {
        assets::material material(builtin.name, nullptr, "", "");
        builtin.make(material);
        programs.push_back({&builtin, false});
        if (!material.get_variant_define().empty()) {
            programs.push_back({&builtin, true});
        }
    }
    return programs;
}

class shader_pipeline {
public:
    // `capture_log` false leaves the log to a capture the test program
    // already keeps (there is one log configurator per process).
    explicit shader_pipeline(backend_context_type type, bool capture_log = true) : context(type)
    {
        if (capture_log) {
            log.emplace();
        }
        resources.add_scheme_handler("file");
        resources.add_base_url(std::string("file://") + ZYK_SDK_RESOURCES);
    }

    // A params list of separate parameters, (name, GPU type) each, made by
    // the parameters builder like a scene's blocks.
    void add_list(const std::string& name, const std::vector<std::pair<std::string, std::uint32_t>>& parameters)
    {
        uniform_block_description block;
        block.name = name;
        for (const auto& [parameter, type] : parameters) {
            block.members.push_back({parameter, scene_type(type)});
        }
        parameters_builder(fx, manager).build(block);
    }

    // A params list of one array of `count` elements of one GPU type.
    void add_array(const std::string& name, std::uint32_t type, std::uint32_t count)
    {
        uniform_block_description block;
        block.name = name;
        block.is_array = true;
        block.element_type = scene_type(type);
        block.array_length = count;
        parameters_builder(fx, manager).build(block);
    }

    // The blocks every scene has.
    void add_scene_lists()
    {
        add_array("zyk_MV_", 3, 2);
        add_array("zyk_ANIM_", 0, 2);
        add_list("zyk_GLOBALS_", {{"zyk_SCREEN", 0}, {"zyk_QUAT", 0}, {"zyk_PROJ", 3}});
    }

    // The header generator and processor the back end pairs.
    [[nodiscard]] std::unique_ptr<shader_processor> make_processor() const
    {
        std::unique_ptr<shader_processor> processor;
        std::unique_ptr<shader_header_generator> generator;
        switch (context.get_type()) {
        case backend_context_type::gl:
            processor = std::make_unique<shader_processor>();
            generator = std::make_unique<glsl3_shader_header_generator>(fx, manager, context);
            break;
        case backend_context_type::wgpu:
            processor = std::make_unique<spirv_shader_processor>(std::make_unique<glslang_shader_compiler>());
            generator = std::make_unique<glsl3_shader_header_generator>(fx, manager, context);
            break;
        case backend_context_type::wgl1:
            processor = std::make_unique<shader_processor>();
            generator = std::make_unique<glsl1_shader_header_generator>(fx, manager);
            break;
        }
        processor->set_header_generator(std::move(generator));
        return processor;
    }

    // What the renderer compiles for both stages of a built-in material
    // (with its variant define when asked), its parameters declared in a
    // params list of their own, added the first time.
    [[nodiscard]] std::pair<std::string, std::string> process_builtin(
        const builtin_material& builtin, bool with_variant = false)
    {
        assets::material material(builtin.name, nullptr, "", "");
        builtin.make(material);
        if (std::find(m_builtin_lists.begin(), m_builtin_lists.end(), builtin.name) == m_builtin_lists.end()) {
            std::vector<std::pair<std::string, std::uint32_t>> parameters;
            for (const auto& p : material.get_parameters()) {
                parameters.emplace_back(p->get_name(), 0);
            }
            add_list(builtin.name, parameters);
            m_builtin_lists.emplace_back(builtin.name);
        }
        shader_description description;
        description.name = builtin.name;
        if (with_variant) {
            description.defines = {material.get_variant_define()};
        }
        return {process(description, material.get_vertex_source(), 0),
            process(description, material.get_fragment_source(), 1)};
    }

    [[nodiscard]] std::pair<std::string, std::string> process_builtin(const builtin_program& program)
    {
        return process_builtin(*program.material, program.with_variant);
    }

    [[nodiscard]] std::string process(const shader_description& description, const std::string& source,
        std::uint32_t stage) const
    {
        renderer_common::preprocessor_args args;
        args.defines = description.defines;
        args.current_file = stage == 0 ? description.vertex_file_name : description.fragment_file_name;
        std::string out;
        make_processor()->process(out, description, source, stage, args);
        return out;
    }

    std::optional<log_capture> log;
    resource_manager resources;
    ::rak::fx_resources fx;
    rak_resources_manager manager;
    backend_context_stub context;

private:
    std::vector<std::string> m_builtin_lists;

    // The scene's type of each GPU parameter type (0 vec4 ... 3 mat4).
    static parameter::type scene_type(std::uint32_t gpu_type)
    {
        const parameter::type types[] = {parameter::type::vec4, parameter::type::mat2x4, parameter::type::mat3x4,
            parameter::type::mat4x4};
        return types[gpu_type];
    }
};

} // namespace zyk::testing
