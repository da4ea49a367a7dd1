// The public face mesh network inside the contract graphs, and the table
// that reads the 68-point landmark layout off its 468 mesh points.

#include "face_mesh.hpp"

#include <zyk/tflite/tools/graph_copier.hpp>
#include <zyk/tflite/tools/graph_layers.hpp>

#include <algorithm>
#include <array>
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
// The attention variant's seven outputs: the mesh, the lips, the eyes (two),
// the irises (two) and the flag.
constexpr std::size_t attention_outputs = 7;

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


// Where a framed input's flat margins reach along one axis of a tensor: the
// runs of indices whose every input, through the layers before, is a flat
// pixel before (run 0) or after (run 1) the window, clear of any padding.
// Every index of such a run holds the same values.
struct axis_reach {
    int size = 0;
    int stride = 1; // input pixels per index
    std::array<std::array<int, 2>, 2> runs{}; // first, last; empty when first > last
};
using reach = std::array<axis_reach, 2>; // rows, columns

int floor_div(int a, int b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Through a window of `kernel` indices (dilated) every `stride` indices.
axis_reach through_window(const axis_reach& in, int out_size, int kernel, int stride, int dilation,
                          tflite::padding_kind padding)
{
    const int span = (kernel - 1) * dilation + 1;
    const int before = padding == tflite::padding_kind::same
        ? std::max((out_size - 1) * stride + span - in.size, 0) / 2 : 0;
    axis_reach out{out_size, in.stride * stride, {}};
    for (std::size_t r = 0; r < 2; ++r) {
        const auto [first, last] = in.runs[r];
        out.runs[r] = {std::max(-floor_div(-(first + before), stride), 0),
                       std::min(floor_div(last + before - span + 1, stride), out_size - 1)};
    }
    return out;
}

// The rows and columns of a convolution's or a pooling's window; 0 x 0 for
// other operators.
std::array<int, 2> kernel_of(const tflite::model_def& m, const tflite::operator_def& op)
{
    using tflite::op_kind;
    if (op.kind == op_kind::max_pool_2d || op.kind == op_kind::average_pool_2d) {
        return {op.options.filter_h, op.options.filter_w};
    }
    if ((op.kind == op_kind::conv_2d || op.kind == op_kind::depthwise_conv_2d) && op.inputs.size() > 1) {
        const auto& filter = m.tensors[static_cast<std::size_t>(op.inputs[1])].shape;
        if (filter.size() == 4) {
            return {filter[1], filter[2]};
        }
    }
    return {0, 0};
}

// The reach of an operator's output, where it keeps one: convolutions and
// pooling narrow the runs, elementwise operators keep those their inputs
// share; anything else (a padding of rows or columns, a reshape) loses it.
std::optional<reach> reach_of(const tflite::model_def& m, const tflite::operator_def& op,
                              const std::vector<std::optional<reach>>& known)
{
    using tflite::op_kind;
    if (op.inputs.empty() || op.inputs[0] < 0 || op.outputs.size() != 1
        || m.tensors[static_cast<std::size_t>(op.outputs[0])].shape.size() != 4) {
        return std::nullopt;
    }
    const auto& out_shape = m.tensors[static_cast<std::size_t>(op.outputs[0])].shape;
    const auto& in = known[static_cast<std::size_t>(op.inputs[0])];
    if (!in) {
        return std::nullopt;
    }
    const auto& o = op.options;
    const auto spatial = [&](int kernel_h, int kernel_w) -> std::optional<reach> {
        return reach{through_window((*in)[0], out_shape[1], kernel_h, o.stride_h, o.dilation_h, o.padding),
                     through_window((*in)[1], out_shape[2], kernel_w, o.stride_w, o.dilation_w, o.padding)};
    };
    switch (op.kind) {
    case op_kind::conv_2d:
    case op_kind::depthwise_conv_2d:
    case op_kind::max_pool_2d:
    case op_kind::average_pool_2d: {
        const auto kernel = kernel_of(m, op);
        return kernel[0] > 0 ? spatial(kernel[0], kernel[1]) : std::nullopt;
    }
    case op_kind::pad: {
        const auto& paddings = m.tensors[static_cast<std::size_t>(op.inputs[1])];
        if (paddings.type != tflite::element_type::int32 || !paddings.is_constant() || paddings.data->size() != 32) {
            return std::nullopt;
        }
        std::array<std::int32_t, 8> p{};
        std::memcpy(p.data(), paddings.data->data(), sizeof p);
        return p[2] == 0 && p[3] == 0 && p[4] == 0 && p[5] == 0 ? in : std::nullopt;
    }
    case op_kind::add:
    case op_kind::sub:
    case op_kind::mul:
    case op_kind::div:
    case op_kind::prelu:
    case op_kind::relu:
    case op_kind::relu6:
    case op_kind::logistic:
    case op_kind::hard_swish: {
        reach shared = *in;
        for (const auto t : op.inputs) {
            if (t < 0 || m.tensors[static_cast<std::size_t>(t)].is_constant()) {
                continue;
            }
            const auto& other = known[static_cast<std::size_t>(t)];
            if (!other || (*other)[0].size != shared[0].size || (*other)[1].size != shared[1].size) {
                return std::nullopt;
            }
            for (std::size_t a = 0; a < 2; ++a) {
                for (std::size_t r = 0; r < 2; ++r) {
                    shared[a].runs[r] = {std::max(shared[a].runs[r][0], (*other)[a].runs[r][0]),
                                         std::min(shared[a].runs[r][1], (*other)[a].runs[r][1])};
                }
            }
        }
        return shared;
    }
    default:
        return std::nullopt;
    }
}

// Where the narrowed stages end: the tensor to widen again (-1: none).
struct narrowing {
    int tensor = -1;
    std::size_t producer = 0; // the operator that computes it
    reach at;                 // its reach on the whole input
};

// The first stages of the trunk on a framed input less the flat rows and
// columns that compute the same values as their neighbours: up to the
// input of the first operator with a kernel wider than one pixel that reads
// a quarter of the input's side (where the network's costliest stages end
// and putting the rows back costs a quarter of what it would at half the
// side), the margins' runs there cut to one index. Edits the trunk's
// narrowed tensors' shapes and notes in `trunk` what the input loses.
narrowing narrow(tflite::model_def& m, const window& w, copied_trunk& trunk)
{
    using tflite::op_kind;
    std::vector<std::optional<reach>> known(m.tensors.size());
    const auto input = static_cast<std::size_t>(m.inputs[0]);
    known[input] = reach{axis_reach{input_side, 1, {{{0, w.top - 1}, {w.top + w.height, input_side - 1}}}},
                         axis_reach{input_side, 1, {{{0, w.left - 1}, {w.left + w.width, input_side - 1}}}}};
    std::vector<std::size_t> producer(m.tensors.size(), m.operators.size());
    narrowing found;
    for (std::size_t k = 0; k < m.operators.size(); ++k) {
        const auto& op = m.operators[k];
        if (op.inputs.empty() || op.inputs[0] < 0 || op.outputs.empty()) {
            return {};
        }
        const auto& in = known[static_cast<std::size_t>(op.inputs[0])];
        const auto kernel = kernel_of(m, op);
        const bool spreads = kernel[0] > 1 || kernel[1] > 1;
        if (in && spreads && (*in)[0].stride == 4 && (*in)[1].stride == 4) {
            found = {op.inputs[0], producer[static_cast<std::size_t>(op.inputs[0])], *in};
            break;
        }
        known[static_cast<std::size_t>(op.outputs[0])] = reach_of(m, op, known);
        producer[static_cast<std::size_t>(op.outputs[0])] = k;
    }
    if (found.tensor < 0 || found.producer == m.operators.size()) {
        return {};
    }
    // Nothing after it may read what came before it.
    for (std::size_t k = found.producer + 1; k < m.operators.size(); ++k) {
        for (const auto t : m.operators[k].inputs) {
            if (t >= 0 && t != found.tensor && producer[static_cast<std::size_t>(t)] <= found.producer) {
                return {};
            }
            if (t >= 0 && static_cast<std::size_t>(t) == input) {
                return {};
            }
        }
    }
    // Each run cut to one index there: the input pixels taken out.
    std::array<std::array<int, 2>, 2> out{};
    for (std::size_t a = 0; a < 2; ++a) {
        for (std::size_t r = 0; r < 2; ++r) {
            const auto [first, last] = found.at[a].runs[r];
            out[a][r] = std::max(last - first, 0) * found.at[a].stride;
        }
    }
    if (out == std::array<std::array<int, 2>, 2>{}) {
        return {};
    }
    trunk.above = out[0][0];
    trunk.below = out[0][1];
    trunk.left = out[1][0];
    trunk.right = out[1][1];
    for (std::size_t t = 0; t < m.tensors.size(); ++t) {
        if (known[t] && (t == input || producer[t] <= found.producer)) {
            auto& shape = m.tensors[t].shape;
            shape[1] -= (out[0][0] + out[0][1]) / (*known[t])[0].stride;
            shape[2] -= (out[1][0] + out[1][1]) / (*known[t])[1].stride;
        }
    }
    return found;
}

// `x` along `axis` with `count` copies of index `at` put after it.
int repeat_index(tflite::tools::model_builder& b, int x, int axis, int at, int count, int out = -1)
{
    namespace t = tflite::tools;
    const auto& shape = b.shape_of(x);
    const auto part = [&](int first, int end) {
        std::vector<std::int32_t> begin(shape.size(), 0);
        std::vector<std::int32_t> ends(shape.begin(), shape.end());
        begin[static_cast<std::size_t>(axis)] = first;
        ends[static_cast<std::size_t>(axis)] = end;
        return t::slice(b, x, begin, ends);
    };
    const int size = shape[static_cast<std::size_t>(axis)];
    std::vector<int> parts{part(0, at + 1)};
    parts.insert(parts.end(), static_cast<std::size_t>(count), part(at, at + 1));
    if (at + 1 < size) {
        parts.push_back(part(at + 1, size));
    }
    return t::concatenate(b, parts, axis, out);
}

// The narrowed tensor widened to its size on the whole input, into `out`:
// each margin's run again as long, its one index repeated.
void widen(tflite::tools::model_builder& b, int x, const narrowing& n, const copied_trunk& trunk, int out)
{
    struct repeat {
        int axis;
        int at;
        int count;
    };
    std::vector<repeat> repeats;
    const std::array<std::array<int, 2>, 2> taken{{{trunk.above, trunk.below}, {trunk.left, trunk.right}}};
    for (std::size_t a = 2; a-- > 0;) {
        const auto& axis = n.at[a];
        const int before = taken[a][0] / axis.stride;
        const int after = taken[a][1] / axis.stride;
        // The run after the window first: its index counted in the
        // narrowed tensor, where the run before it is shorter.
        if (after > 0) {
            repeats.push_back({static_cast<int>(a) + 1, axis.runs[1][0] - before, after});
        }
        if (before > 0) {
            repeats.push_back({static_cast<int>(a) + 1, axis.runs[0][0], before});
        }
    }
    for (std::size_t r = 0; r < repeats.size(); ++r) {
        x = repeat_index(b, x, repeats[r].axis, repeats[r].at, repeats[r].count, r + 1 == repeats.size() ? out : -1);
    }
}

} // namespace

