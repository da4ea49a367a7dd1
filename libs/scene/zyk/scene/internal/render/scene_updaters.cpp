/*
 * Turns one frame's recognition events into scene state: face matrices and the camera, visibility,
 * world matrices, animation, camera textures, action unit parameters and face triggers. The
 * updaters share no members and pass data on through the scene, so their order matters. The face
 * matrices from xform_extractor are local ones, which xform_updater must then combine into world
 * matrices before mesh_animation hands those to physics. Except for the picture that
 * images_updater requires, a missing event is tolerated: the updater returns early or uses a
 * default.
 */
#include <zyk/scene/internal/render/scene_updaters.hpp>

#include <zyk/scene/internal/asset_manager.hpp>
#include <zyk/scene/internal/assets/camera_texture.hpp>
#include <zyk/scene/internal/assets/material.hpp>
#include <zyk/scene/internal/assets/segmentation_masks/segmentation_mask.hpp>
#include <zyk/scene/internal/camera.hpp>
#include <zyk/scene/internal/components/face_morphing.hpp>
#include <zyk/scene/internal/components/face_tracker.hpp>
#include <zyk/scene/internal/components/mesh_instance.hpp>
#include <zyk/scene/internal/components/transformation.hpp>
#include <zyk/scene/internal/entity.hpp>
#include <zyk/scene/internal/scene.hpp>
#include <zyk/scene/interfaces/face.hpp>
#include <zyk/types/fitting.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/face.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/results/kinds.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace zyk {

namespace {

// The downcast is unchecked: it holds only while every entity in the scene is the internal entity
// class. The pointer is dereferenced, so it must not be null.
entity& as_entity(const std::shared_ptr<interfaces::entity>& e)
{
    return static_cast<entity&>(*e);
}

// The upright picture frame of the camera, one vec4 per orientation
// (0, 90, 180, 270 degrees), then the same mirrored.
constexpr std::array<std::array<float, 4>, 8> camera_orientations{{
    {1, 0, 0, -1},
    {0, -1, -1, 0},
    {-1, 0, 0, 1},
    {0, 1, 1, 0},
    {-1, 0, 0, -1},
    {0, 1, -1, 0},
    {1, 0, 0, 1},
    {0, -1, 1, 0},
}};

// What a camera plane shows while the frame has nothing for it.
std::array<std::uint8_t, 4> g_placeholder_pixel{};

// The view points at a static array, so it stays valid however late the texture reads it, and the
// camera textures can share it.
data_t placeholder()
{
    return data_t::create_non_owning(g_placeholder_pixel.data(), g_placeholder_pixel.size());
}

// A material that lacks the named parameter is skipped, so a camera material need not declare
// every value set here.
void set_vec4(assets::material& material, const char* name, const interfaces::vec4& value)
{
    if (const auto parameter = material.find_parameter(name)) {
        parameter->set_vector4(value);
    }
}

} // namespace

// Gives -1 when the tracker has no face. Callers must test for a negative result before casting it
// to an unsigned index.
std::int64_t tracked_face_index(components::face_tracker& tracker)
{
    const auto face = tracker.get_face();
    return face ? static_cast<std::int64_t>(face->get_index()) : -1;
}

