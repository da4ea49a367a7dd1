#include <zyk/tflite/internal/nodes.hpp>

#include <algorithm>
#include <cstring>
#include <string>

namespace zyk::tflite {

namespace {

constexpr std::size_t max_rank = 6;

class preparer {
public:
    preparer(const model_def& model, std::size_t index, std::vector<shape_t>& shapes)
        : m_model(model), m_op(model.operators[index]), m_shapes(shapes)
    {
        m_node.kind = m_op.kind;
        m_node.index = index;
        m_node.inputs = m_op.inputs;
        m_node.outputs = m_op.outputs;
    }

    node run()
    {
        switch (m_op.kind) {
        case op_kind::add:
        case op_kind::sub:
        case op_kind::mul:
        case op_kind::div: binary(); break;
        case op_kind::conv_2d: conv_2d(); break;
        case op_kind::depthwise_conv_2d: depthwise_conv_2d(); break;
        case op_kind::transpose_conv_bias: transpose_conv(); break;
        case op_kind::fully_connected: fully_connected(); break;
        case op_kind::max_pool_2d:
        case op_kind::average_pool_2d: pool(); break;
        case op_kind::mean: mean(); break;
        case op_kind::pad: pad(); break;
        case op_kind::reshape: reshape(); break;
        case op_kind::resize_bilinear: resize_bilinear(); break;
        case op_kind::logistic:
        case op_kind::relu:
        case op_kind::relu6:
        case op_kind::hard_swish: unary(); break;
        case op_kind::prelu: prelu(); break;
        case op_kind::concatenation: concatenation(); break;
        case op_kind::strided_slice: strided_slice(); break;
        case op_kind::depth_to_space: depth_to_space(); break;
        case op_kind::softmax: softmax(); break;
        case op_kind::dequantize: dequantize(); break;
        case op_kind::densify: fail("needs a constant sparse input"); break;
        case op_kind::unsupported:
            throw model_error("Unsupported operator " + operator_name(m_op) + " (node "
                              + std::to_string(m_node.index) + ")");
        }
        return std::move(m_node);
    }

private:
    [[noreturn]] void fail(const std::string& what) const
    {
        throw model_error(operator_name(m_op) + " (node " + std::to_string(m_node.index) + "): " + what);
    }

    void expect_counts(std::size_t min_inputs, std::size_t max_inputs, std::size_t outputs) const
    {
        if (m_op.inputs.size() < min_inputs || m_op.inputs.size() > max_inputs) {
            fail("wrong number of inputs");
        }
        if (m_op.outputs.size() != outputs) {
            fail("wrong number of outputs");
        }
    }

    // Tensor index of input `k`, which must be present.
    std::int32_t input(std::size_t k) const
    {
        if (k >= m_op.inputs.size() || m_op.inputs[k] < 0) {
            fail("input " + std::to_string(k) + " is missing");
        }
        return m_op.inputs[k];
    }
    // Tensor index of an optional input, -1 when left out.
    std::int32_t optional_input(std::size_t k) const { return k < m_op.inputs.size() ? m_op.inputs[k] : -1; }

    const tensor_def& tensor(std::int32_t index) const { return m_model.tensors[static_cast<std::size_t>(index)]; }
    const shape_t& shape(std::int32_t index) const { return m_shapes[static_cast<std::size_t>(index)]; }

    void require_type(std::int32_t index, element_type type) const
    {
        if (tensor(index).type != type) {
            fail(std::string("tensor '") + tensor(index).name + "' must be " + element_type_name(type) + ", not "
                 + element_type_name(tensor(index).type));
        }
    }
    void require_float(std::int32_t index) const { require_type(index, element_type::float32); }

    void require_rank(std::int32_t index, std::size_t rank) const
    {
        if (shape(index).size() != rank) {
            fail("tensor '" + tensor(index).name + "' must have " + std::to_string(rank) + " dimensions");
        }
    }

    // Values of a constant int32 tensor.
    std::vector<std::int32_t> constant_ints(std::int32_t index) const
    {
        const auto& t = tensor(index);
        require_type(index, element_type::int32);
        if (element_count(shape(index)) == 0) {
            return {};
        }
        if (!t.is_constant() || t.sparse) {
            fail("tensor '" + t.name + "' must be constant");
        }
        std::vector<std::int32_t> values(t.data->size() / sizeof(std::int32_t));
        if (!values.empty()) {
            std::memcpy(values.data(), t.data->data(), values.size() * sizeof(std::int32_t));
        }
        return values;
    }

