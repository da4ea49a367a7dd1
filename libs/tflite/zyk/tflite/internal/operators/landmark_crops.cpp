// The landmark crops of the face mesh's attention variant: a matrix from
// landmarks (Landmarks2TransformMatrix), a bilinear crop of a feature map by
// that matrix (TransformTensorBilinear) and landmarks moved by it
// (TransformLandmarks).
//
// The matrix is 4 x 4, row-major, and takes a point of the crop, (u, v, z, 1)
// in cells of the crop, to the same point in cells of the map or picture the
// landmarks are given in. Cell k of either spans [k, k + 1): its centre lies
// at k + 0.5.

#include <zyk/tflite/internal/operators/operator.hpp>
#include <zyk/tflite/internal/schema.hpp>

#include <flatbuffers/flexbuffers.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace zyk::tflite::ops {

namespace {

constexpr std::int32_t matrix_side = 4;
constexpr std::size_t matrix_size = 16;

// The options map; a map that does not verify, or lacks a key the crop
// cannot do without, is refused.
void read_crop_options(std::span<const std::uint8_t> bytes, op_options& options, bool matrix_keys)
{
    namespace keys = schema::landmark_crop_keys;
    if (bytes.empty() || !flexbuffers::VerifyBuffer(bytes.data(), bytes.size())) {
        throw model_error("The custom options of a landmark crop are not a valid FlexBuffers map");
    }
    const auto root = flexbuffers::GetRoot(bytes.data(), bytes.size());
    if (!root.IsMap()) {
        throw model_error("The custom options of a landmark crop are not a valid FlexBuffers map");
    }
    const auto map = root.AsMap();
    const auto integer = [&](const char* key) {
        const auto value = map[key];
        if (!value.IsInt() && !value.IsUInt()) {
            throw model_error(std::string("The custom options of a landmark crop lack the integer ") + key);
        }
        return value.AsInt32();
    };
    const auto real = [&](const char* key, float fallback) {
        const auto value = map[key];
        return value.IsNull() ? fallback : value.AsFloat();
    };
    auto& crop = options.crop;
    crop.height = integer(keys::height);
    crop.width = integer(keys::width);
    if (!matrix_keys) {
        return;
    }
    crop.left = integer(keys::left);
    crop.right = integer(keys::right);
    crop.target_rotation = real(keys::target_rotation, 0.0F);
    crop.scale_x = real(keys::scale_x, 1.0F);
    crop.scale_y = real(keys::scale_y, 1.0F);
    const auto subset = map[keys::subset];
    if (!subset.IsVector() && !subset.IsTypedVector()) {
        throw model_error("The custom options of a landmark crop lack the landmarks it boxes");
    }
    const auto count = subset.IsTypedVector() ? subset.AsTypedVector().size() : subset.AsVector().size();
    crop.subset.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const auto item = subset.IsTypedVector() ? subset.AsTypedVector()[i] : subset.AsVector()[i];
        crop.subset.push_back(item.AsInt32());
    }
}

void read_matrix_options(std::span<const std::uint8_t> bytes, op_options& options)
{
    read_crop_options(bytes, options, true);
}

void read_crop_size(std::span<const std::uint8_t> bytes, op_options& options)
{
    read_crop_options(bytes, options, false);
}

// Landmarks [batch, count, 2 or 3].
void require_landmarks(node_preparer& p, std::int32_t t)
{
    p.require_float(t);
    p.require_rank(t, 3);
    const auto& s = p.shape(t);
    if (s[2] != 2 && s[2] != 3) {
        p.fail("landmarks must have 2 or 3 coordinates");
    }
}

// Matrices [batch, 4, 4], one per landmark set of `batch`.
void require_matrices(node_preparer& p, std::int32_t t, std::int32_t batch)
{
    p.require_float(t);
    p.require_rank(t, 3);
    const auto& s = p.shape(t);
    if (s[0] != batch || s[1] != matrix_side || s[2] != matrix_side) {
        p.fail("the matrix must be 4 x 4, one per batch row");
    }
}

void require_crop_size(node_preparer& p)
{
    const auto& crop = p.options().crop;
    if (crop.height <= 0 || crop.width <= 0) {
        p.fail("the crop must have a positive height and width");
    }
}

