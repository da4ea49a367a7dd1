/*
 * Carries the state of the scene to the render engine, one updater per kind of data: image pixels,
 * material parameters, face vertices, animation, matrices, morphs and sampler bindings. Each
 * update walks the assets or the entity tree and calls the engine with ids that set-up assigned,
 * passing over assets that have none yet. Per-entity values go to the uniform arrays at the
 * entity's number, so numbering has to come first. Pixel and vertex data are mostly lent without a
 * copy and must stay alive until the engine call returns.
 */
#include <zyk/scene/internal/render/rak_renderer/rak_updaters.hpp>

#include <zyk/scene/interfaces/face.hpp>
#include <zyk/scene/internal/asset_manager.hpp>
#include <zyk/scene/internal/assets/camera_texture.hpp>
#include <zyk/scene/internal/assets/material.hpp>
#include <zyk/scene/internal/assets/mesh.hpp>
#include <zyk/scene/internal/assets/morphing.hpp>
#include <zyk/scene/internal/assets/segmentation_masks/segmentation_mask.hpp>
#include <zyk/scene/internal/assets/text_texture.hpp>
#include <zyk/scene/internal/assets/texture.hpp>
#include <zyk/scene/internal/assets/video.hpp>
#include <zyk/scene/internal/camera.hpp>
#include <zyk/scene/internal/components/face_morphing.hpp>
#include <zyk/scene/internal/components/face_tracker.hpp>
#include <zyk/scene/internal/components/mesh_instance.hpp>
#include <zyk/scene/internal/components/transformation.hpp>
#include <zyk/scene/internal/entity.hpp>
#include <zyk/scene/internal/parameter.hpp>
#include <zyk/scene/internal/render/rak_renderer/beauty_morph_data.hpp>
#include <zyk/scene/internal/render/scene_updaters.hpp>
#include <zyk/scene/internal/scene.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/face_model_tables.hpp>
#include <zyk/video_player/video_texture.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace zyk {

namespace {

// The tracker's list holds three floats per vertex, so a full mesh is 9,924 floats.
constexpr std::size_t face_vertex_count = 3308;

entity& root_of(scene& scene)
{
    return static_cast<entity&>(*scene.get_root());
}

asset_manager& assets_of(scene& scene)
{
    return static_cast<asset_manager&>(*scene.get_asset_manager());
}

render_engine& engine_of(scene& scene)
{
    ZYK_ASSERT_MSG(scene.get_render_engine() != nullptr, "The scene has no render engine");
    return *scene.get_render_engine();
}

std::uint32_t texture_id_of(const interfaces::image& image)
{
    // The cast is to a reference, so an image that does not derive from assets::image raises
    // std::bad_cast instead of giving a wrong id.
    return static_cast<std::uint32_t>(dynamic_cast<const assets::image&>(image).get_texture_id());
}

// Assets made after set-up have no GPU resources until they are built: the
// updaters pass over them.
bool has_gpu_texture(const interfaces::image& image)
{
    return texture_id_of(image) != invalid_id;
}

bool has_gpu_mesh(const assets::mesh& mesh)
{
    return mesh.get_mesh_id() != invalid_id;
}

render_engine::extent flat_extent(std::uint32_t width, std::uint32_t height)
{
    // Only the first two places vary for a flat picture; the other two stay 1.
    return {width, height, 1, 1};
}

// Sends sizeof(values) bytes starting at values.data(), so T must keep its elements inside the
// object, as std::array does. A std::vector would compile but give the size of its header, not of
// its contents.
template<typename T>
void write_floats(render_engine& engine, std::uint32_t list, std::uint32_t block, const T& values)
{
    engine.update_parameters(
        list, block, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(values.data()), sizeof(values)));
}

} // namespace