    void set_output(std::size_t k, shape_t out) const
    {
        const auto index = m_op.outputs[k];
        (void)element_count(out);
        m_shapes[static_cast<std::size_t>(index)] = std::move(out);
    }

    void output_like_input_type(std::size_t k, std::int32_t input_index) const
    {
        if (tensor(m_op.outputs[k]).type != tensor(input_index).type) {
            fail("output type differs from the input type");
        }
    }

    void fused_activation(activation act)
    {
        switch (act) {
        case activation::none: break;
        case activation::relu: m_node.output_min = 0.0F; break;
        case activation::relu_n1_to_1:
            m_node.output_min = -1.0F;
            m_node.output_max = 1.0F;
            break;
        case activation::relu6:
            m_node.output_min = 0.0F;
            m_node.output_max = 6.0F;
            break;
        default: fail("unsupported fused activation " + std::to_string(static_cast<int>(act)));
        }
    }

    static shape_t broadcast(const shape_t& a, const shape_t& b, bool& ok)
    {
        const std::size_t rank = std::max(a.size(), b.size());
        shape_t out(rank, 1);
        ok = true;
        for (std::size_t i = 0; i < rank; ++i) {
            const auto da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
            const auto db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
            if (da != db && da != 1 && db != 1) {
                ok = false;
            }
            out[i] = da == 1 ? db : da;
        }
        return out;
    }

    void binary()
    {
        expect_counts(2, 2, 1);
        const auto a = input(0);
        const auto b = input(1);
        require_float(a);
        require_float(b);
        require_float(m_op.outputs[0]);
        fused_activation(m_op.options.fused_activation);
        bool ok = false;
        auto out = broadcast(shape(a), shape(b), ok);
        if (!ok) {
            fail("input shapes do not broadcast");
        }
        if (out.size() > max_rank) {
            fail("more than 6 dimensions");
        }
        set_output(0, std::move(out));
    }

    // Output size and padding of a window sliding over `in` elements.
    void window(std::int32_t in, std::int32_t kernel, std::int32_t stride, std::int32_t dilation,
                std::int32_t& out, std::int32_t& before, std::int32_t& after) const
    {
        if (kernel <= 0 || stride <= 0 || dilation <= 0) {
            fail("window sizes, strides and dilations must be positive");
        }
        const std::int64_t effective = static_cast<std::int64_t>(kernel - 1) * dilation + 1;
        std::int64_t size = 0;
        if (m_op.options.padding == padding_kind::same) {
            size = (static_cast<std::int64_t>(in) + stride - 1) / stride;
        } else if (m_op.options.padding == padding_kind::valid) {
            size = in >= effective ? (in - effective) / stride + 1 : 0;
        } else {
            fail("unknown padding");
        }
        if (size <= 0) {
            fail("the window does not fit the input");
        }
        const std::int64_t total = std::max<std::int64_t>((size - 1) * stride + effective - in, 0);
        out = static_cast<std::int32_t>(size);
        before = static_cast<std::int32_t>(total / 2);
        after = static_cast<std::int32_t>(total - total / 2);
    }

    void spatial_window(const shape_t& in, std::int32_t kh, std::int32_t kw, std::int32_t& oh, std::int32_t& ow)
    {
        m_node.kernel_h = kh;
        m_node.kernel_w = kw;
        m_node.same_padding = m_op.options.padding == padding_kind::same;
        window(in[1], kh, m_node.stride_h, m_node.dilation_h, oh, m_node.pad_top, m_node.pad_bottom);
        window(in[2], kw, m_node.stride_w, m_node.dilation_w, ow, m_node.pad_left, m_node.pad_right);
    }

    void check_bias(std::int32_t bias, std::int32_t channels) const
    {
        if (bias < 0) {
            return;
        }
        require_float(bias);
        if (shape(bias).size() != 1 || shape(bias)[0] != channels) {
            fail("bias must hold one value per output channel");
        }
    }

    // Inputs of the convolutions: a 4D input, a 4D filter and a bias.
    struct filtered {
        std::int32_t in;
        std::int32_t filter;
        std::int32_t bias; // -1 when left out
        shape_t is;
        shape_t fs;
    };

