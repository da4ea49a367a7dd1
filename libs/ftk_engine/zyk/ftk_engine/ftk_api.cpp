/*
 * Offers the tracking context through C entry points: each one that drives a context looks it up
 * for the calling thread, checks the raw pointers and counts it was handed, and passes the work
 * on. The lookup prefers the thread's own slot and falls back to a pointer shared by the whole
 * process. Creation puts a context in the slot only after it is fully configured, so setters,
 * frames and result queries rely on an earlier create or make-current call on the same thread. Bad
 * arguments and a missing context are reported by exceptions.
 */
#include <zyk/ftk_engine/ftk_api.hpp>
#include <zyk/ftk_engine/ftk_context.hpp>

#include <zyk/utils/error.hpp>

#include <memory>
#include <stdexcept>

namespace {

thread_local FTKContext* current_slot = nullptr;
FTKContext* default_context = nullptr;

constexpr int frame_width = 480;
constexpr int frame_height = 640;

FTKContext* current_or_default() noexcept
{
    return current_slot != nullptr ? current_slot : default_context;
}

// Returns a reference, so callers need no null check of their own; with neither a slot nor a
// default context it throws instead.
FTKContext& context()
{
    auto* c = current_or_default();
    if (c == nullptr) {
        ZYK_THROW(std::logic_error, "No tracking context is current on this thread");
    }
    return *c;
}

void check_boxes(const ftk_face_box* boxes, int box_count)
{
    // A negative count must stop here: the context clamps it to 0, and a frame processed with 0
    // boxes drops the tracked faces.
    if (box_count < 0) {
        ZYK_THROW(std::invalid_argument, "The box count " << box_count << " is negative");
    }
    if (boxes == nullptr && box_count > 0) {
        ZYK_THROW(std::invalid_argument, "A box count of " << box_count << " needs a box array");
    }
}

} // namespace

extern "C" {

FTKContext* ftk_create_default_context(const char* classifier_path, const char* data_folder, ftk_info* info)
{
    return ftk_create_context(classifier_path, data_folder, 2, info);
}

FTKContext* ftk_create_context(const char* classifier_path, const char* data_folder, int thread_count,
                               ftk_info* info)
{
    if (classifier_path == nullptr || data_folder == nullptr) {
        ZYK_THROW(std::invalid_argument, "A context needs a classifier file and a data folder");
    }
    if (thread_count < 1) {
        ZYK_THROW(std::invalid_argument, "A context needs at least one thread, not " << thread_count);
    }
    // Until release below, the unique_ptr owns the context, so a classifier that fails to load
    // frees it and leaves the slot as it was.
    auto created = std::make_unique<FTKContext>(thread_count);
    created->configure(frame_width, frame_height, classifier_path, data_folder);
    created->set_rotation(90);
    if (info != nullptr) {
        const auto& classifier = created->classifier();
        *info = ftk_info{classifier.landmark_n, classifier.latents_n, frame_width, frame_height,
                         classifier.fov_degrees};
    }
    // Only a finished context takes the thread's slot. The slot only points:
    // a context it held before stays its creator's, who may make it current
    // again and destroys it.
    current_slot = created.release();
    return current_slot;
}

void ftk_make_current(FTKContext* context)
{
    // Null is accepted and empties the slot, after which lookups use the default context. The
    // context held before is not deleted.
    current_slot = context;
}

void ftk_destroy_current()
{
    // One call deletes at most one context, the thread's own before the default. Only this
    // thread's slot is cleared, so the context must not be current on another thread.
    if (current_slot != nullptr) {
        delete current_slot;
        current_slot = nullptr;
        return;
    }
    delete default_context;
    default_context = nullptr;
}

void ftk_set_rotation(int degrees)
{
    // The remainder of a negative number is negative in C++, hence the added turn: -90 stays -90,
    // becomes 270 and ends as 270, while 450 ends as 90.
    const int normalised = ((degrees % 360) + 360) % 360;
    context().set_rotation(normalised);
}

void ftk_set_mode_flag(bool value)
{
    context().set_mode_flag(value);
}

void ftk_set_option_flag(bool value)
{
    context().detect_new_faces = value;
}

unsigned ftk_set_rate_step(unsigned rate)
{
    return context().set_rate_step(rate);
}

bool ftk_set_face_rects(int x, int y, int w, int h, float score, ftk_face_box* boxes, int box_count,
                        const ftk_face_prior* prior, int prior_kind)
{
    auto& c = context();
    check_boxes(boxes, box_count);
    if (w < 0 || h < 0) {
        ZYK_THROW(std::invalid_argument, "A face rectangle of " << w << " x " << h << " has a negative side");
    }
    return c.add_face(x, y, w, h, score, boxes, box_count, prior, prior_kind);
}

void ftk_process_frame(std::int64_t /*frame_time*/, const std::uint8_t* frame, ftk_face_box* boxes, int box_count,
                       int* state, int* reserved, float* unit, int* no_face)
{
    auto& c = context();
    if (frame == nullptr) {
        ZYK_THROW(std::invalid_argument, "A frame needs its luminance plane");
    }
    check_boxes(boxes, box_count);
    c.process_frame(frame, boxes, box_count);
    // Read after the frame has run, so the values describe the state it left behind. Each output
    // is optional.
    if (state != nullptr) {
        *state = c.state;
    }
    if (reserved != nullptr) {
        *reserved = c.reserved;
    }
    if (unit != nullptr) {
        *unit = c.unit;
    }
    if (no_face != nullptr) {
        *no_face = c.no_face;
    }
}

void ftk_get_results(int face, int* landmark_count, float* landmarks, ftk_face_pose* pose, int* latent_count,
                     float* latents, int* /*unused_count*/, float** /*unused_buffer*/, int* vertex_count,
                     float** vertices, int* uv_count, float** uvs, int* triangle_count, int** triangles)
{
    const auto& c = context();
    // The count is only written, never read as a capacity, so the landmark buffer must already
    // have room for two floats per landmark.
    if (landmarks != nullptr && landmark_count == nullptr) {
        ZYK_THROW(std::invalid_argument, "Landmarks need a landmark count");
    }
    if (latents != nullptr && latent_count == nullptr) {
        ZYK_THROW(std::invalid_argument, "Latents need a latent count");
    }
    // A mesh buffer needs its count; a missing one skips that output.
    if (vertex_count == nullptr) {
        vertices = nullptr;
    }
    if (uv_count == nullptr) {
        uvs = nullptr;
    }
    if (triangle_count == nullptr) {
        triangles = nullptr;
    }
    c.get_results(face, landmark_count, landmarks, pose, latent_count, latents, vertex_count, vertices, uv_count, uvs,
                  triangle_count, triangles);
}

void ftk_reset()
{
    context().reset();
}

} // extern "C"