void rak_images_updater::update(
    scene& scene, const frame_data& /*frame*/, const std::array<float, 4>& /*rotation*/, std::uint64_t /*time_ns*/)
{
    render_engine& engine = engine_of(scene);
    for (const auto& [name, image] : assets_of(scene).get_images()) {
        if (!has_gpu_texture(*image)) {
            continue;
        }
        const std::uint32_t id = texture_id_of(*image);
        switch (image->get_type()) {
        case interfaces::image_type::segmentation_mask: {
            const auto& mask = dynamic_cast<assets::segmentation_mask&>(*image);
            // A mask either lives in a texture of its own, which is handed over by handle, or in
            // memory, which is uploaded on each update; masks carry no changed flag here.
            if (mask.get_storage_mode() != 0) {
                engine.set_native_texture(id, mask.get_texture_handle());
            } else {
                engine.update_texture(
                    id, flat_extent(mask.get_width(), mask.get_height()), mask.get_format(), mask.get_data());
            }
            break;
        }
        case interfaces::image_type::texture: {
            auto& texture = dynamic_cast<assets::texture&>(*image);
            if (!texture.is_updated()) {
                break;
            }
            // The data is a variant, and only plain pixels can be replaced after the build. An
            // updated texture that holds the other kind ends the whole update with an exception.
            const auto* pixels = std::get_if<io::texture_data>(&texture.get_data());
            if (pixels == nullptr) {
                ZYK_THROW(std::runtime_error, "don't support update ktx images.");
            }
            // Empty pixels leave the updated flag set, so the upload is attempted again on the
            // next update.
            if (!pixels->pixels.empty()) {
                engine.update_texture(id, flat_extent(pixels->width, pixels->height), texture.get_pixel_format(),
                    data_t::create_non_owning(pixels->pixels.data(), pixels->pixels.size()));
                // Must follow the upload, which reads the pixels in place. The flag is cleared
                // even if the device refused them, because the engine logs a refusal and does not
                // throw.
                texture.pixels_uploaded();
                texture.set_updated(false);
            }
            break;
        }
        case interfaces::image_type::camera_texture: {
            const auto& camera = dynamic_cast<assets::camera_texture&>(*image);
            // Before the first camera frame the data is empty and the texture keeps what it has;
            // afterwards the current frame is uploaded on each update.
            if (camera.get_frame_data().size() != 0) {
                const size frame_size = camera.get_frame_size();
                engine.update_texture(id, flat_extent(frame_size.width, frame_size.height),
                    static_cast<pixel_format_code>(camera.get_pixel_format()), camera.get_frame_data());
            }
            break;
        }
        case interfaces::image_type::video: {
            auto& video = dynamic_cast<assets::video&>(*image);
            // With OpenGL the video supplies a native texture that is only rebound; the other two
            // back ends upload the decoded picture from memory.
            switch (m_gapi) {
            case interfaces::render_backend_type::wgpu:
            case interfaces::render_backend_type::webgl1: {
                const auto frame = video.get_current_frame();
                if (frame && frame->view().data != nullptr) {
                    const auto& view = frame->view();
                    // The decoder pads its rows; the upload takes them packed.
                    const std::size_t row = std::size_t{view.width} * 4;
                    // Declared outside the branch because the upload below reads it through a
                    // plain pointer. It stays empty, without allocating, when the rows are already
                    // packed.
                    std::vector<std::uint8_t> packed;
                    const std::uint8_t* pixels = view.data;
                    if (view.stride != row) {
                        packed.resize(row * view.height);
                        for (std::uint32_t y = 0; y < view.height; ++y) {
                            // For a width of 100, a packed row has 400 bytes; with a stride of
                            // 448, row 2 is read at byte 896 and written at byte 800. Only the
                            // row's own bytes are copied, so the padding is dropped.
                            std::memcpy(packed.data() + y * row, view.data + std::size_t{y} * view.stride, row);
                        }
                        pixels = packed.data();
                    }
                    engine.update_texture(id, flat_extent(view.width, view.height),
                        static_cast<pixel_format_code>(video.get_upload_format()),
                        data_t::create_non_owning(pixels, row * view.height));
                }
                break;
            }
            case interfaces::render_backend_type::opengl:
                engine.set_native_texture(id, video.get_native_handler());
                break;
            default:
                ZYK_THROW(std::runtime_error, "unsupported gapi.");
            }
            break;
        }
        case interfaces::image_type::text_texture: {
            auto& text = dynamic_cast<assets::text_texture&>(*image);
            // Text is uploaded as one byte per pixel, and only after a change.
            if (text.is_updated()) {
                text.set_updated(false);
                engine.update_texture(id, flat_extent(text.get_width(), text.get_height()), pixel_format_code::r8,
                    text.get_data());
            }
            break;
        }
        default:
            break;
        }
    }
}