    filtered filtered_inputs(std::size_t min_inputs) const
    {
        expect_counts(min_inputs, 3, 1);
        filtered f{input(0), input(1), optional_input(2), {}, {}};
        require_float(f.in);
        require_float(f.filter);
        require_float(m_op.outputs[0]);
        require_rank(f.in, 4);
        require_rank(f.filter, 4);
        f.is = shape(f.in);
        f.fs = shape(f.filter);
        return f;
    }

    // Strides, dilations, padding and activation of a sliding filter, and the
    // output shape.
    void sliding_filter(const filtered& f, std::int32_t out_channels)
    {
        check_bias(f.bias, out_channels);
        fused_activation(m_op.options.fused_activation);
        m_node.stride_h = m_op.options.stride_h;
        m_node.stride_w = m_op.options.stride_w;
        m_node.dilation_h = m_op.options.dilation_h;
        m_node.dilation_w = m_op.options.dilation_w;
        std::int32_t oh = 0;
        std::int32_t ow = 0;
        spatial_window(f.is, f.fs[1], f.fs[2], oh, ow);
        set_output(0, {f.is[0], oh, ow, out_channels});
    }

    void conv_2d()
    {
        const auto f = filtered_inputs(2);
        if (f.fs[3] <= 0 || f.is[3] % f.fs[3] != 0) {
            fail("input channels are not a multiple of the filter's");
        }
        m_node.groups = f.is[3] / f.fs[3];
        if (m_node.groups <= 0 || f.fs[0] % m_node.groups != 0) {
            fail("output channels are not a multiple of the groups");
        }
        sliding_filter(f, f.fs[0]);
    }

    void depthwise_conv_2d()
    {
        const auto f = filtered_inputs(2);
        if (f.fs[0] != 1 || f.is[3] <= 0 || f.fs[3] % f.is[3] != 0) {
            fail("filter must be [1, height, width, input channels x multiplier]");
        }
        m_node.depth_multiplier = f.fs[3] / f.is[3];
        sliding_filter(f, f.fs[3]);
    }

    // The custom transposed convolution: inputs, weights [out, h, w, in] and
    // bias; SAME gives input x stride, VALID (input - 1) x stride + kernel.
    void transpose_conv()
    {
        const auto f = filtered_inputs(3);
        const auto& is = f.is;
        const auto& fs = f.fs;
        if (f.bias < 0) {
            fail("input 2 is missing");
        }
        if (fs[3] != is[3]) {
            fail("filter input channels differ from the input's");
        }
        check_bias(f.bias, fs[0]);
        m_node.stride_h = m_op.options.stride_h;
        m_node.stride_w = m_op.options.stride_w;
        m_node.kernel_h = fs[1];
        m_node.kernel_w = fs[2];
        if (m_node.stride_h <= 0 || m_node.stride_w <= 0 || fs[1] <= 0 || fs[2] <= 0) {
            fail("window sizes and strides must be positive");
        }
        auto out_size = [&](std::int32_t size, std::int32_t stride, std::int32_t kernel) -> std::int64_t {
            if (m_op.options.padding == padding_kind::same) {
                return static_cast<std::int64_t>(size) * stride;
            }
            if (m_op.options.padding == padding_kind::valid) {
                return static_cast<std::int64_t>(size - 1) * stride + kernel;
            }
            fail("unknown padding");
        };
        const auto oh = out_size(is[1], m_node.stride_h, fs[1]);
        const auto ow = out_size(is[2], m_node.stride_w, fs[2]);
        if (oh <= 0 || ow <= 0 || oh > std::numeric_limits<std::int32_t>::max()
            || ow > std::numeric_limits<std::int32_t>::max()) {
            fail("invalid output size");
        }
        // Padding as for the forward convolution from the output back to the
        // input.
        auto padding = [](std::int64_t in_size, std::int64_t out, std::int32_t stride, std::int32_t kernel,
                          std::int32_t& before, std::int32_t& after) {
            const auto total = std::max<std::int64_t>((in_size - 1) * stride + kernel - out, 0);
            before = static_cast<std::int32_t>(total / 2);
            after = static_cast<std::int32_t>(total - total / 2);
        };
        padding(is[1], oh, m_node.stride_h, fs[1], m_node.pad_top, m_node.pad_bottom);
        padding(is[2], ow, m_node.stride_w, fs[2], m_node.pad_left, m_node.pad_right);
        set_output(0, {is[0], static_cast<std::int32_t>(oh), static_cast<std::int32_t>(ow), fs[0]});
    }

