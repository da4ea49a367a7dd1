#pragma once

// One instance of the face tracking engine: searches a frame for faces with
// a time-budgeted scan that may span frames, tracks the faces it has with
// the landmark cascade, keeps the caller's face boxes up to date and holds
// each face's result shape.

#include <zyk/ftk_engine/cascador.hpp>
#include <zyk/ftk_engine/face_rect_detector.hpp>
#include <zyk/ftk_engine/ftk_records.hpp>
#include <zyk/ftk_engine/shape_model.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class FTKContext {
public:
    explicit FTKContext(int thread_count);
    virtual ~FTKContext();

    FTKContext(const FTKContext&) = delete;
    FTKContext& operator=(const FTKContext&) = delete;

    // Sizes the frame, prepares the detector and loads the classifier
    // (throws what loading throws); the context then searches.
    void configure(std::int64_t frame_width, std::int64_t frame_height, const std::string& classifier_path,
                   const std::string& data_folder);

    // Runs one frame: searches while no face is tracked, tracks otherwise.
    void process_frame(const std::uint8_t* plane, ftk_face_box* boxes, int box_count);

    // Offers a face square; true when a new face was started.
    bool add_face(int x, int y, int w, int h, float score, const ftk_face_box* boxes, int box_count,
                  const ftk_face_prior* prior, int prior_kind);

    // Copies the results of tracked face `face`; nothing for other indices.
    void get_results(int face, int* landmark_count, float* landmarks, ftk_face_pose* pose, int* latent_count,
                     float* latents, int* vertex_count, float** vertices, int* uv_count, float** uvs,
                     int* triangle_count, int** triangles) const;

    void reset();
    void restart_scan();

    // Stores an angle already normalised into 0..359; false when unchanged.
    bool set_rotation(int degrees);
    void set_mode_flag(bool value);
    // Quantises to 5, 10, ..., 30 and clears the detector's cascade order.
    unsigned set_rate_step(unsigned rate);

    [[nodiscard]] const lbf::LbfClassifier& classifier() const;

    bool video_mode = false;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int32_t state = 0;
    std::int32_t reserved = 0;
    float unit = 1.0F;
    std::int32_t no_face = 1;
    std::int32_t rotation = 1000;
    bool detect_new_faces = true;
    FTKInitialFaceRectDetector detector;
    lbf::LbfCascador cascador;
    std::vector<lbf::ShapeModel> shapes;
    std::vector<lbf::ShapeModel> results;
    std::uint32_t face_count = 0;
    std::int32_t min_face_size = 55;
    std::int32_t max_face_size = 620;
    std::int64_t scan_budget_ms = 0;
    std::int64_t scan_time_ms = 0;
    std::int64_t scan_history_sum = 0;
    std::array<std::int32_t, 8> scan_history{};

private:
    void resize_stores(std::size_t n);
    void detection_step(const std::uint8_t* plane, ftk_face_box* boxes, int box_count, std::int64_t elapsed_ms);
    void detect_faces(const std::uint8_t* plane, ftk_face_box* boxes, int box_count, std::int64_t budget_ms);
    void tracking_step(const std::uint8_t* plane, ftk_face_box* boxes, int box_count);
};