void rak_parameters_updater::update(
    scene& scene, const frame_data& /*frame*/, const std::array<float, 4>& rotation, std::uint64_t /*time_ns*/)
{
    render_engine& engine = engine_of(scene);
    for (const auto& [name, material] : assets_of(scene).get_materials()) {
        if (!material->is_built()) {
            continue;
        }
        const std::uint32_t list = material->get_parameters_block_id();
        // The position of a parameter in this list is also its position in the material's block
        // list, so the loop must skip entries without renumbering the rest.
        const auto parameters = material->get_parameters();
        // A parameter added after the build does not reach the block.
        const std::size_t count = std::min(parameters.size(), material->get_parameters_block_size());
        for (std::size_t i = 0; i < count; ++i) {
            const auto& p = dynamic_cast<const parameter&>(*parameters[i]);
            // Starts as zeros for each parameter and is sent whole, 64 bytes, whatever the type. A
            // vec3 of 1, 2, 3 therefore goes out as 1, 2, 3, 0 and more zeros, and a value never
            // carries leftovers from the one before.
            std::array<float, 16> block{};
            switch (p.get_type()) {
            case parameter::type::integer:
                // Integers travel as floats, so magnitudes above 2^24 may be rounded.
                block[0] = static_cast<float>(p.get_integer());
                break;
            case parameter::type::real:
                block[0] = p.get_real();
                break;
            case parameter::type::vec3: {
                const auto v = p.get_vector3();
                block = {v.x, v.y, v.z};
                break;
            }
            case parameter::type::vec4: {
                const auto v = p.get_vector4();
                block = {v.x, v.y, v.z, v.w};
                break;
            }
            case parameter::type::mat2x4: {
                const auto m = p.get_mat2x4();
                // Fills the first 8 floats; the 3x4 and 4x4 cases fill 12 and 16 in the same way,
                // and 16 is all the block can hold.
                std::memcpy(block.data(), &m, sizeof(m));
                break;
            }
            case parameter::type::mat3x4: {
                const auto m = p.get_mat3x4();
                std::memcpy(block.data(), &m, sizeof(m));
                break;
            }
            case parameter::type::mat4x4: {
                const auto m = p.get_mat4x4();
                std::memcpy(block.data(), &m, sizeof(m));
                break;
            }
            default:
                // Continues the for loop, not just the switch: a type with no float form is not
                // written, and its position stays used up so the following parameters keep theirs.
                continue;
            }
            write_floats(engine, list, static_cast<std::uint32_t>(i), block);
        }
    }

    const std::uint32_t globals = scene.get_uniform_block_id("zyk_GLOBALS_");
    const size surface = engine.get_surface_size();
    const auto w = static_cast<float>(surface.width);
    const auto h = static_cast<float>(surface.height);
    // Holds the size and its reciprocals, so shaders can go from pixels to fractions by
    // multiplying: 1000 by 500 becomes 1000, 500, 0.001, 0.002. The surface must not be empty, as
    // both sides are divided by.
    write_floats(engine, globals, 0, std::array<float, 4>{w, h, 1.0f / w, 1.0f / h});
    write_floats(engine, globals, 1, rotation);
}

void rak_faces_updater::update(
    scene& scene, const frame_data& frame, const std::array<float, 4>& /*rotation*/, std::uint64_t /*time_ns*/)
{
    // A frame without a recognition result changes nothing, so face meshes keep their last
    // vertices.
    const auto* result = frame.find_event<ftk_recognition_result>();
    if (result == nullptr) {
        return;
    }
    render_engine& engine = engine_of(scene);
    walk_below(root_of(scene), [&](entity& e) {
        const auto& tracker = e.get_face_tracker();
        if (!tracker) {
            return;
        }
        const std::int64_t k = tracked_face_index(*tracker);
        // The negative test comes first because the cast to an unsigned type would turn -1 into a
        // huge index. A tracker set to face 2 is passed over while the result lists only two
        // faces.
        if (k < 0 || static_cast<std::size_t>(k) >= result->faces.size()) {
            return;
        }
        const auto face_mesh = std::dynamic_pointer_cast<assets::mesh>(tracker->get_face()->get_face_mesh());
        const auto& vertices = result->faces[static_cast<std::size_t>(k)].vertices;
        // A slot without a face has no vertices: there is nothing to show.
        if (!face_mesh || !has_gpu_mesh(*face_mesh) || vertices.empty()) {
            return;
        }
        // Lends the vertices from the frame's result without copying. Their byte count must equal
        // the mesh's dynamic buffer, or the engine throws.
        engine.update_vertex_buffer(
            face_mesh->get_mesh_id(), data_t::create_non_owning(vertices.data(), vertices.size() * sizeof(float)));
    });
}

