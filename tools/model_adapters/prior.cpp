#include "prior.hpp"

#include "face_mesh.hpp"

#include <zyk/ftk_engine/face_mesh.hpp>
#include <zyk/ftk_engine/solver.hpp>
#include <zyk/tflite/tools/graph_arithmetic.hpp>
#include <zyk/tflite/tools/graph_layers.hpp>
#include <zyk/utils/face_model_tables.hpp>

#include <cmath>
#include <numbers>
#include <numeric>

namespace zyk::model_adapters::prior {

namespace t = tflite::tools;

namespace {

constexpr int L = face_mesh::landmark_count;
constexpr float centre = input_side / 2.0F;

using point3 = std::array<double, 3>;

point3 landmark_vertex(const lbf::tools::HeadModelContent& head, int l)
{
    const auto v = 3 * static_cast<std::size_t>(landmark_to_head_vertex.at(static_cast<std::size_t>(l)));
    return {head.base.at(v) + head.mean.at(v), head.base.at(v + 1) + head.mean.at(v + 1),
            head.base.at(v + 2) + head.mean.at(v + 2)};
}

// Solves the square system of the rows [A | b] by Gauss-Jordan elimination
// with partial pivoting.
template<std::size_t N>
std::array<double, N> solve(std::array<std::array<double, N + 1>, N> m)
{
    for (std::size_t col = 0; col < N; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < N; ++r) {
            if (std::abs(m[r][col]) > std::abs(m[pivot][col])) {
                pivot = r;
            }
        }
        std::swap(m[col], m[pivot]);
        for (std::size_t r = 0; r < N; ++r) {
            if (r != col) {
                const double f = m[r][col] / m[col][col];
                for (std::size_t k = col; k <= N; ++k) {
                    m[r][k] -= f * m[col][k];
                }
            }
        }
    }
    std::array<double, N> x{};
    for (std::size_t i = 0; i < N; ++i) {
        x[i] = m[i][N] / m[i][i];
    }
    return x;
}

// The minimum-norm weights w with sum w = 1 and sum w P = 0 (P the landmark
// vertices): w = A^T y with (A A^T) y = e1 for A = [1; x; y; z].
std::array<float, 68> origin_weights(const lbf::tools::HeadModelContent& head)
{
    std::array<std::array<double, 4>, L> a{};
    for (int l = 0; l < L; ++l) {
        const auto p = landmark_vertex(head, l);
        a[static_cast<std::size_t>(l)] = {1.0, p[0], p[1], p[2]};
    }
    std::array<std::array<double, 5>, 4> m{};
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            for (const auto& row : a) {
                m[i][j] += row[i] * row[j];
            }
        }
        m[i][4] = i == 0 ? 1.0 : 0.0;
    }
    const auto y = solve<4>(m);
    std::array<float, 68> w{};
    for (std::size_t l = 0; l < a.size(); ++l) {
        double sum = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            sum += a[l][i] * y[i];
        }
        w[l] = static_cast<float>(sum);
    }
    return w;
}

// Rows of a linear map from the 136 landmark coordinates (x, y of each
// landmark) to some outputs.
class linear_map {
public:
    // A new output row; returns its index.
    std::size_t row()
    {
        m_rows.emplace_back(2 * L, 0.0F);
        return m_rows.size() - 1;
    }
    // Adds `factor` times coordinate c (0: x, 1: y) of the landmarks' mean.
    void add(std::size_t r, std::initializer_list<int> landmarks, int c, float factor)
    {
        for (const int l : landmarks) {
            m_rows[r][2 * static_cast<std::size_t>(l) + static_cast<std::size_t>(c)] +=
                factor / static_cast<float>(landmarks.size());
        }
    }
    // The rows' x, y pairs: mean(plus) - mean(minus) per coordinate.
    void difference(std::initializer_list<int> plus, std::initializer_list<int> minus)
    {
        for (int c = 0; c < 2; ++c) {
            const auto r = row();
            add(r, plus, c, 1.0F);
            add(r, minus, c, -1.0F);
        }
    }
    [[nodiscard]] int apply(t::model_builder& b, int landmarks) const
    {
        std::vector<float> weights;
        for (const auto& r : m_rows) {
            weights.insert(weights.end(), r.begin(), r.end());
        }
        return t::fully_connected(b, landmarks, static_cast<int>(m_rows.size()), weights);
    }

private:
    std::vector<std::vector<float>> m_rows;
};

// Sum over the last dimension of x * y: [rows, 1].
int dot(t::model_builder& b, int x, int y)
{
    const int n = b.shape_of(x).back();
    return t::fully_connected(b, t::mul(b, x, y), 1, std::vector<float>(static_cast<std::size_t>(n), 1.0F));
}

