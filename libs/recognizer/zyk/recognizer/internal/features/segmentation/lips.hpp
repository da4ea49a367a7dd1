#pragma once

// Lips segmentation around the mouth of the first tracked face. A 128 x 128
// square round the mouth landmarks, turned so that the eyes lie level, goes
// to a recurrent network together with the network's previous output; the
// lips plane of the output becomes the byte mask lips_mask_event over the
// square, its edges settled by the colours of the crop
// (algorithms/lip_colours.hpp).

#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/nn/runner_holder.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/results/ftk.hpp>
#include <zyk/types/transformation.hpp>

#include <opencv2/core/mat.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zyk::features {

namespace lips {

inline constexpr const char* model = "flow/lips_segmentation.tflite";
inline constexpr const char* runner_name = "lips_segmentation_tflite";
inline constexpr int side = 128;
inline constexpr nn::tensor_shape input_shape{side, side, 4};
inline constexpr nn::tensor_shape output_shape{side, side, 2};

// The crop of the first face of `faces` on `image`: from the picture's own
// space to the 128 x 128 square round the 22 mouth landmarks (8, 33, 48 to
// 67), turned so that the outer eye corners (36, 45) lie level. None when
// there is no present face or it has fewer than 68 landmarks.
[[nodiscard]] std::optional<transformation> crop_transform(const ftk_recognition_result& faces,
    const full_image_t& image);

// The crop as 8-bit RGB, over `scratch` (7 x 128 x 128 bytes). Where the
// square reaches past the picture it repeats the picture's nearest edge
// pixel.
[[nodiscard]] cv::Mat crop_picture(const frame_data& frame, std::uint8_t* scratch, const transformation& t);

// Fills the network input: R, G, B of the 8-bit RGB crop (0..255) and the
// lips channel (channel 0) of the previous output, pixel by pixel.
void fill_input(const cv::Mat& crop, std::span<const float> previous_output, std::span<float> input);

// The lips channel of the output as bytes: round(p x 255), halves away from
// zero, clamped to 0..255 (a value that is not a number counts as 0).
void mask_bytes(std::span<const float> output, std::span<std::uint8_t> bytes);

} // namespace lips

class lips_segm : public base<lips_segm> {
public:
    static const feature_rule rule;

    lips_segm();

    // With the given network (null: no network, the feature does nothing).
    explicit lips_segm(std::unique_ptr<nn::runner> runner);

    void process_impl(zyk::frame_data& frame) override;

    // Forgets the previous output; the network itself is kept as it is.
    void reset() override { std::fill(m_previous_output.begin(), m_previous_output.end(), 0.0f); }

    [[nodiscard]] std::span<const float> previous_output() const noexcept { return m_previous_output; }

private:
    // A network of another shape is reported and not used.
    bool fit(nn::runner& runner);

    nn::runner_holder m_network;
    std::vector<float> m_input = std::vector<float>(static_cast<std::size_t>(lips::input_shape.element_count()));
    std::vector<std::uint8_t> m_scratch = std::vector<std::uint8_t>(static_cast<std::size_t>(7 * lips::side * lips::side));
    std::vector<float> m_previous_output
        = std::vector<float>(static_cast<std::size_t>(lips::output_shape.element_count()));
};

} // namespace zyk::features
