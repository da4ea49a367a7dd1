// The body box contract, written behind the public person detector.
//
// Per anchor (rows of [n, ...] tensors): fully connected selection of the
// hip centre and of the offset to the body's spanning point, the anchor
// centres added, the offset's length through a clamped Newton square root,
// and the square box about the hip centre. Then two soft argmaxes (SOFTMAX
// of the scaled scores, products with every anchor's box and score, MEAN
// over the anchors), the second with the scores of the anchors that overlap
// the first person lowered; the overlap is made of RELU (min and max), MUL
// and DIV. The count comes from the two scores through a RELU step.

#include "body_box.hpp"

#include <zyk/tflite/tools/graph_arithmetic.hpp>
#include <zyk/tflite/tools/graph_copier.hpp>
#include <zyk/tflite/tools/graph_layers.hpp>

#include <string>

namespace zyk::model_adapters::body_box {

using tflite::model_error;
using tflite::shape_t;
namespace t = tflite::tools;

namespace {

// Values of the detector's regression row per anchor: box (4), then key
// points x, y: 0 the hip centre, 1 the point that spans the body.
constexpr int regression_values = 12;
constexpr int hip_x = 4;
constexpr int hip_y = 5;
constexpr int span_x = 6;
constexpr int span_y = 7;

// Sum over the first dimension of [n, k], kept as [1, k].
int sum_rows(t::model_builder& b, int x)
{
    const auto n = static_cast<float>(b.shape_of(x)[0]);
    return t::mul(b, t::mean(b, x, {0}), t::scalar(b, n));
}

// The soft argmax of `logits` [1, n] over `values` [n, k]: [1, k].
int soft_argmax(t::model_builder& b, int logits, int values)
{
    const int n = b.shape_of(logits)[1];
    const int weights = t::reshape(b, t::softmax(b, logits, softmax_beta), {n, 1});
    return sum_rows(b, t::mul(b, weights, values));
}

} // namespace

std::vector<std::array<float, 2>> anchor_centres(int input_side)
{
    struct layer {
        int stride;
        int per_cell;
    };
    std::vector<std::array<float, 2>> centres;
    for (const layer l : {layer{8, 2}, layer{16, 2}, layer{32, 6}}) {
        const int cells = (input_side + l.stride - 1) / l.stride;
        for (int y = 0; y < cells; ++y) {
            for (int x = 0; x < cells; ++x) {
                for (int a = 0; a < l.per_cell; ++a) {
                    centres.push_back({(static_cast<float>(x) + 0.5F) / static_cast<float>(cells),
                                       (static_cast<float>(y) + 0.5F) / static_cast<float>(cells)});
                }
            }
        }
    }
    return centres;
}

std::vector<std::uint8_t> adapt(const std::vector<std::uint8_t>& public_model)
{
    t::model_builder b;
    b.description("body box: RGB in [-1, 1] in, two person boxes, classes, scores and a count out");
    const auto graph = t::copy_model_file(public_model, b);
    if (graph.inputs.size() != 1 || graph.outputs.size() != 2) {
        throw model_error("The person detector should have one input and two outputs");
    }
    const auto input_shape = b.shape_of(graph.inputs[0]);
    if (input_shape.size() != 4 || input_shape[1] != input_shape[2] || input_shape[3] != 3) {
        throw model_error("The person detector should take a square RGB picture");
    }
    const int side = input_shape[1];
    int regression = graph.outputs[0];
    int scores = graph.outputs[1];
    if (!b.shape_of(regression).empty() && b.shape_of(regression).back() == 1) {
        std::swap(regression, scores);
    }
    const auto centres = anchor_centres(side);
    const auto n = static_cast<int>(centres.size());
    if (b.shape_of(regression) != shape_t{1, n, regression_values} || b.shape_of(scores) != shape_t{1, n, 1}) {
        throw model_error("The person detector's outputs are not " + std::to_string(n)
                          + " anchors of key points and scores");
    }

    // Hip centre (0..1) and the scaled offset to the spanning point.
    const auto unit = 1.0F / static_cast<float>(side);
    const auto scaled = distance_scale * unit;
    std::vector<float> select(4 * regression_values, 0.0F);
    select[0 * regression_values + hip_x] = unit;
    select[1 * regression_values + hip_y] = unit;
    select[2 * regression_values + span_x] = scaled;
    select[2 * regression_values + hip_x] = -scaled;
    select[3 * regression_values + span_y] = scaled;
    select[3 * regression_values + hip_y] = -scaled;
    const int picked = t::fully_connected(b, t::reshape(b, regression, {n, regression_values}), 4, select);
    std::vector<float> anchor_values;
    anchor_values.reserve(static_cast<std::size_t>(2 * n));
    for (const auto& c : centres) {
        anchor_values.insert(anchor_values.end(), c.begin(), c.end());
    }
    const int centre = t::add(b, t::slice(b, picked, {0, 0}, {n, 2}), b.constant({n, 2}, anchor_values));
    const int offset = t::slice(b, picked, {0, 2}, {n, 4});
    const int square = t::fully_connected(b, t::mul(b, offset, offset), 1, {1.0F, 1.0F});
    const int length = t::square_root(b, t::clamp(b, square, min_square, max_square), 9);
    const int half = t::mul(b, length, t::scalar(b, half_side_per_distance / distance_scale));
    // top = y - h, left = x - h, bottom = y + h, right = x + h.
    const int boxes = t::fully_connected(b, t::concatenate(b, {centre, half}, 1), 4,
                                         {0, 1, -1, 1, 0, -1, 0, 1, 1, 1, 0, 1});
    const int logits = t::reshape(b, scores, {1, n});
    const int probabilities = t::logistic(b, t::reshape(b, scores, {n, 1}));
    const int values = t::concatenate(b, {boxes, probabilities}, 1);

    const int first = soft_argmax(b, logits, values);

    // Overlap of each anchor's box with the first person's: the intersection
    // is bottom - top and right - left of min(bottom), max(top), ...; with
    // r = relu(box - first), max(t, t1) = t1 + r_t and min(b, b1) = b - r_b.
    const int first_box = t::slice(b, first, {0, 0}, {1, 4});
    const int excess = t::relu(b, t::sub(b, boxes, first_box));
    const int extents = t::fully_connected(b, t::concatenate(b, {boxes, excess}, 1), 2,
                                           {0, 0, 1, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, -1, 0, -1});
    const int first_corner = t::slice(b, first, {0, 0}, {1, 2});
    const int overlap_sides = t::relu(b, t::sub(b, extents, first_corner));
    const int intersection = t::mul(b, t::slice(b, overlap_sides, {0, 0}, {n, 1}),
                                    t::slice(b, overlap_sides, {0, 1}, {n, 2}));
    const int area = t::mul(b, t::mul(b, half, half), t::scalar(b, 4.0F));
    const int first_sides = t::sub(b, t::slice(b, first, {0, 2}, {1, 4}), first_corner);
    const int first_area =
        t::mul(b, t::slice(b, first_sides, {0, 0}, {1, 1}), t::slice(b, first_sides, {0, 1}, {1, 2}));
    const int union_area = t::sub(b, t::add(b, area, first_area), intersection);
    const int iou = t::div(b, intersection, union_area);
    const int penalty =
        t::mul(b, t::relu(b, t::sub(b, iou, t::scalar(b, overlap_free))), t::scalar(b, overlap_penalty));
    const int second = soft_argmax(b, t::sub(b, logits, t::reshape(b, penalty, {1, n})), values);

    const int both = t::concatenate(b, {first, second}, 0);
    const int out_boxes = t::reshape(b, t::slice(b, both, {0, 0}, {people, 4}), {1, people, 4});
    const int out_scores = t::reshape(b, t::slice(b, both, {0, 4}, {people, 5}), {1, people});
    const int out_classes = t::mul(b, out_scores, t::scalar(b, 0.0F));
    const int rise = t::mul(b, t::sub(b, out_scores, t::scalar(b, count_threshold)), t::scalar(b, step_slope));
    const int steps = t::sub(b, t::relu(b, rise), t::relu(b, t::sub(b, rise, t::scalar(b, 1.0F))));
    const int count = t::reshape(b, t::fully_connected(b, steps, 1, std::vector<float>(people, 1.0F)), {1});

    b.outputs({out_boxes, out_classes, out_scores, count});
    b.inputs(graph.inputs);
    return b.finish();
}

} // namespace zyk::model_adapters::body_box
