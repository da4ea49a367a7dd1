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
// Crop pixels per network input pixel.
constexpr float crop_per_input = static_cast<float>(side) / framed_side;
// Keeps an upright edge's slope finite (k^2 x crop pixels^2); such an edge
// crosses no column anyway.
constexpr float upright_edge = 1e-3F;

// The contour point that edge e starts from (end: the next one round its
// ring).
int edge_point(int e, bool end)
{
    const auto& ring = e < contour_points ? outer_contour : inner_contour;
    const int i = (e % contour_points + (end ? 1 : 0)) % contour_points;
    return ring[static_cast<std::size_t>(i)];
}

// One value per edge, [1, 1, 1, edges], from the flattened mesh: k times
// coordinate c (0: x, 1: y) of the edge's start in crop pixels, or, with
// `difference`, k times its end's less its start's.
int per_edge(t::model_builder& b, int mesh, int c, bool difference)
{
    const auto depth = static_cast<std::size_t>(3 * face_mesh::mesh_points);
    std::vector<float> weights(static_cast<std::size_t>(edges) * depth, 0.0F);
    std::vector<float> offsets(static_cast<std::size_t>(edges), 0.0F);
    const float factor = sharpness * crop_per_input;
    const float corner = c == 0 ? frame_left : frame_top;
    for (int e = 0; e < edges; ++e) {
        const auto row = static_cast<std::size_t>(e) * depth;
        weights[row + 3 * static_cast<std::size_t>(edge_point(e, false)) + static_cast<std::size_t>(c)]
            += difference ? -factor : factor;
        if (difference) {
            weights[row + 3 * static_cast<std::size_t>(edge_point(e, true)) + static_cast<std::size_t>(c)] += factor;
        } else {
            offsets[static_cast<std::size_t>(e)] = -factor * corner;
        }
    }
    const int values = t::fully_connected(b, mesh, edges, weights);
    return t::reshape(b, difference ? values : t::add(b, values, b.constant({1, edges}, offsets)), {1, 1, 1, edges});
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

// The lips plane [1, side, side, 1] from the mesh [1, 1404] and the face
// flag [1, 1].
int draw_lips(t::model_builder& b, int mesh, int flag)
{
    // Along the columns, [1, 1, side, edges]: how far the edge runs over
    // each column (+1 rightwards, -1 leftwards, soft at its ends) and its
    // height there.
    const int start_x = per_edge(b, mesh, 0, false);
    const int run_x = per_edge(b, mesh, 0, true);
    const int start_y = per_edge(b, mesh, 1, false);
    const int run_y = per_edge(b, mesh, 1, true);
    const int from_start = t::sub(b, centres(b, 2), start_x);
    const int spans = t::sub(b, t::logistic(b, from_start), t::logistic(b, t::sub(b, from_start, run_x)));
    const int per_run = t::div(b, run_x, t::add(b, t::mul(b, run_x, run_x), t::scalar(b, upright_edge)));
    const int along = t::clamp(b, t::mul(b, from_start, per_run), 0.0F, 1.0F);
    const int heights = t::add(b, start_y, t::mul(b, along, run_y));

    // At every pixel, [1, side, side, edges]: the edge's crossing of the
    // ray upwards; summed per contour, their winding numbers.
    const int crossings = t::mul(b, t::logistic(b, t::sub(b, centres(b, 1), heights)), spans);
    std::vector<float> signed_sums(static_cast<std::size_t>(4 * edges), 0.0F);
    for (int e = 0; e < edges; ++e) {
        const int contour = e < contour_points ? 0 : 1;
        signed_sums[static_cast<std::size_t>(contour * edges + e)] = 1.0F;
        signed_sums[static_cast<std::size_t>((2 + contour) * edges + e)] = -1.0F;
    }
    const int halves = t::relu(b, t::pointwise_conv(b, crossings, 4, signed_sums, {0.0F, 0.0F, 0.0F, 0.0F}));
    // |outer| - |inner|.
    const int ring = t::pointwise_conv(b, halves, 1, {1.0F, -1.0F, 1.0F, -1.0F}, {0.0F});
    const int seen = t::reshape(b, t::logistic(b, flag), {1, 1, 1, 1});
    return t::mul(b, t::clamp(b, ring, 0.0F, 1.0F), seen);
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
    const auto mesh = face_mesh::copy(b, public_model);

    // In front: the crop's colours in 0..1, shrunk into the network's
    // framing over its mean colour.
    const auto copied_operators = b.operator_count();
    const int input = b.tensor({1, side, side, 4}, tflite::element_type::float32, "crop_and_previous");
    const int colours = t::mul(b, t::slice(b, input, {0, 0, 0, 0}, {1, side, side, 3}), t::scalar(b, 1.0F / 255.0F));
    const int mean_colour = t::mean(b, colours, {1, 2});
    const int shrunk = t::resize_bilinear(b, t::sub(b, colours, mean_colour), framed_side, framed_side);
    constexpr int input_side = face_mesh::input_side;
    const int framed = t::add(b,
        t::pad(b, shrunk,
            {{0, 0}, {frame_top, input_side - frame_top - framed_side},
                {frame_left, input_side - frame_left - framed_side}, {0, 0}}),
        mean_colour);
    b.rewire(mesh.input, framed);
    b.move_operators_to_front(copied_operators);

    // Behind: the lips and their complement.
    const int planes = t::pointwise_conv(b, draw_lips(b, mesh.mesh, mesh.flag), 2, {1.0F, -1.0F}, {0.0F, 1.0F});
    b.inputs({input});
    b.outputs({planes});
    return b.finish();
}

} // namespace zyk::model_adapters::lips