    void fully_connected()
    {
        expect_counts(2, 3, 1);
        const auto in = input(0);
        const auto weights = input(1);
        const auto bias = optional_input(2);
        require_float(in);
        require_float(weights);
        require_float(m_op.outputs[0]);
        require_rank(weights, 2);
        if (m_op.options.weights_format != 0) {
            fail("only the default weights format is supported");
        }
        const auto& is = shape(in);
        const auto& ws = shape(weights);
        const auto depth = ws[1];
        check_bias(bias, ws[0]);
        fused_activation(m_op.options.fused_activation);
        m_node.keep_num_dims = m_op.options.keep_num_dims;
        const auto count = element_count(is);
        if (is.empty() || depth <= 0 || count % static_cast<std::size_t>(depth) != 0) {
            fail("input size is not a multiple of the weights' depth");
        }
        if (m_node.keep_num_dims) {
            if (is.back() != depth) {
                fail("last input dimension differs from the weights' depth");
            }
            auto out = is;
            out.back() = ws[0];
            set_output(0, std::move(out));
        } else {
            set_output(0, {static_cast<std::int32_t>(count / static_cast<std::size_t>(depth)), ws[0]});
        }
    }

    void pool()
    {
        expect_counts(1, 1, 1);
        const auto in = input(0);
        require_float(in);
        require_float(m_op.outputs[0]);
        require_rank(in, 4);
        fused_activation(m_op.options.fused_activation);
        m_node.stride_h = m_op.options.stride_h;
        m_node.stride_w = m_op.options.stride_w;
        const auto& is = shape(in);
        std::int32_t oh = 0;
        std::int32_t ow = 0;
        spatial_window(is, m_op.options.filter_h, m_op.options.filter_w, oh, ow);
        set_output(0, {is[0], oh, ow, is[3]});
    }

    void mean()
    {
        expect_counts(2, 2, 1);
        const auto in = input(0);
        require_float(in);
        require_float(m_op.outputs[0]);
        const auto& is = shape(in);
        const auto rank = static_cast<std::int32_t>(is.size());
        std::vector<std::int32_t> axes;
        for (auto a : constant_ints(input(1))) {
            if (a < -rank || a >= rank) {
                fail("axis out of range");
            }
            axes.push_back(a < 0 ? a + rank : a);
        }
        std::sort(axes.begin(), axes.end());
        axes.erase(std::unique(axes.begin(), axes.end()), axes.end());
        m_node.axes = axes;
        m_node.keep_dims = m_op.options.keep_dims;
        shape_t out;
        for (std::int32_t d = 0; d < rank; ++d) {
            const bool reduced = std::binary_search(axes.begin(), axes.end(), d);
            if (!reduced) {
                out.push_back(is[static_cast<std::size_t>(d)]);
            } else if (m_node.keep_dims) {
                out.push_back(1);
            }
        }
        set_output(0, std::move(out));
    }

    void pad()
    {
        expect_counts(2, 2, 1);
        const auto in = input(0);
        output_like_input_type(0, in);
        if (element_size(tensor(in).type) == 0) {
            fail("unsupported element type");
        }
        const auto& is = shape(in);
        const auto values = constant_ints(input(1));
        if (values.size() != is.size() * 2 || is.size() > max_rank) {
            fail("paddings must be [rank, 2]");
        }
        shape_t out(is.size());
        for (std::size_t d = 0; d < is.size(); ++d) {
            const auto before = values[d * 2];
            const auto after = values[d * 2 + 1];
            if (before < 0 || after < 0) {
                fail("negative padding");
            }
            const std::int64_t size = static_cast<std::int64_t>(is[d]) + before + after;
            if (size > std::numeric_limits<std::int32_t>::max()) {
                fail("padded size is too large");
            }
            m_node.pad_before.push_back(before);
            m_node.pad_after.push_back(after);
            out[d] = static_cast<std::int32_t>(size);
        }
        set_output(0, std::move(out));
    }