void rak_animation_updater::update(
    scene& scene, const frame_data& /*frame*/, const std::array<float, 4>& /*rotation*/, std::uint64_t /*time_ns*/)
{
    render_engine& engine = engine_of(scene);
    const std::uint32_t anim_block = scene.get_uniform_block_id("zyk_ANIM_");
    walk_below(root_of(scene), [&](entity& e) {
        const auto& instance = e.get_mesh_instance();
        // An entity without a number has no slot in the animation array, so nothing may be written
        // for it.
        if (!instance || !e.is_numbered()) {
            return;
        }
        auto* mesh = dynamic_cast<assets::mesh*>(instance->get_mesh().get());
        if (mesh == nullptr || !has_gpu_mesh(*mesh)) {
            return;
        }
        // Points the zyk_BONES sampler of each built material on the mesh at the given texture.
        // The sampler's position can differ between materials, so it is looked up for each one.
        const auto bind_bones = [&](std::uint32_t texture_id) {
            for (const auto& sub_geometry : mesh->get_sub_geometries()) {
                auto* material = dynamic_cast<assets::material*>(instance->get_sub_geometry_material(sub_geometry).get());
                if (material == nullptr || !material->is_built()) {
                    continue;
                }
                const auto& samplers = material->get_sampler_bindings();
                const auto found = std::find_if(
                    samplers.begin(), samplers.end(), [](const auto& s) { return s.first == "zyk_BONES"; });
                if (found != samplers.end()) {
                    for (const std::uint32_t program : material->get_program_ids()) {
                        engine.set_shader_texture(
                            program, static_cast<std::uint32_t>(found - samplers.begin()), texture_id);
                    }
                }
            }
        };
        const auto entity_index = static_cast<std::uint32_t>(e.get_index());
        const auto bones = static_cast<float>(mesh->get_bone_count());
        // Physics comes before a named animation: when both are present, the simulated matrices
        // win.
        if (instance->get_physics_simulator()) {
            auto& records = mesh->get_animation_records();
            if (records.empty()) {
                return;
            }
            const auto& first = records.front();
            const std::uint32_t texture_id = mesh->get_animation_texture_id(first.name);
            const auto count = static_cast<std::uint32_t>(first.matrices.size());
            // Each matrix takes three RGBA float texels, 48 bytes, in a texture one row high: 40
            // matrices make a row of 120 texels. This holds only while a matrix is stored as
            // twelve floats.
            engine.update_texture(texture_id, {3 * count, 1, 1, 1}, pixel_format_code::rgba32f,
                data_t::create_non_owning(first.matrices.data(), first.matrices.size() * sizeof(first.matrices[0])));
            bind_bones(texture_id);
            // Same layout as the animated case below: current frame, frame count, bone count,
            // unused. Simulated matrices are rewritten in place, so they always count as frame 0
            // of 1.
            write_floats(engine, anim_block, entity_index, std::array<float, 4>{0, 1, bones, 0});
        } else if (!instance->get_animation().empty()) {
            const auto& state = instance->get_animation_state();
            write_floats(engine, anim_block, entity_index, std::array<float, 4>{state.frame, state.frame_count, bones, 0});
            // The texture already holds the animation's frames, so nothing is uploaded here; only
            // the frame number in the block moves on.
            bind_bones(mesh->get_animation_texture_id(instance->get_animation()));
        }
    });
}

void rak_mvp_updater::update(
    scene& scene, const frame_data& /*frame*/, const std::array<float, 4>& /*rotation*/, std::uint64_t /*time_ns*/)
{
    render_engine& engine = engine_of(scene);
    const std::uint32_t mv_block = scene.get_uniform_block_id("zyk_MV_");
    walk_below(root_of(scene), [&](entity& e) {
        // The world matrix goes to the array slot given by the entity's number. Entities without a
        // number have no slot and are passed over.
        if (const auto& transform = e.get_transformation(); transform && e.is_numbered()) {
            write_floats(engine, mv_block, static_cast<std::uint32_t>(e.get_index()), transform->get_world_matrix());
        }
    });

    // A copy, so the changes for wgpu below do not touch the camera's own matrix.
    math::mat4 p = scene.get_main_camera()->get_projection();
    if (m_gapi == interfaces::render_backend_type::wgpu) {
        // Depth from 0 to 1 instead of -1 to 1.
        const float far = p[14] / (p[10] + 1.0f);
        const float near = p[14] / (p[10] - 1.0f);
        // Both planes must be known before this line overwrites p[10]. With near 1 and far 3 both
        // entries become -1.5, so a point at the near plane gets depth (1.5 - 1.5) / 1 = 0 and one
        // at the far plane (4.5 - 1.5) / 3 = 1.
        p[10] = far / (near - far);
        p[14] = far * near / (near - far);
    }
    write_floats(engine, scene.get_uniform_block_id("zyk_GLOBALS_"), 2, p);
}