// Places tracked entities and sets the camera from the detected faces. Each face brings its own
// projection, but the scene has one camera, so a single projection is built that covers the depth
// range of all present faces, and the fit between the two is folded into the face matrices.
void xform_extractor::update(
    scene& scene, const frame_data& frame, const std::array<float, 4>& /*rotation*/, std::uint64_t /*time_ns*/)
{
    const auto* picture = frame.find_event<full_image_t>();
    const auto* result = frame.find_event<ftk_recognition_result>();
    if (picture == nullptr || result == nullptr || scene.get_render_engine() == nullptr) {
        return;
    }

    // Stays index-aligned with result->faces, absent faces included, because trackers look their
    // matrix up by face index.
    std::vector<math::mat4> matrices(result->faces.size(), math::mat4{});
    float near = std::numeric_limits<float>::max();
    float far = std::numeric_limits<float>::lowest();
    const face_data* first_present = nullptr;
    for (std::size_t i = 0; i < result->faces.size(); ++i) {
        const face_data& face = result->faces[i];
        if (face.face_rect.valid == 0) {
            continue;
        }
        matrices[i] = face.camera_pos.model_view;
        const auto& p = face.camera_pos.projection;
        // Recovers the clip planes from a perspective matrix. With near 1 and far 3, p[10] is -2
        // and p[14] is -3, giving -3 / -3 = 1 here and -3 / -1 = 3 for the far plane. The loop
        // keeps the smallest near and the largest far.
        near = std::min(near, p[14] / (p[10] - 1.0f));
        far = std::max(far, p[14] / (p[10] + 1.0f));
        if (first_present == nullptr) {
            first_present = &face;
        }
    }
    // With no present face the near and far values are still their starting extremes, so the
    // camera and the transformations keep what they had.
    if (first_present == nullptr) {
        return;
    }
    const auto& p0 = first_present->camera_pos.projection;
    // Element 5 is the cotangent of half the vertical angle: a value of 2 gives 2 * atan(0.5),
    // about 0.927 radians or 53 degrees.
    const float fovy = 2.0f * std::atan(1.0f / p0[5]);

    const auto camera = scene.get_main_camera();
    const auto parameters = camera->get_parameters();
    // The camera's margins are applied to both ends of the depth range. The near plane is held at
    // 1 or more, since a perspective projection needs it in front of the eye: near 50 with a
    // margin of 60 gives 1, not -10.
    const float near2 = std::max(near - parameters.z_near, 1.0f);
    const float far2 = far + parameters.z_far;

    const size fx = scene.get_render_engine()->get_fx_size();
    const auto w = static_cast<float>(fx.width);
    const auto h = static_cast<float>(fx.height);
    const float c = std::cos(fovy / 2.0f) / std::sin(fovy / 2.0f);
    // Column-major and symmetric about the view axis. Only the horizontal scale depends on the
    // effect's aspect ratio, so the vertical field of view stays that of the first present face.
    math::mat4 projection{};
    projection[0] = c * h / w;
    projection[5] = c;
    projection[10] = -(near2 + far2) / (far2 - near2);
    projection[11] = -1.0f;
    projection[14] = -(2.0f * far2 * near2) / (far2 - near2);

    const rect effect_frame{0, 0, static_cast<std::int32_t>(fx.width), static_cast<std::int32_t>(fx.height)};
    const transformation to_frame = make_fit_transformation(effect_frame, picture->frame_rect, 1);
    const transformation chained = result->basis_transform.inverse() * to_frame;
    const transformation fit = make_fit_transformation(std::span<const float, 16>(p0),
        std::span<const float, 16>(projection), result->frame_rect, chained);

    // m[row * 3 + column]
    const auto& m = fit.get_matrix_raw();
    const float t0 = m[0], t1 = m[3], t2 = m[6];
    const float t3 = m[1], t4 = m[4], t5 = m[7];
    const float t6 = m[2], t7 = m[5], t8 = m[8];
    // Lengths of the fit matrix's first two columns. Dividing by them leaves unit columns in m4,
    // and the scale moves to the projection below, so that the model-view matrices do not carry
    // it.
    const float l0 = std::sqrt(t0 * t0 + t1 * t1 + t2 * t2);
    const float l1 = std::sqrt(t3 * t3 + t4 * t4 + t5 * t5);
    const math::mat4 m4{
        t0 / l0, t1 / l0, t2 / l0, 0,
        t3 / l1, t4 / l1, t5 / l1, 0,
        0, 0, 1, 0,
        t6, t7, 0, t8,
    };
    // Elements 0 to 3 are the projection's first column and 4 to 7 its second, so x is scaled by
    // l0 and y by l1.
    for (int r = 0; r < 4; ++r) {
        projection[r] *= l0;
        projection[4 + r] *= l1;
    }
    for (auto& matrix : matrices) {
        matrix = math::multiply(m4, matrix);
    }

    walk_below(as_entity(scene.get_root()), [&](entity& e) {
        const auto& tracker = e.get_face_tracker();
        const auto& transform = e.get_transformation();
        if (!tracker || !transform) {
            return;
        }
        // A tracker without a face, or with an index past the detected faces, leaves its entity's
        // transformation untouched.
        const std::int64_t k = tracked_face_index(*tracker);
        if (k >= 0 && static_cast<std::size_t>(k) < matrices.size()) {
            transform->set_local_matrix(matrices[static_cast<std::size_t>(k)]);
        }
    });

    camera->set_projection(projection);
    // The factor converts radians to degrees.
    camera->set_field_of_view(fovy * 57.29578f);
    camera->set_aspect(w / h);
    camera->set_frame_size(static_cast<std::int32_t>(fx.width), static_cast<std::int32_t>(fx.height));
}

