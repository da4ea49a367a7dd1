/*
 * Collects shader sources, sampler bindings, parameters and render state, estimates the memory
 * they will cost, and turns them into one or two GPU programs. Until build runs, bindings,
 * parameters and the variant define can change freely; afterwards m_built freezes whatever the
 * programs were laid out with, and the calls that would alter it do nothing. New sources are
 * weighed against the load budget before they replace the old ones. At draw time use_variant picks
 * which program id is handed out.
 */
#include <zyk/scene/internal/assets/material.hpp>

#include <zyk/scene/internal/assets/image.hpp>
#include <zyk/scene/internal/gpu_asset_builder.hpp>
#include <zyk/renderer_common/shader_expansion.hpp>
#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/memory_bounds.hpp>

#include <algorithm>
#include <string>
#include <string_view>

namespace zyk::assets {

namespace {

// The bytes of a shader source outside its comments and blank space: what
// the compiler turns into code.
std::size_t code_bytes(std::string_view source) noexcept
{
    std::size_t bytes = 0;
    // Each branch leaves i on the last byte of what it skips, and the loop's increment steps past
    // it. For "a = 1; // x" the count is 4: a, =, 1 and the semicolon. A comment that never ends
    // moves i to the end of the source, which stops the loop.
    for (std::size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        if (c == '/' && i + 1 < source.size() && source[i + 1] == '/') {
            i = std::min(source.find('\n', i), source.size());
        } else if (c == '/' && i + 1 < source.size() && source[i + 1] == '*') {
            const std::size_t end = source.find("*/", i + 2);
            i = end == std::string_view::npos ? source.size() : end + 1;
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') {
            ++bytes;
        }
    }
    return bytes;
}

} // namespace

material::program_code material::code_of(std::string_view vertex_source, std::string_view fragment_source)
{
    // Past the bound of a shader's text the count stops at bound + 1 bytes,
    // which every back end's weight puts past any memory bound (the text
    // would be refused before it is compiled all the same).
    constexpr std::size_t bound = memory_bounds::shader_file_bytes;
    return {code_bytes(vertex_source) + code_bytes(fragment_source),
        renderer_common::macro_growth_within(vertex_source, bound)
            + renderer_common::macro_growth_within(fragment_source, bound)};
}

// Members are initialised in the order the class declares them, not the order written here.
// m_parameters comes before m_name, so it reads the name before it is moved away, and m_code comes
// after both sources, which it reads through the members because the arguments are already moved
// from. Reordering the declarations would break this.
material::material(std::string name, gpu_asset_builder* builder, std::string vertex_source, std::string fragment_source)
    : m_parameters(builder, "material `" + name + "`")
    , m_name(std::move(name))
    , m_vertex_source(std::make_shared<const std::string>(std::move(vertex_source)))
    , m_fragment_source(std::make_shared<const std::string>(std::move(fragment_source)))
    , m_code(code_of(*m_vertex_source, *m_fragment_source))
    , m_builder(builder)
{
}

std::string material::get_name()
{
    return m_name;
}

void material::add_parameter(const std::shared_ptr<interfaces::parameter>& parameter)
{
    m_parameters.add(parameter);
}

std::vector<std::shared_ptr<interfaces::parameter>> material::get_parameters()
{
    return m_parameters.get_parameters();
}

void material::remove_parameter(const std::shared_ptr<interfaces::parameter>& parameter)
{
    // A built material keeps its parameters, since its block was registered with them; the call is
    // then ignored without an error.
    if (!m_built) {
        m_parameters.remove(parameter);
    }
}

std::shared_ptr<interfaces::parameter> material::find_parameter(const std::string& name)
{
    return m_parameters.find(name);
}

void material::set_geometry_topology(std::uint32_t topology)
{
    m_topology = static_cast<zyk::topology>(topology);
}

std::uint32_t material::get_geometry_topology()
{
    return static_cast<std::uint32_t>(m_topology);
}

std::size_t material::held_bytes() const noexcept
{
    // One program, or both variants.
    return held_bytes_with(*m_vertex_source, *m_fragment_source, m_code, m_variant_define.empty() ? 1 : 2);
}

std::size_t material::held_bytes_with(
    std::string_view vertex_source, std::string_view fragment_source, const program_code& code,
    std::size_t programs) const noexcept
{
    std::size_t bytes = m_name.size() + vertex_source.size() + fragment_source.size();
    // A binding counts its own size and its sampler name, but not the image it points to.
    for (const auto& binding : m_samplers) {
        bytes += sizeof(binding) + binding.first.size();
    }
    // Programs are weighed only when a builder can estimate them and both sources have text. With
    // two variants the estimate for one program is simply doubled, as both come from the same
    // sources.
    if (m_builder != nullptr && !vertex_source.empty() && !fragment_source.empty()) {
        bytes += programs * m_builder->program_bytes(
            code.own, code.macros, vertex_source.size() + fragment_source.size());
    }
    return bytes;
}

void material::add_image(const std::string& sampler, const std::shared_ptr<interfaces::image>& image)
{
    const auto bound = std::find_if(
        m_samplers.begin(), m_samplers.end(), [&](const sampler_binding& b) { return b.first == sampler; });
    // A known sampler takes the new image in place, even after the build, because its index stays
    // the same. A new sampler would need a slot that the built programs do not have, so it is
    // added only before the build and otherwise dropped silently.
    if (bound != m_samplers.end()) {
        bound->second = image;
    } else if (!m_built) {
        m_samplers.emplace_back(sampler, image);
    }
}

std::vector<std::shared_ptr<interfaces::image>> material::get_images()
{
    std::vector<std::shared_ptr<interfaces::image>> images;
    images.reserve(m_samplers.size());
    for (const auto& binding : m_samplers) {
        images.push_back(binding.second);
    }
    return images;
}

void material::remove_image(const std::string& sampler)
{
    // Erasing a binding moves every later one down by one index, which would no longer match the
    // programs once they are built.
    if (m_built) {
        return;
    }
    const auto bound = std::find_if(
        m_samplers.begin(), m_samplers.end(), [&](const sampler_binding& b) { return b.first == sampler; });
    if (bound != m_samplers.end()) {
        m_samplers.erase(bound);
    }
}

std::vector<std::string> material::get_samplers()
{
    std::vector<std::string> names;
    names.reserve(m_samplers.size());
    for (const auto& binding : m_samplers) {
        names.push_back(binding.first);
    }
    return names;
}

void material::set_state(const interfaces::state& state)
{
    m_state = state;
}

interfaces::state material::get_state()
{
    return m_state;
}

void material::set_shaders(std::string vertex_source, std::string fragment_source, std::string vertex_file_name,
    std::string fragment_file_name)
{
    set_shaders(std::make_shared<const std::string>(std::move(vertex_source)),
        std::make_shared<const std::string>(std::move(fragment_source)), std::move(vertex_file_name),
        std::move(fragment_file_name));
}

void material::set_shaders(std::shared_ptr<const std::string> vertex_source,
    std::shared_ptr<const std::string> fragment_source, std::string vertex_file_name, std::string fragment_file_name)
{
    // A script's upload (its thread's load budget) is refused before the
    // material can be built when its programs would take the script past
    // its memory bound: the material stays as it was.
    const program_code code = code_of(*vertex_source, *fragment_source);
    // Before the build a define is dropped further down, so the new sources make one program. A
    // built material keeps its define and therefore counts two.
    const std::size_t programs = m_built && !m_variant_define.empty() ? 2 : 1;
    std::string_view stem = vertex_file_name;
    // Only the error message uses the stem: "blur.vert" is reported as "blur".
    if (stem.ends_with(".vert")) {
        stem.remove_suffix(5);
    }
    // This has to stay ahead of the assignments, since a refusal throws and must leave the old
    // sources, code counts and file names together.
    load_budget::check(held_bytes_with(*vertex_source, *fragment_source, code, programs),
        "Unable to load material: " + std::string(stem) + ": its programs");
    m_vertex_source = std::move(vertex_source);
    m_fragment_source = std::move(fragment_source);
    m_code = code;
    m_vertex_file_name = std::move(vertex_file_name);
    m_fragment_file_name = std::move(fragment_file_name);
    // The programs of a built material stay as they were built.
    if (!m_built) {
        // The define belonged to the old sources. The choice goes back to 0 with it, as no second
        // program will be built for index 1 to name.
        m_variant_define.clear();
        m_variant = 0;
    }
}

void material::set_variant_define(std::string define)
{
    if (!m_built) {
        m_variant_define = std::move(define);
    }
}

void material::use_variant(bool with_define) noexcept
{
    // Without a define the second id is never filled in, so the request falls back to the first
    // program.
    m_variant = with_define && !m_variant_define.empty() ? 1 : 0;
}

void material::build()
{
    shader_description description;
    description.name = m_name;
    description.vertex_source = *m_vertex_source;
    description.fragment_source = *m_fragment_source;
    description.state = m_state;
    for (const auto& [sampler, image] : m_samplers) {
        // An empty binding, or an image that is not one of these assets, fails the cast and gets
        // invalid_id. The binding is still listed, so that the samplers after it keep their index.
        const auto* asset = dynamic_cast<const assets::image*>(image.get());
        const auto id = asset != nullptr ? static_cast<std::uint32_t>(asset->get_texture_id()) : invalid_id;
        description.samplers.emplace_back(sampler, id);
    }
    description.topology = m_topology;
    description.vertex_file_name = m_vertex_file_name;
    description.fragment_file_name = m_fragment_file_name;
    m_parameters.build();
    description.all_textures = true;
    m_program_ids[0] = m_builder->build_shader(description);
    if (!m_variant_define.empty()) {
        // The second program reuses the same description and differs only in the define, so both
        // variants share samplers, state and topology.
        description.defines = {m_variant_define};
        m_program_ids[1] = m_builder->build_shader(description);
    }
    // Set last: if a registration above throws, the material still counts as not built and can be
    // changed.
    m_built = true;
}

} // namespace zyk::assets
