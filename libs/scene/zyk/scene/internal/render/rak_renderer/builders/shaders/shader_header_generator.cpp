/*
 * Writes the GLSL declarations that precede effect shader source and runs them through the shader
 * preprocessor. The text holds precision lines, the draw-id uniform and the parameters read from
 * the resource manager's params lists, while the preprocessor arguments start from one shared set
 * to which each generator adds its own target version. The glsl3 form gathers the parameters in a
 * uniform block whose layout depends on the back end; the glsl1 form writes them as separate
 * uniforms. The generators keep plain pointers to the objects they are given, which must therefore
 * outlive them.
 */
#include <zyk/scene/internal/render/rak_renderer/builders/shaders/shader_header_generator.hpp>

#include <zyk/rak/fx_resources.hpp>
#include <zyk/scene/internal/render/rak_renderer/backend_context.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/rak_resources_manager.hpp>

#include <stdexcept>

namespace zyk {

namespace {

using renderer_common::preprocessor_args;
using renderer_common::shader_version;

// One declaration line per params list (arrays) or per parameter, with the
// type name the dialect gives each GPU parameter type.
template<typename TypeName>
void declare_parameters(std::string& out, const ::rak::fx_resources& resources, const rak_resources_manager& manager,
    TypeName type_name)
{
    // A per-draw list becomes one array: with glsl3 names, a list "a" of type 3 and count 8 gives
    // "mat4 a [8];". Its single entries are then not declared.
    for (const auto& list : manager.get_params_lists()) {
        if (list.per_draw) {
            out += type_name(list.per_draw_type);
            out += " " + list.name + " [" + std::to_string(list.per_draw_count) + "];\n";
            continue;
        }
        // The entry gives the type and the index finds the name in the GPU resources. The order of
        // the lists and entries becomes the member order of the glsl3 block, and with it the
        // member offsets.
        for (const auto& [index, type] : list.entries) {
            out += type_name(type);
            out += " " + resources.parameters_.at(index).name_ + ";\n";
        }
    }
}

// Each step up adds a column of four floats: 0 is one column, 1 is two, 2 is three, and 3 or
// anything above is mat4. There is no "uniform" here because these lines become members of a
// block.
const char* glsl3_type_name(std::uint32_t type)
{
    switch (type) {
    case 0:
        return "vec4";
    case 1:
        return "mat2x4";
    case 2:
        return "mat3x4";
    default:
        return "mat4";
    }
}

// GLSL ES 1.00 has neither uniform blocks nor non-square matrices, so each name carries its own
// qualifier and types 1 and 2 are refused.
const char* glsl1_type_name(std::uint32_t type)
{
    switch (type) {
    case 0:
        return "uniform vec4";
    case 3:
        return "uniform mat4";
    default:
        throw std::runtime_error("unsupported webgl1 uniform type.");
    }
}

} // namespace

void shader_header_generator::preprocess_header(std::string& out, const std::string& header,
    const preprocessor_args& args)
{
    out = renderer_common::shader_preprocessor::preprocess(header.c_str(), args);
}

preprocessor_args shader_header_generator::common_preprocessor_args()
{
    preprocessor_args args;
    args.shader_syntax = renderer_common::shader_syntax_type::glsl;
    args.target_version = shader_version::no_version;
    args.process_includes = true;
    args.include_dirs.clear();
    args.current_file.clear();
    args.reserved_flag = false;
    // Each entry is a macro name, a space and its replacement. A shader that writes zyk_MVP gets
    // (zyk_PROJ * zyk_MV_[rak_DrawID]), because the inner zyk_MV is expanded in turn; this is how
    // one name reads the element of the current draw.
    args.defines = {
        "zyk_ANIM zyk_ANIM_[rak_DrawID]",
        "zyk_ANIMKEY float(zyk_ANIM.x)",
        "zyk_MV zyk_MV_[rak_DrawID]",
        "zyk_MVP (zyk_PROJ * zyk_MV)",
        "RAK",
    };
    args.extensions.clear();
    return args;
}

glsl3_shader_header_generator::glsl3_shader_header_generator(const ::rak::fx_resources& resources,
    const rak_resources_manager& manager, const backend_context& context)
    : m_resources(&resources)
    , m_manager(&manager)
    , m_context(&context)
{
}

void glsl3_shader_header_generator::get_preprocessor_args(preprocessor_args& out)
{
    out = common_preprocessor_args();
    switch (m_context->get_type()) {
    case backend_context_type::gl:
        out.target_version = shader_version::glsl_410_core;
        return;
    case backend_context_type::wgpu:
        out.target_version = shader_version::glsl_450;
        return;
    case backend_context_type::wgl1:
        break;
    }
    throw std::runtime_error("Tried to preprocess glsl3 shaders with invalid backend type.");
}

void glsl3_shader_header_generator::generate_header(std::string& out, const shader_description& /*description*/,
    const std::string& /*source*/)
{
    // The arguments first: they refuse a back end this generator does not
    // write for.
    preprocessor_args args;
    get_preprocessor_args(args);
    const bool wgpu = m_context->get_type() == backend_context_type::wgpu;

    std::string header = "precision highp float;\n"
                         "precision mediump int;\n"
                         "precision lowp sampler3D;\n"
                         "precision highp samplerCube;\n"
                         "precision highp sampler2DArray;\n";
    // GLSL for Vulkan takes no loose uint uniform, so wgpu gets a block of its own for the draw
    // id.
    header += wgpu ? "layout( set = 0, binding = 1 ) uniform u_draw_id\n{\n\tuint rak_DrawID;\n};\n"
                   : "uniform uint rak_DrawID;\n";
    // The block stays open until the "};" added after the parameters. It has no instance name, so
    // shaders use the members by their bare names.
    header += wgpu ? "layout( set = 0, binding = 0 ) uniform u_global_data\n{\n" : "layout(std140) uniform rak_global\n{\n";
    declare_parameters(header, *m_resources, *m_manager, glsl3_type_name);
    header += "};\n";
    preprocess_header(out, header, args);
}

glsl1_shader_header_generator::glsl1_shader_header_generator(const ::rak::fx_resources& resources,
    const rak_resources_manager& manager)
    : m_resources(&resources)
    , m_manager(&manager)
{
}

void glsl1_shader_header_generator::get_preprocessor_args(preprocessor_args& out)
{
    out = common_preprocessor_args();
    out.target_version = shader_version::glsl_es_100;
    out.extensions = {"GL_EXT_shader_texture_lod : enable", "GL_OES_standard_derivatives : enable"};
}

void glsl1_shader_header_generator::generate_header(std::string& out, const shader_description& /*description*/,
    const std::string& /*source*/)
{
    // The draw id is an int here since GLSL ES 1.00 has no unsigned integers.
    std::string header = "precision highp float;\n"
                         "precision highp int;\n"
                         "precision highp samplerCube;\n"
                         "precision highp sampler2D;\n"
                         "uniform int rak_DrawID;\n";
    // An unsupported type throws here, before `out` is written.
    declare_parameters(header, *m_resources, *m_manager, glsl1_type_name);
    preprocessor_args args;
    get_preprocessor_args(args);
    preprocess_header(out, header, args);
}

} // namespace zyk
