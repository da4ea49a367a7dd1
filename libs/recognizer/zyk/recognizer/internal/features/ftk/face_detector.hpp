#pragma once

// The face detector network: face rectangles in the whole frame. The frame is
// fitted into the network's small landscape input as luma and chroma, the
// network scores a fixed grid of anchor boxes, and the boxes it finds are
// decoded against the anchors, suppressed where they overlap and, unless a
// video is being processed, confirmed by the run before. Every run adds a
// zyk::face_rect_result to the frame, with or without faces.
//
// The network is a model of upright faces. A landscape frame is fitted as the
// luminance plane fits it (ftk_basis). A portrait frame, which that fit would
// show lying on its side, is looked at upright instead, at the same scale: it
// is then taller than the input, so the network runs on overlapping bands of
// it, each as high as the input, and once more on the whole frame fitted
// inside the input for the faces too large for a band. The boxes of all runs
// are gathered in one upright frame (the event's transformation maps the
// picture into it) and suppressed together.

#include <zyk/recognizer/internal/algorithms/image_preparation.hpp>
#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/nn/runner_holder.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/utils/face_model_tables.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zyk::features {

// Each anchor's row of the network's output: background score, face score,
// then the box offsets dx, dy, dw, dh.
inline constexpr std::size_t detector_row_size = 6;

// A box in input pixels as decoding gives it, with its face score.
struct detector_candidate {
    float score = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
    float x2 = 0.0f;
    float y2 = 0.0f;
};

// A kept box: corner, size and face score, in input pixels.
struct detector_box {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;
    float score = 0.0f;
};

// The candidates of one run, in anchor order: every anchor whose face score
// is above 0.5, its offsets scaled by the anchor's variances against the
// anchor's centre and size. Boxes that do not come out finite are left out.
[[nodiscard]] std::vector<detector_candidate> decode_face_boxes(
    std::span<const float> rows, std::span<const detector_anchor> anchors);

// Greedy suppression: the best remaining candidate (the earliest of equal
// scores) is kept and every other whose intersection over union with it is
// above `threshold` is dropped, until none remain. Kept boxes come out by
// descending score.
[[nodiscard]] std::vector<detector_candidate> suppress_overlaps(
    std::vector<detector_candidate> candidates, float threshold);

// One network run of a frame: its rows (6 values an anchor), the map from its
// input pixels to the frame the boxes are reported in, and the reported rows
// (from `first_row`, up to but without `end_row`) in which the centre of a
// box must lie for this run to report it.
struct detector_run_rows {
    std::span<const float> rows;
    transformation to_reported;
    float first_row = -std::numeric_limits<float>::infinity();
    float end_row = std::numeric_limits<float>::infinity();
    // Boxes less high than this (reported pixels) are left to other runs.
    float min_height = 0.0f;
};

// Everything of the detector but its network: the anchors of its input size
// and the boxes of the run before, which confirm this run's.
class face_box_decoder {
public:
    face_box_decoder(std::int32_t width, std::int32_t height);

    // The boxes to report from one run's rows (6 values an anchor): all kept
    // boxes while a video is processed, else those that a box of the run
    // before overlaps (twice the intersection above 0.8 times the sum of both
    // areas). This run's kept boxes confirm the next run's.
    [[nodiscard]] std::vector<detector_box> detect(std::span<const float> rows, bool video_processing);
    // The same for the runs of one frame: their candidates, each taken to the
    // reported frame and kept when its centre lies in its run's rows, are
    // suppressed together.
    [[nodiscard]] std::vector<detector_box> detect(std::span<const detector_run_rows> runs, bool video_processing);

    // Forgets the run before: the next run reports nothing without video.
    void reset() noexcept { m_history.clear(); }

    [[nodiscard]] const std::vector<detector_anchor>& anchors() const noexcept { return m_anchors; }

private:
    std::vector<detector_anchor> m_anchors;
    std::vector<detector_box> m_history;
};

