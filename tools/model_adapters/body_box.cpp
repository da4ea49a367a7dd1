// The body box contract, written behind the public person detector.
//
// Per anchor (rows of [n, ...] tensors): fully connected selection of the
// hip centre and of the offset to the body's spanning point, the anchor
// centres added, the offset's length through a clamped Newton square root,
// and the square box about the hip centre; and the box of the face. Then
// each person: the best anchor (a max pool over the scores, marked through
// RELU), the overlap of every anchor's face with the best one's (made of
// RELU for min and max, MUL and DIV), the members through a RELU step, and
// their probability-weighted mean box (MUL, MEAN, DIV). The count comes from the two scores through a
// RELU step.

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

// Values of the detector's regression row per anchor: the box of the
// person's face (centre x, y, width, height), then key points x, y: 0 the
// hip centre, 1 the point that spans the body.
constexpr int regression_values = 12;
constexpr int face_x = 0;
constexpr int face_y = 1;
constexpr int face_width = 2;
constexpr int face_height = 3;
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

// 1 where x is at least `threshold`, 0 below it by 1 / step_slope or more.
int step(t::model_builder& b, int x, float threshold)
{
    const int rise = t::mul(b, t::sub(b, x, t::scalar(b, threshold)), t::scalar(b, step_slope));
    return t::sub(b, t::relu(b, rise), t::relu(b, t::sub(b, rise, t::scalar(b, 1.0F))));
}

// The mean of the rows of `values` [n, k] weighted by `weights` [n, 1]
// (which must not all be 0): [1, k].
int weighted_mean(t::model_builder& b, int weights, int values)
{
    return t::div(b, sum_rows(b, t::mul(b, weights, values)), sum_rows(b, weights));
}

// [n, 1]: 1 for the anchor of the highest of `logits` [1, n] (the first of
// equal ones), 0 for every other.
int best_anchor(t::model_builder& b, int logits)
{
    const int n = b.shape_of(logits)[1];
    std::vector<float> bias(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        bias[static_cast<std::size_t>(i)] = -tie_break * static_cast<float>(i);
    }
    const int biased = t::add(b, logits, b.constant({1, n}, bias));
    const int top = t::reshape(b, t::max_pool(b, t::reshape(b, biased, {1, 1, n, 1}), 1, n), {1, 1});
    const int below = t::mul(b, t::sub(b, top, biased), t::scalar(b, best_slope));
    return t::reshape(b, t::relu(b, t::sub(b, t::scalar(b, 1.0F), below)), {n, 1});
}

// Boxes of every anchor [n, 4] (top, left, bottom, right) with their areas
// [n, 1].
struct anchor_boxes {
    int boxes;
    int areas;
};

// [n, 1]: the overlap (intersection over union) of each anchor's box with
// `box` [1, 4]. With r = relu(anchor - box), max(t, t1) = t1 + r_t and
// min(b, b1) = b - r_b, and likewise for left and right.
int overlap(t::model_builder& b, const anchor_boxes& anchors, int box)
{
    const int n = b.shape_of(anchors.boxes)[0];
    const int excess = t::relu(b, t::sub(b, anchors.boxes, box));
    const int extents = t::fully_connected(b, t::concatenate(b, {anchors.boxes, excess}, 1), 2,
                                           {0, 0, 1, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, -1, 0, -1});
    const int corner = t::slice(b, box, {0, 0}, {1, 2});
    const int sides = t::relu(b, t::sub(b, extents, corner));
    const int intersection = t::mul(b, t::slice(b, sides, {0, 0}, {n, 1}), t::slice(b, sides, {0, 1}, {n, 2}));
    const int box_sides = t::sub(b, t::slice(b, box, {0, 2}, {1, 4}), corner);
    const int box_area = t::mul(b, t::slice(b, box_sides, {0, 0}, {1, 1}), t::slice(b, box_sides, {0, 1}, {1, 2}));
    const int union_area = t::sub(b, t::add(b, anchors.areas, box_area), intersection);
    return t::div(b, intersection, union_area);
}

