/*
 * Encodes the passes that prepare face textures and the warp field of face morphs. Both encoders
 * fetch pass, mesh and shader ids from builders in the backend context, and return before
 * begin_encode while their builder has nothing built. The morph encoder depends on
 * assign_draw_bits having run first, since that collects the entities encode_commands walks; the
 * face encoder reads its faces from the resource manager instead.
 */
#include <zyk/scene/internal/render/rak_renderer/encoders/face_and_morph_encoders.hpp>

#include <zyk/scene/internal/assets/mesh.hpp>
#include <zyk/scene/internal/assets/morphing.hpp>
#include <zyk/scene/internal/entity.hpp>
#include <zyk/scene/internal/layer.hpp>
#include <zyk/scene/internal/render/rak_renderer/backend_context.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/face_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/morph_builder.hpp>
#include <zyk/scene/internal/render/rak_renderer/builders/rak_resources_manager.hpp>
#include <zyk/scene/internal/render_list.hpp>
#include <zyk/scene/interfaces/face_morphing.hpp>

namespace zyk {

namespace {

constexpr std::uint64_t all_ones = ~std::uint64_t{0};
constexpr std::uint64_t low_32_bits = 0xFFFFFFFFull;

} // namespace

face_commands_encoder::face_commands_encoder(rak_resources_manager* resources, backend_context& context)
    : render_commands_encoder("face_commands_encoder", resources)
    , m_context(&context)
{
}

face_commands_encoder::~face_commands_encoder() = default;

// Leaves the counter and mask as they came in, so this encoder claims no bits of its own.
void face_commands_encoder::assign_draw_bits(render_list& /*list*/, std::uint64_t& /*counter*/, std::uint64_t& /*mask*/)
{
}

void face_commands_encoder::encode_commands(render_list& /*list*/, commands& out)
{
    auto& faces = m_context->get_face_builder();
    if (!faces.is_built()) {
        return;
    }
    begin_encode();
    // The face encoder stays in its first encoding, so the static positions
    // are drawn every frame.
    if (is_first_encode()) {
        encode_pass_with_draw([&] { return faces.get_static_position_pass(); },
            [&] { return faces.get_static_position_drawable(); }, [&] { return faces.get_static_position_shader(); },
            out);
    }
    for (const face_record& face : resources().get_faces()) {
        // One mesh serves the face's three passes. The lambdas hold the loop's `face` by
        // reference, so they must not be kept beyond this iteration.
        const auto mesh = [&] { return face.face_mesh_handle; };
        encode_pass_with_draw([&] { return face.uv_morph_pass; }, mesh, [&] { return face.uv_morph_shader; }, out);
        encode_pass_with_draw(
            [&] { return face.auto_morph_pass; }, mesh, [&] { return face.auto_morph_shader; }, out);
        encode_pass_with_draw([&] { return face.fisheye_pass; }, mesh, [&] { return face.fisheye_shader; }, out);
    }
    // Passes true where the morph encoder passes false; the static-position branch above relies on
    // this encoder remaining in its first encoding.
    end_encode(true);
}

morph_draw_commands_encoder::morph_draw_commands_encoder(rak_resources_manager* resources, backend_context& context)
    : render_commands_encoder("morph_draw_commands_encoder", resources)
    , m_context(&context)
{
}

morph_draw_commands_encoder::~morph_draw_commands_encoder() = default;

void morph_draw_commands_encoder::assign_draw_bits(render_list& list, std::uint64_t& counter, std::uint64_t& /*mask*/)
{
    // Goes up by one however many morph entities the list holds, even none.
    ++counter;
    for (const auto& task : list.get_tasks()) {
        for (const auto& item : static_cast<const layer&>(*task.layer).get_entities()) {
            if (item->has_component(interfaces::component_type::face_morphing)) {
                m_morph_entities.push_back(std::static_pointer_cast<entity>(item));
            }
        }
    }
}

void morph_draw_commands_encoder::encode_commands(render_list& /*list*/, commands& out)
{
    auto& morphs = m_context->get_morph_builder();
    if (!morphs.is_morph_built()) {
        return;
    }
    begin_encode();
    const morph_settings settings = morphs.get_settings();
    add_pass_command(morphs.get_draw_pass(), out);
    for (const auto& item : m_morph_entities) {
        // An inactive entity is skipped even in the first encoding, whereas a disabled morph on an
        // active entity is still encoded that once.
        if (!item->is_active()) {
            continue;
        }
        const auto morphing = item->get_component(interfaces::component_type::face_morphing)->as_face_morphing();
        if (!morphing->is_enabled() && !is_first_encode()) {
            continue;
        }
        const auto asset = morphing->get_morphing();
        // Without an asset the warp mesh is null too, so the test below stops at its first half
        // and never dereferences the missing asset.
        const auto warp_mesh = asset ? asset->get_warp_mesh() : nullptr;
        // A morph made after set-up is never built: it draws nothing.
        if (!warp_mesh || static_cast<assets::morphing&>(*asset).get_morph_id() == invalid_id) {
            continue;
        }
        morph_record& record = resources().get_morph(static_cast<assets::morphing&>(*asset).get_morph_id());
        const std::uint32_t mesh_handle = static_cast<assets::mesh&>(*warp_mesh).get_mesh_id();
        // The record follows the asset's current warp mesh, so a mesh swapped after set-up is used
        // from the next encoding. A mesh without an id yet is stored as invalid_id and skipped
        // below.
        if (record.mesh_handle != mesh_handle) {
            record.mesh_handle = mesh_handle;
        }
        if (record.mesh_handle == invalid_id) {
            continue;
        }
        // The same mesh is drawn once per shader: a count of 3 uses shader_ids 0, 1 and 2, so the
        // record must hold at least morph_draw_count of them. The entity's index goes along with
        // each draw.
        for (std::uint32_t i = 0; i < settings.morph_draw_count; ++i) {
            add_mesh_draw_commands(record.mesh_handle, record.shader_ids.at(i), low_32_bits,
                static_cast<std::uint32_t>(item->get_index()), out);
        }
    }
    // The resolve has to follow the last morph draw and come before the blurs, or they would work
    // without this frame's warp. The blit takes GPU pass indices, whereas add_pass_command takes
    // the renderer's own pass ids, hence the lookups.
    if (settings.resolve_blit) {
        add_blit_command(resources().get_pass(morphs.get_draw_pass()).gpu_pass_index,
            resources().get_pass(morphs.get_blit_pass()).gpu_pass_index, all_ones, out);
    }
    // Both blurs are encoded even if no entity was drawn above. They cover the screen with one
    // shared drawable and pass 0 and 1 where the morph draws pass an entity index.
    add_pass_command(morphs.get_horizontal_blur_pass(), out);
    add_mesh_draw_commands(morphs.get_fullscreen_drawable(), morphs.get_horizontal_blur_shader(), low_32_bits, 0, out);
    add_pass_command(morphs.get_vertical_blur_pass(), out);
    add_mesh_draw_commands(morphs.get_fullscreen_drawable(), morphs.get_vertical_blur_shader(), low_32_bits, 1, out);
    end_encode(false);
}

} // namespace zyk
