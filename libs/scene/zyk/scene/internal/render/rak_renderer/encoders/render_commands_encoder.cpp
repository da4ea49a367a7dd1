/*
 * Appends begin-pass, draw and blit records to a caller's vector, finding passes and meshes by
 * handle in the resources manager. A draw record names no pass, so it belongs to the pass begun
 * last before it, and the append order is part of the result. Two once-flags in each encoder
 * confine command logging to one encoding, while the aggregate only forwards its calls to the
 * encoders it holds.
 */
#include <zyk/scene/internal/render/rak_renderer/encoders/render_commands_encoder.hpp>

#include <zyk/scene/internal/render/rak_renderer/builders/rak_resources_manager.hpp>

#include <utility>

namespace zyk {

namespace {

// The meaning of target_idx depends on the type: a GPU pass index for begin_pass, the destination
// pass index for blit and a drawable index for draw.
rak::render_command make_command(std::uint64_t mask, rak::command_type type, std::uint32_t shader,
    std::uint32_t target, std::uint32_t draw_id)
{
    rak::render_command command{};
    command.condition_mask = mask;
    command.type = type;
    command.shader_idx = shader;
    command.target_idx = target;
    command.draw_id = draw_id;
    return command;
}

} // namespace

// The manager is kept as a raw pointer that is not freed here, so it must outlive the encoder.
render_commands_encoder::render_commands_encoder(const char* name, rak_resources_manager* resources)
    : logged_object(name)
    , m_resources(resources)
{
}

render_commands_encoder::~render_commands_encoder() = default;

void render_commands_encoder::add_pass_command(std::uint32_t pass_handle, commands& out)
{
    const pass_record& pass = m_resources->get_pass(pass_handle);
    out.push_back(make_command(pass.condition_mask, rak::command_type::begin_pass, 0, pass.gpu_pass_index, rak::no_index));
    if (m_log_commands != 0) {
        ZYK_LOG_DEBUG(get_logger()) << "pass begin command added. pass id: " << pass.gpu_pass_index
                                    << ". cond bits: " << pass.condition_mask;
    }
}

void render_commands_encoder::add_mesh_draw_commands(std::uint32_t mesh_handle, std::uint32_t shader_id,
    std::uint64_t condition_mask, std::uint32_t draw_id, commands& out)
{
    // A mesh with drawables 4 and 7 yields two draws that differ only in target_idx; one without
    // drawables yields none.
    const mesh_record& mesh = m_resources->get_mesh(mesh_handle);
    for (const std::uint32_t drawable : mesh.drawable_ids) {
        add_draw_command(shader_id, condition_mask, drawable, draw_id, out);
    }
}

void render_commands_encoder::add_draw_command(std::uint32_t shader_id, std::uint64_t condition_mask,
    std::uint32_t drawable_index, std::uint32_t draw_id, commands& out)
{
    out.push_back(make_command(condition_mask, rak::command_type::draw, shader_id, drawable_index, draw_id));
    if (m_log_commands != 0) {
        // The signed cast prints a draw id with all bits set as -1.
        ZYK_LOG_DEBUG(get_logger()) << "draw command added. drawable id: " << drawable_index
                                    << ". shader id: " << shader_id << ". cond bits: " << condition_mask
                                    << ". draw id " << static_cast<std::int32_t>(draw_id);
    }
}

void render_commands_encoder::add_blit_command(std::uint32_t source_pass_index,
    std::uint32_t destination_pass_index, std::uint64_t condition_mask, commands& out)
{
    out.push_back(make_command(condition_mask, rak::command_type::blit, 0, destination_pass_index, rak::no_index));
    if (m_log_commands != 0) {
        ZYK_LOG_DEBUG(get_logger()) << "blit command added. src pass id: " << source_pass_index
                                    << ". dst pass id: " << destination_pass_index
                                    << ". cond bits: " << condition_mask;
    }
}

void render_commands_encoder::encode_pass_with_draw(
    const id_function& pass_id, const id_function& mesh_id, const id_function& shader_id, commands& out)
{
    // All three handles are resolved before the first append, so a throw from a function or from
    // the pass lookup leaves the vector as it was.
    const std::uint32_t pass_handle = pass_id();
    const std::uint64_t mask = m_resources->get_pass(pass_handle).condition_mask;
    const std::uint32_t mesh_handle = mesh_id();
    const std::uint32_t shader = shader_id();
    add_pass_command(pass_handle, out);
    add_mesh_draw_commands(mesh_handle, shader, mask, 0, out);
}

void render_commands_encoder::begin_encode()
{
    std::call_once(m_start_flag, [this] { m_log_commands = 1; });
}

void render_commands_encoder::end_encode(bool first_encode_after)
{
    // Only the first call has an effect: the flag is then spent, and a later call with another
    // argument leaves m_first_encode unchanged.
    std::call_once(m_end_flag, [this, first_encode_after] {
        m_log_commands = 0;
        m_first_encode = first_encode_after ? 1 : 0;
    });
}

render_commands_encoders_aggregate::render_commands_encoders_aggregate(rak_resources_manager* resources)
    : render_commands_encoder("render_commands_encoders_aggregate", resources)
{
}

render_commands_encoders_aggregate::~render_commands_encoders_aggregate() = default;

void render_commands_encoders_aggregate::add_encoder(std::unique_ptr<render_commands_encoder> encoder)
{
    // The position in this vector fixes the order of the commands in the frame. A null encoder
    // must not be added, since both loops below dereference each entry.
    m_encoders.push_back(std::move(encoder));
}

void render_commands_encoders_aggregate::assign_draw_bits(
    render_list& list, std::uint64_t& counter, std::uint64_t& mask)
{
    for (const auto& encoder : m_encoders) {
        // Counter and mask go by reference, so an encoder sees what the ones before it left there.
        encoder->assign_draw_bits(list, counter, mask);
    }
}

void render_commands_encoders_aggregate::encode_commands(render_list& list, commands& out)
{
    for (const auto& encoder : m_encoders) {
        encoder->encode_commands(list, out);
    }
}

} // namespace zyk
