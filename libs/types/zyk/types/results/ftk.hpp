#pragma once

// The face-tracking results of a frame: the tracked faces, the detector's
// face boxes, the pose estimates that start new faces, and the name of a
// face mock that replaces computed face data.

#include <zyk/types/events.hpp>
#include <zyk/types/interfaces/ftk_recognition_result.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zyk {

// A face outline: a presence word (non-zero when a face is present), then the
// corners top-left, top-right, bottom-right, bottom-left, x then y.
struct face_box {
    std::int32_t valid = 0;
    float x0 = 0.0f, y0 = 0.0f;
    float x1 = 0.0f, y1 = 0.0f;
    float x2 = 0.0f, y2 = 0.0f;
    float x3 = 0.0f, y3 = 0.0f;
};

// A face's camera block, one contiguous record (see
// interfaces::camera_position); `engine_matrix` is the tracking engine's own.
struct camera_pos_t {
    std::int32_t valid = 0;
    float left = 0.0f;
    float right = 0.0f;
    float top = 0.0f;
    float bottom = 0.0f;
    float z_near = 0.0f;
    float z_far = 0.0f;
    float rotation_x = 0.0f;
    float rotation_y = 0.0f;
    float rotation_z = 0.0f;
    float translation_x = 0.0f;
    float translation_y = 0.0f;
    float translation_z = 0.0f;
    std::array<float, 2> engine_values{};
    std::array<float, 16> model_view{};
    std::array<float, 16> projection{};
    std::array<float, 16> engine_matrix{};
};

static_assert(sizeof(face_box) == 36);
static_assert(sizeof(camera_pos_t) == 252);

// Where a face comes from.
enum class face_model_kind : std::int32_t {
    engine = 0, // the tracking engine
    head_model = 1, // the head-model pipelines (landmark network, host faces)
};

// One tracked face. A default record is all zero and has no face.
class face_data : public interfaces::face_data {
public:
    face_data() = default;
    face_data(const face_data&) = default;
    face_data(face_data&&) noexcept = default;
    face_data& operator=(const face_data&) = default;
    face_data& operator=(face_data&&) noexcept = default;
    ~face_data() override = default;

    [[nodiscard]] std::vector<float> get_landmarks() const override { return landmarks; }
    [[nodiscard]] std::vector<float> get_latents() const override { return latents; }
    [[nodiscard]] std::vector<float> get_vertices() const override { return vertices; }
    [[nodiscard]] interfaces::camera_position get_camera_position() const override;
    [[nodiscard]] bool has_face() const override { return face_rect.valid != 0; }
    // From the first and third corners; differences in float, every value
    // truncated toward zero.
    [[nodiscard]] interfaces::pixel_rect get_face_rect() const override;

    face_box face_rect;
    camera_pos_t camera_pos;
    std::vector<float> landmarks; // x, y pairs in the result's frame
    std::vector<float> latents;
    std::vector<float> vertices; // x, y, z per vertex, model space
    std::vector<float> emotions;
    face_model_kind model_kind = face_model_kind::engine;
};

// The tracked faces of a frame. `basis_transform` maps the picture's own
// space (its upright frame, `full_image_t::frame_rect`) into the faces' frame,
// whose rectangle is `frame_rect`. A new result holds one default face.
class ftk_recognition_result : public transformable_event<ftk_recognition_result>,
                               public interfaces::ftk_recognition_result {
public:
    ftk_recognition_result();

    [[nodiscard]] std::vector<std::shared_ptr<interfaces::face_data>> get_faces() const override;
    [[nodiscard]] std::vector<float> get_aux_vector() const override { return aux_vector; }
    [[nodiscard]] std::vector<std::int32_t> get_triangles() const override { return triangles; }
    [[nodiscard]] interfaces::ftk_transform get_transform() const override;

    std::vector<face_data> faces;
    std::vector<float> aux_vector; // u, v per mesh vertex
    std::vector<std::int32_t> triangles; // three vertex indices per triangle
    // The tracking engine's four outputs of the frame.
    std::int32_t engine_status_2 = 0;
    float engine_status_3 = 1.0f;
    std::int32_t engine_state = 0;
    std::int32_t engine_status_4 = 1;
};

// One face the detector found: its box in the detector's input pixels (the
// presence word 1) and its score times 100.
struct face_detection {
    face_box box;
    float score = 0.0f;
};

static_assert(sizeof(face_detection) == 40);

// The faces the detector found in a frame, in the order it reports them;
// `basis_transform` maps the picture's own space into the detector's input.
// A frame in which the detector ran holds one, with or without faces.
// `unconfirmed` holds the boxes of a live frame that the detector's run
// before did not confirm: they may only take up a face that tracking lost in
// this frame, which confirms them.
class face_rect_result : public transformable_event<face_rect_result> {
public:
    std::vector<face_detection> faces;
    std::vector<face_detection> unconfirmed;
};

// A pose estimate for a newly found face: the crop transformation (the
// picture's own space into the network input), the input rectangle
// {0, 0, input width, input height} and the estimated pose: the head's
// rotation about the vertical axis (yaw) and about the horizontal one
// (pitch), its roll in radians, the correction of the face centre and the
// head's scale.
struct prior_record {
    transformation crop;
    rect input_rect;
    float yaw = 0.0f;
    float pitch = 0.0f;
    float roll = 0.0f; // radians
    float tx = 0.0f; // correction of the face centre, in half box sides
    float ty = 0.0f;
    float scale = 1.0f;
    // The slot of the tracked face this estimate takes up again (a face that
    // tracking lost in this frame, moved); -1 for a new face.
    std::int32_t track = -1;
};

class ftk_prior_result : public base_event<ftk_prior_result, 6> {
public:
    std::vector<prior_record> records;
};

// The resource name of a face mock for this frame.
class ftk_debug_info_t : public base_event<ftk_debug_info_t, 6> {
public:
    ftk_debug_info_t() = default;
    explicit ftk_debug_info_t(std::string name)
        : text(std::move(name))
    {
    }

    std::string text;
};

} // namespace zyk
