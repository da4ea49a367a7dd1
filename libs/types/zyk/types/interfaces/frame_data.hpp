#pragma once

// The public face of one frame's data: typed results for the host and the
// listeners, and the host-supplied additions.

#include <zyk/types/full_image.hpp>
#include <zyk/types/interfaces/eyes_status.hpp>
#include <zyk/types/interfaces/transformed_mask.hpp>
#include <zyk/types/rect.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace zyk {

// The action units of one face: three head angles (radians) and the values.
struct action_unit {
    float angle0 = 0.0f;
    float angle1 = 0.0f;
    float angle2 = 0.0f;
    std::vector<float> values;

    friend bool operator==(const action_unit&, const action_unit&) = default;
};

// A face the host tracked itself: its mesh vertices (x, y, z triples) and
// three 4x4 column-major matrices: placement, camera view, projection.
struct external_face {
    std::vector<float> vertices;
    std::vector<float> model_matrix;
    std::vector<float> view_matrix;
    std::vector<float> projection_matrix;

    friend bool operator==(const external_face&, const external_face&) = default;
};

// One opaque 16-byte feature parameter, passed on as it is.
struct feature_parameter {
    std::array<std::uint8_t, 16> bytes{};

    friend bool operator==(const feature_parameter&, const feature_parameter&) = default;
};

} // namespace zyk

namespace zyk::interfaces {

class ftk_recognition_result;

struct acne_regions {
    std::vector<rect> regions;
    std::vector<float> basis_transform;
};

struct lips_shine_data : transformed_mask_cpu {
    float min_brightness = 0.0f;
    float max_brightness = 0.0f;
};

struct depth_map_data {
    std::vector<std::uint8_t> data;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Reading operations fail with "No event with id ..." when the frame holds
// no such result, except get_ftk_recognition_result, which is then empty.
class frame_data {
public:
    virtual ~frame_data() = default;

    [[nodiscard]] virtual std::vector<float> get_full_img_transform() const = 0;
    // Valid while this frame data holds the result.
    [[nodiscard]] virtual std::shared_ptr<ftk_recognition_result> get_ftk_recognition_result() const = 0;
    [[nodiscard]] virtual std::vector<action_unit> get_action_units() const = 0;
    [[nodiscard]] virtual acne_regions get_acne_regions() const = 0;
    [[nodiscard]] virtual bool get_is_smile() const = 0;
    [[nodiscard]] virtual bool get_is_mouth_open() const = 0;
    [[nodiscard]] virtual bool get_is_brows_raised() const = 0;
    [[nodiscard]] virtual bool get_is_brows_shifted() const = 0;
    [[nodiscard]] virtual bool get_is_wear_glasses() const = 0;
    [[nodiscard]] virtual float get_float_value() const = 0;
    [[nodiscard]] virtual float get_ruler() const = 0;
    [[nodiscard]] virtual eyes_status get_eyes_state() const = 0;
    [[nodiscard]] virtual transformed_mask_cpu get_background_mask() const = 0;
    [[nodiscard]] virtual transformed_mask_gpu get_background_mask_gpu() const = 0;
    [[nodiscard]] virtual transformed_mask_cpu get_hair_mask() const = 0;
    [[nodiscard]] virtual transformed_mask_gpu get_hair_mask_gpu() const = 0;
    [[nodiscard]] virtual transformed_mask_cpu get_skin_mask() const = 0;
    [[nodiscard]] virtual transformed_mask_gpu get_skin_mask_gpu() const = 0;
    [[nodiscard]] virtual transformed_mask_cpu get_lips_mask() const = 0;
    [[nodiscard]] virtual transformed_mask_gpu get_lips_mask_gpu() const = 0;
    [[nodiscard]] virtual transformed_mask_cpu get_occlusion_mask() const = 0;
    [[nodiscard]] virtual transformed_mask_cpu get_body_mask() const = 0;
    [[nodiscard]] virtual lips_shine_data get_lips_shine_mask() const = 0;

    virtual void add_full_img(full_image_t image) = 0;
    virtual void replace_full_img(full_image_t image) = 0;
    // The mask needs the nine values of its transformation.
    virtual void add_background_mask(transformed_mask_cpu mask) = 0;
    virtual void add_external_face_data(std::int32_t face_count, const std::vector<external_face>& faces) = 0;
    virtual void add_depth_map(const depth_map_data& depth_map) = 0;
    virtual void set_frame_number(std::uint64_t frame_number) = 0;
    virtual void add_action_units_data(const std::vector<action_unit>& action_units) = 0;
    virtual void add_feature_parameters(const std::vector<feature_parameter>& parameters) = 0;
};

} // namespace zyk::interfaces