// sqrt(x / unit) x sqrt(unit), x clamped to the range Newton's steps reach.
int root(t::model_builder& b, int x, float unit)
{
    const int scaled = t::clamp(b, t::mul(b, x, t::scalar(b, 1.0F / unit)), t::iterative_min, t::iterative_max);
    return t::mul(b, t::square_root(b, scaled), t::scalar(b, std::sqrt(unit)));
}

int angle_of_tangent(t::model_builder& b, int tangent)
{
    return t::arctangent(b, t::clamp(b, tangent, -1.0F, 1.0F));
}

// The contract's outputs from the views' meshes [4, 1404] and flags [4, 1].
std::vector<int> add_head(t::model_builder& b, int mesh, int flag, const calibration& c)
{
    const int points = t::fully_connected(b, mesh, 2 * L, [] {
        std::vector<int> all(L);
        std::iota(all.begin(), all.end(), 0);
        return face_mesh::landmark_weights(all, 1.0F);
    }());

    // Roll: the eye line against each bin's direction (cos, -sin of the
    // bin's angle as the picture's y runs downwards).
    linear_map eye_line;
    eye_line.difference({42, 43, 44, 45, 46, 47}, {36, 37, 38, 39, 40, 41});
    const int eyes = eye_line.apply(b, points);
    const int eye_length = root(b, dot(b, eyes, eyes), eye_line_unit);
    std::vector<float> directions;
    for (int k = 0; k < roll_bins; ++k) {
        const double angle = (k * 30.0 - 180.0) * std::numbers::pi / 180.0;
        directions.push_back(static_cast<float>(std::cos(angle)));
        directions.push_back(static_cast<float>(-std::sin(angle)));
    }
    const int cosines = t::div(b, t::fully_connected(b, eyes, roll_bins, directions), eye_length);

    // Yaw: the nose tip against the middle of each mirrored pair, along the pair.
    linear_map nose_offsets;
    linear_map pairs;
    for (const auto& [left, right] : yaw_pairs) {
        for (int k = 0; k < 2; ++k) {
            const auto r = nose_offsets.row();
            nose_offsets.add(r, {nose_tip}, k, 1.0F);
            nose_offsets.add(r, {left, right}, k, -1.0F);
        }
        pairs.difference({right}, {left});
    }
    const int across = pairs.apply(b, points);
    const int offset = t::mul(b, dot(b, nose_offsets.apply(b, points), across), t::scalar(b, 2.0F / c.yaw_factor));
    const int yaw = angle_of_tangent(b, t::div(b, offset, t::add(b, dot(b, across, across), t::scalar(b, 1e-3F))));

    // Pitch: where the nose tip lies between the eyes and the mouth.
    linear_map midline;
    midline.difference({nose_tip}, {eye_corners[0], eye_corners[1], eye_corners[2], eye_corners[3]});
    midline.difference({mouth_corners[0], mouth_corners[1]}, {eye_corners[0], eye_corners[1], eye_corners[2], eye_corners[3]});
    const int along = midline.apply(b, points);
    const int nose = t::slice(b, along, {0, 0}, {views, 2});
    const int mouth = t::slice(b, along, {0, 2}, {views, 4});
    const int fraction = t::div(b, dot(b, nose, mouth), t::add(b, dot(b, mouth, mouth), t::scalar(b, 1e-3F)));
    const int pitch = angle_of_tangent(
        b, t::div(b, t::sub(b, t::scalar(b, c.a1), t::mul(b, fraction, t::scalar(b, c.a2))),
                  t::sub(b, t::scalar(b, c.b1), t::mul(b, fraction, t::scalar(b, c.b2)))));

    // Scale: the landmarks' spread against the head model's.
    std::vector<float> to_centre(static_cast<std::size_t>(2 * L * 2 * L), 0.0F);
    for (std::size_t i = 0; i < 2 * L; ++i) {
        for (std::size_t j = i % 2; j < 2 * L; j += 2) {
            to_centre[i * 2 * L + j] = (i == j ? 1.0F : 0.0F) - 1.0F / L;
        }
    }
    const int spread_points = t::fully_connected(b, points, 2 * L, to_centre);
    const int spread = root(b, t::mul(b, dot(b, spread_points, spread_points), t::scalar(b, 1.0F / L)), spread_unit);
    // The projected half extent, pixels.
    const int half_extent = t::mul(b, spread, t::scalar(b, head_half_extent / c.spread));
    const int scale = t::mul(b, half_extent, t::scalar(b, 2.0F / input_side));

    // The origin: a weighted mean of the landmarks, from the centre in
    // projected half extents (the picture's axes, turned back below).
    std::vector<float> origin(2 * 2 * L, 0.0F);
    for (std::size_t l = 0; l < L; ++l) {
        origin[2 * l] = c.origin_weights[l];
        origin[2 * L + 2 * l + 1] = c.origin_weights[l];
    }
    const int shift = t::div(b, t::sub(b, t::fully_connected(b, points, 2, origin), t::scalar(b, centre)), half_extent);

    // Each view's values, weighted by the softmax of the flags, then summed
    // with each view turned back to the crop.
    const int weights = t::reshape(b, t::softmax(b, t::reshape(b, flag, {1, views})), {views, 1});
    const int values = t::concatenate(b, {pitch, yaw, cosines, shift, scale, t::logistic(b, flag)}, 1);
    constexpr int per_view = 2 + roll_bins + 2 + 1 + 1;
    const int weighted = t::reshape(b, t::mul(b, values, weights), {1, views * per_view});
    constexpr int outputs = per_view;
    std::vector<float> sum(static_cast<std::size_t>(outputs * views * per_view), 0.0F);
    const auto at = [&](int out, int view, int value) -> float& {
        return sum[static_cast<std::size_t>(out * views * per_view + view * per_view + value)];
    };
    for (int v = 0; v < views; ++v) {
        at(0, v, 0) = 1.0F; // pitch
        at(1, v, 1) = 1.0F; // yaw
        // View v shows the crop turned v quarter turns clockwise: its bin k
        // is the crop's bin k + 3 v.
        for (int k = 0; k < roll_bins; ++k) {
            at(2 + (k + 3 * v) % roll_bins, v, 2 + k) = 1.0F;
        }
        // The shift turned back v quarter turns anticlockwise ((x, y) ->
        // (y, -x) each, the picture's y downwards), then y made upwards.
        std::array<std::array<float, 2>, 2> turn{{{1.0F, 0.0F}, {0.0F, 1.0F}}};
        for (int k = 0; k < v; ++k) {
            turn = {{{turn[1][0], turn[1][1]}, {-turn[0][0], -turn[0][1]}}};
        }
        for (int j = 0; j < 2; ++j) {
            at(14, v, 14 + j) = turn[0][static_cast<std::size_t>(j)];
            at(15, v, 14 + j) = -turn[1][static_cast<std::size_t>(j)];
        }
        at(16, v, 16) = 1.0F; // scale
        at(17, v, 17) = 1.0F; // face score
    }
    const int combined = t::fully_connected(b, weighted, outputs, sum);
    const int score = t::slice(b, combined, {0, 17}, {1, 18});
    return {t::slice(b, combined, {0, 0}, {1, 2}), t::slice(b, combined, {0, 2}, {1, 14}),
            t::slice(b, combined, {0, 14}, {1, 17}),
            t::concatenate(b, {score, t::sub(b, t::scalar(b, 1.0F), score)}, 1)};
}

} // namespace

