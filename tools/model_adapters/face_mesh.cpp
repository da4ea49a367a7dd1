// The public face mesh network inside the contract graphs, and the table
// that reads the 68-point landmark layout off its 468 mesh points.

#include "face_mesh.hpp"

#include <zyk/tflite/tools/graph_copier.hpp>
#include <zyk/tflite/tools/graph_layers.hpp>

#include <algorithm>
#include <cstring>

namespace zyk::model_adapters::face_mesh {

const std::array<std::vector<int>, landmark_count>& landmark_mesh_points()
{
    // Where a landmark lies between two mesh points, it is their mean. Pairs
    // of landmarks that mirror each other take mirrored mesh points, and a
    // landmark that two outputs of the landmark contract give (brows, eye
    // and mouth corners) has one entry here, so both give the same point.
    static const std::array<std::vector<int>, landmark_count> table{{
        // Face contour 0-16: along the mesh's outline, evenly spaced, from
        // the right cheek below the cheekbone (where the head model's
        // contour begins, about a third of the way from the eyes down to the
        // mouth) round the chin (152) to the left cheek.
        {234, 93}, {93, 132}, {132, 58}, {58, 172}, {136}, {150}, {149, 176}, {148}, {152},
        {377}, {378, 400}, {379}, {365}, {288, 397}, {361, 288}, {323, 361}, {454, 323},
        // Right brow 17-21, outer end to inner end, along its upper edge.
        {71}, {63}, {105}, {66}, {107},
        // Left brow 22-26, inner end to outer end.
        {336}, {296}, {334}, {293}, {301},
        // Nose bridge 27-30, from between the eyes down to the tip.
        {168}, {197}, {5}, {4},
        // Nostrils 31-35, right wing, below the tip (2), left wing.
        {75}, {97}, {2}, {326}, {305},
        // Right eye 36-41: outer corner, upper lid, inner corner, lower lid.
        {33}, {160}, {158}, {133}, {153}, {144},
        // Left eye 42-47: inner corner, upper lid, outer corner, lower lid.
        {362}, {385}, {387}, {263}, {373}, {380},
        // Outer lips 48-59: right corner, upper lip to the left corner (54),
        // lower lip back.
        {61}, {39}, {37}, {0}, {267}, {269}, {291}, {405}, {314}, {17}, {84}, {181},
        // Inner lips 60-67: right corner, upper lip, left corner (64), lower lip.
        {78}, {82}, {13}, {312}, {308}, {317}, {14}, {87},
    }};
    return table;
}

const std::array<int, landmark_count>& mirrored_landmarks()
{
    static const std::array<int, landmark_count> table = [] {
        std::array<int, landmark_count> m{};
        const auto range = [&](int first, int last, int mirrored_first) {
            for (int i = first; i <= last; ++i) {
                m[static_cast<std::size_t>(i)] = mirrored_first - (i - first);
            }
        };
        range(0, 16, 16);  // contour
        range(17, 26, 26); // brows
        for (int i = 27; i <= 30; ++i) {
            m[static_cast<std::size_t>(i)] = i; // the bridge lies on the middle line
        }
        range(31, 35, 35);
        // Eyes: corners and lids swap in the order of the other eye.
        const int right[] = {36, 37, 38, 39, 40, 41};
        const int left[] = {45, 44, 43, 42, 47, 46};
        for (std::size_t i = 0; i < 6; ++i) {
            m[static_cast<std::size_t>(right[i])] = left[i];
            m[static_cast<std::size_t>(left[i])] = right[i];
        }
        range(48, 54, 54);
        range(55, 59, 59);
        range(60, 64, 64);
        range(65, 67, 67);
        return m;
    }();
    return table;
}

namespace {

// Refuses a network without the face mesh network's input and outputs.
void check_network(const std::vector<tflite::shape_t>& inputs, const std::vector<tflite::shape_t>& outputs, int batch)
{
    if (inputs.size() != 1 || outputs.size() != 2) {
        throw tflite::model_error("The face mesh network should have one input and two outputs");
    }
    if (inputs[0] != tflite::shape_t{batch, input_side, input_side, 3}
        || outputs[0] != tflite::shape_t{batch, 1, 1, 3 * mesh_points} || outputs[1] != tflite::shape_t{batch, 1, 1, 1}) {
        throw tflite::model_error("The face mesh network should map a 192 x 192 RGB picture to 468 points and a flag");
    }
}

std::vector<float> float_values(const tflite::tensor_def& t)
{
    if (t.type != tflite::element_type::float32 || !t.is_constant()) {
        throw tflite::model_error("The face mesh network's mesh should come from one convolution");
    }
    std::vector<float> values(t.data->size() / sizeof(float));
    std::memcpy(values.data(), t.data->data(), values.size() * sizeof(float));
    return values;
}

} // namespace

copied_mesh copy(tflite::tools::model_builder& b, const std::vector<std::uint8_t>& public_model, int batch)
{
    namespace t = tflite::tools;
    const auto graph = t::copy_model_file(public_model, b, batch);
    const auto shapes = [&](const std::vector<int>& tensors) {
        std::vector<tflite::shape_t> out;
        for (const auto tensor : tensors) {
            out.push_back(b.shape_of(tensor));
        }
        return out;
    };
    check_network(shapes(graph.inputs), shapes(graph.outputs), batch);
    return {graph.inputs[0], t::reshape(b, graph.outputs[0], {batch, 3 * mesh_points}),
            t::reshape(b, graph.outputs[1], {batch, 1})};
}

copied_trunk copy_trunk(tflite::tools::model_builder& b, const std::vector<std::uint8_t>& public_model, int batch)
{
    namespace t = tflite::tools;
    const auto model = t::read_model_file(public_model);
    const auto shapes = [&](const std::vector<std::int32_t>& tensors) {
        std::vector<tflite::shape_t> out;
        for (const auto tensor : tensors) {
            out.push_back(model->tensors[static_cast<std::size_t>(tensor)].shape);
        }
        return out;
    };
    check_network(shapes(model->inputs), shapes(model->outputs), 1);
    const auto head = std::find_if(model->operators.begin(), model->operators.end(), [&](const tflite::operator_def& op) {
        return op.outputs.size() == 1 && op.outputs[0] == model->outputs[0];
    });
    if (head == model->operators.end() || head->kind != tflite::op_kind::conv_2d || head->inputs.size() != 3
        || head->inputs[2] < 0 || head->options.fused_activation != tflite::activation::none) {
        throw tflite::model_error("The face mesh network's mesh should come from one convolution");
    }
    const auto& weights = model->tensors[static_cast<std::size_t>(head->inputs[1])];
    copied_trunk trunk{-1, -1, weights.shape, float_values(weights),
                       float_values(model->tensors[static_cast<std::size_t>(head->inputs[2])]), head->options};
    if (trunk.head_shape.size() != 4 || trunk.head_shape[0] != 3 * mesh_points
        || trunk.head_bias.size() != static_cast<std::size_t>(3 * mesh_points)) {
        throw tflite::model_error("The face mesh network's mesh should come from one convolution");
    }
    const auto graph = t::copy_graph(t::needed_for(*model, {head->inputs[0]}), b, batch);
    trunk.input = graph.inputs[0];
    trunk.features = graph.outputs[0];
    return trunk;
}

int mesh_combinations(tflite::tools::model_builder& b, const copied_trunk& trunk, int units,
                      const std::vector<float>& weights, const std::vector<float>& bias)
{
    const auto rows = static_cast<std::size_t>(3 * mesh_points);
    const std::size_t depth = trunk.head_weights.size() / rows;
    const auto count = static_cast<std::size_t>(units);
    std::vector<float> folded(count * depth, 0.0F);
    std::vector<float> shifted(count, 0.0F);
    for (std::size_t u = 0; u < count; ++u) {
        std::vector<double> row(depth, 0.0);
        double constant = bias[u];
        for (std::size_t j = 0; j < rows; ++j) {
            const double w = weights[u * rows + j];
            if (w == 0.0) {
                continue;
            }
            for (std::size_t k = 0; k < depth; ++k) {
                row[k] += w * trunk.head_weights[j * depth + k];
            }
            constant += w * trunk.head_bias[j];
        }
        for (std::size_t k = 0; k < depth; ++k) {
            folded[u * depth + k] = static_cast<float>(row[k]);
        }
        shifted[u] = static_cast<float>(constant);
    }
    auto shape = trunk.head_shape;
    shape[0] = units;
    const auto& features = b.shape_of(trunk.features);
    const auto& o = trunk.head_options;
    const auto extent = [&](int in, int filter, int stride, int dilation) {
        const int span = (filter - 1) * dilation + 1;
        return o.padding == tflite::padding_kind::same ? (in + stride - 1) / stride : (in - span + stride) / stride;
    };
    const int out = b.tensor({features[0], extent(features[1], shape[1], o.stride_h, o.dilation_h),
                              extent(features[2], shape[2], o.stride_w, o.dilation_w), units});
    b.op(tflite::schema::conv_2d, {trunk.features, b.constant(shape, folded), b.constant({units}, shifted)}, {out},
         tflite::schema::conv_2d_options,
         tflite::tools::conv_options(o.padding, o.stride_h, o.stride_w, tflite::activation::none, o.dilation_h,
                                     o.dilation_w));
    return out;
}

std::vector<float> landmark_weights(std::span<const int> landmarks, float factor)
{
    const auto depth = static_cast<std::size_t>(3 * mesh_points);
    std::vector<float> weights(2 * landmarks.size() * depth, 0.0F);
    for (std::size_t j = 0; j < landmarks.size(); ++j) {
        const auto& points = landmark_mesh_points().at(static_cast<std::size_t>(landmarks[j]));
        const float share = factor / static_cast<float>(points.size());
        for (const int m : points) {
            weights[(2 * j) * depth + 3 * static_cast<std::size_t>(m)] += share;
            weights[(2 * j + 1) * depth + 3 * static_cast<std::size_t>(m) + 1] += share;
        }
    }
    return weights;
}

} // namespace zyk::model_adapters::face_mesh
