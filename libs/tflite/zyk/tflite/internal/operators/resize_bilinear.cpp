// RESIZE_BILINEAR of NHWC input to a constant height and width: half-pixel
// centres, aligned corners or the legacy mapping.

#include <zyk/tflite/internal/operators/operator.hpp>
#include <zyk/tflite/internal/schema.hpp>

#include <algorithm>

namespace zyk::tflite::ops {

namespace {

bool read_options(option_fields& fields, op_options& o)
{
    using namespace schema::resize_bilinear_fields;
    return fields.flag(align_corners, o.align_corners) && fields.flag(half_pixel_centers, o.half_pixel_centers);
}

void prepare(node_preparer& p)
{
    p.expect_counts(2, 2, 1);
    const auto in = p.input(0);
    p.require_float(in);
    p.require_float(p.output(0));
    p.require_rank(in, 4);
    // interpolation() clamps neighbours to size - 1, so each axis needs at least one pixel.
    if (p.shape(in)[1] <= 0 || p.shape(in)[2] <= 0) {
        p.fail("input has no pixels");
    }
    const auto size = p.constant_ints(p.input(1));
    if (size.size() != 2 || size[0] <= 0 || size[1] <= 0) {
        p.fail("size must hold a positive height and width");
    }
    const auto& o = p.options();
    if (o.align_corners && o.half_pixel_centers) {
        p.fail("align_corners and half_pixel_centers cannot both be set");
    }
    // The two flags become one mode here, which both run() and define() read; with neither flag
    // set it is legacy.
    p.made().resize = o.half_pixel_centers ? resize_mode::half_pixel
                      : o.align_corners    ? resize_mode::align_corners
                                           : resize_mode::legacy;
    const auto& is = p.shape(in);
    p.set_output(0, {is[0], size[0], size[1], is[3]});
}

// Source position of output coordinate `v` and its two neighbours.
void interpolation(resize_mode mode, std::int64_t v, float scale, std::int64_t size, float& position,
                   std::int64_t& low, std::int64_t& high)
{
    // Half-pixel mode maps pixel centres. Growing 2 pixels to 4 has scale 0.5, so v = 0 to 3 land
    // on -0.25, 0.25, 0.75 and 1.25; the legacy mapping gives 0, 0.5, 1 and 1.5.
    position = mode == resize_mode::half_pixel ? (static_cast<float>(v) + 0.5F) * scale - 0.5F
                                               : static_cast<float>(v) * scale;
    const float floor = std::floor(position);
    // Positions off the edge get the same pixel twice: for size 2, -0.25 gives low = high = 0 and
    // 1.25 gives low = high = 1. The position itself stays unclamped.
    low = std::min<std::int64_t>(std::max<std::int64_t>(static_cast<std::int64_t>(floor), 0), size - 1);
    high = std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(position)), size - 1);
    high = std::max<std::int64_t>(high, 0);
}

void run(const kernel_args& k)
{
    const auto mode = k.n().resize;
    const auto& is = k.in_shape(0);
    const auto& os = k.out_shape();
    const std::int64_t height = is[1], width = is[2], channels = is[3];
    const std::int64_t out_h = os[1], out_w = os[2];
    auto scale = [mode](std::int64_t in_size, std::int64_t out_size) {
        // Aligned corners map the last pixel to the last: 3 to 5 gives 2 / 4 = 0.5, so output 4
        // reads input 2. An output size of 1 would divide by zero here; it takes the plain ratio
        // instead, and its only coordinate, 0, still maps to position 0.
        if (mode == resize_mode::align_corners && out_size > 1) {
            return static_cast<float>(in_size - 1) / static_cast<float>(out_size - 1);
        }
        return static_cast<float>(in_size) / static_cast<float>(out_size);
    };
    const float scale_h = scale(height, out_h);
    const float scale_w = scale(width, out_w);
    const float* input = k.in(0);
    float* output = k.out();
    for (std::int64_t b = 0; b < is[0]; ++b) {
        for (std::int64_t y = 0; y < out_h; ++y) {
            float iy = 0.0F;
            std::int64_t y0 = 0;
            std::int64_t y1 = 0;
            interpolation(mode, y, scale_h, height, iy, y0, y1);
            // This can leave the range 0 to 1 at the edges, e.g. -0.25. There y0 equals y1, so the
            // weights 1.25 and -0.25 fall on the same row and still add up to 1.
            const float dy = iy - static_cast<float>(y0);
            for (std::int64_t x = 0; x < out_w; ++x) {
                float ix = 0.0F;
                std::int64_t x0 = 0;
                std::int64_t x1 = 0;
                interpolation(mode, x, scale_w, width, ix, x0, x1);
                const float dx = ix - static_cast<float>(x0);
                // In NHWC order the channels of a pixel are adjacent. The first digit of the name
                // picks row y0 or y1, the second picks column x0 or x1.
                const float* p00 = input + ((b * height + y0) * width + x0) * channels;
                const float* p01 = input + ((b * height + y0) * width + x1) * channels;
                const float* p10 = input + ((b * height + y1) * width + x0) * channels;
                const float* p11 = input + ((b * height + y1) * width + x1) * channels;
                float* o = output + ((b * out_h + y) * out_w + x) * channels;
                for (std::int64_t c = 0; c < channels; ++c) {
                    // The four weights add up to 1: dy = 0.25 and dx = 0.5 give 0.375 for p00 and
                    // p01, and 0.125 for p10 and p11.
                    o[c] = p00[c] * (1.0F - dy) * (1.0F - dx) + p10[c] * dy * (1.0F - dx)
                           + p01[c] * (1.0F - dy) * dx + p11[c] * dy * dx;
                }
            }
        }
    }
}

// Half-pixel centres are XNNPACK's default; the others are flags.
xnn_status define(xnnpack_node& x)
{
    // Height and width come from the output shape that prepare() set, so the size input is not
    // needed here.
    const auto& os = x.shape(x.n.outputs[0]);
    const std::uint32_t flags = x.n.resize == resize_mode::align_corners ? XNN_FLAG_ALIGN_CORNERS
                                : x.n.resize == resize_mode::legacy      ? XNN_FLAG_TENSORFLOW_LEGACY_MODE
                                                                         : 0;
    return xnn_define_static_resize_bilinear_2d(x.subgraph, static_cast<std::size_t>(os[1]),
                                                static_cast<std::size_t>(os[2]), x.input(0), x.output, flags);
}

} // namespace

const operator_rule resize_bilinear_rule = {
    .builtin_code = schema::resize_bilinear,
    .read_options = read_options,
    .prepare = prepare,
    .run = run,
    .xnnpack_can_run = [](const xnnpack_candidate& c) { return !c.constant(0); },
    .xnnpack_value_inputs = 1,
    .xnnpack_define = define,
};

} // namespace zyk::tflite::ops
