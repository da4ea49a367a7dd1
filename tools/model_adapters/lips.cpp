#include "lips.hpp"

#include "face_mesh.hpp"

#include <zyk/tflite/tools/graph_arithmetic.hpp>
#include <zyk/tflite/tools/graph_layers.hpp>

#include <cstddef>

namespace zyk::model_adapters::lips {

namespace t = tflite::tools;

namespace {

constexpr int contour_points = static_cast<int>(outer_contour.size());
constexpr int edges = 2 * contour_points;
// Each contour's two halves: edges 0-9 run over its top from the picture's
// left corner, edges 10-19 back under it; the outer contour's halves, then
// the inner one's.
constexpr int halves = 4;
constexpr int half_edges = contour_points / 2;
// Crop pixels per network input pixel.
constexpr float crop_per_input = static_cast<float>(side) / framed_side;
// Pixels taken together by the 1 x 1 convolutions' fully connected layers
// (grouped_pointwise) in front and behind.
constexpr int front_group = 4;
constexpr int ring_group = 8;
// Keeps an upright edge's slope finite (k^2 x crop pixels^2); such an edge
// spans no column anyway.
constexpr float upright_edge = 1e-3F;
// Keeps a half's height finite past its corners, where it spans no column
// (k x its height is weighed by a span of 0 there).
constexpr float no_span = 1e-4F;

// The mesh point that edge e starts from: point e of the outer contour, or
// point e - 20 of the inner one.
int edge_start(int e)
{
    const auto& ring = e < contour_points ? outer_contour : inner_contour;
    return ring[static_cast<std::size_t>(e % contour_points)];
}

// A 1 x 1 convolution of `x` (`in_channels` a pixel) to `out_channels`, as
// one fully connected layer over `group` pixels at a time: its weights the
// convolution's, once per pixel of the group along the diagonal, and its
// output [pixels / group, group x out_channels] those pixels' channels in a
// row, as the convolution lays them out. The same sums in far fewer, wider
// products than the convolution's one per pixel.
int grouped_pointwise(t::model_builder& b, int x, int in_channels, int out_channels, const std::vector<float>& weights,
    const std::vector<float>& bias, int group, tflite::activation act = tflite::activation::none)
{
    const auto& in = b.shape_of(x);
    std::int32_t count = 1;
    for (const auto d : in) {
        count *= d;
    }
    const int depth = group * in_channels;
    const int units = group * out_channels;
    std::vector<float> grouped(static_cast<std::size_t>(units * depth), 0.0F);
    for (int p = 0; p < group; ++p) {
        for (int o = 0; o < out_channels; ++o) {
            for (int i = 0; i < in_channels; ++i) {
                grouped[static_cast<std::size_t>((p * out_channels + o) * depth + p * in_channels + i)]
                    = weights[static_cast<std::size_t>(o * in_channels + i)];
            }
        }
    }
    std::vector<float> biases(static_cast<std::size_t>(units));
    for (int u = 0; u < units; ++u) {
        biases[static_cast<std::size_t>(u)] = bias[static_cast<std::size_t>(u % out_channels)];
    }
    const int out = b.tensor({count / depth, units});
    namespace f = tflite::schema::fully_connected_fields;
    b.op(tflite::schema::fully_connected, {x, b.constant({units, depth}, grouped), b.constant({units}, biases)}, {out},
        tflite::schema::fully_connected_options,
        {{f::activation, static_cast<std::int8_t>(act)}, {f::weights_format, std::int8_t{0}}, {f::keep_num_dims, false}});
    return out;
}

// Per edge [1, 1, 1, edges], k times coordinate c (0: x, 1: y) in crop
// pixels of the point it starts from or, with `run`, of its end less its
// start: the mesh head's values that the ring reads, folded into it.
int per_edge(t::model_builder& b, const face_mesh::copied_trunk& trunk, int c, bool run)
{
    const auto depth = static_cast<std::size_t>(3 * face_mesh::mesh_points);
    std::vector<float> weights(static_cast<std::size_t>(edges) * depth, 0.0F);
    const float factor = sharpness * crop_per_input;
    const auto at = [&](int e, int point) -> float& {
        return weights[static_cast<std::size_t>(e) * depth + 3 * static_cast<std::size_t>(point) + static_cast<std::size_t>(c)];
    };
    for (int e = 0; e < edges; ++e) {
        const int next = (e / contour_points) * contour_points + (e % contour_points + 1) % contour_points;
        if (run) {
            at(e, edge_start(next)) += factor;
            at(e, edge_start(e)) -= factor;
        } else {
            at(e, edge_start(e)) = factor;
        }
    }
    const float corner = c == 0 ? frame_left : frame_top;
    return face_mesh::mesh_combinations(b, trunk, edges, weights,
        std::vector<float>(static_cast<std::size_t>(edges), run ? 0.0F : -factor * corner));
}

// k times the pixel centres' coordinate along dimension `dim` (1: rows,
// 2: columns), shaped to broadcast along it.
int centres(t::model_builder& b, int dim)
{
    std::vector<float> values(side);
    for (int i = 0; i < side; ++i) {
        values[static_cast<std::size_t>(i)] = sharpness * (static_cast<float>(i) + 0.5F);
    }
    return b.constant(dim == 1 ? tflite::shape_t{1, side, 1, 1} : tflite::shape_t{1, 1, side, 1}, values);
}

// Weights of a pointwise convolution that sums the edges of each half.
std::vector<float> sum_per_half()
{
    std::vector<float> weights(static_cast<std::size_t>(halves * edges), 0.0F);
    for (int e = 0; e < edges; ++e) {
        weights[static_cast<std::size_t>((e / half_edges) * edges + e)] = 1.0F;
    }
    return weights;
}

// Per column, [1, 1, side, 4]: k times where each contour's band begins
// and ends (outer top, outer bottom, inner top, inner bottom), from each
// half's span and its span-weighted height [1, 1, side, halves].
int band_edges(t::model_builder& b, int spans, int weighted)
{
    // The halves' heights; past the corners, where a half spans nothing,
    // whatever stays finite.
    const int heights = t::div(b, t::mul(b, weighted, spans), t::add(b, t::mul(b, spans, spans), t::scalar(b, no_span)));
    // Per contour: the middle of its two heights, and half their distance.
    const int middles = t::pointwise_conv(b, heights, 2, {0.5F, 0.5F, 0.0F, 0.0F, 0.0F, 0.0F, 0.5F, 0.5F}, {0.0F, 0.0F});
    const int apart = t::pointwise_conv(b,
        t::pointwise_conv(b, heights, 4,
            {1.0F, -1.0F, 0.0F, 0.0F, -1.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.0F, 1.0F, -1.0F, 0.0F, 0.0F, -1.0F, 1.0F},
            {0.0F, 0.0F, 0.0F, 0.0F}, tflite::activation::relu),
        2, {0.5F, 0.5F, 0.0F, 0.0F, 0.0F, 0.0F, 0.5F, 0.5F}, {0.0F, 0.0F});
    // How far each contour spans the column: the mean of |span| over its
    // halves, at most 1.
    const int spanned = t::pointwise_conv(b,
        t::pointwise_conv(b, spans, 8,
            {1.0F, 0.0F, 0.0F, 0.0F, -1.0F, 0.0F, 0.0F, 0.0F, 0.0F, 1.0F, 0.0F, 0.0F, 0.0F, -1.0F, 0.0F, 0.0F,
             0.0F, 0.0F, 1.0F, 0.0F, 0.0F, 0.0F, -1.0F, 0.0F, 0.0F, 0.0F, 0.0F, 1.0F, 0.0F, 0.0F, 0.0F, -1.0F},
            std::vector<float>(8, 0.0F), tflite::activation::relu),
        2, {0.5F, 0.5F, 0.5F, 0.5F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.5F, 0.5F, 0.5F, 0.5F},
        {0.0F, 0.0F});
    const int within = t::sub(b, spanned, t::relu(b, t::sub(b, spanned, t::scalar(b, 1.0F))));
    const int reach = t::mul(b, apart, within);
    return t::add(b, t::pointwise_conv(b, middles, 4, {1.0F, 0.0F, 1.0F, 0.0F, 0.0F, 1.0F, 0.0F, 1.0F}, {0.0F, 0.0F, 0.0F, 0.0F}),
        t::pointwise_conv(b, reach, 4, {-1.0F, 0.0F, 1.0F, 0.0F, 0.0F, -1.0F, 0.0F, 1.0F}, {0.0F, 0.0F, 0.0F, 0.0F}));
}

// Per column, [1, 1, side, 4]: k times where the outer and the inner
// contour's bands begin and end, from the network's trunk.
int column_bands(t::model_builder& b, const face_mesh::copied_trunk& trunk)
{
    // Along the columns, [1, 1, side, edges]: how far each edge runs over
    // each column (+1 rightwards, -1 leftwards, soft at its ends) and its
    // height there.
    const int run_x = per_edge(b, trunk, 0, true);
    const int from_start = t::sub(b, centres(b, 2), per_edge(b, trunk, 0, false));
    const int spans = t::sub(b, t::logistic(b, from_start), t::logistic(b, t::sub(b, from_start, run_x)));
    const int per_run = t::div(b, run_x, t::add(b, t::mul(b, run_x, run_x), t::scalar(b, upright_edge)));
    const int along = t::clamp(b, t::mul(b, from_start, per_run), 0.0F, 1.0F);
    const int heights = t::add(b, per_edge(b, trunk, 1, false), t::mul(b, along, per_edge(b, trunk, 1, true)));
    // Summed over each half.
    const auto sums = sum_per_half();
    const std::vector<float> no_bias(halves, 0.0F);
    return band_edges(b, t::pointwise_conv(b, spans, halves, sums, no_bias),
        t::pointwise_conv(b, t::mul(b, spans, heights), halves, sums, no_bias));
}

// The lips and not-lips planes [1, side, side, 2] from the network's trunk:
// at every pixel, [1, side, side, 4], which side of each band's edges it
// lies on; the outer band less the inner one, clamped to 0..1 (six times,
// through the convolution's RELU6), and its complement.
int draw_lips(t::model_builder& b, const face_mesh::copied_trunk& trunk)
{
    const int below = t::logistic(b, t::sub(b, centres(b, 1), column_bands(b, trunk)));
    const int planes = grouped_pointwise(b, below, 4, 2, {6.0F, -6.0F, -6.0F, 6.0F, -6.0F, 6.0F, 6.0F, -6.0F},
        {0.0F, 6.0F}, ring_group, tflite::activation::relu6);
    return t::reshape(b, t::mul(b, planes, t::scalar(b, 1.0F / 6.0F)), {1, side, side, 2});
}

// A row of `pixels` pixels of one colour [1, 3], [1, 1, 1, 3 x pixels].
int colour_row(t::model_builder& b, int colour, int pixels)
{
    std::vector<float> weights(static_cast<std::size_t>(3 * pixels) * 3, 0.0F);
    for (std::size_t i = 0; i < static_cast<std::size_t>(3 * pixels); ++i) {
        weights[i * 3 + i % 3] = 1.0F;
    }
    return t::reshape(b, t::fully_connected(b, colour, 3 * pixels, weights), {1, 1, 1, 3 * pixels});
}

} // namespace

std::array<float, 2> to_crop(float x, float y)
{
    return {(x - frame_left) * crop_per_input, (y - frame_top) * crop_per_input};
}

std::vector<std::uint8_t> adapt(const std::vector<std::uint8_t>& public_model)
{
    t::model_builder b;
    b.description("lips segmentation: crop and previous output in, lips planes out (the face mesh's lip contours)");
    const auto trunk = face_mesh::copy_trunk(b, public_model, 1,
        face_mesh::window{frame_left, frame_top, framed_side, framed_side});
    // In front: the crop shrunk, its colours in 0..1 (the fourth channel
    // dropped), set into the network's framing over its mean colour. The
    // padding and the mean colour are laid out as rows of pixels' values,
    // where they are plain row copies and additions (laid out as pixels, with
    // the colour broadcast over their three channels, the padding and the
    // addition take about 5 M instructions more, a fifth of a network run).
    // The colours are taken from the shrunk crop's first three channels four
    // pixels at a time (grouped_pointwise), their mean from the mean of
    // those colours' rows (one value per column and colour, then summed per
    // colour).
    const auto copied_operators = b.operator_count();
    const int input = b.tensor({1, side, side, 4}, tflite::element_type::float32, "crop_and_previous");
    constexpr float unit = 1.0F / 255.0F;
    const std::vector<float> colours{unit, 0.0F, 0.0F, 0.0F, 0.0F, unit, 0.0F, 0.0F, 0.0F, 0.0F, unit, 0.0F};
    const int resized = t::resize_bilinear(b, input, framed_side, framed_side);
    const int shrunk = t::reshape(b, grouped_pointwise(b, resized, 4, 3, colours, {0.0F, 0.0F, 0.0F}, front_group),
        {1, 1, framed_side, 3 * framed_side});
    std::vector<float> column_mean(static_cast<std::size_t>(3 * 3 * framed_side), 0.0F);
    for (std::size_t i = 0; i < static_cast<std::size_t>(3 * framed_side); ++i) {
        column_mean[(i % 3) * 3 * framed_side + i] = 1.0F / framed_side;
    }
    const int mean_colour = t::fully_connected(b, t::mean(b, shrunk, {1, 2}), 3, column_mean);
    // The trunk's input lacks the flat rows and columns it takes out.
    const int rows = b.shape_of(trunk.input)[1];
    const int columns = b.shape_of(trunk.input)[2];
    const int top = frame_top - trunk.above;
    const int left = frame_left - trunk.left;
    const int centred = t::sub(b, shrunk, colour_row(b, mean_colour, framed_side));
    const int framed = t::reshape(b,
        t::add(b,
            t::pad(b, centred,
                {{0, 0}, {0, 0}, {top, rows - top - framed_side}, {3 * left, 3 * (columns - left - framed_side)}}),
            colour_row(b, mean_colour, columns)),
        {1, rows, columns, 3});
    b.rewire(trunk.input, framed);
    b.move_operators_to_front(copied_operators);

    // Behind: the lips and their complement.
    const int planes = draw_lips(b, trunk);
    b.inputs({input});
    b.outputs({planes});
    return b.finish();
}

} // namespace zyk::model_adapters::lips