void prepare_landmarks_to_matrix(node_preparer& p)
{
    p.expect_counts(1, 1, 1);
    const auto in = p.input(0);
    require_landmarks(p, in);
    p.require_float(p.output(0));
    require_crop_size(p);
    const auto& crop = p.options().crop;
    const auto count = p.shape(in)[1];
    const auto within = [count](std::int32_t i) { return i >= 0 && i < count; };
    if (crop.subset.empty() || !std::all_of(crop.subset.begin(), crop.subset.end(), within) || !within(crop.left)
        || !within(crop.right)) {
        p.fail("the crop's landmarks must be among the " + std::to_string(count) + " given");
    }
    if (!std::isfinite(crop.target_rotation) || !std::isfinite(crop.scale_x) || !std::isfinite(crop.scale_y)) {
        p.fail("the crop's rotation and scales must be finite");
    }
    p.made().crop = crop;
    p.set_output(0, {p.shape(in)[0], matrix_side, matrix_side});
}

// One landmark set's matrix: the crop's axes turn with the line from the
// left to the right landmark (less the target rotation); the box around the
// subset along those axes, widened by the scales, spans the crop's cells.
void landmarks_to_matrix(const landmark_crop& crop, const float* landmarks, std::int32_t stride, float* m)
{
    const auto at = [&](std::int32_t i) {
        return std::array<float, 2>{landmarks[i * stride], landmarks[i * stride + 1]};
    };
    const auto left = at(crop.left);
    const auto right = at(crop.right);
    const float angle = std::atan2(right[1] - left[1], right[0] - left[0]) - crop.target_rotation;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    float lo_a = std::numeric_limits<float>::infinity();
    float hi_a = -lo_a;
    float lo_b = lo_a;
    float hi_b = -lo_a;
    for (const auto i : crop.subset) {
        const auto p = at(i);
        const float a = p[0] * c + p[1] * s;
        const float b = -p[0] * s + p[1] * c;
        lo_a = std::min(lo_a, a);
        hi_a = std::max(hi_a, a);
        lo_b = std::min(lo_b, b);
        hi_b = std::max(hi_b, b);
    }
    const float mid_a = 0.5F * (lo_a + hi_a);
    const float mid_b = 0.5F * (lo_b + hi_b);
    const float width = (hi_a - lo_a) * crop.scale_x;
    const float height = (hi_b - lo_b) * crop.scale_y;
    // The crop's first cell's corner, and its axes per cell.
    const float corner_a = mid_a - 0.5F * width;
    const float corner_b = mid_b - 0.5F * height;
    const float per_u = width / static_cast<float>(crop.width);
    const float per_v = height / static_cast<float>(crop.height);
    const std::array<float, matrix_size> matrix = {
        per_u * c, -per_v * s, 0.0F, corner_a * c - corner_b * s,
        per_u * s, per_v * c,  0.0F, corner_a * s + corner_b * c,
        0.0F,      0.0F,       1.0F, 0.0F,
        0.0F,      0.0F,       0.0F, 1.0F,
    };
    std::copy(matrix.begin(), matrix.end(), m);
}

void run_landmarks_to_matrix(const kernel_args& k)
{
    const auto& s = k.in_shape(0);
    const auto per_set = static_cast<std::size_t>(s[1]) * static_cast<std::size_t>(s[2]);
    for (std::int32_t b = 0; b < s[0]; ++b) {
        landmarks_to_matrix(k.n().crop, k.in(0) + static_cast<std::size_t>(b) * per_set, s[2],
                            k.out() + static_cast<std::size_t>(b) * matrix_size);
    }
}

void prepare_crop_by_matrix(node_preparer& p)
{
    p.expect_counts(2, 2, 1);
    const auto in = p.input(0);
    p.require_float(in);
    p.require_rank(in, 4);
    p.require_float(p.output(0));
    const auto& is = p.shape(in);
    require_matrices(p, p.input(1), is[0]);
    require_crop_size(p);
    const auto& crop = p.options().crop;
    p.made().crop.height = crop.height;
    p.made().crop.width = crop.width;
    p.set_output(0, {is[0], crop.height, crop.width, is[3]});
}

