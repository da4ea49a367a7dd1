#pragma once

// The engine's entry points. Each thread has a current context: create one
// (it becomes current), or make an existing one current, then drive it
// frame by frame. A context is used by one thread at a time.

#include <zyk/ftk_engine/ftk_records.hpp>

#include <cstdint>

class FTKContext;

extern "C" {

// ftk_create_context with two threads.
FTKContext* ftk_create_default_context(const char* classifier_path, const char* data_folder, ftk_info* info);
// Creates and configures a context for a 480 x 640 frame, at rotation 90,
// and makes it current. The caller owns it (ftk_make_current, then
// ftk_destroy_current); a context this thread had current stays alive for
// its own creator. When creation fails (std::invalid_argument for bad
// arguments, or what loading the classifier throws) the thread's current
// context stays as it was.
FTKContext* ftk_create_context(const char* classifier_path, const char* data_folder, int thread_count,
                               ftk_info* info);
void ftk_make_current(FTKContext* context);
// Deletes the current context (or the default one) and forgets it.
void ftk_destroy_current();

// The functions below act on the current context and throw
// std::logic_error when the thread has none.
void ftk_set_rotation(int degrees);
void ftk_set_mode_flag(bool value);
void ftk_set_option_flag(bool value);
unsigned ftk_set_rate_step(unsigned rate);
bool ftk_set_face_rects(int x, int y, int w, int h, float score, ftk_face_box* boxes, int box_count,
                        const ftk_face_prior* prior, int prior_kind);
void ftk_process_frame(std::int64_t frame_time, const std::uint8_t* frame, ftk_face_box* boxes, int box_count,
                       int* state, int* reserved, float* unit, int* no_face);
void ftk_get_results(int face, int* landmark_count, float* landmarks, ftk_face_pose* pose, int* latent_count,
                     float* latents, int* unused_count, float** unused_buffer, int* vertex_count, float** vertices,
                     int* uv_count, float** uvs, int* triangle_count, int** triangles);
void ftk_reset();

} // extern "C"
