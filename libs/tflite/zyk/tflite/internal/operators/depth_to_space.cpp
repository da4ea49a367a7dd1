// DEPTH_TO_SPACE of NHWC float input: blocks of channels become block x block
// pixels.

#include <zyk/tflite/internal/operators/operator.hpp>
#include <zyk/tflite/internal/schema.hpp>

#include <cstring>

namespace zyk::tflite::ops {

namespace {

// Rearranges channels into pixels without changing a value. The block size passes from the options
// through prepare, which checks it against the channel count and stores it in the node, to run or
// to the XNNPACK definition. Both rely on that check, as neither tests the block size again.
bool read_options(option_fields& fields, op_options& o)
{
    return fields.i32(schema::depth_to_space_fields::block_size, 0, o.block_size);
}

void prepare(node_preparer& p)
{
    const auto in = p.single_float_input();
    p.require_rank(in, 4);
    const auto b = p.options().block_size;
    const auto& is = p.shape(in);
    // The order matters: the square is first compared in 64 bits with the channel count, which
    // bounds it, so the int32 products b * b that follow cannot overflow. Block size 2 with 12
    // channels passes and leaves 3 output channels.
    if (b < 1 || static_cast<std::int64_t>(b) * b > is[3] || is[3] % (b * b) != 0) {
        p.fail("channels are not a multiple of the block size squared");
    }
    const std::int64_t oh = static_cast<std::int64_t>(is[1]) * b;
    const std::int64_t ow = static_cast<std::int64_t>(is[2]) * b;
    if (oh > std::numeric_limits<std::int32_t>::max() || ow > std::numeric_limits<std::int32_t>::max()) {
        p.fail("output is too large");
    }
    p.made().block_size = b;
    p.set_output(0, {is[0], static_cast<std::int32_t>(oh), static_cast<std::int32_t>(ow), is[3] / (b * b)});
}

void run(const kernel_args& k)
{
    const auto& is = k.in_shape(0);
    const auto& os = k.out_shape();
    const std::int64_t block = k.n().block_size;
    const std::int64_t height = is[1], width = is[2], channels = is[3];
    const std::int64_t out_c = os[3];
    const float* input = k.in(0);
    float* output = k.out();
    for (std::int64_t b = 0; b < is[0]; ++b) {
        for (std::int64_t y = 0; y < height; ++y) {
            for (std::int64_t x = 0; x < width; ++x) {
                const float* ip = input + ((b * height + y) * width + x) * channels;
                for (std::int64_t dy = 0; dy < block; ++dy) {
                    for (std::int64_t dx = 0; dx < block; ++dx) {
                        // With block 2, input pixel (y 0, x 1) fills output rows 0 and 1 at
                        // columns 2 and 3.
                        float* o = output + ((b * os[1] + y * block + dy) * os[2] + x * block + dx) * out_c;
                        // The channels split into consecutive runs of out_c, taken row by row
                        // within the block: with 3 output channels, dy 1 and dx 0 copy channels 6
                        // to 8.
                        std::memcpy(o, ip + (dy * block + dx) * out_c, static_cast<std::size_t>(out_c) * sizeof(float));
                    }
                }
            }
        }
    }
}

xnn_status define(xnnpack_node& x)
{
    return xnn_define_depth_to_space(x.subgraph, x.input(0), x.output, static_cast<std::uint32_t>(x.n.block_size), 0);
}

} // namespace

const operator_rule depth_to_space_rule = {
    .builtin_code = schema::depth_to_space,
    .read_options = read_options,
    .prepare = prepare,
    .run = run,
    .xnnpack_can_run = [](const xnnpack_candidate& c) { return !c.constant(0); },
    .xnnpack_define = define,
};

} // namespace zyk::tflite::ops
