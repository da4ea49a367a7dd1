// The face detector contract, written around the public full-range detector.
//
// In front: one 1x1 convolution takes YUV to the model's RGB range [-1, 1],
// a bilinear resize scales the 128x72 picture (128x128 for the portrait twin)
// to the model's side and padding adds the letterbox rows (none for the
// twin). Behind: the anchors whose centres lie on the picture are kept (whole
// rows of the grid, or for the portrait twin the middle columns of every
// row); each box is
// decoded to input pixels and encoded again against the contract's anchor of
// the same row with per-anchor constants (fully connected selection of the
// coordinates, then elementwise scale and offset); the size ratios go
// through a clamp and a logarithm made of existing operators; the face score
// through LOGISTIC, background = 1 - face, and zero rows fill the table up
// to 1592.

#include "face_detector.hpp"

#include <zyk/tflite/tools/graph_arithmetic.hpp>
#include <zyk/tflite/tools/graph_copier.hpp>
#include <zyk/tflite/tools/graph_layers.hpp>
#include <zyk/types/yuv.hpp>
#include <zyk/utils/face_model_tables.hpp>

#include <cmath>
#include <stdexcept>

namespace zyk::model_adapters {

namespace face_detector {

using tflite::model_error;
using tflite::shape_t;
namespace t = tflite::tools;

layout layout_for(int model_size, int anchors, orientation o)
{
    layout l;
    l.model_size = model_size;
    l.portrait = o == orientation::portrait;
    l.grid = static_cast<int>(std::lround(std::sqrt(static_cast<double>(anchors))));
    if (l.grid * l.grid != anchors || model_size % l.grid != 0) {
        throw model_error("The detector's anchors do not form a square grid");
    }
    l.stride = static_cast<float>(model_size / l.grid);
    l.scale = static_cast<float>(model_size) / static_cast<float>(input_width);
    l.short_side = static_cast<int>(std::lround(input_height * l.scale));
    l.pad = (model_size - l.short_side) / 2;
    // Lines whose centre (i + 0.5) x stride lies within the picture's.
    int last = -1;
    l.first_line = -1;
    for (int i = 0; i < l.grid; ++i) {
        const float at = (static_cast<float>(i) + 0.5F) * l.stride;
        if (at >= static_cast<float>(l.pad) && at <= static_cast<float>(l.pad + l.short_side)) {
            if (l.first_line < 0) {
                l.first_line = i;
            }
            last = i;
        }
    }
    l.lines = last - l.first_line + 1;
    l.kept = l.lines * l.grid;
    if (l.first_line < 0 || l.kept > output_rows) {
        throw model_error("The detector's anchors do not fit the contract's rows");
    }
    return l;
}

namespace {

// The kept anchors' values of one output ([1, anchors, depth]) as
// [1, kept, depth], in the order of layout::anchor_of.
int kept_anchors(t::model_builder& b, int values, const layout& l)
{
    const int depth = b.shape_of(values)[2];
    if (!l.portrait) {
        const int first = l.first_line * l.grid;
        return t::slice(b, values, {0, first, 0}, {1, first + l.kept, depth});
    }
    const int grid = t::reshape(b, values, {1, l.grid, l.grid, depth});
    const int columns = t::slice(b, grid, {0, 0, l.first_line, 0}, {1, l.grid, l.first_line + l.lines, depth});
    return t::reshape(b, columns, {1, l.kept, depth});
}

} // namespace

std::vector<std::uint8_t> adapt(const std::vector<std::uint8_t>& public_model, orientation o)
{
    const bool portrait = o == orientation::portrait;
    const int rows_in = portrait ? input_width : input_height;
    t::model_builder b;
    b.description(portrait ? "face detector, portrait: YUV 128x128 in (the picture in the middle 72 columns), 1592 "
                             "anchor rows out"
                           : "face detector: YUV 128x72 in, 1592 anchor rows out");
    const auto graph = t::copy_model_file(public_model, b);
    if (graph.inputs.size() != 1 || graph.outputs.size() != 2) {
        throw model_error("The face detector should have one input and two outputs");
    }
    const int model_input = graph.inputs[0];
    const auto input_shape = b.shape_of(model_input);
    if (input_shape.size() != 4 || input_shape[1] != input_shape[2] || input_shape[3] != 3) {
        throw model_error("The face detector should take a square RGB picture");
    }
    // Outputs: boxes [1, n, 16] (x, y, w, h, then key points), scores [1, n, 1].
    int boxes = graph.outputs[0];
    int scores = graph.outputs[1];
    if (!b.shape_of(boxes).empty() && b.shape_of(boxes).back() == 1) {
        std::swap(boxes, scores);
    }
    const auto box_shape = b.shape_of(boxes);
    if (box_shape.size() != 3 || box_shape[2] < 4 || b.shape_of(scores) != shape_t{1, box_shape[1], 1}) {
        throw model_error("The face detector's outputs are not boxes and scores");
    }
    const auto l = layout_for(input_shape[1], box_shape[1], o);

    // In front: YUV -> (RGB / 127.5 - 1), resize, letterbox.
    const int yuv = b.tensor({1, rows_in, input_width, 3}, tflite::element_type::float32, "yuv");
    std::vector<float> weights(9);
    std::vector<float> bias(3);
    for (std::size_t out = 0; out < 3; ++out) {
        float shift = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            weights[out * 3 + i] = yuv::to_rgb[out][i] / 127.5F;
            shift += yuv::to_rgb[out][i] * yuv::offset[i];
        }
        bias[out] = -shift / 127.5F - 1.0F;
    }
    const auto copied_operators = b.operator_count();
    const int rgb = t::pointwise_conv(b, yuv, 3, weights, bias);
    const int resized = t::resize_bilinear(b, rgb, portrait ? l.model_size : l.short_side, l.model_size);
    const std::pair<int, int> letterbox = portrait ? std::pair{0, 0} : std::pair{l.pad, l.model_size - l.short_side - l.pad};
    t::pad(b, resized, {{0, 0}, letterbox, {0, 0}, {0, 0}}, model_input);
    b.move_operators_to_front(copied_operators);