// Without a recognition result, visibility and tracker state stay as they were in the last frame
// that had one.
void entities_visibility::update(
    scene& scene, const frame_data& frame, const std::array<float, 4>& /*rotation*/, std::uint64_t /*time_ns*/)
{
    const auto* result = frame.find_event<ftk_recognition_result>();
    if (result == nullptr) {
        return;
    }
    // Everything below a tracker follows that tracker's face, and a nested
    // tracker decides for its own subtree: each entity gets the presence of
    // the nearest tracker above it, handed down the walk.
    walk_below(as_entity(scene.get_root()), std::optional<bool>{},
        [&](entity& e, const std::optional<bool>& above) -> std::optional<bool> {
            // Empty means no tracker above, and then the entity's visibility is left alone. An
            // entity that carries a tracker itself still takes its own mesh from the tracker
            // above, because its own presence is returned only for the entities below it.
            if (above) {
                if (const auto& instance = e.get_mesh_instance()) {
                    instance->set_visible(*above);
                }
                if (const auto& morphing = e.get_face_morphing()) {
                    morphing->set_enabled(*above);
                }
            }
            const auto& tracker = e.get_face_tracker();
            if (!tracker) {
                return above;
            }
            const std::int64_t k = tracked_face_index(*tracker);
            const bool present = k >= 0 && static_cast<std::size_t>(k) < result->faces.size() &&
                                 result->faces[static_cast<std::size_t>(k)].face_rect.valid > 0;
            // Compared first so that set_face_present is called only when the face appears or
            // disappears.
            if (tracker->has_face() != present) {
                tracker->set_face_present(present);
            }
            return present;
        });
}

// Computes world matrices from the top down. A parent must be visited before its children, or a
// child would be multiplied with the parent's matrix from the previous frame.
void xform_updater::update(
    scene& scene, const frame_data& /*frame*/, const std::array<float, 4>& /*rotation*/, std::uint64_t /*time_ns*/)
{
    walk_below(as_entity(scene.get_root()), [](entity& e) {
        const auto& transform = e.get_transformation();
        if (!transform) {
            return;
        }
        math::mat4 parent_matrix = math::identity();
        // Only the direct parent is consulted: if it has no transformation, the entity's local
        // matrix becomes its world matrix.
        if (const auto parent = e.get_parent()) {
            if (const auto& parent_transform = as_entity(parent).get_transformation()) {
                parent_matrix = parent_transform->get_world_matrix();
            }
        }
        // Pending changes must be applied before the local matrix is read in the multiplication.
        if (transform->is_dirty()) {
            transform->update_matrix();
        }
        transform->set_world_matrix(math::multiply(parent_matrix, transform->get_local_matrix()));
    });
}

// Advances each mesh by physics or by animation, not both. The physics branch reads world
// matrices, so it has to run after xform_updater to follow this frame's pose.
void mesh_animation::update(
    scene& scene, const frame_data& /*frame*/, const std::array<float, 4>& rotation, std::uint64_t time_ns)
{
    const auto time = static_cast<std::int64_t>(time_ns);
    walk_below(as_entity(scene.get_root()), [&](entity& e) {
        const auto& instance = e.get_mesh_instance();
        if (!instance) {
            return;
        }
        if (instance->get_physics_simulator()) {
            // Without a transformation the entity sits at the origin.
            const auto& transform = e.get_transformation();
            instance->update_physics(transform ? transform->get_world_matrix() : math::identity(), rotation, time);
        } else {
            instance->update_animation(time);
        }
    });
}

