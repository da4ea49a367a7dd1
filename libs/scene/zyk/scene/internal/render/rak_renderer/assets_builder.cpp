/*
 * Passes the scene's assets to the builders of one backend context, and a render list to its
 * encoders. What the builders append lands in the resources and the manager held here, so it
 * survives a change of context. The build and encode calls use the context without testing it, so
 * a backend type has to be set before them. Around each parameter block the class also keeps
 * atomic counts of bytes and declarations, from which the room checks and the estimate of a
 * program's memory are worked out.
 */
#include <zyk/scene/internal/render/rak_renderer/assets_builder.hpp>

#include <zyk/scene/internal/render/rak_renderer/backend_contexts.hpp>
#include <zyk/renderer_common/texture_limits.hpp>
#include <zyk/renderer_common/uniform_limits.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/face_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/mesh_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/morph_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/parameters_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/passes/passes_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/shader_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/textures_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/encoders/render_commands_encoder.hpp>
#include <zyk/utils/error.hpp>

#include <algorithm>
#include <stdexcept>

namespace zyk {

// The constructor leaves the builder without a context, so construction and the choice of a back
// end are joined here. An unsupported type throws out of this call and no builder is handed out.
std::shared_ptr<common_assets_builder> common_assets_builder::create(backend_context_type type)
{
    auto builder = std::make_shared<common_assets_builder>();
    builder->set_backend_type(type);
    return builder;
}

common_assets_builder::common_assets_builder() = default;

// The context is declared after the resources and the manager, so it would go first anyway; the
// explicit reset keeps that true if the members are ever reordered.
common_assets_builder::~common_assets_builder()
{
    // The context's builders refer to the resources and the manager.
    m_context.reset();
}

std::uint32_t common_assets_builder::build_texture(const texture_description& description)
{
    return m_context->get_textures_builder().build(description);
}

std::uint32_t common_assets_builder::build_mesh(const mesh_description& description)
{
    return m_context->get_mesh_builder().build(description);
}

// Does nothing without a context, unlike the build calls, which need one.
void common_assets_builder::add_texture_candidates(std::uint32_t first_texture)
{
    if (m_context != nullptr) {
        m_context->get_shader_builder().add_candidates(first_texture);
    }
}

std::uint32_t common_assets_builder::build_shader(const shader_description& description)
{
    return m_context->get_shader_builder().build(description);
}

std::uint32_t common_assets_builder::build_parameters(const uniform_block_description& description)
{
    // Refused before anything is registered. Taken are the registered bytes alone; the expected
    // ones are added only in check_parameter_room.
    check_room("The parameter block `" + description.name + "`", m_parameter_bytes.load(), uniform_bytes(description));
    // Counted from what was registered, a block refused half-way included.
    const auto count_bytes = [this] {
        // Summed into a local and stored once, so a thread that reads the atomic meanwhile sees
        // the old total or the new one, never a partial sum.
        std::uint64_t total = 0;
        for (const auto& parameter : m_resources.parameters_) {
            total += ::rak::parameter_size(parameter.type_);
        }
        m_parameter_bytes = total;
    };
    std::uint32_t id = invalid_id;
    try {
        id = m_context->get_parameters_builder().build(description);
    } catch (...) {
        count_bytes();
        throw;
    }
    count_bytes();
    // The header generators declare a per-draw list as one array.
    m_declared_parameters += description.is_array ? 1 : description.members.size();
    return id;
}

// A weighted sum: a fixed base, then a price for each byte of code, macros and source and for each
// parameter, since the declarations are part of every program's header. It reads only atomics and
// the table of limits.
std::size_t common_assets_builder::program_bytes(
    std::size_t code_bytes, std::size_t macro_bytes, std::size_t source_bytes) const noexcept
{
    const memory_bounds::program_weights& cost = m_limits->program;
    // The expected count is signed and is held at 0 before the cast, as a negative value would
    // turn into a huge unsigned one. With 10 declared, an expectation of 2 gives 12 and one of -2
    // gives 10.
    const std::size_t parameters =
        m_declared_parameters.load() + static_cast<std::size_t>(std::max<std::ptrdiff_t>(m_expected_parameters.load(), 0));
    return cost.base + code_bytes * cost.per_code_byte + macro_bytes * cost.per_macro_byte +
        source_bytes * cost.per_source_byte +
        parameters * cost.per_declared_parameter;
}

// Adds to the running expectation, so a negative pair takes back what an earlier call announced.
// The two counters change one after the other, and a reader in between can see the new count with
// the old bytes.
void common_assets_builder::expect_parameters(std::ptrdiff_t count, std::ptrdiff_t bytes) noexcept
{
    m_expected_parameters += count;
    m_expected_bytes += bytes;
}

// Unlike build_parameters, this counts the announced bytes as taken along with the registered
// ones. A request smaller than smallest_uniform is checked as if it had that size.
void common_assets_builder::check_parameter_room(const std::string& what, std::size_t bytes) const
{
    const auto expected = static_cast<std::uint64_t>(std::max<std::ptrdiff_t>(m_expected_bytes.load(), 0));
    check_room(what, m_parameter_bytes.load() + expected,
        std::max<std::uint64_t>(bytes, smallest_uniform));
}

void common_assets_builder::check_room(const std::string& what, std::uint64_t taken, std::uint64_t needed) const
{
    const std::uint64_t limit = m_largest_uniform_block;
    // The room left is compared with the need, so that taken + needed cannot overflow in the test,
    // and the min keeps the subtraction from wrapping. With a limit of 16384 and 16000 taken, 384
    // more pass and 385 are refused; with 20000 taken the room is 0. A limit of 0 means that no
    // limit is known and nothing is refused.
    if (limit != 0 && needed > limit - std::min(taken, limit)) {
        ZYK_THROW(std::length_error, what << " would take the effect's parameters to " << taken + needed
            << " bytes, past the " << limit << " bytes of a uniform block on " << m_limits->name);
    }
}

std::uint32_t common_assets_builder::build_pass(const pass_description& description)
{
    return m_context->get_passes_builder().build(description);
}

std::uint32_t common_assets_builder::build_face(const face_description& description)
{
    return m_context->get_face_builder().build(description);
}

std::uint32_t common_assets_builder::build_morph(const morph_description& description)
{
    return m_context->get_morph_builder().build(description);
}

// Mask and counter both restart at 0 on each call, so the numbering does not go on from an earlier
// list.
void common_assets_builder::assign_draw_bits(render_list& list, std::uint64_t& mask)
{
    mask = 0;
    std::uint64_t counter = 0;
    m_context->get_commands_encoder().assign_draw_bits(list, counter, mask);
}

void common_assets_builder::encode_commands(render_list& list, std::vector<::rak::render_command>& commands)
{
    m_context->get_commands_encoder().encode_commands(list, commands);
}

std::uint32_t common_assets_builder::get_draw_bit(const std::string& name)
{
    return m_manager.has_draw_bit(name) ? m_manager.get_draw_bit(name) : 0;
}

const params_list_record& common_assets_builder::get_params_list(std::uint32_t id)
{
    return m_manager.get_params_list(id);
}

const mesh_record& common_assets_builder::get_mesh(std::uint32_t id)
{
    return m_manager.get_mesh(id);
}

face_view common_assets_builder::get_face(std::uint32_t id)
{
    return m_manager.get_face(id);
}

const morph_record& common_assets_builder::get_morph(std::uint32_t id)
{
    return m_manager.get_morph(id);
}

void common_assets_builder::set_backend_type(backend_context_type type)
{
    // Setting the same type again keeps the context and does not ask for the limits anew, even if
    // another OpenGL context has become current since.
    if (m_context && m_context->get_type() == type) {
        return;
    }
    // OpenGL's limits are asked now: the effect is set up on the thread that
    // holds the OpenGL context, its scripts load on threads of their own.
    std::unique_ptr<backend_context> context;
    // Each case makes its context before it touches the limits, and the default case throws before
    // any member changes, so an unsupported type leaves the previous back end in place. The new
    // context works on the same resources and manager as the old one, so ids handed out earlier
    // still refer to the same tables.
    switch (type) {
    case backend_context_type::gl:
        context = std::make_unique<gl_backend_context>(m_resources, m_manager);
        m_largest_texture_side = renderer_common::gl_largest_texture_side();
        m_largest_uniform_block = renderer_common::gl_largest_uniform_block();
        m_limits = &memory_bounds::opengl;
        break;
    case backend_context_type::wgl1:
        context = std::make_unique<wgl1_backend_context>(m_resources, m_manager);
        m_largest_texture_side = renderer_common::gl_largest_texture_side();
        // OpenGL ES 2 has no uniform blocks: its parameters are held to nothing here.
        m_largest_uniform_block = 0;
        m_limits = &memory_bounds::opengl;
        break;
    case backend_context_type::wgpu:
        context = std::make_unique<wgpu_backend_context>(m_resources, m_manager);
        // These limits come from the memory table, so no graphics context has to be current for
        // this back end.
        m_largest_texture_side = memory_bounds::webgpu.largest_side;
        m_largest_uniform_block = memory_bounds::webgpu.largest_uniform_block;
        m_limits = &memory_bounds::webgpu;
        break;
    default:
        ZYK_THROW(std::runtime_error, "unsupported backend type.");
    }
    // The old context goes after the new one is in place; what its builders
    // appended stays in the resources and the manager.
    std::swap(m_context, context);
}

std::optional<backend_context_type> common_assets_builder::get_backend_type()
{
    return m_context ? std::optional(m_context->get_type()) : std::nullopt;
}

} // namespace zyk
