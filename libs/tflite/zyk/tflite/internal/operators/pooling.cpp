// MAX_POOL_2D and AVERAGE_POOL_2D over NHWC input, with a fused activation.
// Averages count only the elements inside the input.

#include <zyk/tflite/internal/operators/operator.hpp>
#include <zyk/tflite/internal/schema.hpp>

#include <algorithm>

namespace zyk::tflite::ops {

namespace {

// Reading stops at the first field that does not verify. A stride or filter size left out of the
// file reads as 0, which the window computation in prepare then refuses.
bool read_options(option_fields& fields, op_options& o)
{
    using namespace schema::pool_fields;
    return fields.padding(schema::pool_fields::padding, o.padding) && fields.i32(stride_w, 0, o.stride_w)
           && fields.i32(stride_h, 0, o.stride_h) && fields.i32(filter_w, 0, o.filter_w)
           && fields.i32(filter_h, 0, o.filter_h) && fields.fused_activation(schema::pool_fields::activation, o.fused_activation);
}

void prepare(node_preparer& p)
{
    const auto in = p.single_float_input();
    p.require_rank(in, 4);
    p.fused_activation(p.options().fused_activation);
    // The strides must be in the node before spatial_window, which reads them from there to work
    // out the output size and padding.
    p.made().stride_h = p.options().stride_h;
    p.made().stride_w = p.options().stride_w;
    const auto& is = p.shape(in);
    std::int32_t oh = 0;
    std::int32_t ow = 0;
    p.spatial_window(is, p.options().filter_h, p.options().filter_w, oh, ow);
    p.set_output(0, {is[0], oh, ow, is[3]});
}

// For each output position, clips the window to the input, gathers the maximum or the sum per
// channel directly in the output, and finishes with the division and the clamp.
void pool(const kernel_args& k, bool max)
{
    const auto& n = k.n();
    const auto& is = k.in_shape(0);
    const auto& os = k.out_shape();
    const std::int64_t height = is[1], width = is[2], channels = is[3];
    const std::int64_t out_h = os[1], out_w = os[2];
    const float* input = k.in(0);
    float* output = k.out();
    for (std::int64_t b = 0; b < is[0]; ++b) {
        for (std::int64_t oy = 0; oy < out_h; ++oy) {
            // The window may start before the input or end after it, and both ends are clipped.
            // With height 4, kernel 3, stride 1 and SAME padding, pad_top is 1: output row 0 has
            // y0 = -1 and covers input rows 0 and 1, and output row 3 has y0 = 2 and covers rows 2
            // and 3.
            const std::int64_t y0 = oy * n.stride_h - n.pad_top;
            const std::int64_t y_begin = std::max<std::int64_t>(y0, 0);
            const std::int64_t y_end = std::min<std::int64_t>(y0 + n.kernel_h, height);
            for (std::int64_t ox = 0; ox < out_w; ++ox) {
                const std::int64_t x0 = ox * n.stride_w - n.pad_left;
                const std::int64_t x_begin = std::max<std::int64_t>(x0, 0);
                const std::int64_t x_end = std::min<std::int64_t>(x0 + n.kernel_w, width);
                // Channels are the innermost dimension, so the values of one position lie side by
                // side and o[c] reaches each of them.
                float* o = output + ((b * out_h + oy) * out_w + ox) * channels;
                for (std::int64_t c = 0; c < channels; ++c) {
                    // Start values that leave the result unchanged: negative infinity for a
                    // maximum, which also works when every input is negative, and 0 for a sum.
                    o[c] = max ? -std::numeric_limits<float>::infinity() : 0.0F;
                }
                for (std::int64_t iy = y_begin; iy < y_end; ++iy) {
                    for (std::int64_t ix = x_begin; ix < x_end; ++ix) {
                        const float* ip = input + ((b * height + iy) * width + ix) * channels;
                        for (std::int64_t c = 0; c < channels; ++c) {
                            o[c] = max ? std::max(o[c], ip[c]) : o[c] + ip[c];
                        }
                    }
                }
                // Counts the clipped window, not the whole kernel: if the width is like the height
                // in the example above, the corner output divides by 2 * 2 = 4 rather than 9.
                const auto count = static_cast<float>((y_end - y_begin) * (x_end - x_begin));
                for (std::int64_t c = 0; c < channels; ++c) {
                    // The clamp comes after the division because the activation applies to the
                    // finished average, not to the sum.
                    o[c] = k.clamp(max ? o[c] : o[c] / count);
                }
            }
        }
    }
}

// A 1x1 window is a clamp, which XNNPACK has only without striding.
bool xnnpack_can_run(const xnnpack_candidate& c)
{
    const auto& n = c.n;
    // Any window larger than 1x1 is accepted with any stride. A 1x1 window with stride 2 stays
    // with the plain kernel, since a clamp cannot skip elements.
    return !c.constant(0) && (n.kernel_h != 1 || n.kernel_w != 1 || (n.stride_h == 1 && n.stride_w == 1));
}

// The pooling, or the clamp of a 1x1 window.
template<typename Define>
xnn_status define_pool(xnnpack_node& x, Define pooling)
{
    // One branch serves both kinds of pooling, since the maximum and the average of a single
    // element are that element and only the activation range is left to apply. Otherwise the
    // callback receives the window, the strides and the flags.
    const auto& n = x.n;
    if (n.kernel_h == 1 && n.kernel_w == 1) {
        return xnn_define_clamp(x.subgraph, x.lo(), x.hi(), x.input(0), x.output, 0);
    }
    // With this flag XNNPACK works out the SAME padding itself, so both callbacks pass 0 for the
    // four explicit amounts. VALID has no padding and needs no flag.
    const std::uint32_t flags = n.same_padding ? XNN_FLAG_TENSORFLOW_SAME_PADDING : 0;
    return pooling(static_cast<std::uint32_t>(n.kernel_h), static_cast<std::uint32_t>(n.kernel_w),
                   static_cast<std::uint32_t>(n.stride_h), static_cast<std::uint32_t>(n.stride_w), flags);
}

xnn_status define_max_pool(xnnpack_node& x)
{
    return define_pool(x, [&](std::uint32_t kh, std::uint32_t kw, std::uint32_t sh, std::uint32_t sw,
                              std::uint32_t flags) {
        // The two 1s after the strides are the dilations; average pooling below has no such
        // arguments.
        return xnn_define_max_pooling_2d(x.subgraph, 0, 0, 0, 0, kh, kw, sh, sw, 1, 1, x.lo(), x.hi(), x.input(0),
                                         x.output, flags);
    });
}

xnn_status define_average_pool(xnnpack_node& x)
{
    return define_pool(x, [&](std::uint32_t kh, std::uint32_t kw, std::uint32_t sh, std::uint32_t sw,
                              std::uint32_t flags) {
        return xnn_define_average_pooling_2d(x.subgraph, 0, 0, 0, 0, kh, kw, sh, sw, x.lo(), x.hi(), x.input(0),
                                             x.output, flags);
    });
}

} // namespace

// Both rules share everything but the XNNPACK definition and the flag given to pool. The lambdas
// capture nothing, which lets them convert to the plain function pointer the rule holds.
const operator_rule max_pool_2d_rule = {
    .builtin_code = schema::max_pool_2d,
    .read_options = read_options,
    .prepare = prepare,
    .run = [](const kernel_args& k) { pool(k, true); },
    .xnnpack_can_run = xnnpack_can_run,
    .xnnpack_define = define_max_pool,
};

const operator_rule average_pool_2d_rule = {
    .builtin_code = schema::average_pool_2d,
    .read_options = read_options,
    .prepare = prepare,
    .run = [](const kernel_args& k) { pool(k, false); },
    .xnnpack_can_run = xnnpack_can_run,
    .xnnpack_define = define_average_pool,
};

} // namespace zyk::tflite::ops