view_measures measure(const std::array<std::array<double, 2>, 68>& p)
{
    using point = std::array<double, 2>;
    const auto sub = [](point a, point b) { return point{a[0] - b[0], a[1] - b[1]}; };
    const auto dot = [](point a, point b) { return a[0] * b[0] + a[1] * b[1]; };
    const auto mean = [&](std::initializer_list<int> list) {
        point sum{};
        for (const int l : list) {
            sum[0] += p[static_cast<std::size_t>(l)][0] / static_cast<double>(list.size());
            sum[1] += p[static_cast<std::size_t>(l)][1] / static_cast<double>(list.size());
        }
        return sum;
    };
    view_measures m;
    m.eye_line = sub(mean({42, 43, 44, 45, 46, 47}), mean({36, 37, 38, 39, 40, 41}));
    double offset = 0;
    double across = 0;
    for (const auto& [left, right] : yaw_pairs) {
        const point pair = sub(p[static_cast<std::size_t>(right)], p[static_cast<std::size_t>(left)]);
        offset += dot(sub(p[nose_tip], mean({left, right})), pair);
        across += dot(pair, pair);
    }
    m.yaw_ratio = 2.0 * offset / (across + 1e-3);
    const point eyes = mean({eye_corners[0], eye_corners[1], eye_corners[2], eye_corners[3]});
    const point mouth = sub(mean({mouth_corners[0], mouth_corners[1]}), eyes);
    m.pitch_fraction = dot(sub(p[nose_tip], eyes), mouth) / (dot(mouth, mouth) + 1e-3);
    point centre{};
    for (const auto& q : p) {
        centre = {centre[0] + q[0] / L, centre[1] + q[1] / L};
    }
    double squares = 0;
    for (const auto& q : p) {
        squares += dot(sub(q, centre), sub(q, centre)) / L;
    }
    m.spread = std::sqrt(squares);
    return m;
}