// Adds a zyk::face_rect_result with the input transformation and one entry
// per box, in order, leaving out a box whose left, top, right and bottom
// edges all lie within (integer part of its width) / 8 + 1 of an entry
// already added. The event is added also when it holds no face.
void add_face_rects(zyk::frame_data& frame, const transformation& input, std::span<const detector_box> boxes);

// The picture averaged down to about the scale at which it fills `fitted`
// (its frame's image in a network input; twice that scale for a two-plane
// picture), with the same frame and a basis onto the smaller pixels; none
// when that shrinks it by less than half.
[[nodiscard]] std::optional<full_image_t> averaged_down(const full_image_t& image, const rect& fitted);

// How the detector looks at a picture with an input of width x height.
struct detector_view {
    // One network run: the map from the picture's own space into the input
    // and the part of the input that holds the picture; the rect the whole
    // frame covers at the run's scale (which sets how far the picture is
    // averaged down); the reported rows whose boxes it reports and the height
    // below which it leaves boxes to the other runs.
    struct run {
        nn::helpers::input_transform input;
        rect whole;
        float first_row = -std::numeric_limits<float>::infinity();
        float end_row = std::numeric_limits<float>::infinity();
        float min_height = 0.0f;
    };
    // From the picture's own space to the pixels the boxes are reported in.
    transformation reported;
    std::vector<run> runs;
};

// A frame that the luminance plane's fit (ftk_basis) shows with its faces
// upright is one run of that fit. Another whose faces upright fit the input
// at no smaller a scale is one run of that upright fit. Else (a portrait
// frame) the boxes are reported in the upright frame at the fit's scale,
// centred across the input, and the runs are its bands as high as the input,
// consecutive ones overlapping by at least 5/9 of it (so that a face of that
// height lies whole in the band whose middle part holds its centre), and the
// whole upright frame fitted inside the input, which reports the boxes of at
// least 3/4 of that height: smaller faces are the bands', which see them
// larger.
[[nodiscard]] detector_view plan_detector_view(const full_image_t& image, std::int32_t width, std::int32_t height);

// The detector's input for one run: the picture through the run's transform
// into width x height, its luma and chroma planes with the edges repeated
// outside the part that holds the picture, merged as Y, U, V floats (0..255)
// into `input` (width x height x 3). `scratch` holds 7 bytes an input pixel.
void prepare_detector_input(const full_image_t& image, const nn::helpers::input_transform& run, std::int32_t width,
    std::int32_t height, std::span<std::uint8_t> scratch, std::span<float> input);

class face_detector_nn : public base<face_detector_nn> {
public:
    static const feature_rule rule;

    // Loads the model of the anchor configuration ("flow/ssd_uint8.tflite").
    // Without a usable model the feature does nothing.
    explicit face_detector_nn(options_storage& options);

    // With a runner made elsewhere.
    face_detector_nn(options_storage& options, std::unique_ptr<nn::runner> runner);

    void process_impl(zyk::frame_data& frame) override;
    void reset() override;

    [[nodiscard]] const nn::runner* runner() const noexcept { return m_network.get(); }
    [[nodiscard]] const face_box_decoder* decoder() const noexcept { return m_decoder ? &*m_decoder : nullptr; }

private:
    // Sizes the buffers and the anchors from the runner's tensors. A network
    // that does not take a three-channel picture or does not give one row a
    // anchor would be read out of bounds: it is refused with a warning.
    bool fit(nn::runner& runner);

    options_storage* m_options;
    nn::runner_holder m_network;
    nn::tensor_shape m_input_shape;
    nn::tensor_shape m_output_shape;
    std::vector<float> m_input;
    std::vector<std::uint8_t> m_scratch;
    // The output of each run of a frame.
    std::vector<std::vector<float>> m_raw_outputs;
    std::optional<face_box_decoder> m_decoder;
};

} // namespace zyk::features
