/*
 * Runs the tracking engine on each frame's luminance plane and turns its per-slot output into a
 * face result. The engine calls act on the thread's current context, so the stage binds its own
 * before using them. A frame sets rotation, slots and rate first, then offers the prior network's
 * faces, lets the engine update the slots, and copies out the faces. The slot boxes carry tracking
 * from one frame to the next, and how long no face was found decides the rate step.
 */
#include <zyk/recognizer/internal/features/ftk/ftk_stage.hpp>

#include <zyk/ftk_engine/ftk_api.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/types/results/ftk_planes.hpp>
#include <zyk/utils/clock.hpp>
#include <zyk/utils/error.hpp>
#include <zyk/utils/resource_manager.hpp>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <numbers>

namespace zyk::features {

FTKContext* ftk_engine_calls::create_context(
    const char* classifier_path, const char* data_folder, int thread_count, ftk_info* info)
{
    return ftk_create_context(classifier_path, data_folder, thread_count, info);
}

void ftk_engine_calls::make_current(FTKContext* context)
{
    ftk_make_current(context);
}

void ftk_engine_calls::destroy_current()
{
    ftk_destroy_current();
}

void ftk_engine_calls::set_rotation(int degrees)
{
    ftk_set_rotation(degrees);
}

void ftk_engine_calls::set_mode_flag(bool value)
{
    ftk_set_mode_flag(value);
}

void ftk_engine_calls::set_option_flag(bool value)
{
    ftk_set_option_flag(value);
}

unsigned ftk_engine_calls::set_rate_step(unsigned rate)
{
    return ftk_set_rate_step(rate);
}

bool ftk_engine_calls::set_face_rects(int x, int y, int w, int h, float score, ftk_face_box* boxes, int box_count,
    const ftk_face_prior* prior, int prior_kind)
{
    return ftk_set_face_rects(x, y, w, h, score, boxes, box_count, prior, prior_kind);
}

void ftk_engine_calls::process_frame(std::int64_t frame_time, const std::uint8_t* frame, ftk_face_box* boxes,
    int box_count, int* state, int* reserved, float* unit, int* no_face)
{
    ftk_process_frame(frame_time, frame, boxes, box_count, state, reserved, unit, no_face);
}

void ftk_engine_calls::get_results(int face, int* landmark_count, float* landmarks, ftk_face_pose* pose,
    int* latent_count, float* latents, int* emotion_count, float** emotions, int* vertex_count, float** vertices,
    int* uv_count, float** uvs, int* triangle_count, int** triangles)
{
    ftk_get_results(face, landmark_count, landmarks, pose, latent_count, latents, emotion_count, emotions, vertex_count,
        vertices, uv_count, uvs, triangle_count, triangles);
}

void ftk_engine_calls::reset()
{
    ftk_reset();
}

face_box to_face_box(const ftk_face_box& b)
{
    return face_box{b.valid, b.x0, b.y0, b.x1, b.y1, b.x2, b.y2, b.x3, b.y3};
}

namespace {

// fetch_results moves poses between these two types with std::bit_cast, which needs equal sizes.
// The check does not cover the order of the fields.
static_assert(sizeof(ftk_face_pose) == sizeof(camera_pos_t));

} // namespace

namespace {

std::string local_path(const std::string& resource)
{
    return resource_manager::instance().find(resource, false).path();
}

} // namespace

ftk_stage::ftk_stage(options_storage& options, std::shared_ptr<ftk_engine_calls> engine)
    : base(rule)
    , m_options(&options)
    , m_engine(std::move(engine))
{
    const std::string folder = local_path(options.ftk_model_folder);
    const std::string classifier = local_path(options.classifier_path);
    // One empty slot to begin with; process_impl resizes to the face count asked for on every
    // frame.
    set_face_slots(1);
    try {
        m_context = m_engine->create_context(classifier.c_str(), folder.c_str(), 2, &m_ftk_info);
    } catch (const std::exception&) {
        // The engine names the file it could not read; an empty path means
        // the resource itself is missing.
        if (folder.empty() || classifier.empty()) {
            // When both resources are missing, the message names the model folder only.
            ZYK_THROW_DOMAIN("FTK", "The face engine's data \""
                    << (folder.empty() ? options.ftk_model_folder : options.classifier_path) << "\" was not found");
        }
        throw;
    }
    // These counts size the buffers the engine writes landmarks and latents into, so fetch_results
    // asserts that they stay as they were here.
    m_landmark_cnt = m_ftk_info.landmark_n;
    m_latents_cnt = m_ftk_info.latents_n;
    set_rate_step(base_rate);
}

ftk_stage::~ftk_stage()
{
    // The engine destroys whichever context is current, so without this bind another stage's
    // context on the thread could be freed instead.
    bind();
    m_engine->destroy_current();
    // The stage owns these arrays, which get_results hands over through pointers. Those never
    // filled are still null, which std::free accepts.
    std::free(m_triangles);
    std::free(m_aux);
    std::free(m_vertices);
    std::free(m_emotions);
}

void ftk_stage::bind() const
{
    m_engine->make_current(m_context);
}

void ftk_stage::set_rate_step(std::int32_t rate) const
{
    static_cast<void>(m_engine->set_rate_step(static_cast<unsigned>(rate)));
}

void ftk_stage::set_face_slots(std::size_t count)
{
    // Slots that remain keep their tracked boxes, new ones start empty, and shrinking drops the
    // last ones.
    m_boxes.resize(count, ftk_face_box{});
}

std::vector<face_box> ftk_stage::face_boxes() const
{
    std::vector<face_box> boxes;
    boxes.reserve(m_boxes.size());
    std::transform(m_boxes.begin(), m_boxes.end(), std::back_inserter(boxes), to_face_box);
    return boxes;
}

void ftk_stage::reset()
{
    // The slots stay in place and are only marked empty; their corners keep old values, so readers
    // must check `valid` first.
    for (auto& box : m_boxes) {
        box.valid = 0;
    }
    bind();
    m_engine->reset();
}

void ftk_stage::process_impl(zyk::frame_data& frame)
{
    bind();
    const auto& plane = frame.get_event<ftk_y_plane>();
    const auto& image = frame.get_event<full_image_t>();
    std::int32_t r = 0;
    // A plane turned by 0 gives r = 90, and with a face orientation of 0 the engine gets 180; a
    // plane turned by 90 gives 270. The sum is passed on without being reduced to one turn.
    if (const auto rotation = plane.basis_transform.get_rotation()) {
        r = static_cast<std::int32_t>(rotation->rotation) + 90;
    } else {
        // Without a plain rotation, a tall probe rectangle shows whether the axes swap: still tall
        // counts as no turn (r = 90), wide as a quarter turn (r = 0).
        const rect mapped = plane.basis_transform.transform_rect(rect{0, 0, 100, 1000});
        r = mapped.height > mapped.width ? 90 : 0;
    }
    m_engine->set_rotation(image.get_format().face_orientation + 90 + r);

    // Must come before new_faces and process_frame, which both pass the slots' address and count
    // to the engine.
    set_face_slots(m_options->max_faces.load());

    const bool video = m_options->video_processing.load();
    // The mode flag and rate step are sent only on a change. Leaving video processing restores the
    // raised step if the search for a lost face had raised it.
    if (video != m_last_video) {
        m_last_video = video;
        bind();
        m_engine->set_mode_flag(video);
        set_rate_step(video ? video_rate : (m_boosted ? base_rate + 5 : base_rate));
    }

    auto result = allocate_unique<ftk_recognition_result>();
    // Placed before the engine runs because new_faces needs the result's transform to bring the
    // priors into the engine frame.
    place_result(*result, image, coordinate_frame::engine);

    new_faces(frame, upright_to_result(*result));

    bind();
    m_engine->set_option_flag(m_option_flag);
    // The time given to the engine is the frame number, not a clock reading. The boxes go in as
    // the tracked faces and come back updated.
    m_engine->process_frame(static_cast<std::int64_t>(frame.frame_number), plane.bytes.data(), m_boxes.data(),
        static_cast<int>(m_boxes.size()), &result->engine_state, &result->engine_status_2, &result->engine_status_3,
        &result->engine_status_4);

    fetch_results(*result);
    frame.add_event(std::move(result));
}

void ftk_stage::new_faces(const frame_data& frame, const transformation& engine_frame)
{
    const auto* priors = frame.find_event<ftk_prior_result>();
    if (priors == nullptr) {
        return;
    }
    for (const prior_record& record : priors->records) {
        // The left map applies first: out of the prior's crop into the upright frame, then on into
        // the engine frame.
        const transformation to_engine = record.crop.inverse() * engine_frame;
        const rect r = to_engine.transform_rect(record.input_rect);
        const float x = static_cast<float>(r.x);
        const float y = static_cast<float>(r.y);
        const float w = static_cast<float>(r.width);
        const float h = static_cast<float>(r.height);
        const float s = std::max(w, h) * record.scale;
        // Centre offsets are measured in halves of s. With r = {240, 220, 200, 200} and scale 1, s
        // is 200 and the centre (340, 320), so the terms are (680 - 480) / 200 + ty = 1 + ty, -(0
        // + tx), and 200 / 640 * 0.9 = 0.28. Note that ty goes with x and tx with y, whose sign is
        // turned.
        ftk_face_prior pose{record.yaw, record.pitch, record.roll,
            ((x + 0.5f * w) * 2.0f - static_cast<float>(engine_frame_width)) / s + record.ty,
            -(((y + 0.5f * h) * 2.0f - static_cast<float>(engine_frame_height)) / s + record.tx),
            s / static_cast<float>(engine_frame_height) * 0.9f};
        // A face seen through a quarter turn leans by it.
        if (const auto turn = to_engine.get_rotation(); turn && !turn->flip_x && !turn->flip_y) {
            // Mirrored maps leave the roll as it is. The sum is not wrapped: a roll of 1.0 through
            // a half turn becomes about 4.14.
            double roll = pose.roll;
            switch (turn->rotation) {
            case 90: roll -= std::numbers::pi / 2.0; break;
            case 180: roll += std::numbers::pi; break;
            case 270: roll += std::numbers::pi / 2.0; break;
            default: break;
            }
            pose.roll = static_cast<float>(roll);
        }
        static_cast<void>(m_engine->set_face_rects(r.x, r.y, r.width, r.height, 1000.0f, m_boxes.data(),
            static_cast<int>(m_boxes.size()), &pose, 6));
    }
}

void ftk_stage::fetch_results(ftk_recognition_result& result)
{
    bind();
    // At least one face entry exists even with no slots. Entry i belongs to slot i, so an empty
    // slot leaves an entry whose box is not valid.
    result.faces.resize(std::max<std::size_t>(m_boxes.size(), 1));
    std::size_t found = 0;
    for (std::size_t i = 0; i < m_boxes.size(); ++i) {
        face_data& face = result.faces[i];
        face.model_kind = face_model_kind::engine;
        face.face_rect = to_face_box(m_boxes[i]);
        if (m_boxes[i].valid == 0) {
            continue;
        }
        ++found;
        // The engine writes straight into these buffers, so they must have their full size before
        // the call: two floats a landmark, one a latent.
        face.landmarks.resize(2 * static_cast<std::size_t>(std::max(m_landmark_cnt, 0)), 0.0f);
        face.latents.resize(static_cast<std::size_t>(std::max(m_latents_cnt, 0)), 0.0f);
        auto pose = std::bit_cast<ftk_face_pose>(face.camera_pos);
        // Both arrays are asked for only until the engine has delivered them; later calls pass
        // null and the kept copies serve every following frame.
        const bool want_aux = m_aux == nullptr;
        const bool want_triangles = m_triangles == nullptr;
        m_engine->get_results(static_cast<int>(i), &m_landmark_cnt, face.landmarks.data(), &pose, &m_latents_cnt,
            face.latents.data(), &m_emotions_cnt, &m_emotions, &m_vertex_cnt, &m_vertices,
            want_aux ? &m_aux_cnt : nullptr, want_aux ? &m_aux : nullptr, want_triangles ? &m_triangles_cnt : nullptr,
            want_triangles ? &m_triangles : nullptr);
        face.camera_pos = std::bit_cast<camera_pos_t>(pose);
        ZYK_ASSERT(m_latents_cnt == m_ftk_info.latents_n);
        ZYK_ASSERT(m_landmark_cnt == m_ftk_info.landmark_n);
        // The same two pointers are passed for each face, so their contents are copied before the
        // next slot is read. A null pointer gives an empty range.
        face.vertices.assign(m_vertices, m_vertices + (m_vertices != nullptr ? std::max(m_vertex_cnt, 0) : 0));
        face.emotions.assign(m_emotions, m_emotions + (m_emotions != nullptr ? std::max(m_emotions_cnt, 0) : 0));
    }
    if (result.aux_vector.empty() && m_aux != nullptr) {
        result.aux_vector.assign(m_aux, m_aux + std::max(m_aux_cnt, 0));
    }
    if (result.triangles.empty() && m_triangles != nullptr) {
        result.triangles.assign(m_triangles, m_triangles + std::max(m_triangles_cnt, 0));
    }

    const std::int64_t now = monotonic_count<std::chrono::milliseconds>();
    // Zero in m_lost_since means no search is running. A found face ends the search and restores
    // the base step, except in video processing, which keeps its own.
    if (found > 0) {
        m_lost_since = 0;
        if (m_boosted && !m_last_video) {
            set_rate_step(base_rate);
        }
        m_boosted = false;
    } else if (m_lost_since == 0) {
        m_lost_since = now;
    } else if (now - m_lost_since > (m_boosted ? 300 : 2000)) {
        // The timer restarts at each switch, so the steps alternate: lost at 1000 ms, the rate
        // step rises by 5 once 2000 ms have passed, say at 3001, drops back at 3302 and rises
        // again at 5303.
        m_lost_since = now;
        const bool was_boosted = m_boosted;
        m_boosted = !m_boosted;
        // In video processing the step stays at video_rate while m_boosted still flips;
        // process_impl reads that flag when video processing ends.
        set_rate_step(m_last_video ? video_rate : (was_boosted ? base_rate : base_rate + 5));
    }
}

// The engine keeps one context a thread: the stage binds its own before
// every call.
constinit const feature_rule ftk_stage::rule = feature_rule::of<ftk_stage>({
    .name = "FTK",
    .on_processing_thread = true,
});

} // namespace zyk::features