namespace {

std::vector<float>& beauty_buffer()
{
    // One buffer shared by all callers, six floats per record, made on first use and filled with
    // zeros. Its size never changes, so each upload has the same byte count. Every warp overwrites
    // the last one, so a result has to be uploaded before the next face is warped.
    static std::vector<float> buffer(beauty_morph_data::record_count * 6);
    return buffer;
}

// Writes the warp of one face into the beauty buffer.
void warp_beauty(const std::vector<float>& vertices, const std::array<float, 6>& weights)
{
    const float* reference = builtin_face_geometry().at(1).positions;
    float* out = beauty_buffer().data();
    for (std::size_t r = 0; r < beauty_morph_data::record_count; ++r) {
        // A record starts with three base coordinates, followed by three coordinates for each
        // displacement. Displacement 2 thus begins at float 3 + 2 * 3 = 9.
        const float* record = &beauty_morph_data::records[r * beauty_morph_data::record_size];
        const std::size_t v = beauty_morph_data::vertex_map[r] * std::size_t{3};
        float point[3];
        for (int c = 0; c < 3; ++c) {
            // Moves the record's base point by however far the tracked vertex has left the
            // reference face: vertex 5.0, reference 4.5 and base 0.25 give 0.75. A face equal to
            // the reference leaves the base point unchanged.
            point[c] = vertices[v + c] - reference[v + c] + record[c];
        }
        float morphed[3] = {point[0], point[1], point[2]};
        for (std::size_t j = 0; j < beauty_morph_data::displacement_count; ++j) {
            for (int c = 0; c < 3; ++c) {
                // Each displacement is scaled by its weight and added up; with all weights zero
                // the morphed point equals the plain one. The weights array has six entries, so
                // displacement_count must not exceed six.
                morphed[c] += weights[j] * record[3 + j * 3 + c];
            }
        }
        // The vertex layout is the plain point in floats 0 to 2 and the morphed point in floats 3
        // to 5.
        std::memcpy(out + r * 6, point, sizeof(point));
        std::memcpy(out + r * 6 + 3, morphed, sizeof(morphed));
    }
}

} // namespace

const std::vector<float>& rak_morphs_updater::beauty_output()
{
    // Gives the shared buffer itself, so the contents change with the next beauty warp and are
    // zeros before the first.
    return beauty_buffer();
}