// Each crop cell takes the map at the point its centre falls on, bilinearly
// between the four cells around it; cells outside the map count as zeros.
void run_crop_by_matrix(const kernel_args& k)
{
    const auto& is = k.in_shape(0);
    const auto& os = k.out_shape();
    const std::int64_t rows = is[1];
    const std::int64_t columns = is[2];
    const auto channels = static_cast<std::size_t>(is[3]);
    const float* map = k.in(0);
    float* out = k.out();
    for (std::int32_t b = 0; b < is[0]; ++b) {
        const float* m = k.in(1) + static_cast<std::size_t>(b) * matrix_size;
        const float* image = map + static_cast<std::size_t>(b) * static_cast<std::size_t>(rows * columns) * channels;
        for (std::int32_t v = 0; v < os[1]; ++v) {
            for (std::int32_t u = 0; u < os[2]; ++u) {
                const float cu = static_cast<float>(u) + 0.5F;
                const float cv = static_cast<float>(v) + 0.5F;
                const float x = m[0] * cu + m[1] * cv + m[3] - 0.5F;
                const float y = m[4] * cu + m[5] * cv + m[7] - 0.5F;
                float* cell = out;
                out += channels;
                std::fill(cell, cell + channels, 0.0F);
                // Past the map by a cell or more (or not a number): no
                // neighbour within it.
                if (!(x > -1.0F && y > -1.0F && x < static_cast<float>(columns) && y < static_cast<float>(rows))) {
                    continue;
                }
                const float fx = std::floor(x);
                const float fy = std::floor(y);
                const float wx = x - fx;
                const float wy = y - fy;
                for (int corner = 0; corner < 4; ++corner) {
                    const std::int64_t row = static_cast<std::int64_t>(fy) + corner / 2;
                    const std::int64_t column = static_cast<std::int64_t>(fx) + corner % 2;
                    if (row < 0 || row >= rows || column < 0 || column >= columns) {
                        continue;
                    }
                    const float w = (corner / 2 != 0 ? wy : 1.0F - wy) * (corner % 2 != 0 ? wx : 1.0F - wx);
                    const float* from = image + static_cast<std::size_t>(row * columns + column) * channels;
                    for (std::size_t c = 0; c < channels; ++c) {
                        cell[c] += w * from[c];
                    }
                }
            }
        }
    }
}

void prepare_landmarks_by_matrix(node_preparer& p)
{
    p.expect_counts(2, 2, 1);
    const auto in = p.input(0);
    require_landmarks(p, in);
    p.require_float(p.output(0));
    require_matrices(p, p.input(1), p.shape(in)[0]);
    p.set_output(0, p.shape(in));
}

// Each landmark (x, y[, z]) becomes the first coordinates of M (x, y, z, 1),
// z being 0 for landmarks without one.
void run_landmarks_by_matrix(const kernel_args& k)
{
    const auto& s = k.in_shape(0);
    const auto coordinates = static_cast<std::size_t>(s[2]);
    const float* in = k.in(0);
    float* out = k.out();
    for (std::int32_t b = 0; b < s[0]; ++b) {
        const float* m = k.in(1) + static_cast<std::size_t>(b) * matrix_size;
        for (std::int32_t i = 0; i < s[1]; ++i) {
            const float x = in[0];
            const float y = in[1];
            const float z = coordinates == 3 ? in[2] : 0.0F;
            for (std::size_t r = 0; r < coordinates; ++r) {
                const float* row = m + r * matrix_side;
                out[r] = row[0] * x + row[1] * y + row[2] * z + row[3];
            }
            in += coordinates;
            out += coordinates;
        }
    }
}

} // namespace

const operator_rule landmarks_to_matrix_rule = {
    .builtin_code = schema::custom,
    .custom_code = schema::landmarks_to_matrix_code,
    .read_custom_options = read_matrix_options,
    .prepare = prepare_landmarks_to_matrix,
    .run = run_landmarks_to_matrix,
};

const operator_rule crop_by_matrix_rule = {
    .builtin_code = schema::custom,
    .custom_code = schema::crop_by_matrix_code,
    .read_custom_options = read_crop_size,
    .prepare = prepare_crop_by_matrix,
    .run = run_crop_by_matrix,
};

const operator_rule landmarks_by_matrix_rule = {
    .builtin_code = schema::custom,
    .custom_code = schema::landmarks_by_matrix_code,
    .prepare = prepare_landmarks_by_matrix,
    .run = run_landmarks_by_matrix,
};

} // namespace zyk::tflite::ops