    // Behind: the anchors on the picture, re-encoded against the contract's.
    const auto anchors = face_detector_anchors(input_width, input_height);
    if (anchors.size() != output_rows) {
        throw model_error("The anchor table does not hold " + std::to_string(output_rows) + " anchors");
    }
    const auto& variances = face_detector_anchor_config().box_variances;
    const int kept_boxes = kept_anchors(b, boxes, l);
    const int kept_scores = t::reshape(b, kept_anchors(b, scores, l), {l.kept, 1});

    const auto depth = static_cast<std::size_t>(box_shape[2]);
    std::vector<float> select_xy(2 * depth, 0.0F);
    std::vector<float> select_wh(2 * depth, 0.0F);
    select_xy[0] = select_xy[depth + 1] = 1.0F;
    select_wh[2] = select_wh[depth + 3] = 1.0F;
    const auto rows = static_cast<std::size_t>(l.kept);
    std::vector<float> xy_scale(rows * 2);
    std::vector<float> xy_offset(rows * 2);
    std::vector<float> wh_scale(rows * 2);
    for (std::size_t k = 0; k < rows; ++k) {
        const auto& a = anchors[k];
        const int n = l.anchor_of(static_cast<int>(k));
        // The model's box centre is its anchor's plus (x, y), in model pixels.
        const float cx = l.input_x(l.anchor_x(n));
        const float cy = l.input_y(l.anchor_y(n));
        xy_scale[k * 2] = 1.0F / (l.scale * variances[0] * a.width);
        xy_scale[k * 2 + 1] = 1.0F / (l.scale * variances[1] * a.height);
        xy_offset[k * 2] = (cx - a.x) / (variances[0] * a.width);
        xy_offset[k * 2 + 1] = (cy - a.y) / (variances[1] * a.height);
        wh_scale[k * 2] = 1.0F / (l.scale * a.width);
        wh_scale[k * 2 + 1] = 1.0F / (l.scale * a.height);
    }
    const shape_t pair_shape{l.kept, 2};
    const int dxdy = t::add(b, t::mul(b, t::fully_connected(b, kept_boxes, 2, select_xy), b.constant(pair_shape, xy_scale)),
                            b.constant(pair_shape, xy_offset));
    const int ratios = t::mul(b, t::fully_connected(b, kept_boxes, 2, select_wh), b.constant(pair_shape, wh_scale));
    const int logs = t::natural_log(b, t::clamp(b, ratios, min_ratio, max_ratio));
    const int dwdh = t::mul(b, logs, b.constant({1, 2}, {1.0F / variances[2], 1.0F / variances[3]}));

    const int face = t::logistic(b, kept_scores);
    const int background = t::sub(b, t::scalar(b, 1.0F), face);
    const int table = t::concatenate(b, {background, face, dxdy, dwdh}, 1);
    const int padded = t::pad(b, table, {{0, output_rows - l.kept}, {0, 0}});
    const int output = t::reshape(b, padded, {1, output_rows, 6});

    b.inputs({yuv});
    b.outputs({output});
    return b.finish();
}

} // namespace face_detector
} // namespace zyk::model_adapters
