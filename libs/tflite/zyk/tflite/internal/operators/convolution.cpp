// CONV_2D, DEPTHWISE_CONV_2D and the custom transposed convolution
// "Convolution2DTransposeBias": a 4D NHWC input, a 4D constant filter and a
// bias.

#include <zyk/tflite/internal/operators/operator.hpp>
#include <zyk/tflite/internal/schema.hpp>

#include <algorithm>
#include <cstring>

namespace zyk::tflite::ops {

namespace {

// Registers three filters as operator rules, each a chain of callbacks. An options reader fills
// op_options; a prepare function checks tensor shapes against those options and records strides,
// pads, groups or multiplier in the node, together with the output shape. The run kernels and the
// XNNPACK define functions then take those node values and the shapes as given, so a check dropped
// from prepare leaves them indexing or dividing on unchecked numbers. The two forward convolutions
// gather the inputs of each output pixel and share their loops, while the transposed one scatters
// each input pixel over the output.
bool read_conv_options(option_fields& fields, op_options& o)
{
    using namespace schema::conv_fields;
    // The chain stops at the first field that fails, leaving the later options unread, and the
    // reader then returns false.
    return fields.padding(schema::conv_fields::padding, o.padding) && fields.i32(stride_w, 0, o.stride_w)
           && fields.i32(stride_h, 0, o.stride_h) && fields.fused_activation(schema::conv_fields::activation, o.fused_activation)
           && fields.i32(dilation_w, 1, o.dilation_w) && fields.i32(dilation_h, 1, o.dilation_h);
}

bool read_depthwise_options(option_fields& fields, op_options& o)
{
    using namespace schema::depthwise_fields;
    // The depth_multiplier read here is not what the kernel uses: prepare_depthwise_conv_2d
    // derives the multiplier from the filter's shape.
    return fields.padding(schema::depthwise_fields::padding, o.padding) && fields.i32(stride_w, 0, o.stride_w)
           && fields.i32(stride_h, 0, o.stride_h) && fields.i32(depth_multiplier, 0, o.depth_multiplier)
           && fields.fused_activation(schema::depthwise_fields::activation, o.fused_activation) && fields.i32(dilation_w, 1, o.dilation_w)
           && fields.i32(dilation_h, 1, o.dilation_h);
}

// Three little-endian int32: padding, stride width, stride height.
void read_transpose_conv_options(std::span<const std::uint8_t> bytes, op_options& options)
{
    // A block shorter than 12 bytes leaves all three values at zero, and the zero strides are then
    // refused by prepare_transpose_conv. Bytes after the first 12 are ignored. The copy also
    // avoids reading int32 values through a pointer that may not be aligned for them.
    std::int32_t values[3] = {0, 0, 0};
    if (bytes.size() >= sizeof(values)) {
        std::memcpy(values, bytes.data(), sizeof(values));
    }
    switch (values[0]) {
    case schema::transpose_padding_same: options.padding = padding_kind::same; break;
    case schema::transpose_padding_valid: options.padding = padding_kind::valid; break;
    default: options.padding = static_cast<padding_kind>(-1); break; // refused when prepared
    }
    options.stride_w = values[1];
    options.stride_h = values[2];
}

// Inputs of the convolutions: a 4D input, a 4D filter and a bias.
struct filtered {
    // These are tensor indices, the form that p.shape and p.require_float take, not positions 0 to
    // 2 in the node's input list.
    std::int32_t in;
    std::int32_t filter;
    std::int32_t bias; // -1 when left out
    shape_t is;
    // The axes depend on the operator: [out, height, width, in per group] for CONV_2D, [1, height,
    // width, out] for DEPTHWISE_CONV_2D and [out, height, width, in] for the transposed
    // convolution. Height and width are at 1 and 2 in each case, which lets sliding_filter serve
    // both forward convolutions.
    shape_t fs;
};

filtered filtered_inputs(const node_preparer& p, std::size_t min_inputs)
{
    // With min_inputs at 2 the bias may be left off the list. Even with 3, the entry may be
    // present but marked as absent, so a caller that needs a bias must still test f.bias.
    p.expect_counts(min_inputs, 3, 1);
    filtered f{p.input(0), p.input(1), p.optional_input(2), {}, {}};
    p.require_float(f.in);
    p.require_float(f.filter);
    p.require_float(p.output(0));
    // The ranks are settled before the shapes are handed out, because the callers index is[3] and
    // fs[3] without checking the rank again.
    p.require_rank(f.in, 4);
    p.require_rank(f.filter, 4);
    f.is = p.shape(f.in);
    f.fs = p.shape(f.filter);
    return f;
}

// Strides, dilations, padding and activation of a sliding filter, and the
// output shape.
void sliding_filter(node_preparer& p, const filtered& f, std::int32_t out_channels)
{
    // The bias is checked against the output channels because the kernels read bias[oc] for each
    // output channel without a bounds check.
    p.check_bias(f.bias, out_channels);
    p.fused_activation(p.options().fused_activation);
    auto& n = p.made();
    n.stride_h = p.options().stride_h;
    n.stride_w = p.options().stride_w;
    n.dilation_h = p.options().dilation_h;
    n.dilation_w = p.options().dilation_w;
    std::int32_t oh = 0;
    std::int32_t ow = 0;
    // The output height and width come back through oh and ow; batch size passes through unchanged
    // and the channel count is the caller's.
    p.spatial_window(f.is, f.fs[1], f.fs[2], oh, ow);
    p.set_output(0, {f.is[0], oh, ow, out_channels});
}

void prepare_conv_2d(node_preparer& p)
{
    const auto f = filtered_inputs(p, 2);
    // The filter's last axis counts the channels one group sees, so the ratio is the number of
    // groups: 32 input channels with a filter depth of 8 make 4 groups. The test for a positive
    // depth comes first to keep the remainder from dividing by zero.
    if (f.fs[3] <= 0 || f.is[3] % f.fs[3] != 0) {
        p.fail("input channels are not a multiple of the filter's");
    }
    auto& n = p.made();
    n.groups = f.is[3] / f.fs[3];
    // Zero input channels pass the check above and give 0 groups, so this must be tested before
    // the remainder. With 4 groups, 64 filters are accepted (16 per group) and 66 are refused.
    if (n.groups <= 0 || f.fs[0] % n.groups != 0) {
        p.fail("output channels are not a multiple of the groups");
    }
    sliding_filter(p, f, f.fs[0]);
}

void prepare_depthwise_conv_2d(node_preparer& p)
{
    const auto f = filtered_inputs(p, 2);
    // The input channels must be known to be positive before they are used as a divisor, here and
    // for the multiplier below.
    if (f.fs[0] != 1 || f.is[3] <= 0 || f.fs[3] % f.is[3] != 0) {
        p.fail("filter must be [1, height, width, input channels x multiplier]");
    }
    // A filter depth of 64 over 32 input channels gives a multiplier of 2, so each input channel
    // feeds 2 output channels.
    p.made().depth_multiplier = f.fs[3] / f.is[3];
    sliding_filter(p, f, f.fs[3]);
}

// Inputs, weights [out, h, w, in] and bias; SAME gives input x stride, VALID
// (input - 1) x stride + kernel.
void prepare_transpose_conv(node_preparer& p)
{
    const auto f = filtered_inputs(p, 3);
    const auto& is = f.is;
    const auto& fs = f.fs;
    // The bias is required here because run_transpose_conv copies it into every output pixel
    // without testing for null.
    if (f.bias < 0) {
        p.fail("input 2 is missing");
    }
    if (fs[3] != is[3]) {
        p.fail("filter input channels differ from the input's");
    }
    p.check_bias(f.bias, fs[0]);
    auto& n = p.made();
    n.stride_h = p.options().stride_h;
    n.stride_w = p.options().stride_w;
    // The kernel size is kept in the node for transpose_adjustment and for the XNNPACK definition;
    // the built-in kernel reads it from the filter's shape.
    n.kernel_h = fs[1];
    n.kernel_w = fs[2];
    // This has to precede the size and padding arithmetic, which assumes positive strides and
    // kernels.
    if (n.stride_h <= 0 || n.stride_w <= 0 || fs[1] <= 0 || fs[2] <= 0) {
        p.fail("window sizes and strides must be positive");
    }
    // Computed in 64 bits so that a large size times stride can be compared with the int32 limit
    // instead of overflowing. An input of 16 with stride 2 and kernel 3 gives 32 for SAME and 15 x
    // 2 + 3 = 33 for VALID.
    auto out_size = [&](std::int32_t size, std::int32_t stride, std::int32_t kernel) -> std::int64_t {
        if (p.options().padding == padding_kind::same) {
            return static_cast<std::int64_t>(size) * stride;
        }
        if (p.options().padding == padding_kind::valid) {
            return static_cast<std::int64_t>(size - 1) * stride + kernel;
        }
        p.fail("unknown padding");
    };
    const auto oh = out_size(is[1], n.stride_h, fs[1]);
    const auto ow = out_size(is[2], n.stride_w, fs[2]);
    if (oh <= 0 || ow <= 0 || oh > std::numeric_limits<std::int32_t>::max()
        || ow > std::numeric_limits<std::int32_t>::max()) {
        p.fail("invalid output size");
    }
    // Padding as for the forward convolution from the output back to the
    // input.
    auto padding = [](std::int64_t in_size, std::int64_t out, std::int32_t stride, std::int32_t kernel,
                      std::int32_t& before, std::int32_t& after) {
        // The full extent of the scattered windows less the output size is what gets cut off, with
        // the odd cell going to the end. Input 16, stride 2, kernel 3 and output 32 give 33 - 32 =
        // 1, so 0 before and 1 after. A kernel of 1 gives 31 - 32 = -1, which is held at 0; the
        // missing row or column then shows up in transpose_adjustment.
        const auto total = std::max<std::int64_t>((in_size - 1) * stride + kernel - out, 0);
        before = static_cast<std::int32_t>(total / 2);
        after = static_cast<std::int32_t>(total - total / 2);
    };
    padding(is[1], oh, n.stride_h, fs[1], n.pad_top, n.pad_bottom);
    padding(is[2], ow, n.stride_w, fs[2], n.pad_left, n.pad_right);
    p.set_output(0, {is[0], static_cast<std::int32_t>(oh), static_cast<std::int32_t>(ow), fs[0]});
}

// Calls f(ky, kx, iy, ix) for every filter tap of output pixel (oy, ox) that
// falls inside the input.
template<typename F>
void for_each_tap(const node& n, std::int64_t oy, std::int64_t ox, const shape_t& is, const shape_t& fs, F f)
{
    for (std::int64_t ky = 0; ky < fs[1]; ++ky) {
        // Dilation spreads the taps and the padding shifts the window's start: with pad_top 1 and
        // dilation 1, output row 0 has its first tap at row -1. Skipping such taps is the same as
        // padding the input with zeros, and a row outside the input is dropped before its columns
        // are visited.
        const std::int64_t iy = oy * n.stride_h - n.pad_top + ky * n.dilation_h;
        if (iy < 0 || iy >= is[1]) {
            continue;
        }
        for (std::int64_t kx = 0; kx < fs[2]; ++kx) {
            const std::int64_t ix = ox * n.stride_w - n.pad_left + kx * n.dilation_w;
            if (ix >= 0 && ix < is[2]) {
                f(ky, kx, iy, ix);
            }
        }
    }
}

// Runs pixel(b, oy, ox, output) for every output pixel, rows spread over the
// pool.
template<typename F>
void for_each_output_pixel(const kernel_args& k, F pixel)
{
    const auto& os = k.out_shape();
    float* output = k.out();
    auto row = [&](std::size_t r) {
        // Rows are numbered through all batches, so with an output height of 10, row 13 is row 3
        // of batch 1. An output height of zero yields no rows, so the division is not reached.
        const std::int64_t b = static_cast<std::int64_t>(r) / os[1];
        const std::int64_t oy = static_cast<std::int64_t>(r) % os[1];
        for (std::int64_t ox = 0; ox < os[2]; ++ox) {
            // Each call gets a pointer to its own os[3] floats. A pixel function must write only
            // there, since other rows may be running at the same time.
            pixel(b, oy, ox, output + ((b * os[1] + oy) * os[2] + ox) * os[3]);
        }
    };
    parallel_for(k.pool(), static_cast<std::size_t>(os[0]) * static_cast<std::size_t>(os[1]), row);
}

void run_conv_2d(const kernel_args& k)
{
    const auto& is = k.in_shape(0);
    const auto& fs = k.in_shape(1);
    const std::int64_t out_c = k.out_shape()[3];
    const std::int64_t depth = fs[3];
    // Both divisions rest on prepare_conv_2d having made the output channels a multiple of the
    // groups. With 64 outputs in 4 groups there are 16 per group, so output channel 20 belongs to
    // group 1.
    const std::int64_t per_group = out_c / k.n().groups;
    const float* input = k.in(0);
    const float* filter = k.in(1);
    const float* bias = k.optional_in(2);
    for_each_output_pixel(k, [&](std::int64_t b, std::int64_t oy, std::int64_t ox, float* o) {
        for (std::int64_t oc = 0; oc < out_c; ++oc) {
            const std::int64_t group = oc / per_group;
            float sum = bias != nullptr ? bias[oc] : 0.0F;
            for_each_tap(k.n(), oy, ox, is, fs,
                         [&](std::int64_t ky, std::int64_t kx, std::int64_t iy, std::int64_t ix) {
                             // The group offset picks the slice of input channels this filter
                             // sees: at depth 8, group 1 reads channels 8 to 15.
                             const float* ip = input + ((b * is[1] + iy) * is[2] + ix) * is[3] + group * depth;
                             const float* wp = filter + ((oc * fs[1] + ky) * fs[2] + kx) * depth;
                             sum += dot(ip, wp, static_cast<std::size_t>(depth));
                         });
            // The clamp waits until all taps are summed, since clamping partial sums would change
            // the result.
            o[oc] = k.clamp(sum);
        }
    });
}

void run_depthwise_conv_2d(const kernel_args& k)
{
    const auto& is = k.in_shape(0);
    const auto& fs = k.in_shape(1);
    const std::int64_t out_c = fs[3];
    const std::int64_t multiplier = k.n().depth_multiplier;
    const float* input = k.in(0);
    const float* filter = k.in(1);
    const float* bias = k.optional_in(2);
    for_each_output_pixel(k, [&](std::int64_t b, std::int64_t oy, std::int64_t ox, float* o) {
        // The output pixel itself is the accumulator, so it has to be set to the bias or zero
        // before the first tap adds to it.
        for (std::int64_t oc = 0; oc < out_c; ++oc) {
            o[oc] = bias != nullptr ? bias[oc] : 0.0F;
        }
        for_each_tap(k.n(), oy, ox, is, fs, [&](std::int64_t ky, std::int64_t kx, std::int64_t iy, std::int64_t ix) {
            const float* ip = input + ((b * is[1] + iy) * is[2] + ix) * is[3];
            const float* wp = filter + (ky * fs[2] + kx) * out_c;
            for (std::int64_t c = 0; c < is[3]; ++c) {
                for (std::int64_t m = 0; m < multiplier; ++m) {
                    // The outputs of one input channel lie side by side, in the filter as in the
                    // result: with multiplier 2, input channel 3 feeds output channels 6 and 7.
                    o[c * multiplier + m] += ip[c] * wp[c * multiplier + m];
                }
            }
        });
        for (std::int64_t oc = 0; oc < out_c; ++oc) {
            o[oc] = k.clamp(o[oc]);
        }
    });
}

void run_transpose_conv(const kernel_args& k)
{
    const auto& n = k.n();
    const auto& is = k.in_shape(0);
    const auto& fs = k.in_shape(1);
    const auto& os = k.out_shape();
    const std::int64_t height = is[1], width = is[2], channels = is[3];
    const std::int64_t out_h = os[1], out_w = os[2], out_c = os[3];
    const std::int64_t kernel_h = fs[1], kernel_w = fs[2];
    const float* input = k.in(0);
    const float* filter = k.in(1);
    const float* bias = k.in(2);
    float* output = k.out();
    const std::int64_t pixels = is[0] * out_h * out_w;
    // Every output pixel starts as the bias before any input is scattered, because neighbouring
    // windows overlap and add to the same pixels. For the same reason the clamp is a separate pass
    // at the end, and input rows could not be split among threads without clashing writes.
    for (std::int64_t p = 0; p < pixels; ++p) {
        std::memcpy(output + p * out_c, bias, static_cast<std::size_t>(out_c) * sizeof(float));
    }
    for (std::int64_t b = 0; b < is[0]; ++b) {
        for (std::int64_t iy = 0; iy < height; ++iy) {
            for (std::int64_t ix = 0; ix < width; ++ix) {
                const float* ip = input + ((b * height + iy) * width + ix) * channels;
                for (std::int64_t ky = 0; ky < kernel_h; ++ky) {
                    // This is the forward mapping turned round: input row iy covers the output
                    // rows from iy x stride - pad_top on. With 16 input rows, stride 2, kernel 3
                    // and no top padding, the last tap lands on 15 x 2 + 2 = 32, just past an
                    // output of 32 rows, and is dropped.
                    const std::int64_t oy = iy * n.stride_h + ky - n.pad_top;
                    if (oy < 0 || oy >= out_h) {
                        continue;
                    }
                    for (std::int64_t kx = 0; kx < kernel_w; ++kx) {
                        const std::int64_t ox = ix * n.stride_w + kx - n.pad_left;
                        if (ox < 0 || ox >= out_w) {
                            continue;
                        }
                        float* o = output + ((b * out_h + oy) * out_w + ox) * out_c;
                        for (std::int64_t oc = 0; oc < out_c; ++oc) {
                            const float* wp = filter + ((oc * kernel_h + ky) * kernel_w + kx) * channels;
                            o[oc] += dot(ip, wp, static_cast<std::size_t>(channels));
                        }
                    }
                }
            }
        }
    }
    for (std::int64_t i = 0; i < pixels * out_c; ++i) {
        output[i] = k.clamp(output[i]);
    }
}

// A runtime input with constant weights (and bias).
bool xnnpack_can_run_filter(const xnnpack_candidate& c)
{
    return !c.constant(0) && c.constant(1) && c.optional_constant(2);
}

// The extra output rows and columns of a transposed convolution beyond what
// its padding gives ("adjustment").
void transpose_adjustment(const node& n, const shape_t& is, const shape_t& os, std::int32_t& adjust_h,
                          std::int32_t& adjust_w)
{
    // Zero when the pads alone explain the output size. Input 16, stride 2, kernel 1 and output 32
    // without pads give 32 - (15 x 2 + 1) = 1.
    adjust_h = os[1] - ((is[1] - 1) * n.stride_h + n.kernel_h - n.pad_top - n.pad_bottom);
    adjust_w = os[2] - ((is[2] - 1) * n.stride_w + n.kernel_w - n.pad_left - n.pad_right);
}

// XNNPACK adds the adjustment below the stride only.
bool xnnpack_can_run_transpose_conv(const xnnpack_candidate& c)
{
    // Unlike the forward convolutions, the bias must be a constant outright, as it is a required
    // input here.
    if (c.constant(0) || !c.constant(1) || !c.constant(2)) {
        return false;
    }
    const auto& n = c.n;
    std::int32_t adjust_h = 0;
    std::int32_t adjust_w = 0;
    transpose_adjustment(n, c.shape(n.inputs[0]), c.shape(n.outputs[0]), adjust_h, adjust_w);
    // The lower bound also matters to define_transpose_conv, which casts the adjustments to
    // unsigned; a negative one would wrap to a huge value.
    return adjust_h >= 0 && adjust_h < n.stride_h && adjust_w >= 0 && adjust_w < n.stride_w;
}

xnn_status define_conv_2d(xnnpack_node& x)
{
    const auto& n = x.n;
    const auto& fs = x.shape(n.inputs[1]);
    std::uint32_t bias = x.input(2);
    // A missing bias is replaced by one zero per output channel, which matches the 0.0F that
    // run_conv_2d starts from.
    if (bias == XNN_INVALID_VALUE_ID) {
        bias = x.values.zero_bias(static_cast<std::size_t>(fs[0]));
    }
    // XNNPACK takes the pads clockwise as top, right, bottom, left. They all have the same type,
    // so a swapped pair would still compile. The channel counts are per group: 64 filters in 4
    // groups are passed as 16.
    return xnn_define_convolution_2d(
        x.subgraph, static_cast<std::uint32_t>(n.pad_top), static_cast<std::uint32_t>(n.pad_right),
        static_cast<std::uint32_t>(n.pad_bottom), static_cast<std::uint32_t>(n.pad_left),
        static_cast<std::uint32_t>(n.kernel_h), static_cast<std::uint32_t>(n.kernel_w),
        static_cast<std::uint32_t>(n.stride_h), static_cast<std::uint32_t>(n.stride_w),
        static_cast<std::uint32_t>(n.dilation_h), static_cast<std::uint32_t>(n.dilation_w),
        static_cast<std::uint32_t>(n.groups), static_cast<std::size_t>(fs[3]),
        static_cast<std::size_t>(fs[0] / n.groups), x.lo(), x.hi(), x.input(0), x.input(1), bias, x.output, 0);
}

xnn_status define_depthwise_conv_2d(xnnpack_node& x)
{
    const auto& n = x.n;
    const auto& is = x.shape(n.inputs[0]);
    // The channel count passed is the input's; together with the multiplier it gives the filter's
    // last axis.
    return xnn_define_depthwise_convolution_2d(
        x.subgraph, static_cast<std::uint32_t>(n.pad_top), static_cast<std::uint32_t>(n.pad_right),
        static_cast<std::uint32_t>(n.pad_bottom), static_cast<std::uint32_t>(n.pad_left),
        static_cast<std::uint32_t>(n.kernel_h), static_cast<std::uint32_t>(n.kernel_w),
        static_cast<std::uint32_t>(n.stride_h), static_cast<std::uint32_t>(n.stride_w),
        static_cast<std::uint32_t>(n.dilation_h), static_cast<std::uint32_t>(n.dilation_w),
        static_cast<std::uint32_t>(n.depth_multiplier), static_cast<std::size_t>(is[3]), x.lo(), x.hi(),
        x.input(0), x.input(1), x.input(2), x.output, 0);
}

xnn_status define_transpose_conv(xnnpack_node& x)
{
    const auto& n = x.n;
    const auto& is = x.shape(n.inputs[0]);
    const auto& fs = x.shape(n.inputs[1]);
    std::int32_t adjust_h = 0;
    std::int32_t adjust_w = 0;
    transpose_adjustment(n, is, x.shape(n.outputs[0]), adjust_h, adjust_w);
    // The strides are passed as XNNPACK's upsampling factors. The three ones after them are the
    // dilation height, dilation width and group count, which this operator's options do not offer.
    return xnn_define_deconvolution_2d(
        x.subgraph, static_cast<std::uint32_t>(n.pad_top), static_cast<std::uint32_t>(n.pad_right),
        static_cast<std::uint32_t>(n.pad_bottom), static_cast<std::uint32_t>(n.pad_left),
        static_cast<std::uint32_t>(adjust_h), static_cast<std::uint32_t>(adjust_w),
        static_cast<std::uint32_t>(n.kernel_h), static_cast<std::uint32_t>(n.kernel_w),
        static_cast<std::uint32_t>(n.stride_h), static_cast<std::uint32_t>(n.stride_w), 1, 1, 1,
        static_cast<std::size_t>(is[3]), static_cast<std::size_t>(fs[0]), x.lo(), x.hi(), x.input(0), x.input(1),
        x.input(2), x.output, 0);
}

} // namespace

const operator_rule conv_2d_rule = {
    .builtin_code = schema::conv_2d,
    .read_options = read_conv_options,
    .prepare = prepare_conv_2d,
    .run = run_conv_2d,
    .uses_pool = true,
    .xnnpack_can_run = xnnpack_can_run_filter,
    .xnnpack_define = define_conv_2d,
};

const operator_rule depthwise_conv_2d_rule = {
    .builtin_code = schema::depthwise_conv_2d,
    .read_options = read_depthwise_options,
    .prepare = prepare_depthwise_conv_2d,
    .run = run_depthwise_conv_2d,
    .uses_pool = true,
    .xnnpack_can_run = xnnpack_can_run_filter,
    .xnnpack_define = define_depthwise_conv_2d,
};

// Matched by its custom code, with options read from raw bytes instead of option fields. It leaves
// uses_pool unset because run_transpose_conv works on one thread.
const operator_rule transpose_conv_bias_rule = {
    .builtin_code = schema::custom,
    .custom_code = schema::transpose_conv_bias_code,
    .read_custom_options = read_transpose_conv_options,
    .prepare = prepare_transpose_conv,
    .run = run_transpose_conv,
    .xnnpack_can_run = xnnpack_can_run_transpose_conv,
    .xnnpack_define = define_transpose_conv,
};

} // namespace zyk::tflite::ops