copied_mesh copy(tflite::tools::model_builder& b, const std::vector<std::uint8_t>& public_model, int batch)
{
    namespace t = tflite::tools;
    const auto model = t::read_model_file(public_model);
    const auto shape_of = [&](std::int32_t tensor) { return model->tensors[static_cast<std::size_t>(tensor)].shape; };
    std::vector<std::int32_t> outputs = model->outputs;
    // Of the attention variant the mesh and the flag are kept.
    if (outputs.size() == attention_outputs && shape_of(outputs[1]) == tflite::shape_t{1, 1, 1, 2 * refined_lip_points}) {
        outputs = {outputs.front(), outputs.back()};
    }
    const auto shapes = [&](const std::vector<std::int32_t>& tensors) {
        std::vector<tflite::shape_t> out;
        for (const auto tensor : tensors) {
            out.push_back(shape_of(tensor));
        }
        return out;
    };
    check_network(shapes(model->inputs), shapes(outputs), 1);
    const auto graph = t::copy_graph(t::needed_for(*model, outputs), b, batch);
    return {graph.inputs[0], t::reshape(b, graph.outputs[0], {batch, 3 * mesh_points}),
            t::reshape(b, graph.outputs[1], {batch, 1})};
}

copied_lips copy_refined_lips(tflite::tools::model_builder& b, const std::vector<std::uint8_t>& attention_model)
{
    namespace t = tflite::tools;
    const auto model = t::read_model_file(attention_model);
    const auto shape_of = [&](std::int32_t tensor) { return model->tensors[static_cast<std::size_t>(tensor)].shape; };
    const auto& outputs = model->outputs;
    if (model->inputs.size() != 1 || shape_of(model->inputs[0]) != tflite::shape_t{1, input_side, input_side, 3}
        || outputs.size() != attention_outputs || shape_of(outputs[1]) != tflite::shape_t{1, 1, 1, 2 * refined_lip_points}) {
        throw tflite::model_error("The face mesh network with attention should map a 192 x 192 RGB picture to its "
                                  "mesh, 80 refined lip points, the eyes, the irises and a flag");
    }
    const auto graph = t::copy_graph(t::needed_for(*model, {outputs[1]}), b);
    return {graph.inputs[0], t::reshape(b, graph.outputs[0], {1, 2 * refined_lip_points})};
}

copied_trunk copy_trunk(tflite::tools::model_builder& b, const std::vector<std::uint8_t>& public_model, int batch,
                        const std::optional<window>& flat_outside)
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
    auto needed = t::needed_for(*model, {head->inputs[0]});
    const auto narrowed = flat_outside ? narrow(needed, *flat_outside, trunk) : narrowing{};
    const auto first = b.operator_count();
    const auto graph = t::copy_graph(needed, b, batch);
    trunk.input = graph.inputs[0];
    trunk.features = graph.outputs[0];
    if (narrowed.tensor >= 0) {
        // The copy runs the needed operators in their order: the narrowed
        // tensor is widened right after the operator that computes it.
        const int copied = graph.tensors[static_cast<std::size_t>(narrowed.tensor)];
        auto shape = b.shape_of(copied);
        shape[1] = narrowed.at[0].size;
        shape[2] = narrowed.at[1].size;
        const int wide = b.tensor(shape);
        b.rewire(copied, wide);
        const auto widening = b.operator_count();
        widen(b, copied, narrowed, trunk, wide);
        b.move_operators_before(widening, first + narrowed.producer + 1);
    }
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