    void reshape()
    {
        expect_counts(1, 2, 1);
        const auto in = input(0);
        output_like_input_type(0, in);
        if (element_size(tensor(in).type) == 0) {
            fail("unsupported element type");
        }
        // The new shape: the constant shape input, else the option, else the
        // shape the file gives the output.
        shape_t wanted;
        const auto shape_input = optional_input(1);
        if (shape_input >= 0 && (tensor(shape_input).is_constant() || element_count(shape(shape_input)) == 0)) {
            wanted = constant_ints(shape_input);
        } else if (m_op.options.has_new_shape) {
            wanted = m_op.options.new_shape;
        } else {
            wanted = tensor(m_op.outputs[0]).shape;
        }
        const auto count = element_count(shape(in));
        std::size_t known = 1;
        int unknown = -1;
        for (std::size_t d = 0; d < wanted.size(); ++d) {
            if (wanted[d] == -1 && unknown < 0) {
                unknown = static_cast<int>(d);
            } else if (wanted[d] < 0) {
                fail("invalid new shape");
            } else {
                known *= static_cast<std::size_t>(wanted[d]);
                if (known > count && count != 0) {
                    fail("new shape does not match the input size");
                }
            }
        }
        if (unknown >= 0) {
            if (known == 0 || count % known != 0) {
                fail("new shape does not match the input size");
            }
            wanted[static_cast<std::size_t>(unknown)] = static_cast<std::int32_t>(count / known);
        } else if (known != count) {
            fail("new shape does not match the input size");
        }
        set_output(0, std::move(wanted));
    }

    void resize_bilinear()
    {
        expect_counts(2, 2, 1);
        const auto in = input(0);
        require_float(in);
        require_float(m_op.outputs[0]);
        require_rank(in, 4);
        if (shape(in)[1] <= 0 || shape(in)[2] <= 0) {
            fail("input has no pixels");
        }
        const auto size = constant_ints(input(1));
        if (size.size() != 2 || size[0] <= 0 || size[1] <= 0) {
            fail("size must hold a positive height and width");
        }
        if (m_op.options.align_corners && m_op.options.half_pixel_centers) {
            fail("align_corners and half_pixel_centers cannot both be set");
        }
        m_node.resize = m_op.options.half_pixel_centers ? resize_mode::half_pixel
                        : m_op.options.align_corners    ? resize_mode::align_corners
                                                        : resize_mode::legacy;
        const auto& is = shape(in);
        set_output(0, {is[0], size[0], size[1], is[3]});
    }

    void unary()
    {
        expect_counts(1, 1, 1);
        const auto in = input(0);
        require_float(in);
        require_float(m_op.outputs[0]);
        set_output(0, shape(in));
    }

    void prelu()
    {
        expect_counts(2, 2, 1);
        const auto in = input(0);
        const auto alpha = input(1);
        require_float(in);
        require_float(alpha);
        require_float(m_op.outputs[0]);
        bool ok = false;
        auto out = broadcast(shape(in), shape(alpha), ok);
        if (!ok || out.size() > max_rank) {
            fail("alpha does not broadcast to the input");
        }
        set_output(0, std::move(out));
    }

    void concatenation()
    {
        expect_counts(1, std::numeric_limits<std::size_t>::max(), 1);
        const auto first = input(0);
        output_like_input_type(0, first);
        const auto type = tensor(first).type;
        if (element_size(type) == 0) {
            fail("unsupported element type");
        }
        fused_activation(m_op.options.fused_activation);
        if (type != element_type::float32 && m_op.options.fused_activation != activation::none) {
            fail("fused activation needs float tensors");
        }
        auto out = shape(first);
        const auto rank = static_cast<std::int32_t>(out.size());
        auto axis = m_op.options.axis;
        if (axis < -rank || axis >= rank) {
            fail("axis out of range");
        }
        axis = axis < 0 ? axis + rank : axis;
        m_node.axis = axis;
        std::int64_t total = 0;
        for (std::size_t k = 0; k < m_op.inputs.size(); ++k) {
            const auto in = input(k);
            if (tensor(in).type != type) {
                fail("inputs differ in type");
            }
            const auto& s = shape(in);
            if (s.size() != out.size()) {
                fail("inputs differ in rank");
            }
            for (std::int32_t d = 0; d < rank; ++d) {
                if (d != axis && s[static_cast<std::size_t>(d)] != out[static_cast<std::size_t>(d)]) {
                    fail("inputs differ outside the axis");
                }
            }
            total += s[static_cast<std::size_t>(axis)];
        }
        if (total > std::numeric_limits<std::int32_t>::max()) {
            fail("output is too large");
        }
        out[static_cast<std::size_t>(axis)] = static_cast<std::int32_t>(total);
        set_output(0, std::move(out));
    }

