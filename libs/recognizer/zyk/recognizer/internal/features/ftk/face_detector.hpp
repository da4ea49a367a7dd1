#pragma once

// The face detector network: face rectangles in the whole frame. The frame is
// fitted into the network's small landscape input as luma and chroma, the
// network scores a fixed grid of anchor boxes, and the boxes it finds are
// decoded against the anchors, suppressed where they overlap and, unless a
// video is being processed, confirmed by the run before (the others are kept
// apart). Every run adds a zyk::face_rect_result, with or without faces.
//
// The network is a model of upright faces with a landscape input. A landscape
// frame is fitted as the luminance plane fits it (ftk_basis). A portrait
// frame, which that fit would show lying on its side, is looked at upright by
// the network's portrait twin ("flow/ssd_uint8_vert.tflite"): a square input
// as wide as the landscape one, the frame upright in its middle columns (as
// many as the landscape input has rows) with its edge columns repeated
// beside it, reporting the faces centred on those columns in rows encoded
// against the same anchors. It shows the frame at the scale at which the
// landscape input shows the frame's landscape twin: every frame costs one
// run of the same network, and a face is seen as large in either. The
// event's transformation maps the picture into the input of the network that
// ran.

#include <zyk/recognizer/internal/algorithms/image_preparation.hpp>
#include <zyk/recognizer/internal/feature_base.hpp>
#include <zyk/recognizer/internal/nn/runner_holder.hpp>
#include <zyk/recognizer/internal/options_storage.hpp>

#include <zyk/types/frame_data.hpp>
#include <zyk/types/full_image.hpp>
#include <zyk/utils/face_model_tables.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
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

// The kept boxes of one run: those it reports, and those of a live frame
// that the run before did not confirm.
struct detected_boxes {
    std::vector<detector_box> confirmed;
    std::vector<detector_box> unconfirmed;
};

// Everything of the detector but its network: the anchors of its input size
// and the boxes of the run before, which confirm this run's.
class face_box_decoder {
public:
    face_box_decoder(std::int32_t width, std::int32_t height);

    // The boxes of one run's rows (6 values an anchor): all kept boxes are
    // confirmed while a video is processed, else those that a box of the run
    // before overlaps (twice the intersection above 0.8 times the sum of both
    // areas). This run's kept boxes confirm the next run's.
    [[nodiscard]] detected_boxes detect(std::span<const float> rows, bool video_processing);

    // Forgets the run before: the next run reports nothing without video.
    void reset() noexcept { m_history.clear(); }

    [[nodiscard]] const std::vector<detector_anchor>& anchors() const noexcept { return m_anchors; }

private:
    std::vector<detector_anchor> m_anchors;
    std::vector<detector_box> m_history;
};

// Adds a zyk::face_rect_result with the input transformation and one entry
// per box, in order, the unconfirmed ones apart, leaving out a box whose
// left, top, right and bottom edges all lie within (integer part of its
// width) / 8 + 1 of an entry already added. The event is added also when it
// holds no face.
void add_face_rects(zyk::frame_data& frame, const transformation& input, std::span<const detector_box> boxes,
    std::span<const detector_box> unconfirmed = {});

// The picture averaged down to about the scale at which it fills `fitted`
// (its frame's image in a network input; twice that scale for a two-plane
// picture), with the same frame and a basis onto the smaller pixels; none
// when that shrinks it by less than half.
[[nodiscard]] std::optional<full_image_t> averaged_down(const full_image_t& image, const rect& fitted);

// How the detector looks at a picture: through the landscape network
// (`portrait` false) or its portrait twin, and the map from the picture's own
// space into that network's input with the part of the input that holds the
// picture.
struct detector_view {
    bool portrait = false;
    nn::helpers::input_transform input;
};

// For a landscape input of width x height: a frame that the luminance plane's
// fit (ftk_basis) shows with its faces upright is that fit. Another whose
// faces upright fit the landscape input at no smaller a scale is that upright
// fit. Else (a portrait frame) the upright frame fitted inside the middle
// `height` columns of the portrait input (width x width), which shows it at
// the scale of the luminance fit; without the portrait network, inside the
// landscape input, where its faces are smaller.
[[nodiscard]] detector_view plan_detector_view(
    const full_image_t& image, std::int32_t width, std::int32_t height, bool portrait_network);

// The detector's input: the picture through the view's transform
// into width x height, its luma and chroma planes with the edges repeated
// outside the part that holds the picture, merged as Y, U, V floats (0..255)
// into `input` (width x height x 3). `scratch` holds 7 bytes an input pixel.
void prepare_detector_input(const full_image_t& image, const nn::helpers::input_transform& run, std::int32_t width,
    std::int32_t height, std::span<std::uint8_t> scratch, std::span<float> input);

class face_detector_nn : public base<face_detector_nn> {
public:
    static const feature_rule rule;

    // Loads the model of the anchor configuration ("flow/ssd_uint8.tflite");
    // when that is usable, its portrait twin is loaded when the first frame
    // that it would look at comes (a camera that gives landscape frames only
    // never holds its memory). Without a usable model the feature does
    // nothing; without the twin it looks at portrait frames through the
    // landscape network.
    explicit face_detector_nn(options_storage& options);

    // With runners made elsewhere; the portrait one is taken up, and checked,
    // when the first portrait frame comes.
    face_detector_nn(options_storage& options, std::unique_ptr<nn::runner> runner,
        std::unique_ptr<nn::runner> portrait_runner = nullptr);

    void process_impl(zyk::frame_data& frame) override;
    void reset() override;

    [[nodiscard]] const nn::runner* runner() const noexcept { return m_network.get(); }
    // None until the first portrait frame has come, and none after it when
    // the twin could not be used.
    [[nodiscard]] const nn::runner* portrait_runner() const noexcept { return m_portrait.get(); }
    [[nodiscard]] const face_box_decoder* decoder() const noexcept { return m_decoder ? &*m_decoder : nullptr; }

private:
    // Sizes the buffers and the anchors from the runner's tensors. A network
    // that does not take a three-channel picture or does not give one row a
    // anchor would be read out of bounds: it is refused with a warning.
    bool fit(nn::runner& runner);
    // Takes a portrait twin whose input is a square as wide as the landscape
    // one and whose output is the same; refuses another with a warning.
    bool fit_portrait(nn::runner& runner);
    // How the frame is looked at: a portrait frame by the twin, which is
    // loaded the first time one comes (a load that raises ends the frame and
    // is tried again on the next), and through the landscape network when
    // the twin cannot be used.
    detector_view view_of(const full_image_t& image, std::int32_t width, std::int32_t height);

    options_storage* m_options;
    nn::runner_holder m_network;
    nn::runner_holder m_portrait;
    // Makes the twin's runner (none when its model cannot be used); empty
    // once it was called.
    std::function<std::unique_ptr<nn::runner>()> m_portrait_loader;
    nn::tensor_shape m_input_shape;
    nn::tensor_shape m_output_shape;
    std::vector<float> m_input;
    std::vector<std::uint8_t> m_scratch;
    std::vector<float> m_raw_output;
    std::optional<face_box_decoder> m_decoder;
};

} // namespace zyk::features