// Hands the frame's pixels to the camera textures, sets up the camera material and refreshes the
// segmentation masks. The views made for YUV and RGBA input do not own their bytes, so the picture
// must outlive the upload.
void images_updater::update(
    scene& scene, const frame_data& frame, const std::array<float, 4>& /*rotation*/, std::uint64_t /*time_ns*/)
{
    const auto& picture = frame.get_event<full_image_t>();
    const image_format format = picture.get_format();
    const std::uint32_t w = format.width;
    const std::uint32_t h = format.height;
    auto& assets = static_cast<asset_manager&>(*scene.get_asset_manager());

    float rgba_flag = 1.0f;
    const auto& y = assets.get_camera_texture_y();
    const auto& uv = assets.get_camera_texture_uv();
    if (picture.has_yuv()) {
        const auto& yuv = picture.get_yuv();
        if (y) {
            y->set_frame_data(data_t::create_non_owning(yuv.y_plane.get(), std::size_t{w} * h), {w, h});
        }
        if (uv) {
            // The UV plane has half the width and height with two bytes per texel: a 1280x720
            // frame has 640 * 360 * 2 = 460800 bytes here.
            uv->set_frame_data(
                data_t::create_non_owning(yuv.uv_plane.get(), std::size_t{w / 2} * (h / 2) * 2), {w / 2, h / 2});
        }
        rgba_flag = 0.0f;
    } else {
        if (y) {
            y->set_frame_data(placeholder(), {1, 1});
        }
        if (uv) {
            uv->set_frame_data(placeholder(), {1, 1});
        }
    }
    if (const auto& rgba = assets.get_camera_texture_rgba()) {
        if (picture.has_bpc8() && picture.get_bpc8().pixel_format == interfaces::pixel_format::rgba) {
            // Already in the texture's byte order: handed over as it is, like
            // the two planes above, for the frame's upload.
            const std::size_t pixels = std::size_t{w} * h;
            rgba->set_frame_data(data_t::create_non_owning(picture.get_bpc8().data.get(), pixels * 4), {w, h});
        } else if (picture.has_bpc8()) {
            const auto& source = picture.get_bpc8();
            // Other layouts are rewritten as RGBA with opaque alpha. Source rows are read as
            // tightly packed: with a step of 3, pixel 2 is read from byte 6 onward and written to
            // bytes 8 to 11.
            const std::uint32_t step = bytes_per_pixel(source.pixel_format);
            const auto offsets = bpc8_image_t::rgb_offsets(source.pixel_format);
            const std::size_t pixels = std::size_t{w} * h;
            auto* bytes = new std::uint8_t[pixels * 4];
            const std::uint8_t* from = source.data.get();
            for (std::size_t i = 0; i < pixels; ++i, from += step) {
                bytes[i * 4 + 0] = from[offsets.r];
                bytes[i * 4 + 1] = from[offsets.g];
                bytes[i * 4 + 2] = from[offsets.b];
                bytes[i * 4 + 3] = 255;
            }
            // The texture data owns this buffer, and the deleter uses delete[] to match the array
            // new above.
            rgba->set_frame_data(data_t(bytes, pixels * 4, [](std::uint8_t* p) { delete[] p; }), {w, h});
        } else {
            rgba->set_frame_data(placeholder(), {1, 1});
        }
    }

    if (auto* material = assets.get_camera_material()) {
        // Mirrored rows start at 4, so orientation 1 with mirroring picks row 5. The at() call
        // throws if an orientation runs past the table.
        const auto row = static_cast<std::size_t>(format.orientation) + (format.require_mirroring ? 4 : 0);
        const auto& o = camera_orientations.at(row);
        set_vec4(*material, "zyk_camera_orientation", {o[0], o[1], o[2], o[3]});
        const size fx = scene.get_render_engine() != nullptr ? scene.get_render_engine()->get_fx_size() : size{};
        const auto basis_w = static_cast<std::uint32_t>(picture.frame_rect.width);
        const auto basis_h = static_cast<std::uint32_t>(picture.frame_rect.height);
        // Share of the picture's width that fits the effect's aspect ratio at full height. A
        // 960x1280 picture and a 1080x1920 effect give 1280 * 1080 / 1920 = 720, then 720 / 960 =
        // 0.75. The zero checks avoid both divisions by zero.
        const float s = fx.height == 0 || basis_w == 0
            ? 0.0f
            : static_cast<float>((basis_h * fx.width) / fx.height) / static_cast<float>(basis_w);
        set_vec4(*material, "zyk_camera_scale", {s, 1, 0, 0});
        set_vec4(*material, "zyk_rgba_camera", {rgba_flag, 0, 0, 0});
        // The program of the frame's format draws: the other one's texture
        // fetches would cost as much as the frame's own.
        material->use_variant(rgba_flag != 0.0f);
    }

    const size fx = scene.get_render_engine() != nullptr ? scene.get_render_engine()->get_fx_size() : size{};
    for (const auto& [name, image] : assets.get_images()) {
        if (image->get_type() == interfaces::image_type::segmentation_mask) {
            static_cast<assets::segmentation_mask&>(*image).update(frame, fx);
        }
    }
}