    void strided_slice()
    {
        expect_counts(4, 4, 1);
        const auto in = input(0);
        output_like_input_type(0, in);
        if (element_size(tensor(in).type) == 0) {
            fail("unsupported element type");
        }
        const auto& o = m_op.options;
        if (o.ellipsis_mask != 0 || o.new_axis_mask != 0) {
            fail("ellipsis and new-axis masks are not supported");
        }
        const auto& is = shape(in);
        const auto begin = constant_ints(input(1));
        const auto end = constant_ints(input(2));
        const auto strides = constant_ints(input(3));
        if (begin.size() != end.size() || begin.size() != strides.size() || begin.size() > is.size()
            || is.size() > max_rank) {
            fail("begin, end and strides must have one value per sliced dimension");
        }
        shape_t out;
        for (std::size_t d = 0; d < is.size(); ++d) {
            const std::int64_t dim = is[d];
            std::int64_t start = 0;
            std::int64_t stop = dim;
            std::int64_t stride = 1;
            const bool shrink = d < begin.size() && (o.shrink_axis_mask >> d & 1) != 0;
            if (d < begin.size()) {
                stride = strides[d];
                if (stride == 0) {
                    fail("stride must not be 0");
                }
                std::int64_t b = begin[d];
                std::int64_t e = o.offset ? b + end[d] : end[d];
                if (shrink) {
                    b = b < 0 ? b + dim : b;
                    if (b < 0 || b >= dim) {
                        fail("shrunk index out of range");
                    }
                    start = b;
                    stop = b + 1;
                    stride = 1;
                } else {
                    const std::int64_t lo = stride > 0 ? 0 : -1;
                    const std::int64_t hi = stride > 0 ? dim : dim - 1;
                    if ((o.begin_mask >> d & 1) != 0) {
                        start = stride > 0 ? 0 : dim - 1;
                    } else {
                        start = std::clamp(b < 0 ? b + dim : b, lo, hi);
                    }
                    if ((o.end_mask >> d & 1) != 0) {
                        stop = stride > 0 ? dim : -1;
                    } else {
                        stop = std::clamp(e < 0 ? e + dim : e, lo, hi);
                    }
                }
            }
            std::int64_t count = 0;
            if (stride > 0 && stop > start) {
                count = (stop - start + stride - 1) / stride;
            } else if (stride < 0 && start > stop) {
                count = (start - stop + (-stride) - 1) / (-stride);
            }
            if (count == 0) {
                start = 0;
            }
            m_node.slice_begin.push_back(static_cast<std::int32_t>(start));
            m_node.slice_stride.push_back(static_cast<std::int32_t>(stride));
            m_node.slice_count.push_back(static_cast<std::int32_t>(count));
            if (!shrink) {
                out.push_back(static_cast<std::int32_t>(count));
            }
        }
        set_output(0, std::move(out));
    }

    void depth_to_space()
    {
        expect_counts(1, 1, 1);
        const auto in = input(0);
        require_float(in);
        require_float(m_op.outputs[0]);
        require_rank(in, 4);
        const auto b = m_op.options.block_size;
        const auto& is = shape(in);
        if (b < 1 || static_cast<std::int64_t>(b) * b > is[3] || is[3] % (b * b) != 0) {
            fail("channels are not a multiple of the block size squared");
        }
        const std::int64_t oh = static_cast<std::int64_t>(is[1]) * b;
        const std::int64_t ow = static_cast<std::int64_t>(is[2]) * b;
        if (oh > std::numeric_limits<std::int32_t>::max() || ow > std::numeric_limits<std::int32_t>::max()) {
            fail("output is too large");
        }
        m_node.block_size = b;
        set_output(0, {is[0], static_cast<std::int32_t>(oh), static_cast<std::int32_t>(ow), is[3] / (b * b)});
    }

    void softmax()
    {
        expect_counts(1, 1, 1);
        const auto in = input(0);
        require_float(in);
        require_float(m_op.outputs[0]);
        if (shape(in).empty()) {
            fail("input must have at least one dimension");
        }
        m_node.beta = m_op.options.beta;
        set_output(0, shape(in));
    }

    void dequantize()
    {
        expect_counts(1, 1, 1);
        const auto in = input(0);
        require_type(in, element_type::float16);
        require_float(m_op.outputs[0]);
        set_output(0, shape(in));
    }

    const model_def& m_model;
    const operator_def& m_op;
    std::vector<shape_t>& m_shapes;
    node m_node;
};

} // namespace

node prepare_node(const model_def& model, std::size_t index, std::vector<shape_t>& shapes)
{
    return preparer(model, index, shapes).run();
}

} // namespace zyk::tflite