// One person: [1, 5], the person box and the best anchor's probability; and
// its members [n, 1].
struct person {
    int row;
    int members;
};

// The person of the best anchor of `logits` [1, n] among the anchors that
// `allowed` [n, 1] (0 or 1) lets in: the anchors whose faces overlap the
// best one's are its members, and their person boxes [n, 4], weighted by
// `probabilities` [n, 1], give its box. Faces tell people apart where their
// boxes, which frame the whole body, overlap (two busts side by side).
person find_person(t::model_builder& b, int logits, const anchor_boxes& faces, int boxes, int probabilities,
                   int allowed)
{
    const int best = best_anchor(b, logits);
    const int best_face = weighted_mean(b, best, faces.boxes);
    const int best_probability = weighted_mean(b, best, probabilities);
    const int near = step(b, overlap(b, faces, best_face), member_overlap);
    const int members = allowed < 0 ? near : t::mul(b, near, allowed);
    const int box = weighted_mean(b, t::mul(b, members, probabilities), boxes);
    return {t::concatenate(b, {box, best_probability}, 1), members};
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
    // The faces: top = y - h / 2, left = x - w / 2, bottom = y + h / 2,
    // right = x + w / 2, with the anchor centres added.
    std::vector<float> face_select(4 * regression_values, 0.0F);
    const auto face_value = [&](int row, int value) -> float& {
        return face_select[static_cast<std::size_t>(row * regression_values + value)];
    };
    face_value(0, face_y) = unit;
    face_value(0, face_height) = -unit / 2;
    face_value(1, face_x) = unit;
    face_value(1, face_width) = -unit / 2;
    face_value(2, face_y) = unit;
    face_value(2, face_height) = unit / 2;
    face_value(3, face_x) = unit;
    face_value(3, face_width) = unit / 2;
    std::vector<float> face_anchors;
    face_anchors.reserve(static_cast<std::size_t>(4 * n));
    for (const auto& c : centres) {
        face_anchors.insert(face_anchors.end(), {c[1], c[0], c[1], c[0]});
    }
    const int face_boxes
        = t::add(b, t::fully_connected(b, t::reshape(b, regression, {n, regression_values}), 4, face_select),
                 b.constant({n, 4}, face_anchors));
    const int face_sides = t::relu(b, t::fully_connected(b, face_boxes, 2, {-1, 0, 1, 0, 0, -1, 0, 1}));
    const anchor_boxes faces{face_boxes, t::mul(b, t::slice(b, face_sides, {0, 0}, {n, 1}),
                                                t::slice(b, face_sides, {0, 1}, {n, 2}))};

    const int logits = t::reshape(b, scores, {1, n});
    const int probabilities = t::logistic(b, t::reshape(b, scores, {n, 1}));
    const person first = find_person(b, logits, faces, boxes, probabilities, -1);
    // The second among the anchors that are not the first's.
    const int taken = t::reshape(b, first.members, {1, n});
    const int lowered = t::sub(b, logits, t::mul(b, taken, t::scalar(b, taken_penalty)));
    const int free = t::sub(b, t::scalar(b, 1.0F), first.members);
    const person second = find_person(b, lowered, faces, boxes, probabilities, free);

    const int both = t::concatenate(b, {first.row, second.row}, 0);
    const int out_boxes = t::reshape(b, t::slice(b, both, {0, 0}, {people, 4}), {1, people, 4});
    const int out_scores = t::reshape(b, t::slice(b, both, {0, 4}, {people, 5}), {1, people});
    const int out_classes = t::mul(b, out_scores, t::scalar(b, 0.0F));
    const int steps = step(b, out_scores, count_threshold);
    const int count = t::reshape(b, t::fully_connected(b, steps, 1, std::vector<float>(people, 1.0F)), {1});

    b.outputs({out_boxes, out_classes, out_scores, count});
    b.inputs(graph.inputs);
    return b.finish();
}

} // namespace zyk::model_adapters::body_box