calibration calibrate(const lbf::tools::HeadModelContent& head)
{
    // The head model's landmarks seen at the reference framing.
    const auto files = lbf::tools::model_record_files(head);
    std::array<std::span<const std::uint8_t>, lbf::head_model_file_count> spans;
    for (std::size_t i = 0; i < files.size(); ++i) {
        spans[i] = files[i];
    }
    constexpr int frame = reference_frame_crops * input_side;
    const std::vector<std::int32_t> vertices(landmark_to_head_vertex.begin(), landmark_to_head_vertex.end());
    const auto camera = ftk_camera_model_create(
        lbf::HeadModel::build(frame, frame, lbf::default_fov_degrees, spans, lbf::HeadModelPaths{}), frame, frame,
        lbf::default_fov_degrees, vertices);
    const auto seen = [&](float pitch, float yaw) {
        const std::array<float, 6> latents{pitch, yaw, 0.0F, 0.0F, 0.0F, reference_scale};
        const auto points = ftk_face_mesh_select(camera, pose_record_from_latents(latents),
                                                 std::vector<float>(head.blendshapes.size() / head.base.size(), 0.0F),
                                                 vertices);
        std::array<std::array<double, 2>, L> landmarks{};
        constexpr double corner = (frame - input_side) / 2.0;
        for (std::size_t l = 0; l < landmarks.size(); ++l) {
            landmarks[l] = {points[2 * l] - corner, points[2 * l + 1] - corner};
        }
        return measure(landmarks);
    };

    calibration c;
    // Yaw: the ratio's slope in tan(yaw) between two turns either way.
    constexpr float turn = 0.35F;
    c.yaw_factor = static_cast<float>((seen(0, turn).yaw_ratio - seen(0, -turn).yaw_ratio) / (2 * std::tan(turn)));
    // Pitch: tan(pitch) (b1 - t b2) = a1 - t a2 with b1 = 1 through three
    // pitches: a linear system in a1, a2, b2.
    {
        std::array<std::array<double, 4>, 3> m{};
        const float pitches[] = {-0.3F, 0.0F, 0.3F};
        for (std::size_t i = 0; i < 3; ++i) {
            const double t = seen(pitches[i], 0).pitch_fraction;
            const double tangent = std::tan(pitches[i]);
            m[i] = {1.0, -t, tangent * t, tangent};
        }
        const auto x = solve<3>(m);
        c.a1 = static_cast<float>(x[0]);
        c.a2 = static_cast<float>(x[1]);
        c.b1 = 1.0F;
        c.b2 = static_cast<float>(x[2]);
    }
    // Scale: the spread of the frontal head against its projected half
    // extent, frame x scale / 2.
    c.spread = static_cast<float>(seen(0, 0).spread * head_half_extent / (frame * reference_scale / 2.0));
    c.origin_weights = origin_weights(head);
    return c;
}

std::vector<std::uint8_t> head_only(const calibration& c)
{
    t::model_builder b;
    b.description("prior head: the views' meshes and flags in, the prior's outputs out");
    const int mesh = b.tensor({views, 3 * face_mesh::mesh_points}, tflite::element_type::float32, "mesh");
    const int flag = b.tensor({views, 1}, tflite::element_type::float32, "flag");
    b.inputs({mesh, flag});
    b.outputs(add_head(b, mesh, flag, c));
    return b.finish();
}

std::vector<std::uint8_t> adapt(const std::vector<std::uint8_t>& public_model)
{
    t::model_builder b;
    b.description("prior: 192x192 RGB face crop in, angles, roll bins, centre and scale, and a face score out");
    const auto mesh = face_mesh::copy(b, public_model, views);

    // In front: 0..255 -> 0..1, and the crop turned by 0 to 3 quarter turns
    // clockwise (as t::rotate_quarter_turns does, one transposition serving
    // both odd counts).
    const auto copied_operators = b.operator_count();
    const int crop = b.tensor({1, input_side, input_side, 3}, tflite::element_type::float32, "crop");
    const int scaled = t::mul(b, crop, t::scalar(b, 1.0F / 255.0F));
    const int transposed = t::transpose_picture(b, scaled);
    const int turned = t::concatenate(b,
                                      {scaled, t::flip_picture(b, transposed, false, true),
                                       t::flip_picture(b, scaled, true, true), t::flip_picture(b, transposed, true, false)},
                                      0);
    b.rewire(mesh.input, turned);
    b.move_operators_to_front(copied_operators);

    b.inputs({crop});
    b.outputs(add_head(b, mesh.mesh, mesh.flag, calibrate(lbf::tools::builtin_head_model())));
    return b.finish();
}

} // namespace zyk::model_adapters::prior
