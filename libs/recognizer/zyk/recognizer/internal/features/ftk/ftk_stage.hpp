#pragma once

// The engine stage of face tracking: drives one context of the face tracking
// engine through its entry points. Each frame it tells the engine the
// picture's rotation and the rate step, hands over the new faces of the
// frame's pose estimates, runs the engine on the luminance plane and copies
// the engine's faces into a new face-tracking result. Its faces live in the
// engine frame, 480 pixels wide and 640 high.

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/features/ftk/face_frames.hpp>
#include <zyk/recognizer/internal/features/ftk/tracking_stages.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

#include <zyk/ftk_engine/ftk_records.hpp>
#include <zyk/types/frame_data.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/transformation.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class FTKContext;

namespace zyk::features {

// The face tracking engine's entry points as the stage calls them; the
// engine's own by default, a recording fake in tests.
class ftk_engine_calls {
public:
    virtual ~ftk_engine_calls() = default;
    virtual FTKContext* create_context(const char* classifier_path, const char* data_folder, int thread_count,
        ftk_info* info);
    virtual void make_current(FTKContext* context);
    virtual void destroy_current();
    virtual void set_rotation(int degrees);
    virtual void set_mode_flag(bool value);
    virtual void set_option_flag(bool value);
    virtual unsigned set_rate_step(unsigned rate);
    virtual bool set_face_rects(int x, int y, int w, int h, float score, ftk_face_box* boxes, int box_count,
        const ftk_face_prior* prior, int prior_kind);
    virtual void process_frame(std::int64_t frame_time, const std::uint8_t* frame, ftk_face_box* boxes, int box_count,
        int* state, int* reserved, float* unit, int* no_face);
    virtual void get_results(int face, int* landmark_count, float* landmarks, ftk_face_pose* pose, int* latent_count,
        float* latents, int* emotion_count, float** emotions, int* vertex_count, float** vertices, int* uv_count,
        float** uvs, int* triangle_count, int** triangles);
    virtual void reset();
};

// The engine's box record as a face box.
[[nodiscard]] face_box to_face_box(const ftk_face_box& box);

class ftk_stage : public base<ftk_stage, ftk_tracking_stage> {
public:
    static const feature_rule rule;

    static constexpr std::int32_t base_rate = 15;
    static constexpr std::int32_t video_rate = 30;

    // Finds the engine folder and its classifier file (the options'
    // `ftk_model_folder` and `classifier_path`) through the resource manager
    // and creates the engine context with two threads. The times of lost
    // faces are read from the monotonic clock (zyk/utils/clock.hpp).
    explicit ftk_stage(options_storage& options,
        std::shared_ptr<ftk_engine_calls> engine = std::make_shared<ftk_engine_calls>());
    [[nodiscard]] static std::unique_ptr<ftk_stage> create(options_storage& options,
        std::shared_ptr<ftk_engine_calls> engine = std::make_shared<ftk_engine_calls>())
    {
        return std::make_unique<ftk_stage>(options, std::move(engine));
    }
    ftk_stage(const ftk_stage&) = delete;
    ftk_stage& operator=(const ftk_stage&) = delete;
    ~ftk_stage() override;

    void process_impl(zyk::frame_data& frame) override;
    // Forgets the tracked boxes and the engine's tracking; the rate-step
    // state stays.
    void reset() override;

    // One face box per face that can be tracked: new boxes are empty,
    // surplus ones dropped.
    void set_face_slots(std::size_t count);
    // Fills the result's faces from the engine's boxes and results.
    void fetch_results(ftk_recognition_result& result);

    // Whether the detector was left out this frame (passed to the engine).
    void set_option_flag(bool value) noexcept override { m_option_flag = value; }
    [[nodiscard]] std::vector<face_box> face_boxes() const override;
    [[nodiscard]] const ftk_info& engine_info() const noexcept { return m_ftk_info; }

private:
    void bind() const;
    void set_rate_step(std::int32_t rate) const;
    void new_faces(const frame_data& frame, const transformation& engine_frame);

    options_storage* m_options;
    std::shared_ptr<ftk_engine_calls> m_engine;
    ftk_info m_ftk_info{};
    FTKContext* m_context = nullptr;
    bool m_boosted = false;
    std::int64_t m_lost_since = 0;
    bool m_last_video = false;
    bool m_option_flag = true;
    std::vector<ftk_face_box> m_boxes;
    float* m_vertices = nullptr;
    int m_vertex_cnt = 0;
    float* m_emotions = nullptr;
    int m_emotions_cnt = 0;
    int m_landmark_cnt = 0;
    int m_latents_cnt = 0;
    float* m_aux = nullptr;
    int m_aux_cnt = 0;
    int* m_triangles = nullptr;
    int m_triangles_cnt = 0;
};

} // namespace zyk::features
