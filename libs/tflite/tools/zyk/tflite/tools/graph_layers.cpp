/*
 * Turns layer calls into builder operators: each function works out the result's shape from the
 * input's recorded shape, creates the output tensor, stores parameters as constants and appends
 * the operator. The shapes computed here have to agree with what the runtime derives from the same
 * parameters, since later layers build on them. Transposing, flipping and turning a picture are
 * composed from the simpler layers. Operators are appended in call order, so a layer must be added
 * after the one producing its input.
 */
#include <zyk/tflite/internal/schema.hpp>
#include <zyk/tflite/tools/graph_layers.hpp>

namespace zyk::tflite::tools {

int reshape(model_builder& b, int x, const shape_t& shape)
{
    const int out = b.tensor(shape);
    const int shape_tensor = b.constant_ints({static_cast<std::int32_t>(shape.size())}, shape);
    // The target is given twice, as the second input and as the new_shape option, both from the
    // same list so that they cannot disagree.
    b.op(schema::reshape, {x, shape_tensor}, {out}, schema::reshape_options,
         {{schema::reshape_fields::new_shape, shape}});
    return out;
}

int slice(model_builder& b, int x, const std::vector<std::int32_t>& begin, const std::vector<std::int32_t>& end)
{
    return strided_slice(b, x, begin, end, std::vector<std::int32_t>(begin.size(), 1));
}

// Computes the shape from the caller's `end`, while the operator gets the adjusted `ends` and
// masks. `end`, `strides` and `begin` must have the same length, one entry per dimension of x.
int strided_slice(model_builder& b, int x, const std::vector<std::int32_t>& begin,
                  const std::vector<std::int32_t>& end, const std::vector<std::int32_t>& strides, std::int32_t shrink)
{
    shape_t shape;
    std::int32_t end_mask = 0;
    std::vector<std::int32_t> ends = end;
    for (std::size_t d = 0; d < begin.size(); ++d) {
        // A shrunk dimension adds nothing to the shape. The shift binds tighter than &, so this
        // tests bit d of `shrink`.
        if ((shrink >> d & 1) != 0) {
            continue;
        }
        const std::int32_t stride = strides[d];
        if (stride < 0 && end[d] == -1) {
            // -1 would count from the end: run through index 0 instead.
            end_mask |= 1 << d;
            // With its end_mask bit set the runtime ignores this end, so the 0 is only a
            // placeholder. The span below still uses the caller's -1.
            ends[d] = 0;
        }
        const std::int32_t span = stride > 0 ? end[d] - begin[d] : begin[d] - end[d];
        const std::int32_t step = stride > 0 ? stride : -stride;
        // Rounds up, as a partial last step still yields an element. Begin 4, end -1, stride -2:
        // the span is 5, the step 2, and (5 + 1) / 2 = 3 elements, at 4, 2 and 0. An empty or
        // reversed range gives 0.
        shape.push_back(span > 0 ? (span + step - 1) / step : 0);
    }
    const auto rank = static_cast<std::int32_t>(begin.size());
    const int out = b.tensor(shape);
    namespace f = schema::strided_slice_fields;
    b.op(schema::strided_slice,
         {x, b.constant_ints({rank}, begin), b.constant_ints({rank}, ends), b.constant_ints({rank}, strides)}, {out},
         schema::strided_slice_options, {{f::end_mask, end_mask}, {f::shrink_axis_mask, shrink}});
    return out;
}

int concatenate(model_builder& b, const std::vector<int>& xs, int axis, int out)
{
    // The first tensor sets all dimensions but the joined one, so the others must match it there;
    // at() throws for an empty list.
    shape_t shape = b.shape_of(xs.at(0));
    // Used directly as an index, so the axis must be counted from the front: a negative one is not
    // translated.
    const auto a = static_cast<std::size_t>(axis);
    shape[a] = 0;
    for (const int x : xs) {
        // Joining [1, 8, 8, 16] and [1, 8, 8, 32] along axis 3 adds up to 48 channels.
        shape[a] += b.shape_of(x)[a];
    }
    // A tensor passed by the caller is used without comparing shapes, so it must already have the
    // shape computed above.
    if (out < 0) {
        out = b.tensor(shape);
    }
    namespace f = schema::concatenation_fields;
    b.op(schema::concatenation, std::vector<std::int32_t>(xs.begin(), xs.end()), {out},
         schema::concatenation_options, {{f::axis, std::int32_t{axis}}, {f::activation, std::int8_t{0}}});
    return out;
}

int pad(model_builder& b, int x, const std::vector<std::pair<int, int>>& paddings, int out)
{
    shape_t shape = b.shape_of(x);
    std::vector<std::int32_t> values;
    for (std::size_t d = 0; d < paddings.size(); ++d) {
        // Ten rows padded by the pair (1, 2) become 13. The same pairs go, flattened row by row,
        // into the [rank, 2] constant that the operator reads.
        shape[d] += paddings[d].first + paddings[d].second;
        values.push_back(paddings[d].first);
        values.push_back(paddings[d].second);
    }
    if (out < 0) {
        out = b.tensor(shape);
    }
    b.op(schema::pad, {x, b.constant_ints({static_cast<std::int32_t>(paddings.size()), 2}, values)}, {out});
    return out;
}

int fully_connected(model_builder& b, int x, int units, const std::vector<float>& weights)
{
    const auto& in = b.shape_of(x);
    const std::int32_t depth = in.back();
    std::int32_t rows = 1;
    // All leading dimensions fold into rows: [1, 4, 16] gives 4 rows of depth 16. This is the
    // two-dimensional result that keep_num_dims = false asks for.
    for (std::size_t d = 0; d + 1 < in.size(); ++d) {
        rows *= in[d];
    }
    const int out = b.tensor({rows, units});
    namespace f = schema::fully_connected_fields;
    // The -1 in third place says that there is no bias.
    b.op(schema::fully_connected, {x, b.constant({units, depth}, weights), -1}, {out},
         schema::fully_connected_options,
         {{f::activation, std::int8_t{0}}, {f::weights_format, std::int8_t{0}}, {f::keep_num_dims, false}});
    return out;
}

int pointwise_conv(model_builder& b, int x, int out_channels, const std::vector<float>& weights,
                   const std::vector<float>& bias, activation act)
{
    shape_t shape = b.shape_of(x);
    const std::int32_t in_channels = shape.back();
    shape.back() = out_channels;
    const int out = b.tensor(shape);
    // Filters are stored as [out, height, width, in], so row-major [out][in] weights fit without
    // reordering. A 1x1 window with stride 1 and no padding leaves height and width unchanged.
    b.op(schema::conv_2d,
         {x, b.constant({out_channels, 1, 1, in_channels}, weights), b.constant({out_channels}, bias)}, {out},
         schema::conv_2d_options, conv_options(padding_kind::valid, 1, 1, act));
    return out;
}

int resize_bilinear(model_builder& b, int x, int height, int width)
{
    // Dimensions 1 and 2 are replaced, so x must be laid out as NHWC; the size constant has the
    // same order, height then width.
    shape_t shape = b.shape_of(x);
    shape[1] = height;
    shape[2] = width;
    const int out = b.tensor(shape);
    namespace f = schema::resize_bilinear_fields;
    b.op(schema::resize_bilinear, {x, b.constant_ints({2}, {height, width})}, {out}, schema::resize_bilinear_options,
         {{f::align_corners, false}, {f::half_pixel_centers, true}});
    return out;
}

int softmax(model_builder& b, int x, float beta)
{
    const int out = b.tensor(b.shape_of(x));
    b.op(schema::softmax, {x}, {out}, schema::softmax_options, {{schema::softmax_fields::beta, beta}});
    return out;
}

int max_pool(model_builder& b, int x, int filter_h, int filter_w)
{
    shape_t shape = b.shape_of(x);
    if (shape.size() != 4 || filter_h < 1 || filter_w < 1) {
        throw model_error("A max pool takes a [1, H, W, C] picture and a window of at least one element");
    }
    // Division rounds down as valid padding does: 7 rows under a window of 2 give 3, and the last
    // row falls in no window.
    shape[1] /= filter_h;
    shape[2] /= filter_w;
    const int out = b.tensor(shape);
    b.op(schema::max_pool_2d, {x}, {out}, schema::pool_2d_options,
         pool_options(padding_kind::valid, filter_h, filter_w, filter_h, filter_w));
    return out;
}

int mean(model_builder& b, int x, const std::vector<std::int32_t>& axes)
{
    shape_t shape = b.shape_of(x);
    for (const auto a : axes) {
        // A negative axis counts from the end: -1 with four dimensions is 3. One that is still out
        // of range makes at() throw. The operator receives the axes as given.
        shape.at(static_cast<std::size_t>(a < 0 ? a + static_cast<std::int32_t>(shape.size()) : a)) = 1;
    }
    const int out = b.tensor(shape);
    b.op(schema::mean, {x, b.constant_ints({static_cast<std::int32_t>(axes.size())}, axes)}, {out},
         schema::reducer_options, {{schema::reducer_fields::keep_dims, true}});
    return out;
}

int transpose_picture(model_builder& b, int x)
{
    const shape_t shape = b.shape_of(x);
    if (shape.size() != 4 || shape[0] != 1) {
        throw model_error("Only a single [1, H, W, C] picture can be transposed");
    }
    const std::int32_t h = shape[1];
    const std::int32_t w = shape[2];
    const std::int32_t c = shape[3];
    // Row r of the result is column r of the picture.
    std::vector<int> rows;
    for (std::int32_t r = 0; r < w; ++r) {
        // Bit 2 of `shrink` drops the width, leaving each column as [1, h, c]. Joined along axis 0
        // they form [w, h, c], and the reshape puts the leading 1 back. A picture of 2 rows and 3
        // columns goes through three [1, 2, c] slices to [3, 2, c].
        rows.push_back(strided_slice(b, x, {0, 0, r, 0}, {1, h, r + 1, c}, {1, 1, 1, 1}, 1 << 2));
    }
    return reshape(b, concatenate(b, rows, 0), {1, w, h, c});
}

int flip_picture(model_builder& b, int x, bool rows, bool columns)
{
    const shape_t shape = b.shape_of(x);
    if (shape.size() != 4 || shape[0] != 1) {
        throw model_error("Only a single [1, H, W, C] picture can be flipped");
    }
    const std::int32_t h = shape[1];
    const std::int32_t w = shape[2];
    // A reversed axis starts at its last index and steps by -1 to an end of -1, which
    // strided_slice reads as running through index 0. Batch and channels are taken whole.
    return strided_slice(b, x, {0, rows ? h - 1 : 0, columns ? w - 1 : 0, 0}, {1, rows ? -1 : h, columns ? -1 : w, shape[3]},
                         {1, rows ? -1 : 1, columns ? -1 : 1, 1});
}

int rotate_quarter_turns(model_builder& b, int x, int turns)
{
    // % keeps the sign of its left side, so the added 4 brings negative counts into 0..3: -1
    // becomes 3, one turn counter-clockwise.
    switch (((turns % 4) + 4) % 4) {
    // The pixel at (r, c) moves to (c, r) by transposing and to (c, h - 1 - r) by reversing the
    // columns, so the top left corner ends at the top right.
    case 1: return flip_picture(b, transpose_picture(b, x), false, true);
    case 2: return flip_picture(b, x, true, true);
    // Here reversing the rows sends (r, c) to (w - 1 - c, r), so the top left corner ends at the
    // bottom left.
    case 3: return flip_picture(b, transpose_picture(b, x), true, false);
    // Whole turns add no operator and return the input tensor itself.
    default: return x;
    }
}

} // namespace zyk::tflite::tools