// Uploads the first item's values as consecutive vec4 blocks, with the group number as the block
// index. Ten values make three groups, the last holding two values and two zeros.
void action_units_updater::update(
    scene& scene, const frame_data& frame, const std::array<float, 4>& /*rotation*/, std::uint64_t /*time_ns*/)
{
    const auto* units = frame.find_event<action_units_data>();
    if (units == nullptr || units->items.empty() || scene.get_render_engine() == nullptr) {
        return;
    }
    const std::vector<float>& values = units->items.front().values;
    const auto block_id = static_cast<std::uint32_t>(scene.get_action_units_block().get_id());
    for (std::size_t g = 0; g * 4 < values.size(); ++g) {
        // The last group is padded with zeros, never read past the values.
        std::array<float, 4> group{};
        const std::size_t count = std::min<std::size_t>(4, values.size() - g * 4);
        std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(g * 4), count, group.begin());
        std::array<std::uint8_t, sizeof(group)> bytes{};
        std::memcpy(bytes.data(), group.data(), sizeof(group));
        scene.get_render_engine()->update_parameters(block_id, static_cast<std::uint32_t>(g), bytes);
    }
}

// Only the first tracker met in the walk receives the triggers. The walk still visits the
// remaining entities, and the null test keeps a later tracker from replacing the first.
void triggers_updater::update(
    scene& scene, const frame_data& frame, const std::array<float, 4>& /*rotation*/, std::uint64_t /*time_ns*/)
{
    components::face_tracker* first = nullptr;
    walk_below(as_entity(scene.get_root()), [&](entity& e) {
        if (first == nullptr && e.get_face_tracker()) {
            first = e.get_face_tracker().get();
        }
    });
    if (first == nullptr) {
        return;
    }
    // The pointer argument only selects the event type and is never dereferenced, which is why
    // null pointers are passed below. An event missing from the frame counts as false.
    const auto flag = [&frame]<typename Event>(Event*) {
        const auto* event = frame.find_event<Event>();
        return event != nullptr && event->value;
    };
    interfaces::eyes_status eyes;
    if (const auto* state = frame.find_event<eye_state>()) {
        eyes = {state->first_open, state->second_open};
    }
    first->set_triggers(flag(static_cast<mouth_open_event*>(nullptr)), flag(static_cast<smile_event*>(nullptr)),
        flag(static_cast<brows_raised_event*>(nullptr)), flag(static_cast<brows_shifted_event*>(nullptr)), eyes);
}

} // namespace zyk