void rak_morphs_updater::update(
    scene& scene, const frame_data& frame, const std::array<float, 4>& /*rotation*/, std::uint64_t /*time_ns*/)
{
    render_engine& engine = engine_of(scene);
    const auto* result = frame.find_event<ftk_recognition_result>();
    // Updates the morphing of one entity for face k. A mesh morph only needs its weight in a
    // uniform block; a beauty morph computes its vertices here and uploads them.
    const auto morph_entity = [&](entity& e, std::int64_t k) {
        const auto& morphing = e.get_face_morphing();
        if (!morphing) {
            return;
        }
        auto* morph = dynamic_cast<assets::morphing*>(morphing->get_morphing().get());
        if (morph == nullptr || morph->get_morph_id() == invalid_id) {
            return;
        }
        // Handled before the result is tested, because the weight has to reach the block even in
        // frames without a recognition result.
        if (morph->get_type() == interfaces::morphing_type::mesh) {
            write_floats(engine, morph->get_parameters_block_id(), 0,
                std::array<float, 4>{morphing->get_weight(), 0, 0, 0});
            return;
        }
        if (morph->get_type() != interfaces::morphing_type::beauty || result == nullptr) {
            return;
        }
        const auto beauty = morphing->as_beauty_morphing();
        const auto& transform = e.get_transformation();
        const float z = transform ? transform->get_world_matrix()[14] : 0.0f;
        // Blends between two sets of face displacements by depth: t is 0 down to z = -613, 0.5 at
        // -663 and 1 from -713 on. An entity without a transformation counts as z = 0 and so gets
        // t = 0.
        const float t = std::clamp((-z - 113.0f - 500.0f) / 100.0f, 0.0f, 1.0f);
        // The face weight runs over two displacements in turn. At 0 neither acts, at 0.5 the first
        // acts fully, at 1 the second does; 0.75 gives g = 0.5 and so half of each.
        const float g = 2.0f * beauty->get_face_weight() - 1.0f;
        const float u = 1.0f - std::abs(g);
        const float p = std::max(g, 0.0f);
        // The order must match the displacements in the records: the first pair is for t = 0, the
        // second for t = 1, then eyes and nose. With t = 0.5 and a face weight of 0.75 the first
        // four are 0.25 each.
        const std::array<float, 6> weights{
            (1 - t) * u, (1 - t) * p, t * u, t * p, beauty->get_eyes_weight(), beauty->get_nose_weight()};

        const auto& vertices = result->faces.at(static_cast<std::size_t>(k)).vertices;
        // The vertex map names vertices of the full face mesh; a shorter
        // list (or none) is not read.
        if (vertices.size() < face_vertex_count * 3) {
            return;
        }
        // Runs only after the length check and just before the upload, since the shared buffer
        // holds one face at a time.
        warp_beauty(vertices, weights);
        const auto warp_mesh = std::dynamic_pointer_cast<assets::mesh>(morph->get_warp_mesh());
        if (!warp_mesh || !has_gpu_mesh(*warp_mesh)) {
            return;
        }
        const auto& buffer = beauty_buffer();
        engine.update_vertex_buffer(warp_mesh->get_mesh_id(),
            data_t::create_non_owning(buffer.data(), buffer.size() * sizeof(float)));
    };
    // Each morphing follows the face of the nearest tracker above it that has
    // a face, handed down the walk.
    walk_below(root_of(scene), std::optional<std::int64_t>{},
        [&](entity& e, const std::optional<std::int64_t>& above) -> std::optional<std::int64_t> {
            // The entity is morphed with the face handed down to it, before its own tracker is
            // read, so a tracker steers only what lies below it. Entities with no such tracker
            // above them are not morphed at all, and a mesh morph there does not get its weight
            // written either.
            if (above) {
                morph_entity(e, *above);
            }
            const auto& tracker = e.get_face_tracker();
            return tracker && tracker->has_face() ? std::optional(tracked_face_index(*tracker)) : above;
        });
}

void rak_materials_updater::update(
    scene& scene, const frame_data& /*frame*/, const std::array<float, 4>& /*rotation*/, std::uint64_t /*time_ns*/)
{
    render_engine& engine = engine_of(scene);
    for (const auto& [name, material] : assets_of(scene).get_materials()) {
        if (!material->is_built()) {
            continue;
        }
        const auto& samplers = material->get_sampler_bindings();
        for (std::size_t i = 0; i < samplers.size(); ++i) {
            // A sampler with no image, or with one not built yet, keeps its present texture. That
            // leaves alone samplers such as zyk_BONES when the material gives them no image.
            if (samplers[i].second && has_gpu_texture(*samplers[i].second)) {
                for (const std::uint32_t program : material->get_program_ids()) {
                    // The position in the binding list serves as the sampler index in all programs
                    // of the material, so one change of image has to be sent to each program.
                    engine.set_shader_texture(
                        program, static_cast<std::uint32_t>(i), texture_id_of(*samplers[i].second));
                }
            }
        }
    }
}

std::vector<std::unique_ptr<scene_updater>> make_rak_updaters(interfaces::render_backend_type gapi)
{
    // Only the image and matrix updaters take the back end, as only they branch on it: for the way
    // a video reaches its texture and for the depth range of the projection.
    std::vector<std::unique_ptr<scene_updater>> updaters;
    updaters.push_back(std::make_unique<rak_images_updater>(gapi));
    updaters.push_back(std::make_unique<rak_parameters_updater>());
    updaters.push_back(std::make_unique<rak_faces_updater>());
    updaters.push_back(std::make_unique<rak_animation_updater>());
    updaters.push_back(std::make_unique<rak_mvp_updater>(gapi));
    updaters.push_back(std::make_unique<rak_morphs_updater>());
    updaters.push_back(std::make_unique<rak_materials_updater>());
    return updaters;
}

} // namespace zyk
